/*
 * Exercises the HID transport through an in-memory library, from choosing an interface and opening
 * it to requests, events and failures. FakeLibrary lists the scripted devices and opens FakeDevice
 * objects, which all share one DeviceLog. A test fills that log with reads and failure switches,
 * lets the transport run, then checks the bytes written, the time-outs used and the manual clock.
 * The last two tests use the real library instead, with paths that don't exist, to check its error
 * texts and its use from several threads.
 */
#include "device/hid_transport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <variant>

#include "device/kept_events.hpp"
#include "device/link.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// --- An in-memory HID library ------------------------------------------------------------------

struct NoReport {};
// Makes read_timeout return -1, unlike NoReport, which returns 0 after the full wait.
struct ReadFailure {};
using ScriptedRead = std::variant<Bytes, NoReport, ReadFailure>;

// What the test sees of a device after the transport took it.
struct DeviceLog {
    // An empty list behaves like NoReport on each read.
    std::deque<ScriptedRead> reads;
    std::vector<Bytes> written;
    std::vector<int> read_timeouts;
    bool fail_writes = false;
    bool fail_nonblocking = false;
    bool closed = false;
    // Without a value the library has no message to give, and the transport must fall back to its
    // own placeholder text.
    std::optional<std::string> error_text = "No such device";
};

// The transport owns the device, so the test can't reach it after opening. Sharing the log lets
// the test go on scripting and inspecting, even after the device has been destroyed.
class FakeDevice final : public HidDevice {
public:
    FakeDevice(std::shared_ptr<DeviceLog> log, ManualClock& clock) : log_(std::move(log)), clock_(clock) {}
    // Destruction stands for closing the handle, which is how a test sees that a failed open
    // doesn't leak it.
    ~FakeDevice() override { log_->closed = true; }

    bool set_nonblocking() override { return !log_->fail_nonblocking; }
    int write(ByteView report) override {
        // A failed write leaves no trace in written, so that list holds just the reports that went
        // out.
        if (log_->fail_writes) return -1;
        log_->written.emplace_back(report.begin(), report.end());
        return static_cast<int>(report.size());
    }
    // A silent read takes its whole time-out, as the real one does.
    int read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
        log_->read_timeouts.push_back(timeout_ms);
        if (log_->reads.empty()) {
            clock_.advance(std::chrono::milliseconds(timeout_ms));
            return 0;
        }
        ScriptedRead r = std::move(log_->reads.front());
        log_->reads.pop_front();
        if (std::holds_alternative<ReadFailure>(r)) return -1;
        if (std::holds_alternative<NoReport>(r)) {
            clock_.advance(std::chrono::milliseconds(timeout_ms));
            return 0;
        }
        const Bytes& bytes = std::get<Bytes>(r);
        // The copy is cut to the buffer, but the scripted length is what gets returned. That way a
        // 63-byte report reaches the transport as 63 bytes and can be rejected for its length.
        std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), buffer.size()), buffer.begin());
        // One millisecond per report makes the elapsed time tell how many reports were read.
        clock_.advance(1ms);
        return static_cast<int>(bytes.size());
    }
    std::optional<std::string> last_error() override { return log_->error_text; }

private:
    std::shared_ptr<DeviceLog> log_;
    ManualClock& clock_;
};

// Stands in for the system's HID library behind the same interface. Each device it opens gets the
// same log, so reads, writes and the closed mark carry over from one open to the next within a
// test.
class FakeLibrary final : public HidLibrary {
public:
    explicit FakeLibrary(ManualClock& clock) : clock_(clock) {}

    std::vector<HidDeviceInfo> devices;
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Paths are noted before open_ok is looked at, so refused opens are listed too. An empty list
    // therefore proves that no open was even attempted.
    std::vector<std::string> opened;
    bool init_ok = true;
    bool open_ok = true;
    // The library's own message, used when opening fails. It is separate from the message of an
    // open device, which lives in the log.
    std::optional<std::string> error_text;

