// The OSC codec against independent peers: liblo's own encoder, its oscsend and oscdump tools over
// UDP on 127.0.0.1, and the byte layouts of the OSC 1.0 form.
#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "osc/codec/osc_codec.hpp"

namespace orvane {
namespace {

// Checks the codec against bytes it did not write itself. In the comparison tests liblo serialises
// a message or bundle, osc_decode has to give the same values and osc_encode the same bytes. Other
// tests feed in hand-built broken or too deeply nested packets and look for the reason in the
// error text. The last ones pass datagrams over loopback between the codec and the command-line
// tools oscsend and oscdump, which must be installed.
std::vector<std::uint8_t> lo_bytes(lo_message m, const char* path) {
    std::size_t size = 0;
    // With a null target liblo allocates the buffer itself and writes its length to size. The
    // bytes are copied out before the buffer is released with free.
    void* data = lo_message_serialise(m, path, nullptr, &size);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    std::free(data);
    return out;
}

std::vector<std::uint8_t> lo_bundle_bytes(lo_bundle b) {
    std::size_t size = 0;
    // Same ownership as for a single message: liblo allocates, and the buffer is freed here after
    // the copy.
    void* data = lo_bundle_serialise(b, nullptr, &size);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    std::free(data);
    return out;
}

// A failed decode or a bundle fails the caller's comparison too, because the empty message
// returned has no address. error() is read only when there is an error, since << is evaluated only
// on failure.
OscMessage message_of(const std::expected<OscPacket, std::string>& p) {
    EXPECT_TRUE(p) << p.error();
    if (!p || !p->message()) return {};
    return *p->message();
}

// Every type liblo can write, one message: our decoding gives the values, our encoding the bytes.
TEST(OscCodec, MessageOfEveryLibloTypeDecodesAndEncodesLikeLiblo) {
    lo_message m = lo_message_new();
    lo_message_add_int32(m, -7);
    // 0.1 has no exact binary form, so equality holds only if the four bytes pass through
    // unchanged.
    lo_message_add_float(m, 0.1f);
    lo_message_add_string(m, "abc");
    const std::uint8_t blob_bytes[5] = {1, 2, 3, 4, 5};
    lo_blob blob = lo_blob_new(5, blob_bytes);
    lo_message_add_blob(m, blob);
    lo_timetag tt{12345, 678};
    lo_message_add_timetag(m, tt);
    // Too large for 32 bits, so a codec that cut the value short would be noticed.
    lo_message_add_int64(m, -5000000000LL);
    lo_message_add_double(m, 2.5);
    lo_message_add_char(m, 'x');
    // In OSC the four MIDI bytes are port, status and two data bytes: here port 0, note-on 0x90,
    // note 0x3c and velocity 0x64.
    std::uint8_t midi[4] = {0, 0x90, 0x3c, 0x64};
    lo_message_add_midi(m, midi);
    // True, false, nil and infinitum exist only as type tags and add no bytes to the argument
    // data.
    lo_message_add_true(m);
    lo_message_add_false(m);
    lo_message_add_nil(m);
    lo_message_add_infinitum(m);
    const auto bytes = lo_bytes(m, "/unit/all");
    lo_message_free(m);
    // The message has its own copy of the blob, so the blob needs its own free.
    lo_blob_free(blob);

    // The arguments stand in the order in which liblo was given them; a change in one list needs
    // the same change in the other.
    const OscMessage expected{"/unit/all",
                              {std::int32_t{-7}, 0.1f, std::string("abc"), OscBlob{1, 2, 3, 4, 5},
                               osc_time_tag(12345, 678), std::int64_t{-5000000000LL}, 2.5, OscChar{'x'},
                               OscMidi{{0, 0x90, 0x3c, 0x64}}, true, false, OscNil{}, OscInfinitum{}}};
    EXPECT_EQ(message_of(osc_decode(bytes)), expected);
    auto ours = osc_encode(expected);
    ASSERT_TRUE(ours) << ours.error();
    // Comparing bytes also catches wrong padding or tags that a round trip through our own decoder
    // might hide.
    EXPECT_EQ(*ours, bytes);
}

TEST(OscCodec, StringPaddingMatchesLibloForEveryLength) {
    // An OSC string ends with a NUL and is padded to a multiple of four: "abc" takes 4 bytes,
    // "abcd" takes 8, and the empty string still takes 4. Lengths 0 to 5 cover every remainder.
    for (std::string text : {"", "a", "ab", "abc", "abcd", "abcde"}) {
        lo_message m = lo_message_new();
        lo_message_add_string(m, text.c_str());
        const auto bytes = lo_bytes(m, "/s");
        lo_message_free(m);
        auto ours = osc_encode(OscMessage{"/s", {text}});
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, bytes) << "length " << text.size();
        EXPECT_EQ(message_of(osc_decode(bytes)), (OscMessage{"/s", {text}}));
    }
}

TEST(OscCodec, NestedBundleFromLibloDecodesAndFlattensInOrder) {
    // The outer and inner time tags differ, so mixing them up would show.
    lo_bundle outer = lo_bundle_new(lo_timetag{1, 2});
    lo_message a = lo_message_new();
    lo_message_add_int32(a, 1);
    lo_bundle_add_message(outer, "/a", a);
    lo_bundle inner = lo_bundle_new(lo_timetag{3, 4});
    lo_message b = lo_message_new();
    lo_message_add_float(b, 0.5f);
    lo_bundle_add_message(inner, "/b", b);
    lo_message c = lo_message_new();
    lo_message_add_string(c, "x");
    lo_bundle_add_message(inner, "/c", c);
    lo_bundle_add_bundle(outer, inner);
    lo_message d = lo_message_new();
    lo_bundle_add_message(outer, "/d", d);
    const auto bytes = lo_bundle_bytes(outer);
    // Frees the inner bundle and all the messages with it, so none of them may be freed separately
    // or used after this.
    lo_bundle_free_recursive(outer);

    auto p = osc_decode(bytes);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->bundle());
    EXPECT_EQ(p->bundle()->time, (osc_time_tag(1, 2)));
    // The inner bundle counts as one element between /a and /d, not as its two messages.
    ASSERT_EQ(p->bundle()->elements.size(), 3u);
    ASSERT_TRUE(p->bundle()->elements[1].bundle());
    EXPECT_EQ(p->bundle()->elements[1].bundle()->time, (osc_time_tag(3, 4)));

