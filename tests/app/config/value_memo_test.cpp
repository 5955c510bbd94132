// The revisions the pages poll for are taken from a memo of the values last seen.
#include "state/value_memo.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands/config_view.hpp"
#include "config/factory/factory.hpp"

namespace orvane {
namespace {

std::string memo_fingerprint(const std::string& v) { return config_revision_of_json(v); }

// Random lookups over more values than the memo holds: every answer is the fingerprint of the
// value asked for, and a value asked for twice running is fingerprinted once.
TEST(ValueMemo, AnswersWhatAFreshFingerprintWouldForEverySequence) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        ValueMemo<std::string, std::string, 4> memo;
        const std::vector<std::string> values = {"a", "b", "c", "d", "e", "f", ""};
        int computed = 0;
        const auto compute = [&](const std::string& v) {
            ++computed;
            return memo_fingerprint(v);
        };
        std::string last;
        for (int step = 0; step < 500; ++step) {
            const std::string& v = values[random() % values.size()];
            const int before = computed;
            EXPECT_EQ(memo.get(v, compute), memo_fingerprint(v)) << "seed " << seed << ", step " << step;
            if (step > 0 && v == last) {
                EXPECT_EQ(computed, before) << "seed " << seed << ", step " << step;
            }
            last = v;
        }
    }
}

// A copy changed in place after its revision was taken gets the revision of what it holds now.
TEST(ValueMemo, AChangedConfigurationGetsItsNewRevision) {
    Config config = config_factory_default_build();
    const std::string r0 = config_revision(config);
    EXPECT_EQ(config_revision(config), r0);
    config.preset.at(0).name = "Changed";
    const std::string r1 = config_revision(config);
    EXPECT_NE(r1, r0);
    config.preset.at(0).name = config_factory_default_build().preset.at(0).name;
    EXPECT_EQ(config_revision(config), r0);
}

}  // namespace
}  // namespace orvane