    bool init() override {
        return init_ok;
    }
    std::vector<HidDeviceInfo> enumerate() override { return devices; }
    std::unique_ptr<HidDevice> open_path(const std::string& path) override {
        opened.push_back(path);
        if (!open_ok) return nullptr;
        return std::make_unique<FakeDevice>(log, clock_);
    }
    std::optional<std::string> last_error() override { return error_text; }

private:
    ManualClock& clock_;
};

// An interface that passes the filter as it stands. Tests change single fields of it, so a refusal
// can be put down to that one change.
HidDeviceInfo unit_interface(std::string path, std::optional<std::wstring> product = L"ORVANE Mk1",
                             std::optional<std::wstring> maker = L"brisel-ware") {
    return {std::move(path), 0x1209, 0x5A01, kHidUsagePage, kHidUsage, std::move(maker), std::move(product),
            L"E66138528361A232"};
}

// A 64-byte input report.
Bytes report(std::uint8_t cmd, std::uint8_t seq, Bytes payload = {}, std::uint8_t status = 0) {
    // The header is command, sequence, status and payload length, with the payload from byte 4 and
    // zeros after it. With 64 bytes in all, payload must not exceed 60 bytes or the copy would run
    // past the end.
    Bytes r(kReportSize, 0);
    r[0] = cmd;
    r[1] = seq;
    r[2] = status;
    r[3] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), r.begin() + 4);
    return r;
}

// --- The candidate filter ------------------------------------------------------------------------

struct FilterCase {
    const char* name;
    HidDeviceInfo device;
    bool accepted;
};

TEST(HidCandidateFilter, PicksTheControllerInterfaceOnly) {
    // Starts each case from an accepted interface and applies one change to it, usually to a
    // single field.
    auto with = [](auto change) {
        HidDeviceInfo d = unit_interface("/dev/hidraw3");
        change(d);
        return d;
    };
    // Usage page and usage must both match. After that one of two signs is enough: the maker
    // string exactly as written, case included, or a product string that starts with the six
    // letters ORVANE. So ORVANEx passes, while ORVAN and orvane Mk1 don't.
    const std::vector<FilterCase> cases = {
        {"maker and product", unit_interface("/dev/hidraw3"), true},
        {"wrong usage page", with([](auto& d) { d.usage_page = 0xFF00; }), false},
        {"wrong usage", with([](auto& d) { d.usage = 0x06; }), false},
        {"maker only", with([](auto& d) { d.product.reset(); }), true},
        {"maker in another case", with([](auto& d) { d.manufacturer = L"Brisel-ware"; d.product = L"Mk1"; }), false},
        {"product prefix, any maker", with([](auto& d) { d.manufacturer = L"Someone"; d.product = L"ORVANEx"; }), true},
        {"product word alone, no maker", with([](auto& d) { d.manufacturer.reset(); d.product = L"ORVANE"; }), true},
        {"product word in lower case", with([](auto& d) { d.manufacturer = L"Other"; d.product = L"orvane Mk1"; }),
         false},
        {"five letters of the word", with([](auto& d) { d.manufacturer = L"Other"; d.product = L"ORVAN"; }), false},
        {"maker with a character outside the BMP",
         with([](auto& d) { d.manufacturer = L"brisel-ware\U0001F600"; d.product.reset(); }), false},
        {"product with a character outside the BMP counts as absent",
         with([](auto& d) { d.manufacturer = L"Other"; d.product = L"ORVANE \U0001F600"; }), false},
        {"no strings", with([](auto& d) { d.manufacturer.reset(); d.product.reset(); }), false},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(hid_candidate_filter(c.device).has_value(), c.accepted) << c.name;
    }
}