    // Encodes the decoded packet, not a hand-written one, so nesting, order and time tags must all
    // have survived decoding.
    auto ours = osc_encode(*p);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, bytes);

    // Flattening drops the time tags and puts /b and /c where the inner bundle stood.
    const auto flat = osc_bundle_flatten(*p);
    const std::vector<OscMessage> expected{
        {"/a", {std::int32_t{1}}}, {"/b", {0.5f}}, {"/c", {std::string("x")}}, {"/d", {}}};
    EXPECT_EQ(flat, expected);
}

// What our encoder writes, liblo reads back to the same values.
TEST(OscCodec, LibloReadsWhatWeEncode) {
    const OscMessage m{"/x/y", {std::int32_t{42}, 1.5f, std::string("hello"), std::int64_t{-3}, 0.25, true, OscNil{}}};
    auto bytes = osc_encode(m);
    ASSERT_TRUE(bytes);
    int result = 0;
    lo_message lm = lo_message_deserialise(bytes->data(), bytes->size(), &result);
    ASSERT_NE(lm, nullptr) << "liblo error " << result;
    // The C++ type alone picks the tag: 1.5f becomes f, 0.25 a double and so d, and true becomes T
    // with no data.
    EXPECT_STREQ(lo_message_get_types(lm), "ifshdTN");
    // liblo leaves its arguments unaligned inside its buffer: read them by copying.
    lo_arg** argv = lo_message_get_argv(lm);
    // The second argument serves only to pick the type; its value is ignored.
    auto read = [&]<class T>(int i, T) {
        T v;
        std::memcpy(&v, reinterpret_cast<const char*>(argv[i]), sizeof v);
        return v;
    };
    EXPECT_EQ(read(0, std::int32_t{}), 42);
    EXPECT_EQ(read(1, float{}), 1.5f);
    // Characters have no alignment needs, so the string can be read in place.
    EXPECT_STREQ(reinterpret_cast<const char*>(argv[2]), "hello");
    EXPECT_EQ(read(3, std::int64_t{}), -3);
    EXPECT_EQ(read(4, double{}), 0.25);
    // The argument pointers refer to memory owned by the message, so it is freed after the last
    // read.
    lo_message_free(lm);
}

