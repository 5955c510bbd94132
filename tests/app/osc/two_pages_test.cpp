// Two pages (and more) on one program, through the dispatcher as each page calls: the OSC mapping
// carries a revision and a mapping sent on an older one is refused, as the working copy is; and
// every page receives each event its monitors show (the unit's events, the watch's notices, the
// received OSC lines, the bridge log, the MIDI inputs' rows), whichever page asks first. A seeded random run of edits and
// polls of several pages is checked against a one-thread model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "app/dispatch/dispatch_fixture.hpp"
#include "app/shell/temp_folder.hpp"
#include "commands/osc_commands.hpp"
#include "midi/memory_access.hpp"
#include "state/midi_access.hpp"
#include "state/osc_report.hpp"
#include "state/osc_storage.hpp"
#include "support/files.hpp"
#include "usb_watch.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

class TwoPages : public testing::DispatchTest {
protected:
    TwoPages() {
        auto s = state.lock();
        connect_simulator(*s);
        selection_mark(*s);
    }
    testing::Reply call_as(const std::string& page, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return testing::dispatch_call(states, name, std::move(args), page);
    }
    Json ok_as(const std::string& page, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        const testing::Reply r = call_as(page, name, std::move(args));
        EXPECT_TRUE(r.resolved) << page << " " << name << ": " << r.value.dump();
        return r.value;
    }
    nlohmann::json mapping_json() { return nlohmann::json::parse(ok("mapping_get")["mapping"].dump()); }
    std::string stored_text() { return fs::exists(folder.path / "osc-mapping.toml") ? read_file(folder.path / "osc-mapping.toml") : ""; }

    TempFolder folder{"orvane-two-pages-"};
};

// --- the mapping's revision ---------------------------------------------------------------------

