/*
 * Checks minisign verification at three levels: the verifier itself, the trust answer for a
 * firmware entry, and the check of a downloaded program. Two key pairs are made once and shared by
 * the suite: one signs everything, the other only serves as the wrong key. The tests build
 * signatures with the first pair and then change the data, key, signature or comment. Verifier and
 * download refusals are told apart by their error text, while firmware trust is only yes or no.
 */
#include <gtest/gtest.h>

#include "release/minisign.hpp"
#include "release/release_plugin.hpp"
#include "release_fixture.hpp"

namespace orvane::release {
namespace {

using test::MinisignKey;

class SignatureTest : public ::testing::Test {
protected:
    // Each MinisignKey runs the minisign program to make its pair, so this is done once for the
    // suite and not for each test.
    static void SetUpTestSuite() {
        maker = new MinisignKey("maker");
        stranger = new MinisignKey("stranger");
    }
    static void TearDownTestSuite() {
        delete maker;
        delete stranger;
    }
    // Pointers, so that the keys are made in SetUpTestSuite and not during static initialisation,
    // where an exception from a failed minisign run would end the whole program.
    static MinisignKey* maker;
    static MinisignKey* stranger;
};
MinisignKey* SignatureTest::maker = nullptr;
MinisignKey* SignatureTest::stranger = nullptr;

// Replaces the text after "trusted comment: " in a signature file.
std::string with_trusted_comment(const std::string& sig, const std::string& comment) {
    // The newline belongs to the search: the first line starts with "untrusted comment: ", which
    // itself contains "trusted comment: " and would be found first.
    const auto start = sig.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
    const auto end = sig.find('\n', start);
    // The signature line after the comment stays as it was, so it no longer fits the new comment.
    return sig.substr(0, start) + comment + sig.substr(end);
}

TEST_F(SignatureTest, ReleaseKeyHasTheBuiltInForm) {
    // Base64 turns each started group of three bytes into four characters. A key file of 112 to
    // 114 bytes makes 38 groups, and 38 times 4 is 152.
    EXPECT_EQ(maker->release_key().size(), 152u);
    EXPECT_NE(maker->key_file().find("minisign public key"), std::string::npos);
}

// Goes through all eight combinations of signature form, key as base64 or text, and signature as
// base64 or text. Success answers the signed comment unchanged, tab included, which the download
// check needs to find the file name.
TEST_F(SignatureTest, VerifierAnswersTheTrustedComment) {
    const std::string data = "the program\n";
    const std::string comment = "timestamp:1700000000\tfile:ORVANE-Yarro-1.2.4-linux-x86_64";
    for (bool legacy : {false, true}) {
        const std::string sig = maker->sign(data, comment, legacy);
        for (const std::string& key : {maker->release_key(), maker->key_file()}) {
            for (const std::string& s : {sig, test::base64(sig)}) {
                auto r = minisign_verify(key, text_bytes(data), s);
                ASSERT_TRUE(r) << r.error() << " legacy=" << legacy;
                EXPECT_EQ(*r, comment);
            }
        }
    }
}

TEST_F(SignatureTest, VerifierRefusesWhatIsNotSignedSo) {
    const std::string data = "the program\n";
    const std::string sig = maker->sign(data);
    const std::string legacy = maker->sign(data, "timestamp:1", true);
    std::string other_alg = sig;
    // The first + 1 steps past the newline, the second past the line's first character. Flipping
    // the lowest bit of a letter such as W gives V, which is still base64, so the line decodes but
    // to other bytes.
    other_alg[other_alg.find('\n') + 1 + 1] ^= 0x01;  // "RW…" line: the algorithm bytes change
    // "why" is a part of the expected error and shows which check refused. The changed algorithm
    // leaves it empty, which is found in any text, so there only the refusal counts. For the
    // missing lines, the cut keeps the newline, leaving two whole lines.
    struct Case {
        const char* name;
        std::string key, data, sig;
        const char* why;
    } cases[] = {
        {"other data (prehashed)", maker->release_key(), "the program!\n", sig, "does not match the data"},
        {"other data (legacy)", maker->release_key(), "the program!\n", legacy, "does not match the data"},
        {"another key", stranger->release_key(), data, sig, "another key"},
        {"changed trusted comment", maker->release_key(), data, with_trusted_comment(sig, "timestamp:2\tfile:x"),
         "trusted comment"},
        {"changed legacy trusted comment", maker->release_key(), data, with_trusted_comment(legacy, "timestamp:2"),
         "trusted comment"},
        {"signature lines missing", maker->release_key(), data, sig.substr(0, sig.find("\ntrusted comment:") + 1),
         "not laid out"},
        {"not base64", maker->release_key(), data, "@@@@", "neither minisign text nor base64"},
        {"base64 of something else", maker->release_key(), data, test::base64("hello"), "not a minisign signature"},
        {"changed algorithm", maker->release_key(), data, other_alg, ""},
        {"key not base64", "%%%", data, sig, "public key"},
        {"key of another form", test::base64("untrusted comment: minisign public key 1\nAAAA\n"), data, sig,
         "not a minisign key"},
        {"oversized signature", maker->release_key(), data, std::string(20000, 'A'), "too long"},
    };
    for (const auto& c : cases) {
        auto r = minisign_verify(c.key, text_bytes(c.data), c.sig);
        // Must stop here on success, because there is then no error to read below.
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.why), std::string::npos) << c.name << ": " << r.error();
    }
}