TEST(OscCodec, ArraysAndColoursRoundTrip) {
    const OscMessage m{"/arr",
                       {OscArray{OscArg(std::int32_t{1}), OscArg(OscArray{OscArg(std::string("in"))}), OscArg(2.0f)},
                        OscRgba{255, 0, 128, 64}, std::int32_t{9}}};
    // The address /arr needs 5 bytes with its NUL and is padded to 8, so the type tags start at
    // offset 8. Array brackets appear only among the tags and take no room in the argument data.
    auto bytes = osc_encode(m);
    ASSERT_TRUE(bytes);
    // ",[i[s]f]ri" padded to 12 bytes after the 4-byte address.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()) + 8, 10), ",[i[s]f]ri");
    EXPECT_EQ(message_of(osc_decode(*bytes)), m);
}

struct BadPacket {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;  // part of the error
};

// Packets with zero bytes need a string_view with an explicit length; from a bare literal the view
// would end at the first NUL.
std::vector<std::uint8_t> raw(std::string_view s) { return {s.begin(), s.end()}; }

TEST(OscCodec, BrokenPacketsAreRefusedWithAReason) {
    std::vector<std::uint8_t> deep;
    // 17 bundles inside each other: one level too many.
    {
        // The smallest complete message: the padded address /m and an empty tag list, 8 bytes in
        // all.
        std::vector<std::uint8_t> inner = raw(std::string_view("/m\0\0,\0\0\0", 8));
        for (int i = 0; i < 17; ++i) {
            // The 16-byte bundle header: the text #bundle with its NUL, then an 8-byte time tag
            // whose value 1 means immediately.
            std::vector<std::uint8_t> b = raw(std::string_view("#bundle\0\0\0\0\0\0\0\0\1", 16));
            // Each element is preceded by its length, most significant byte first. The message
            // gives 8; the first wrapped bundle is 16 + 4 + 8 = 28 bytes, and each further level
            // adds 20.
            const auto n = static_cast<std::uint32_t>(inner.size());
            b.insert(b.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
            b.insert(b.end(), inner.begin(), inner.end());
            inner = std::move(b);
        }
        deep = std::move(inner);
    }
    // Each packet is broken in one place. The cut int has 2 of its 4 bytes, the huge blob claims
    // 0x7fffffff bytes with none following, and the bundle element claims 256 bytes at the very
    // end of the packet. An address that fills its four bytes exactly still lacks its NUL.
    const std::vector<BadPacket> cases{
        {"empty", {}, "empty packet"},
        {"garbage", raw("hello world!"), "neither a message nor a bundle"},
        {"no terminator", raw("/abc"), "no terminating NUL"},
        {"cut int", raw(std::string_view("/a\0\0,i\0\0\0\0", 10)), "cut off"},
        {"unknown tag", raw(std::string_view("/a\0\0,q\0\0", 8)), "unknown type tag 'q'"},
        {"tags without comma", raw(std::string_view("/a\0\0xi\0\0", 8)), "do not start with ,"},
        {"huge blob", raw(std::string_view("/a\0\0,b\0\0\x7f\xff\xff\xff", 12)), "cut off"},
        {"open array", raw(std::string_view("/a\0\0,[i\0\0\0\0\1", 12)), "without its ]"},
        {"element too big", raw(std::string_view("#bundle\0\0\0\0\0\0\0\0\1\0\0\1\0", 20)), "does not fit"},
        {"deep bundles", deep, "nested too deep"},
    };
    for (const auto& c : cases) {
        auto p = osc_decode(c.bytes);
        ASSERT_FALSE(p) << c.name;
        // Only part of the error is compared, so the rest of the wording may change freely.
        EXPECT_NE(p.error().find(c.text), std::string::npos) << c.name << ": " << p.error();
    }
}

// Reading and writing allow the same depth of arrays, so whatever is read can be written again.
TEST(OscCodec, ArraysAsDeepAsTheLimitRoundTripAndOneMoreIsRefusedBothWays) {
    // Wraps the integer 7 in depth arrays, one inside the other.
    const auto nested = [](std::size_t depth) {
        OscArg arg = std::int32_t{7};
        for (std::size_t i = 0; i < depth; ++i) arg = OscArray{std::move(arg)};
        return OscMessage{"/deep", {std::move(arg)}};
    };
    const OscMessage at_limit = nested(kOscMaxNesting);
    auto bytes = osc_encode(at_limit);
    ASSERT_TRUE(bytes) << bytes.error();
    auto back = osc_decode(*bytes);
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(back->message());
    EXPECT_EQ(*back->message(), at_limit);

    EXPECT_FALSE(osc_encode(nested(kOscMaxNesting + 1)));
    // The encoder refuses this depth, so the packet for the decoder has to be put together by
    // hand: one bracket pair too many around a single i.
    std::string tags = "," + std::string(kOscMaxNesting + 1, '[') + "i" + std::string(kOscMaxNesting + 1, ']');
    std::string text = std::string("/deep\0\0\0", 8) + tags;
    // Adds one to four zeros, never none: when the length is already a multiple of four, the tag
    // string still needs its NUL.
    text.append(4 - text.size() % 4, '\0');
    text.append(std::string_view("\0\0\0\7", 4));
    auto refused = osc_decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("nested too deep"), std::string::npos) << refused.error();
}