TEST(HidCandidateFilter, FillsTheCandidateAndTakesMissingStringsAsEmpty) {
    // The byte FF can't occur in UTF-8, so the candidate's path shows the replacement character EF
    // BF BD in its place. The absent product and serial become empty strings, and the maker alone
    // gets the interface accepted.
    HidDeviceInfo d = unit_interface("/dev/hidraw\xff", std::nullopt);
    d.serial.reset();
    d.vendor_id = 0x12;
    d.product_id = 0xAB;
    const auto c = hid_candidate_filter(d);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (HidCandidate{"/dev/hidraw\xEF\xBF\xBD", "", "brisel-ware", "", 0x12, 0xAB}));

    // The wide character U+00E9 must come out as the two UTF-8 bytes C3 A9.
    const auto full = hid_candidate_filter(unit_interface("/dev/hidraw3", L"ORVANE Mk1 \u00e9"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->product, "ORVANE Mk1 \xC3\xA9");
    EXPECT_EQ(full->serial, "E66138528361A232");
}

// --- Listing and opening -------------------------------------------------------------------------

struct HidTest : ::testing::Test {
    ManualClock clock;
    FakeLibrary library{clock};

    // Replaces the device list with one good unit and opens it. The check here is not a fatal one,
    // because those can't be used in a function that returns a value. Callers therefore have to
    // test the result for null before using it.
    std::unique_ptr<HidTransport> open() {
        library.devices = {unit_interface("/dev/hidraw3")};
        auto t = hid_open_first(clock, library);
        EXPECT_TRUE(t);
        return t ? std::move(*t) : nullptr;
    }
};

TEST_F(HidTest, ListsCandidatesInEnumerationOrder) {
    HidDeviceInfo keyboard = unit_interface("/dev/hidraw0");
    keyboard.usage_page = 0x01;
    // The keyboard interface sits between the two good ones, and the paths are not in sorted
    // order. The result 5, 2 thus shows both that it was left out and that nothing was sorted.
    library.devices = {unit_interface("/dev/hidraw5"), keyboard, unit_interface("/dev/hidraw2")};
    auto list = hid_candidates_list(library);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].path, "/dev/hidraw5");
    EXPECT_EQ((*list)[1].path, "/dev/hidraw2");
}

TEST_F(HidTest, NothingToOpenIsNotFound) {
    HidDeviceInfo other = unit_interface("/dev/hidraw0");
    other.usage = 0x02;
    library.devices = {other};
    auto first = hid_open_first(clock, library);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), DeviceError::not_found());
    EXPECT_EQ(device_error_text(first.error()), "no ORVANE found on USB");
    EXPECT_TRUE(library.opened.empty());
}

TEST_F(HidTest, OpensByPathOnlyAmongCandidates) {
    HidDeviceInfo other = unit_interface("/dev/hidraw0");
    other.usage_page = 0x01;  // the same unit's keyboard interface
    library.devices = {other, unit_interface("/dev/hidraw1"), unit_interface("/dev/hidraw2")};

    // One path belongs to an interface the filter rejects, one is a mere prefix, one has a
    // trailing space and one isn't listed. The path has to equal a candidate's path exactly.
    for (const char* path : {"/dev/hidraw0", "/dev/hidraw", "/dev/hidraw1 ", "/dev/hidraw9"}) {
        auto refused = hid_candidate_open_by_path(path, clock, library);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), DeviceError::not_found()) << path;
    }
    // Refusal comes from comparing with the list, before the library is asked to open anything.
    EXPECT_TRUE(library.opened.empty());

    auto t = hid_candidate_open_by_path("/dev/hidraw2", clock, library);
    ASSERT_TRUE(t);
    EXPECT_EQ(library.opened, std::vector<std::string>{"/dev/hidraw2"});
    EXPECT_EQ((*t)->candidate().path, "/dev/hidraw2");
}