// A mapping sent with the revision it was made on is taken only while that is still the revision
// of the mapping in force; each answer names the revision of what it holds, mapping_revision the
// current one (and config_revision with the working copy's), and a refused mapping is neither put
// in force nor stored.
TEST_F(TwoPages, AMappingMadeOnAnOlderRevisionIsRefused) {
    state.lock()->mapping_path = folder.path / "osc-mapping.toml";
    const Json first = ok("mapping_get");
    ASSERT_TRUE(first.contains("revision")) << "the mapping's view names its revision";
    const std::string r0 = first["revision"].get<std::string>();
    EXPECT_EQ(r0.size(), 16u);
    EXPECT_EQ(ok("mapping_revision")["revision"], r0);

    // Page A changes the rate on r0: taken.
    nlohmann::json a = mapping_json();
    a["output"]["rate_hz"] = 90;
    const Json after_a = ok_as("a", "mapping_set", {{"mapping", a}, {"base", r0}});
    const std::string r1 = after_a["revision"].get<std::string>();
    EXPECT_NE(r1, r0);
    EXPECT_EQ(ok("mapping_revision")["revision"], r1);
    EXPECT_EQ(ok("mapping_get")["revision"], r1);

    struct Case {
        const char* name;
        std::function<nlohmann::json()> base;  // the base sent; null sends none
        bool taken;
    };
    const Case cases[] = {
        // Page B, open since r0, changes a template on its old mapping: refused, nothing changed.
        {"an older revision", [&] { return nlohmann::json(r0); }, false},
        {"an unknown revision", [] { return nlohmann::json("0000000000000000"); }, false},
        {"an empty revision", [] { return nlohmann::json(""); }, false},
        // Without a base the mapping replaces the one in force as before (a script's, a tool's path).
        {"no revision", [] { return nlohmann::json(nullptr); }, true},
        {"the current revision", [&] { return nlohmann::json(ok("mapping_revision")["revision"]); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ok("mapping_set", {{"mapping", a}});
        const std::string current = ok("mapping_revision")["revision"].get<std::string>();
        const std::string stored = stored_text();
        nlohmann::json b = nlohmann::json::parse(first["mapping"].dump());
        b["template"][0]["address"] = "/b/fader/{n}";
        nlohmann::json args = {{"mapping", b}};
        if (!c.base().is_null()) args["base"] = c.base();
        if (c.taken) {
            const Json v = ok_as("b", "mapping_set", args);
            EXPECT_EQ(v["mapping"]["template"][0]["address"], "/b/fader/{n}");
            EXPECT_NE(v["revision"], current);
            EXPECT_EQ(v["revision"], ok("mapping_revision")["revision"]);
            EXPECT_NE(stored_text(), stored);
        } else {
            EXPECT_EQ(testing::refusal_code(call_as("b", "mapping_set", args).value), "mapping_outdated");
            EXPECT_EQ(ok("mapping_revision")["revision"], current);
            EXPECT_EQ(mapping_json()["output"]["rate_hz"], 90);
            EXPECT_EQ(stored_text(), stored);
        }
        // The working copy's poll names the mapping's revision too, taken or refused.
        EXPECT_EQ(ok("config_revision")["mapping"], ok("mapping_revision")["revision"]);
    }

    // B carries its change onto the current mapping and sends it on the current revision: both stay.
    ok("mapping_set", {{"mapping", a}});
    const Json now = ok("mapping_get");
    nlohmann::json merged = nlohmann::json::parse(now["mapping"].dump());
    merged["template"][0]["address"] = "/b/fader/{n}";
    const Json after_b = ok_as("b", "mapping_set", {{"mapping", merged}, {"base", now["revision"].get<std::string>()}});
    EXPECT_EQ(after_b["mapping"]["output"]["rate_hz"], 90);
    EXPECT_EQ(after_b["mapping"]["template"][0]["address"], "/b/fader/{n}");

    // The refusal is the stable error record.
    const Json refusal = call_as("a", "mapping_set", {{"mapping", a}, {"base", r0}}).value;
    EXPECT_EQ(refusal["code"], "mapping_outdated");
    EXPECT_EQ(refusal["message"],
              "The OSC mapping changed since this edit was made (another window edited it); nothing was changed.");
}

// Equal mappings have equal revisions, whoever made them: a mapping put back is at its old revision.
TEST_F(TwoPages, EqualMappingsHaveEqualRevisions) {
    const nlohmann::json start = mapping_json();
    const Json asked = ok("mapping_revision");
    ASSERT_TRUE(asked.contains("revision"));
    const std::string r0 = asked["revision"].get<std::string>();
    nlohmann::json changed = start;
    changed["output"]["rate_hz"] = 33;
    EXPECT_NE(ok("mapping_set", {{"mapping", changed}})["revision"], r0);
    EXPECT_EQ(ok("mapping_set", {{"mapping", start}})["revision"], r0);
    EXPECT_EQ(ok("mapping_set_toml", {{"toml", ok("mapping_get")["toml"]}})["revision"], r0);
}

// --- each page's own events ---------------------------------------------------------------------

// One source of what a monitor shows: how an event of it comes, and how a page reads it.
struct EventSource {
    const char* name;
    std::function<void(int)> make;                      // makes the n-th event
    std::function<std::vector<std::string>(const std::string&)> read;  // a page's poll, one text an event
};

class TwoPagesEvents : public TwoPages {
protected:
    TwoPagesEvents() {
        midi.set_port_names(MidiDirection::Input, {"Keys"});
        midi.set_port_names(MidiDirection::Output, {"Synth"});
    }
    static std::vector<std::string> texts(const Json& list, const char* key = nullptr) {
        std::vector<std::string> out;
        for (const auto& v : list) out.push_back(key ? v[key].dump() : v.dump());
        return out;
    }
    std::vector<EventSource> sources() {
        return {
            {"the unit's events (poll_events)",
             [this](int n) { ok("simulate_control", {{"kind", 2}, {"index", n % 24}, {"value", 1}}); },
             [this](const std::string& page) { return texts(ok_as(page, "poll_events")); }},
            {"the received OSC lines (osc_poll)",
             [this](int n) {
                 auto s = state.lock();
                 osc_poll_lines_append(*s, {"accepted " + std::to_string(n)}, {"rejected " + std::to_string(n)});
             },
             [this](const std::string& page) {
                 const Json answer = ok_as(page, "osc_poll");
                 auto out = texts(answer["accepted"]);
                 for (auto& t : texts(answer["rejected"])) out.push_back(t);
                 return out;
             }},
            {"the bridge log (bridge_log)",
             [this](int n) { bridge_log_push(*state.lock(), "sent      line " + std::to_string(n)); },
             [this](const std::string& page) { return texts(ok_as(page, "bridge_log")); }},
            {"the MIDI inputs' rows (midi_poll)",
             [this](int n) { midi.play(0, Bytes{0xB0, 36, static_cast<std::uint8_t>(n % 128)}); },
             [this](const std::string& page) { return texts(ok_as(page, "midi_poll"), "summary"); }},
            {"the watch's notices of the units (device_watch)",
             [this](int n) { watch_notice_push(*state.lock(), "gone", "Unit " + std::to_string(n), ""); },
             [this](const std::string& page) { return texts(ok_as(page, "device_watch")["notices"]); }},
        };
    }

    MemoryMidiBackend midi;
    MidiBackendOverride use{midi};
};

TEST_F(TwoPagesEvents, EveryPageReceivesEveryEventWhicheverAsksFirst) {
    ok_as("a", "midi_open", {{"port", "Keys"}});
    ok_as("b", "midi_open", {{"port", "Keys"}});
    for (auto& source : sources()) {
        SCOPED_TRACE(source.name);
        // Both pages read once: from then on each event is theirs.
        source.read("a");
        source.read("b");
        for (int n = 0; n < 3; ++n) source.make(n);
        const auto seen_a = source.read("a");
        ASSERT_FALSE(seen_a.empty());
        EXPECT_EQ(source.read("b"), seen_a) << "B sees what A took first";
        EXPECT_TRUE(source.read("a").empty());
        EXPECT_TRUE(source.read("b").empty());
        // B asks first this time.
        for (int n = 3; n < 5; ++n) source.make(n);
        const auto seen_b = source.read("b");
        ASSERT_FALSE(seen_b.empty());
        EXPECT_EQ(source.read("a"), seen_b);
        // A page that opens now is given nothing the others were shown, only what comes.
        EXPECT_TRUE(source.read("c").empty());
        source.make(5);
        const auto seen_c = source.read("c");
        ASSERT_FALSE(seen_c.empty());
        EXPECT_EQ(source.read("a"), seen_c);
        EXPECT_EQ(source.read("b"), seen_c);
    }
}

// The window's one page (and a script naming no page) reads as it always did: what came since its
// last read, each event once.
TEST_F(TwoPagesEvents, TheWindowsOnePageReadsEachEventOnce) {
    ok("midi_open", {{"port", "Keys"}});
    for (auto& source : sources()) {
        SCOPED_TRACE(source.name);
        source.read("");
        for (int n = 0; n < 3; ++n) source.make(n);
        EXPECT_FALSE(source.read("").empty());
        EXPECT_TRUE(source.read("").empty());
    }
}

// A page that went away holds nothing for long: a minute after its last read it is forgotten, and
// the events kept stay within the log's bound whoever reads.
TEST_F(TwoPagesEvents, APageThatWentAwayIsForgotten) {
    ok("poll_events");
    ok_as("gone", "poll_events");
    for (int i = 0; i < 40; ++i) ok_as("page" + std::to_string(i), "poll_events");
    {
        auto s = state.lock();
        EXPECT_LE(s->page_events.readers(), PageLogLimits{}.max_readers);
    }
    clock.advance(61s);
    ok_as("a", "poll_events");
    {
        auto s = state.lock();
        EXPECT_EQ(s->page_events.readers(), 1u);
        for (std::size_t i = 0; i < 2 * kPageEventCapacity; ++i) s->events.push(events::Panic{});
    }
    EXPECT_EQ(ok_as("a", "poll_events").size(), kPageEventCapacity);
    EXPECT_LE(state.lock()->page_events.size(), kPageEventCapacity);
}

// A page that opens an input hears it from then on, not what came before while it had none open.
TEST_F(TwoPagesEvents, APageHearsAnInputFromWhenItOpensIt) {
    ok_as("a", "midi_open", {{"port", "Keys"}});
    ok_as("a", "midi_poll");
    ok_as("b", "midi_poll");
    midi.play(0, Bytes{0xB0, 7, 1});
    EXPECT_EQ(ok_as("a", "midi_poll").size(), 1u);
    midi.play(0, Bytes{0xB0, 7, 2});
    ok_as("b", "midi_open", {{"port", "Keys"}});
    midi.play(0, Bytes{0xB0, 7, 3});
    EXPECT_EQ(texts(ok_as("b", "midi_poll"), "summary"), (std::vector<std::string>{"\"CC 7 = 3\""}));
    EXPECT_EQ(texts(ok_as("a", "midi_poll"), "summary"), (std::vector<std::string>{"\"CC 7 = 2\"", "\"CC 7 = 3\""}));
    // What an input received before it was closed still reaches the pages.
    midi.play(0, Bytes{0xB0, 7, 4});
    ok_as("a", "midi_close", {{"port", "Keys"}});
    EXPECT_EQ(texts(ok_as("b", "midi_poll"), "summary"), (std::vector<std::string>{"\"CC 7 = 4\""}));
}

// --- at random ----------------------------------------------------------------------------------

std::vector<std::uint64_t> two_pages_seeds() {
    // A seed that once failed stays here as a case. A few only: each mapping answer is built whole
    // (its text, its report) under the sanitizers.
    std::vector<std::uint64_t> seeds = {1, 7, 2026};
    if (const char* more = std::getenv("ORVANE_PAGE_SEEDS"); more && *more) {
        const std::string text = more;
        if (text.find(',') == std::string::npos && text.size() < 6) {
            std::random_device device;
            for (std::uint64_t i = 0, n = std::stoull(text); i < n; ++i) seeds.push_back((std::uint64_t{device()} << 32) | device());
        } else {
            std::stringstream list(text);
            for (std::string item; std::getline(list, item, ',');)
                if (!item.empty()) seeds.push_back(std::stoull(item));
        }
    }
    return seeds;
}

// A page as the page's rule has it: the mapping it shows and its revision; an edit is sent on that
// revision and, when refused, carried over onto the program's current mapping and sent again.
struct ModelPage {
    std::string name;
    nlohmann::json mapping;
    std::string revision;
    std::map<std::string, std::vector<std::string>> seen;  // by source: every line it received
};

// Edits of the mapping and polls of it and of the bridge log and the received lines, by three
// pages and a script that names no page, in a random order: every edit a page makes is kept (no
// page's write wipes another's), every page shows the program's mapping once it polls, and each
// page receives every line that came after it first asked, in order. The one-thread model: the
// fields each edit set, and the lines made.
TEST_F(TwoPages, RandomEditsAndPollsOfSeveralPagesKeepEveryEdit) {
    // The mapping's fields the pages edit, each as a JSON pointer.
    const std::vector<std::string> fields = {"/output/rate_hz", "/template/0/address", "/template/1/address",
                                             "/template/0/max", "/receive/frame_timeout_ms"};
    const auto value_for = [](const std::string& field, std::uint64_t n) -> nlohmann::json {
        if (field.ends_with("address")) return "/x" + std::to_string(n) + "/{n}";
        if (field.ends_with("max")) return 0.5 + static_cast<double>(n % 4) / 8;
        if (field.ends_with("rate_hz")) return 1 + static_cast<int>(n % 200);
        return 100 + static_cast<int>(n % 1000);
    };
    for (const std::uint64_t seed : two_pages_seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        const nlohmann::json start = mapping_json();
        ok("mapping_set", {{"mapping", start}});
        std::map<std::string, nlohmann::json> model;  // field: the value the last edit set
        for (const auto& f : fields) model[f] = start.at(nlohmann::json::json_pointer(f));
        std::vector<ModelPage> pages;
        for (const char* name : {"a", "b", "c"}) {
            const Json v = ok_as(name, "mapping_get");
            ASSERT_TRUE(v.contains("revision"));
            pages.push_back({name, nlohmann::json::parse(v["mapping"].dump()), v["revision"].get<std::string>(), {}});
            ok_as(name, "bridge_log");
            ok_as(name, "osc_poll");
        }
        std::map<std::string, std::vector<std::string>> made;  // by source: lines made since the start
        const auto check_mapping = [&](const nlohmann::json& held) {
            for (const auto& [f, v] : model) EXPECT_EQ(held.at(nlohmann::json::json_pointer(f)), v) << f;
        };
        const int steps = 40 + static_cast<int>(random() % 40);
        for (int i = 0; i < steps; ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            ModelPage& p = pages[random() % pages.size()];
            switch (random() % 7) {
                case 0:
                case 1: {  // an edit of one field on the page's mapping, sent on its revision
                    const std::string& f = fields[random() % fields.size()];
                    const nlohmann::json v = value_for(f, random());
                    const nlohmann::json::json_pointer at(f);
                    nlohmann::json mine = p.mapping;
                    mine[at] = v;
                    testing::Reply r = call_as(p.name, "mapping_set", {{"mapping", mine}, {"base", p.revision}});
                    if (!r.resolved) {
                        ASSERT_EQ(testing::refusal_code(r.value), "mapping_outdated");
                        // The page's rule: its change carried over onto the program's mapping.
                        const Json current = ok_as(p.name, "mapping_get");
                        nlohmann::json merged = nlohmann::json::parse(current["mapping"].dump());
                        merged[at] = v;
                        r = call_as(p.name, "mapping_set",
                                    {{"mapping", merged}, {"base", current["revision"].get<std::string>()}});
                        ASSERT_TRUE(r.resolved) << r.value.dump();
                    }
                    p.mapping = nlohmann::json::parse(r.value["mapping"].dump());
                    p.revision = r.value["revision"].get<std::string>();
                    model[f] = v;
                    // What the program holds now, as the answer shows it.
                    check_mapping(p.mapping);
                    break;
                }
                case 2: {  // the page's poll of the revision
                    const std::string revision = ok_as(p.name, "mapping_revision")["revision"].get<std::string>();
                    if (revision != p.revision) {
                        const Json v = ok_as(p.name, "mapping_get");
                        p.mapping = nlohmann::json::parse(v["mapping"].dump());
                        p.revision = v["revision"].get<std::string>();
                    }
                    EXPECT_EQ(p.revision, revision);
                    check_mapping(p.mapping);
                    break;
                }
                case 3: {  // lines come: a sent line, and a received one
                    const std::string n = std::to_string(i);
                    bridge_log_push(*state.lock(), "sent      " + n);
                    made["log"].push_back("sent      " + n);
                    osc_poll_lines_append(*state.lock(), {"accepted " + n}, {});
                    made["osc"].push_back("accepted " + n);
                    break;
                }
                case 4: {  // the page's log poll
                    for (const auto& line : ok_as(p.name, "bridge_log")) p.seen["log"].push_back(line.get<std::string>());
                    break;
                }
                case 5: {  // the page's poll of the received lines
                    const Json answer = ok_as(p.name, "osc_poll");
                    for (const auto& line : answer["accepted"]) p.seen["osc"].push_back(line.get<std::string>());
                    break;
                }
                default: {  // a script without a page name reads the log too, and takes nothing from the pages
                    ok("bridge_log");
                    break;
                }
            }
        }
        for (auto& p : pages) {
            SCOPED_TRACE(p.name);
            for (const auto& line : ok_as(p.name, "bridge_log")) p.seen["log"].push_back(line.get<std::string>());
            const Json lines = ok_as(p.name, "osc_poll");
            for (const auto& line : lines["accepted"]) p.seen["osc"].push_back(line.get<std::string>());
            EXPECT_EQ(p.seen["log"], made["log"]);
            EXPECT_EQ(p.seen["osc"], made["osc"]);
        }
        check_mapping(mapping_json());
    }
}

}  // namespace
}  // namespace orvane