TEST(OscCodec, EncodingRefusesWhatTheFormCannotCarry) {
    EXPECT_FALSE(osc_encode(OscMessage{"no-slash", {}}));
    // The length 3 keeps the NUL inside the string. In OSC a string ends at its first NUL, so a
    // reader would see just "a".
    EXPECT_FALSE(osc_encode(OscMessage{"/a", {std::string("a\0b", 3)}}));
    OscBundle b;
    OscPacket p = OscMessage{"/x", {}};
    // Twenty bundles inside each other go past the nesting limit when writing as well.
    for (int i = 0; i < 20; ++i) p = OscBundle{kOscImmediately, {std::move(p)}};
    EXPECT_FALSE(osc_encode(p));
}

TEST(OscCodec, ArgumentTextsForLogLines) {
    // Two spaces separate the arguments, and a type without a value shows only its tag.
    EXPECT_EQ(osc_args_text({std::int32_t{3}, true}), "i 3  T");
    EXPECT_EQ(osc_args_text({}), "");
    EXPECT_EQ(osc_arg_text(1.0f), "f 1");
    // The shortest digits that identify the float are printed, not 0.100000001.
    EXPECT_EQ(osc_arg_text(0.1f), "f 0.1");
    // Small numbers are written out in full, without an exponent.
    EXPECT_EQ(osc_arg_text(1e-7f), "f 0.0000001");
    // A quote inside a string is left unescaped, so this text is for reading and not for parsing
    // back.
    EXPECT_EQ(osc_arg_text(std::string("a\"b")), "s \"a\"b\"");
    EXPECT_EQ(osc_arg_text(OscBlob{1, 2}), "b 2 bytes");
    EXPECT_EQ(osc_arg_text(std::int64_t{-4}), "h -4");
    EXPECT_EQ(osc_arg_text(0.5), "d 0.5");
    EXPECT_EQ(osc_arg_text(OscNil{}), "N");
    EXPECT_EQ(osc_arg_text(OscInfinitum{}), "I");
    // Two hex digits for each channel, alpha last: 255, 0, 16 and 1 become ff, 00, 10 and 01.
    EXPECT_EQ(osc_arg_text(OscRgba{255, 0, 16, 1}), "rgba #ff001001");
    // A peer's text never breaks a log line.
    EXPECT_EQ(osc_arg_text(std::string("x\r\nerror     forged\x01")), "s \"x\\r\\nerror     forged\\x01\"");
}