TEST_F(HidTest, OpeningFailuresCarryTheLibraryText) {
    library.devices = {unit_interface("/dev/hidraw3")};

    // A failed start has a fixed text of its own, without the "hidapi error: " prefix that the
    // open failures below carry.
    library.init_ok = false;
    auto no_init = hid_open_first(clock, library);
    ASSERT_FALSE(no_init);
    EXPECT_EQ(no_init.error(), DeviceError::transport("Failed to initialize hidapi"));
    library.init_ok = true;  // the next call tries again

    library.open_ok = false;
    library.error_text = "Permission denied";
    auto denied = hid_open_first(clock, library);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), DeviceError::transport("hidapi error: Permission denied"));
    // With no message from the library, the same failure must still give a readable text.
    library.error_text.reset();
    auto silent = hid_open_first(clock, library);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), DeviceError::transport("hidapi error: (could not get error message)"));

    library.open_ok = true;
    // Here the device does open and fails one step later, when it is switched to non-blocking
    // mode.
    library.log->fail_nonblocking = true;
    auto blocking = hid_open_first(clock, library);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error(), DeviceError::transport("Can not set blocking mode to 'not blocking'"));
    // The half-opened device was released on the error path; otherwise its handle would stay open.
    EXPECT_TRUE(library.log->closed);
}

TEST_F(HidTest, DescribesItself) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transport_describe(), (ConnectionInfo{"raw hid", "ORVANE Mk1", "/dev/hidraw3", false}));

    HidDeviceInfo no_product = unit_interface("/dev/hidraw4", std::nullopt);
    // Without a product string the description falls back to vendor and product id, each as four
    // upper-case hex digits. So 0x12 and 0xAB give 0012:00AB.
    no_product.vendor_id = 0x12;
    no_product.product_id = 0xAB;
    library.devices = {no_product};
    auto bare = hid_open_first(clock, library);
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)->transport_describe().product, "0012:00AB");

    // These calls of the transport interface have no effect to offer over raw HID, so they answer
    // false, empty or no value.
    EXPECT_FALSE(t->transport_simulate_control(0, 0, 1));
    EXPECT_FALSE(t->transport_place_control(0, 0, 1));
    EXPECT_FALSE(t->transport_install_image(Bytes{1, 2, 3}));
    EXPECT_TRUE(t->transport_take_midi().empty());
    EXPECT_EQ(t->transport_panel_view(), std::nullopt);
}

// --- Talking -------------------------------------------------------------------------------------

TEST_F(HidTest, WritesTheSixtyFiveByteReport) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->transport_send(Frame{{0x0A, 0, 0, 0}, 0x11, 7, 0}));
    ASSERT_EQ(library.log->written.size(), 1u);
    // hidapi expects the report number in front of the data, and 0 means the device doesn't number
    // its reports. That leading byte makes 65 of the 64. Then come command 11, sequence 07, status
    // 00, length 04 and the payload, with zeros filling the rest.
    Bytes expected(kOutputReportSize, 0);
    const Bytes head = {0x00, 0x11, 0x07, 0x00, 0x04, 0x0A};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(library.log->written[0], expected);
    EXPECT_TRUE(library.log->read_timeouts.empty());  // sending never reads
}

TEST_F(HidTest, KeepsEventsWhileWaitingAndReturnsTheAnswer) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    const Bytes event = report(0x60, kEventSeq, {0x01, 0x02});
    // The request has sequence 5. The event is kept, the answer with sequence 4 is dropped, and
    // the third report ends the wait.
    library.log->reads = {event, report(0x03, 4), report(0x03, 5, {9}, 0)};
    auto answer = t->transport_request(Frame{{}, 0x03, 5, 0});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Frame{{9}, 0x03, 5, 0}));
    EXPECT_EQ(library.log->written.size(), 1u);  // the late answer (seq 4) did not end the try

    EXPECT_EQ(t->transport_next_event(), (Frame{{0x01, 0x02}, 0x60, kEventSeq, 0}));
    // Forgets the time-outs of the exchange, so that what is left belongs to the poll below.
    library.log->read_timeouts.clear();
    EXPECT_EQ(t->transport_next_event(), std::nullopt);  // reads the device, without waiting
    EXPECT_EQ(library.log->read_timeouts, std::vector<int>{0});
}

