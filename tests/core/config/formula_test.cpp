#include "config/rules/formula.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Where the check stops, or none when the formula passes.
std::optional<std::size_t> fault_at(const std::string& text) {
    const auto result = orvane::light_code_check(text);
    if (result) {
        return std::nullopt;
    }
    return result.error().position;
}

// `count` copies of `part` joined by `sep`.
std::string joined(const std::string& part, const std::string& sep, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : sep) + part;
    }
    return out;
}

// The numbers from..to-1 joined by "+".
std::string numbers(int from, int to) {
    std::string out;
    for (int n = from; n < to; ++n) {
        out += (n == from ? "" : "+") + std::to_string(n);
    }
    return out;
}

constexpr std::optional<std::size_t> passes = std::nullopt;

struct Case {
    std::string text;
    std::optional<std::size_t> fault;
};

TEST(LightCodeCheck, GrammarTable) {
    const Case cases[] = {
        {"sin(x*pi) + 0.5", passes},
        {"min(x, y)", passes},
        {"-x", passes},
        {"2*-3", passes},
        {"--x", passes},
        {"x--y", passes},
        {"x < y > t", passes},
        {"r % 2 / a + u - v * i", passes},
        {"smooth(x, y, t)", passes},
        {"mix(wave(t), tri(u), step(0.5, hash(i)))", passes},
        {"clamp(floor(fract(abs(sqrt(noise(cos(x)))))))", passes},
        {"max(x,y)", passes},
        {"sin (x)", passes},
        {"sin   (x)", passes},
        {"\tx\n+\r y ", passes},
        {"pi", passes},
        {"5.", passes},
        {".5", passes},
        {"32767", passes},
        {"+x", 0},
        {"sin x", 0},
        {"sin\t(x)", 0},
        {"sin", 0},
        {"sin  ", 0},
        {"sin(x, y)", 8},
        {"min(x)", 5},
        {"mix(x,y)", 7},
        {"(x, y)", 2},
        {"x , y", 2},
        {"x)", 1},
        {")", 0},
        {"(x", 2},
        {"x +", 3},
        {"x + ", 4},
        {"X", 0},
        {"Sin(x)", 0},
        {"xy", 0},
        {"pix", 0},
        {"x + abcdefgh", 4},
        {"2x", 1},
        {"x2", 1},
        {"x y", 2},
        {"x(", 1},
        {"pi(x)", 2},
        {"1.2.3", 3},
        {"1..2", 2},
        {".", 0},
        {"x + .", 4},
        {"32768", 0},
        {"x*100000000000000000000", 2},
        {"x-+y", 2},
        {"()", 1},
        {"sin()", 4},
        {"min(,x)", 4},
        {"x#", 1},
        {"x _", 2},
        {"\xC3\xA9", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_at(c.text), c.fault) << c.text;
    }
}

TEST(LightCodeCheck, TextLengthIsOneTo120Bytes) {
    EXPECT_EQ(fault_at("x" + std::string(119, ' ')), passes);
    EXPECT_EQ(fault_at("x" + std::string(120, ' ')), 0U);
}

TEST(LightCodeCheck, FixedPointValuesStayBelowTwoToThe31) {
    // 32767 + .999992 rounds to 65535/65536; .999993 rounds up to a whole 2^31.
    EXPECT_EQ(fault_at("32767.999992"), passes);
    EXPECT_EQ(fault_at("32767.999993"), 0U);
    // Digits after the sixth are read and ignored.
    EXPECT_EQ(fault_at("32767.9999929999"), passes);
    EXPECT_EQ(fault_at("x+32767.999993"), 2U);
}

TEST(LightCodeCheck, AtMostSixteenDistinctConstants) {
    EXPECT_EQ(fault_at(numbers(1, 17)), passes);
    const auto seventeen = numbers(1, 18);
    EXPECT_EQ(fault_at(seventeen), seventeen.rfind("17"));
    // Equal values count once: written again, in another spelling, or beyond six decimals.
    EXPECT_EQ(fault_at(numbers(1, 17) + "+1+1.0+01.000000+16"), passes);
    EXPECT_EQ(fault_at(numbers(0, 16) + "+0.0000001"), passes);
    EXPECT_EQ(fault_at(numbers(0, 16) + "+0.5+.50"), numbers(0, 16).size() + 1);
}

TEST(LightCodeCheck, PiIsOneOfTheConstants) {
    const auto sixteen = numbers(1, 17);
    EXPECT_EQ(fault_at(sixteen + "+pi"), sixteen.size() + 1);
    // 3.14159 has the fixed-point value of pi, so it adds nothing new.
    EXPECT_EQ(fault_at("pi+" + numbers(1, 16) + "+3.14159"), passes);
    EXPECT_EQ(fault_at("pi+" + numbers(1, 16) + "+3.1416"), ("pi+" + numbers(1, 16)).size() + 1);
}

TEST(LightCodeCheck, AtMost64Instructions) {
    // 32 variables, 31 additions and one negation: 64 instructions.
    const auto sum = joined("x", "+", 32);
    EXPECT_EQ(fault_at("-" + sum), passes);
    EXPECT_EQ(fault_at("--" + sum), sum.size() + 2);
    // Going past a limit does not stop the parse: a later fault is the one reported.
    EXPECT_EQ(fault_at("--" + sum + ")"), sum.size() + 2);
    EXPECT_EQ(fault_at("--" + sum + " y"), sum.size() + 3);
}

TEST(LightCodeCheck, AtMostEightCostlyInstructions) {
    EXPECT_EQ(fault_at(joined("x", "/", 9)), passes);
    const auto ten = joined("x", "/", 10);
    EXPECT_EQ(fault_at(ten), ten.size());
    EXPECT_EQ(fault_at(joined("x", "%", 9)), passes);
    EXPECT_EQ(fault_at(joined("sqrt(x)", "+", 8)), passes);
    const auto nine = joined("noise(x)", "+", 4) + "+" + joined("smooth(x,y,t)", "+", 4) + "+x%y";
    EXPECT_EQ(fault_at(nine), nine.size());
}

TEST(LightCodeCheck, AtMostSixteenValuesOnTheStack) {
    // Each pending min holds one value: n nested calls reach a depth of n + 1.
    const auto nested = [](int n) { return joined("min(x,", "", n) + "x" + std::string(n, ')'); };
    EXPECT_EQ(fault_at(nested(15)), passes);
    EXPECT_EQ(fault_at(nested(16)), nested(16).size());
}

TEST(LightCodeCheck, AtMost24PendingEntries) {
    EXPECT_EQ(fault_at(std::string(24, '(') + "x" + std::string(24, ')')), passes);
    EXPECT_EQ(fault_at(std::string(25, '(') + "x" + std::string(25, ')')), 24U);
    EXPECT_EQ(fault_at(std::string(24, '-') + "x"), passes);
    EXPECT_EQ(fault_at(std::string(25, '-') + "x"), 24U);
    // The binary operator after 23 open parentheses and a negation is pushed only after the
    // negation has been applied, so it fits.
    EXPECT_EQ(fault_at(std::string(23, '(') + "-x+y" + std::string(23, ')')), passes);
    EXPECT_EQ(fault_at(std::string(23, '(') + "sin(x" + std::string(24, ')')), passes);
    EXPECT_EQ(fault_at(std::string(24, '(') + "sin(x" + std::string(25, ')')), 24U);
}

}  // namespace