// ---- real UDP with liblo's tools ------------------------------------------------------------

struct UdpPort {
    int fd = -1;
    std::uint16_t port = 0;
    UdpPort() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Zeroed, so the port in the bind call is 0 and the system picks a free one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // getsockname then overwrites the address with the bound one, which is how the chosen port
        // is learned.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // A receive gives up after 5 s, so a datagram that never comes fails the test instead of
        // hanging it.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpPort() { ::close(fd); }
    std::vector<std::uint8_t> receive() {
        std::vector<std::uint8_t> buf(8192);
        const auto n = ::recv(fd, buf.data(), buf.size(), 0);
        // A timeout or error returns -1 from recv and becomes an empty vector, which callers treat
        // as nothing received.
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }
};

TEST(OscCodec, DecodesWhatOscsendSends) {
    UdpPort port;
    const std::string cmd = "oscsend 127.0.0.1 " + std::to_string(port.port) +
                            " /orvane/led/all ifsShdcmTFNI 3 2.5 hi sym 9 0.25 x 00903c64";
    // The socket is already bound, so the datagram waits in its buffer until receive is called
    // after the command has ended.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto bytes = port.receive();
    ASSERT_FALSE(bytes.empty());
    // The symbol type S is decoded as an ordinary string, just like s.
    const OscMessage expected{"/orvane/led/all",
                              {std::int32_t{3}, 2.5f, std::string("hi"), std::string("sym"), std::int64_t{9}, 0.25,
                               OscChar{'x'}, OscMidi{{0, 0x90, 0x3c, 0x64}}, true, false, OscNil{}, OscInfinitum{}}};
    EXPECT_EQ(message_of(osc_decode(bytes)), expected);
}

std::string run_oscdump_for(std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams) {
    const std::string out = ::testing::TempDir() + "oscdump_" + std::to_string(port) + ".txt";
    // The & puts the tool in the background, so the status covers only the launch; whether it
    // worked shows in the returned text. The -L option writes out each line at once, so nothing is
    // lost when timeout ends the tool after 3 s.
    const std::string cmd = "timeout 3 oscdump -L " + std::to_string(port) + " > " + out + " 2>&1 &";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // UDP does not wait for a listener, so oscdump needs this time to bind its port before
    // anything is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    for (const auto& d : datagrams) ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    // Together with the 400 ms above this is longer than the tool's 3 s, so it has ended and the
    // output file is complete before it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The socket closes on return, which frees the port for oscdump to bind. Nothing reserves the
// number in between.
std::uint16_t free_udp_port() {
    UdpPort p;
    return p.port;
}

TEST(OscCodec, OscdumpReadsWhatWeSend) {
    auto msg = osc_encode(OscMessage{"/orvane/fader/1", {0.5f, std::int32_t{7}, std::string("name"), true}});
    auto bundle = osc_encode(OscBundle{kOscImmediately, {OscMessage{"/orvane/connected", {std::int32_t{1}}}}});
    ASSERT_TRUE(msg);
    ASSERT_TRUE(bundle);
    const std::string dump = run_oscdump_for(free_udp_port(), {*msg, *bundle});
    // Searched for within the dump because oscdump puts other text, such as a time tag, on the
    // line too. The message inside the bundle is printed as a line of its own.
    EXPECT_NE(dump.find("/orvane/fader/1 fisT 0.500000 7 \"name\" #T"), std::string::npos) << dump;
    EXPECT_NE(dump.find("/orvane/connected i 1"), std::string::npos) << dump;
}

}  // namespace
}  // namespace orvane