TEST_F(HidTest, ShortFormTriesThreeTimesInSixHundredMilliseconds) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    const Frame request{{1}, 0x01, 3, 0};
    const auto start = clock.now();
    auto r = t->transport_request(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::timeout());
    // Three tries of 200 ms each, all of them silent.
    EXPECT_EQ(clock.now() - start, 600ms);
    ASSERT_EQ(library.log->written.size(), 3u);
    for (const Bytes& w : library.log->written) EXPECT_EQ(w, library.log->written[0]);  // same seq
}

TEST_F(HidTest, LongFormIsOneTryOfFiveSeconds) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    const auto start = clock.now();
    auto r = t->transport_request_long(Frame{{}, 0x10, 3, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::timeout());
    EXPECT_EQ(clock.now() - start, 5s);
    EXPECT_EQ(library.log->written.size(), 1u);
    // The whole five seconds go into one read, not a series of shorter ones.
    EXPECT_EQ(library.log->read_timeouts, std::vector<int>{5000});
}

TEST_F(HidTest, AnswerOnTheSecondTry) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    // NoReport uses up the first try's 200 ms. The request is then written again and the answer
    // takes 1 ms, which gives the 201 ms checked below.
    library.log->reads = {NoReport{}, report(0x02, 8, {1, 2, 3})};
    const auto start = clock.now();
    auto r = t->transport_request(Frame{{}, 0x02, 8, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(library.log->written.size(), 2u);
    EXPECT_EQ(clock.now() - start, 201ms);
}

struct BadRead {
    const char* name;
    ScriptedRead read;
    DeviceError error;
};

TEST_F(HidTest, BadReadsEndTheExchangeWithoutAnotherTry) {
    // One byte less than the 64 a report must have.
    Bytes short_report(63, 0);
    Bytes long_header = report(0x03, 5);
    // The report has the right size, but its length byte claims 61 where at most 60 bytes can
    // follow the header.
    long_header[3] = 61;
    const std::vector<BadRead> cases = {
        {"63 bytes", short_report, DeviceError::malformed({FrameErrorKind::BadReportLength, 63})},
        {"len byte 61", long_header, DeviceError::malformed({FrameErrorKind::HeaderTooLong, 61})},
        {"read failure", ReadFailure{}, DeviceError::transport("hidapi error: No such device")},
    };
    for (const BadRead& c : cases) {
        auto t = open();
    ASSERT_NE(t, nullptr);
        // The log outlives each transport, so the previous case's request has to be cleared before
        // writes are counted.
        library.log->written.clear();
        library.log->reads = {c.read};
        auto r = t->transport_request(Frame{{}, 0x03, 5, 0});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        // None of these failures may use up the remaining tries: the request went out once.
        EXPECT_EQ(library.log->written.size(), 1u) << c.name;
    }
    EXPECT_EQ(device_error_text(DeviceError::malformed({FrameErrorKind::BadReportLength, 63})),
              "malformed report: report is 63 bytes; expected 64");
}

TEST_F(HidTest, UnpluggedUnitFailsWritesAndPollsQuietly) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    library.log->fail_writes = true;
    library.log->error_text.reset();
    // The link takes over the transport, so from here on it is reached through link.transport and
    // t is null.
    DeviceLink link{std::move(t)};
    auto r = device_request(link, 0x01, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::transport("hidapi error: (could not get error message)"));
    // A transport failure is what marks the link as lost.
    EXPECT_TRUE(link.lost);

    // The same broken device is silent for a poll, which returns no event, but not for a send,
    // which returns the error.
    library.log->reads = {ReadFailure{}};
    EXPECT_EQ(link.transport->transport_next_event(), std::nullopt);
    const auto sent = link.transport->transport_send(Frame{{}, 0x7F, 2, 0});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, DeviceErrorKind::Transport);
}

