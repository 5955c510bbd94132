// The log the pages read the units' and peers' reports from, each page on its own: a table of
// pushes and reads by several pages, and seeded random runs against a one-thread model.
#include "state/page_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Ints = std::vector<int>;

// One step of a case: 'p' pushes `value`, 't' reads for `page` and wants `want`, 'r' restarts
// `page`, 'a' lets `value` seconds pass, 'e' erases the entries equal to `value`, 'n' wants
// `value` pages known.
struct LogStep {
    char op;
    std::string page;
    int value = 0;
    Ints want = {};
};

struct LogCase {
    const char* name;
    std::size_t capacity;
    std::size_t max_readers;
    std::vector<LogStep> steps;
};

LogStep push(int v) { return {'p', "", v}; }
LogStep take(std::string page, Ints want) { return {'t', std::move(page), 0, std::move(want)}; }
LogStep restart(std::string page) { return {'r', std::move(page)}; }
LogStep wait_s(int s) { return {'a', "", s}; }
LogStep erase(int v) { return {'e', "", v}; }
LogStep known(int n) { return {'n', "", n}; }

TEST(PageLog, EachPageReadsWhatItHasNotRead) {
    const LogCase cases[] = {
        {"two pages each read every entry, whichever reads first", 8, 32,
         {take("a", {}), take("b", {}), push(1), push(2), take("a", {1, 2}), push(3), take("b", {1, 2, 3}), take("a", {3}),
          take("b", {}), take("a", {})}},
        {"a page alone reads as from one queue", 8, 32,
         {push(1), push(2), take("a", {1, 2}), take("a", {}), push(3), take("a", {3})}},
        {"the unnamed page is a page like another", 8, 32,
         {push(1), take("", {1}), take("a", {}), push(2), take("a", {2}), take("", {2})}},
        {"a page read anew gets what no page took yet, not what another was shown", 8, 32,
         {push(1), take("a", {1}), push(2), take("b", {2}), take("a", {2})}},
        {"a full log drops the oldest, for every page", 3, 32,
         {take("a", {}), take("b", {}), push(1), push(2), push(3), push(4), take("a", {2, 3, 4}), push(5), push(6),
          take("b", {4, 5, 6}), take("a", {5, 6})}},
        {"a page that restarts reads only what comes after", 8, 32,
         {take("a", {}), take("b", {}), push(1), restart("a"), push(2), take("a", {2}), take("b", {1, 2})}},
        {"an erased entry is gone for every page", 8, 32,
         {take("a", {}), take("b", {}), push(1), push(2), push(3), erase(2), take("a", {1, 3}), push(4), take("b", {1, 3, 4})}},
        {"a page that has not read for a minute is forgotten, and then read anew", 8, 32,
         {take("a", {}), take("b", {}), push(1), take("a", {1}), wait_s(61), push(2), known(2), take("a", {2}), known(1),
          take("b", {}), known(2)}},
        {"a page that reads within the minute is kept", 8, 32,
         {take("a", {}), take("b", {}), push(1), wait_s(59), take("a", {1}), take("b", {1}), wait_s(59), push(2),
          take("a", {2}), take("b", {2})}},
        {"past the cap the page read longest ago goes", 8, 2,
         {take("a", {}), wait_s(1), take("b", {}), push(1), wait_s(1), take("c", {1}), known(2), take("b", {1}), take("a", {}),
          known(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimePoint now{};
        PageLog<int> log(c.capacity, PageLogLimits{c.max_readers, 60s});
        int index = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            switch (step.op) {
                case 'p': log.push(step.value); break;
                case 't': EXPECT_EQ(log.take(step.page, now), step.want) << "page '" << step.page << "'"; break;
                case 'r': log.restart(step.page, now); break;
                case 'a': now += std::chrono::seconds(step.value); break;
                case 'e': log.erase_if([&](int v) { return v == step.value; }); break;
                case 'n': EXPECT_EQ(log.readers(), static_cast<std::size_t>(step.value)); break;
                default: FAIL() << step.op;
            }
            EXPECT_LE(log.size(), c.capacity);
            EXPECT_LE(log.readers(), c.max_readers);
        }
    }
}

// The same rule written plainly, for one thread: every entry ever pushed is kept with its number
// and whether it is still in the log; each page has the number it reads from and when it last read.
struct PageLogModel {
    struct Entry {
        std::uint64_t number;
        int value;
        bool kept;
    };
    struct Page {
        std::uint64_t from;
        TimePoint seen;
    };
    std::size_t capacity;
    std::size_t max_readers;
    Duration expiry;
    std::vector<Entry> entries;
    std::map<std::string, Page> pages;
    std::uint64_t taken_to = 0;

    std::size_t kept() const {
        std::size_t n = 0;
        for (const auto& e : entries) n += e.kept ? 1 : 0;
        return n;
    }
    void push(int v) {
        while (kept() >= capacity) {
            for (auto& e : entries)
                if (e.kept) {
                    e.kept = false;
                    break;
                }
        }
        entries.push_back({entries.size(), v, true});
    }
    Page& page(const std::string& name, TimePoint now) {
        std::vector<std::string> gone;
        for (const auto& [n, p] : pages)
            if (n != name && now - p.seen > expiry) gone.push_back(n);
        for (const auto& n : gone) pages.erase(n);
        if (!pages.contains(name)) {
            while (!pages.empty() && pages.size() >= max_readers) {
                auto oldest = pages.begin();
                for (auto it = pages.begin(); it != pages.end(); ++it)
                    if (it->second.seen < oldest->second.seen) oldest = it;
                pages.erase(oldest);
            }
            pages[name] = Page{taken_to, now};
        }
        return pages[name];
    }
    Ints take(const std::string& name, TimePoint now) {
        Page& p = page(name, now);
        Ints out;
        for (const auto& e : entries)
            if (e.kept && e.number >= p.from) out.push_back(e.value);
        p.from = entries.size();
        p.seen = now;
        taken_to = entries.size();
        return out;
    }
    void restart(const std::string& name, TimePoint now) {
        Page& p = page(name, now);
        p.from = entries.size();
        p.seen = now;
    }
    void erase(int v) {
        for (auto& e : entries)
            if (e.value == v) e.kept = false;
    }
};

std::vector<std::uint64_t> page_log_seeds() {
    // A seed that once failed stays here as a case.
    std::vector<std::uint64_t> seeds = {1, 2, 3, 7, 42, 2026};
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

// Pushes, reads, restarts, erasures and pauses of a few pages at random: every read answers what
// the model answers; the log and the pages it knows stay within their bounds; and a page that reads
// at least every `capacity` pushes, and within the expiry, misses nothing pushed after its first read.
TEST(PageLog, RandomReadsOfSeveralPagesAnswerAsTheModel) {
    for (const std::uint64_t seed : page_log_seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 random(seed);
        const std::size_t capacity = 1 + random() % 12;
        const std::size_t max_readers = 1 + random() % 8;
        const Duration expiry = 60s;
        PageLog<int> log(capacity, PageLogLimits{max_readers, expiry});
        PageLogModel model{capacity, max_readers, expiry, {}, {}, 0};
        const std::vector<std::string> names = {"", "a", "b", "c", "d", "e"};
        TimePoint now{};
        int next_value = 0;
        // The watched page reads often enough to miss nothing: every value it must see, in order.
        const std::string watched = "w";
        Ints watched_seen, watched_wanted;
        std::size_t since_watched = 0;
        bool watching = false;
        const int steps = 200 + static_cast<int>(random() % 400);
        for (int i = 0; i < steps; ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            bool paused = false;
            const std::string& page = names[random() % names.size()];
            switch (random() % 10) {
                case 0:
                case 1:
                case 2:
                case 3: {
                    log.push(next_value);
                    model.push(next_value);
                    if (watching) watched_wanted.push_back(next_value);
                    ++next_value;
                    ++since_watched;
                    break;
                }
                case 4:
                case 5:
                case 6: EXPECT_EQ(log.take(page, now), model.take(page, now)) << "page '" << page << "'"; break;
                case 7: {
                    log.restart(page, now);
                    model.restart(page, now);
                    break;
                }
                case 8: {
                    if (random() % 4 == 0 && next_value > 0) {
                        const int v = static_cast<int>(random() % static_cast<std::uint64_t>(next_value));
                        log.erase_if([&](int x) { return x == v; });
                        model.erase(v);
                        if (std::find(watched_seen.begin(), watched_seen.end(), v) == watched_seen.end())
                            std::erase(watched_wanted, v);
                    }
                    break;
                }
                default: {
                    now += std::chrono::seconds(random() % 30);
                    paused = true;
                    break;
                }
            }
            // The watched page reads before it could miss anything (the log full, or the expiry
            // near: it reads after every pause), and only with a cap that leaves it room beside
            // the others. What its first read finds is what no page took yet, not its own.
            if (max_readers >= names.size() + 1 && (paused || since_watched + 1 >= capacity || random() % 3 == 0)) {
                const Ints got = log.take(watched, now);
                EXPECT_EQ(got, model.take(watched, now));
                if (watching) watched_seen.insert(watched_seen.end(), got.begin(), got.end());
                since_watched = 0;
                watching = true;
            }
            EXPECT_LE(log.size(), capacity);
            EXPECT_EQ(log.size(), model.kept());
            EXPECT_LE(log.readers(), max_readers);
            EXPECT_EQ(log.readers(), model.pages.size());
        }
        if (watching) {
            const Ints got = log.take(watched, now);
            watched_seen.insert(watched_seen.end(), got.begin(), got.end());
            EXPECT_EQ(watched_seen, watched_wanted);
        }
    }
}

}  // namespace
}  // namespace orvane