// The signature covers these exact bytes, so any change to the layout would make lists already
// signed fail. Values go in untouched: " x" leaves two spaces after "file", "Y " keeps its case
// and trailing space, and an empty version still gets its line.
TEST_F(SignatureTest, FirmwareListTextIsExact) {
    EXPECT_EQ(firmware_list_text("1.4.0", "orvane-1.4.0.uf2", "ab12"),
              "ORVANE firmware list 1\nversion 1.4.0\nfile orvane-1.4.0.uf2\nsha256 ab12\n");
    EXPECT_EQ(firmware_list_text("", " x", "Y "), "ORVANE firmware list 1\nversion \nfile  x\nsha256 Y \n");
}

// The list text is rebuilt from the version, file and sha256 asked about, and the signature must
// fit that text. Nothing is trimmed or lower-cased on the way, so a trailing space on either side
// or an upper-case sum is not trusted.
TEST_F(SignatureTest, FirmwareTrustedOnlyForTheSignedEntry) {
    const std::string version = "1.4.0", file = "orvane-1.4.0.uf2",
                      sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const std::string sig = maker->sign(firmware_list_text(version, file, sha), "timestamp:1\tfile:firmware-list.txt");
    const std::string spaced = maker->sign(firmware_list_text(version, file, sha + " "));
    // A good signature by the right key, but for 1.4.1, so only the entry itself can make it fail.
    const std::string legacy_other = maker->sign(firmware_list_text("1.4.1", file, sha), "timestamp:1", true);
    const std::string key = maker->release_key();
    struct Case {
        const char* name;
        std::string key;
        std::string version, file, sha;
        std::optional<std::string> sig;
        bool trusted;
    } cases[] = {
        {"signature as text", key, version, file, sha, sig, true},
        {"signature as base64", key, version, file, sha, test::base64(sig), true},
        {"key as minisign text", maker->key_file(), version, file, sha, sig, true},
        {"signed with a trailing space in sha256", key, version, file, sha, spaced, false},
        {"asked with a trailing space", key, version, file, sha + " ", sig, false},
        {"upper-case sha256", key, version, file, "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
         sig, false},
        {"another key", stranger->release_key(), version, file, sha, sig, false},
        {"changed trusted comment", key, version, file, sha, with_trusted_comment(sig, "timestamp:9"), false},
        {"legacy signature of another entry", key, version, file, sha, legacy_other, false},
        {"no signature", key, version, file, sha, std::nullopt, false},
        {"empty signature", key, version, file, sha, std::string(), false},
        {"blank release key", "", version, file, sha, sig, false},
        {"white-space release key", " \t\n", version, file, sha, sig, false},
    };
    for (const auto& c : cases) {
        // No updater builder is given, as judging firmware needs only the key.
        ReleasePlugin plugin(c.key, {});
        EXPECT_EQ(plugin.firmware_trusted(c.version, c.file, c.sha, c.sig), c.trusted) << c.name;
    }
}

TEST_F(SignatureTest, DownloadMustNameTheOfferedRelease) {
    const std::string program = "new program";
    const std::string key = maker->release_key();
    struct Case {
        const char* name;
        std::string comment;
        std::string version;
        bool ok;
    } cases[] = {
        {"timestamp then file", "timestamp:1700000000\tfile:ORVANE-Yarro-1.2.4-setup.exe", "1.2.4", true},
        {"file first", "file:ORVANE-Yarro-1.2.4-linux-x86_64\ttimestamp:1", "1.2.4", true},
        {"longer version", "timestamp:1\tfile:ORVANE-Yarro-1.2.40-setup.exe", "1.2.4", false},
        {"no hyphen after the version", "timestamp:1\tfile:ORVANE-Yarro-1.2.4", "1.2.4", false},
        {"no file field", "timestamp:1700000000", "1.2.4", false},
        {"empty file field first", "file:\tfile:ORVANE-Yarro-1.2.4-setup.exe", "1.2.4", false},
        {"another file first", "timestamp:1\tfile:other\tfile:ORVANE-Yarro-1.2.4-x", "1.2.4", false},
        {"short field skipped", "file\tfile:ORVANE-Yarro-1.2.4-x", "1.2.4", true},
        {"other product", "timestamp:1\tfile:OTHER-Yarro-1.2.4-x", "1.2.4", false},
        {"another version asked", "timestamp:1\tfile:ORVANE-Yarro-1.2.4-x", "1.2.5", false},
    };
    MinisignVerifier verifier;
    for (const auto& c : cases) {
        const std::string sig = maker->sign(program, c.comment);
        auto r = release_download_verify(verifier, key, text_bytes(program), sig, c.version);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), texts::kNotOffered) << c.name;
        }
    }

    const std::string good = maker->sign(program, "timestamp:1\tfile:ORVANE-Yarro-1.2.4-x");
    // Now the comment fits 1.2.4 and the bytes or the key are wrong. This must give the other
    // error text, so that a bad signature is not reported as a wrong version.
    for (const auto& [name, bytes, k] : {std::tuple{"changed download", std::string("new programme"), key},
                                         std::tuple{"another key", program, stranger->release_key()}}) {
        auto r = release_download_verify(verifier, k, text_bytes(bytes), good, "1.2.4");
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), texts::kNotSigned) << name;
    }
}

TEST(ReleaseState, AnswersWhetherThereIsAKey) {
    for (const auto& [key, expected] : {std::pair{"", false}, std::pair{"  \n", false}, std::pair{"RWQ", true}}) {
        ReleasePlugin plugin(key, {});
        EXPECT_EQ(plugin.state().dump(), expected ? R"({"updatesItself":true})" : R"({"updatesItself":false})") << key;
    }
    // Neither a builder nor a progress function is given, so the blank key has to be refused
    // before either is needed.
    auto none = ReleasePlugin("", {}).update_install("1.2.4", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "This Yarro cannot update itself.");
}

}  // namespace
}  // namespace orvane::release