TEST_F(HidTest, OversizedRequestIsRefusedBeforeWriting) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    auto r = t->transport_request(Frame{Bytes(61, 0), 0x7F, 1, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError::malformed({FrameErrorKind::PayloadTooLong, 61}));
    // Sending without waiting for an answer has the same limit as a request, and neither may write
    // a cut-off report.
    auto sent = t->transport_send(Frame{Bytes(61, 0), 0x7F, 1, 0});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), DeviceError::malformed({FrameErrorKind::PayloadTooLong, 61}));
    EXPECT_TRUE(library.log->written.empty());
}

TEST_F(HidTest, KeptEventsAreBoundedAndDropsCounted) {
    auto t = open();
    ASSERT_NE(t, nullptr);
    // Five events more than can be kept, numbered in their payload so that the survivors can be
    // told apart.
    for (std::size_t i = 0; i < kMaxKeptEvents + 5; ++i) {
        library.log->reads.push_back(report(0x60, kEventSeq, {static_cast<std::uint8_t>(i & 0xFF)}));
    }
    // The answer comes last, so the exchange has to read through all the events before it can end.
    library.log->reads.push_back(report(0x01, 1));
    // A report a millisecond: that many events only fit in the long form's single try.
    ASSERT_TRUE(t->transport_request_long(Frame{{}, 0x01, 1, 0}));
    EXPECT_EQ(t->events_dropped(), 5u);
    auto oldest_kept = t->transport_next_event();
    ASSERT_TRUE(oldest_kept);
    // The oldest events give way to newer ones: 0 to 4 were dropped, so 5 is now first.
    EXPECT_EQ(oldest_kept->payload, Bytes{5});
}

TEST(HidWideText, NonCharactersBecomeReplacementCharacters) {
    // U+00E9 takes two bytes in UTF-8 and U+20AC takes three.
    EXPECT_EQ(hid_wide_to_utf8(L"ab\u00e9\u20ac"), "ab\xC3\xA9\xE2\x82\xAC");
    // D800 is one half of a surrogate pair and stands for no character without the other half, so
    // it turns into the replacement character.
    const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(hid_wide_to_utf8(lone_surrogate), "a\xEF\xBF\xBD");
}

// The real library on this machine: no unit is attached, and a path that is no device is refused
// with the library's text.
TEST(HidSystemLibrary, RefusesAPathThatIsNoDevice) {
    ManualClock clock;
    // Built by hand and not taken from the list, so the filter plays no part and the library's
    // open is what fails.
    const HidCandidate ghost{"/nonexistent/hidraw-ghost", "ORVANE", "brisel-ware", "", 1, 2};
    auto r = hid_transport_open(ghost, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DeviceErrorKind::Transport);
    EXPECT_TRUE(r.error().text.starts_with("hidapi error: ")) << r.error().text;
}

// Threads that list and open at once, as the USB watch and the page's poll do: nothing is freed
// twice, and each failed open is told in its own words, not in another thread's.
TEST(HidSystemLibrary, ListsAndOpensFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, and each thread writes just its own
    // element. That is why no lock is needed, and the elements are read after the joins.
    std::vector<std::string> mismatches(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            // Each thread has its own clock, which leaves the HID library as what they share.
            ManualClock clock;
            const std::string path = "/nonexistent/hidraw-ghost-" + std::to_string(t);
            const HidCandidate ghost{path, "ORVANE", "brisel-ware", "", 1, 2};
            for (int i = 0; i < 200; ++i) {
                (void)hid_candidates_list();
                auto r = hid_transport_open(ghost, clock);
                // The system's text names the path that failed. As each thread uses a path with
                // its own number, a message that belongs to another thread would lack this one and
                // be recorded.
                if (r || r.error().text.find(path) == std::string::npos) {
                    mismatches[t] = r ? std::string("opened") : r.error().text;
                    return;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& m : mismatches) EXPECT_EQ(m, "");
}

}  // namespace
}  // namespace orvane
