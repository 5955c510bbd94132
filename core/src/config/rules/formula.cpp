#include "config/rules/formula.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace orvane {

namespace {

constexpr std::size_t max_name_letters = 7;
constexpr std::int64_t fraction_one = 65536;  // 16 fraction bits
constexpr std::int64_t fixed_limit = std::int64_t{1} << 31;
constexpr std::size_t fraction_digits = 6;    // further digits are read and ignored
constexpr std::int64_t fraction_scale = 1000000;

constexpr std::array<char, 8> variables = {'x', 'y', 'r', 'a', 'u', 'v', 't', 'i'};

struct Function {
    std::string_view name;
    std::uint8_t arity;
    bool costly;
};

constexpr std::array<Function, 16> functions = {{
    {"sin", 1, false},   {"cos", 1, false},  {"wave", 1, false},  {"fract", 1, false},
    {"floor", 1, false}, {"abs", 1, false},  {"sqrt", 1, true},   {"tri", 1, false},
    {"noise", 1, true},  {"hash", 1, false}, {"min", 2, false},   {"max", 2, false},
    {"clamp", 1, false}, {"step", 2, false}, {"smooth", 3, true}, {"mix", 3, false},
}};

constexpr std::uint8_t unary_level = 4;

// Binding strength of a binary operator, or none for any other byte.
std::optional<std::uint8_t> binary_level(char c) {
    switch (c) {
    case '*':
    case '/':
    case '%':
        return 3;
    case '+':
    case '-':
        return 2;
    case '<':
    case '>':
        return 1;
    default:
        return std::nullopt;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

enum class EntryKind : std::uint8_t { paren, call, unary, binary };

// A pending operator, parenthesis or function call.
struct Entry {
    EntryKind kind = EntryKind::paren;
    std::uint8_t level = 0;     // binding strength of operators
    std::uint8_t operands = 0;  // values an operator takes; for a call, its function's count
    std::uint8_t args = 0;      // arguments of a call seen so far
    bool costly = false;
};

// The program as the unit would compile it, counted rather than built.
class Program {
public:
    // A number, variable or constant: one instruction pushing one value.
    void push_value() {
        ++instructions_;
        ++depth_;
        max_depth_ = std::max(max_depth_, depth_);
    }

    // A constant joins the pool unless its value is already there; false when the pool is full.
    bool add_constant(std::int64_t value) {
        const auto end = constants_.begin() + static_cast<std::ptrdiff_t>(constant_count_);
        if (std::find(constants_.begin(), end, value) != end) {
            return true;
        }
        if (constant_count_ == constants_.size()) {
            return false;
        }
        constants_[constant_count_++] = value;
        return true;
    }

    // An operator or call: takes its operands, pushes one result.
    bool apply(const Entry& entry) {
        if (depth_ < entry.operands) {
            return false;
        }
        ++instructions_;
        depth_ = depth_ - entry.operands + 1;
        if (entry.costly) {
            ++costly_;
        }
        return true;
    }

    bool within_limits() const {
        return instructions_ <= light_code_max_instructions && costly_ <= light_code_max_costly &&
               max_depth_ <= light_code_max_depth && depth_ == 1;
    }

private:
    std::array<std::int64_t, light_code_max_constants> constants_{};
    std::size_t constant_count_ = 0;
    std::size_t instructions_ = 0;
    std::size_t costly_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_ = 0;
};

class PendingStack {
public:
    bool push(const Entry& entry) {
        if (size_ == entries_.size()) {
            return false;
        }
        entries_[size_++] = entry;
        return true;
    }
    bool empty() const { return size_ == 0; }
    Entry& top() { return entries_[size_ - 1]; }
    void pop() { --size_; }

private:
    std::array<Entry, light_code_max_pending> entries_{};
    std::size_t size_ = 0;
};

// Applies pending operators down to the nearest parenthesis or call, which stays on the stack.
// False when an operator cannot be applied or no parenthesis or call is pending.
bool apply_to_group(PendingStack& pending, Program& program) {
    while (!pending.empty()) {
        const auto& top = pending.top();
        if (top.kind == EntryKind::paren || top.kind == EntryKind::call) {
            return true;
        }
        if (!program.apply(top)) {
            return false;
        }
        pending.pop();
    }
    return false;
}

// Reads a number at `pos` (advancing it) and gives its fixed-point value, or none when it has no
// digit or is too large for the unit.
std::optional<std::int64_t> read_number(std::string_view text, std::size_t& pos) {
    std::int64_t integer = 0;
    bool any_digit = false;
    while (pos < text.size() && is_digit(text[pos])) {
        // Saturates: anything above the limit fails anyway.
        integer = std::min<std::int64_t>(integer * 10 + (text[pos] - '0'), fixed_limit);
        any_digit = true;
        ++pos;
    }
    std::int64_t fraction = 0;  // the first six digits after the point, as millionths
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t counted = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            if (counted < fraction_digits) {
                fraction = fraction * 10 + (text[pos] - '0');
                ++counted;
            }
            any_digit = true;
            ++pos;
        }
        for (; counted < fraction_digits; ++counted) {
            fraction *= 10;
        }
    }
    if (!any_digit || integer > light_code_max_integer) {
        return std::nullopt;
    }
    // Round to nearest, a half up, in integers so every platform agrees with the unit.
    const auto value =
        integer * fraction_one + (fraction * fraction_one + fraction_scale / 2) / fraction_scale;
    if (value >= fixed_limit) {
        return std::nullopt;
    }
    return value;
}

const Function* find_function(std::string_view name) {
    const auto it = std::ranges::find(functions, name, &Function::name);
    return it == functions.end() ? nullptr : &*it;
}

}  // namespace

std::expected<void, LightCodeFault> light_code_check(std::string_view text) {
    const auto fault = [](std::size_t position) {
        return std::unexpected(LightCodeFault{position});
    };
    if (text.empty() || text.size() > light_code_max_bytes) {
        return fault(0);
    }

    Program program;
    PendingStack pending;
    bool want_operand = true;
    std::size_t pos = 0;
    const std::size_t end = text.size();

    while (true) {
        while (pos < end && is_blank(text[pos])) {
            ++pos;
        }
        if (pos == end) {
            break;
        }
        const std::size_t start = pos;
        const char c = text[pos];

        if (want_operand) {
            if (is_digit(c) || c == '.') {
                const auto value = read_number(text, pos);
                if (!value || !program.add_constant(*value)) {
                    return fault(start);
                }
                program.push_value();
                want_operand = false;
            } else if (is_letter(c)) {
                while (pos < end && is_letter(text[pos])) {
                    ++pos;
                }
                const auto name = text.substr(start, pos - start);
                if (name.size() > max_name_letters) {
                    return fault(start);
                }
                if (name.size() == 1 && std::ranges::find(variables, name[0]) != variables.end()) {
                    program.push_value();
                    want_operand = false;
                } else if (name == "pi") {
                    if (!program.add_constant(light_code_pi)) {
                        return fault(start);
                    }
                    program.push_value();
                    want_operand = false;
                } else if (const auto* function = find_function(name)) {
                    auto open = pos;
                    while (open < end && text[open] == ' ') {
                        ++open;
                    }
                    if (open == end || text[open] != '(') {
                        return fault(start);
                    }
                    if (!pending.push(Entry{EntryKind::call, 0, function->arity, 1,
                                            function->costly})) {
                        return fault(start);
                    }
                    pos = open + 1;
                } else {
                    return fault(start);
                }
            } else if (c == '(') {
                if (!pending.push(Entry{EntryKind::paren})) {
                    return fault(start);
                }
                ++pos;
            } else if (c == '-') {
                if (!pending.push(Entry{EntryKind::unary, unary_level, 1})) {
                    return fault(start);
                }
                ++pos;
            } else {
                return fault(start);
            }
            continue;
        }

        if (const auto level = binary_level(c)) {
            while (!pending.empty()) {
                const auto& top = pending.top();
                if (top.kind == EntryKind::paren || top.kind == EntryKind::call ||
                    top.level < *level) {
                    break;
                }
                if (!program.apply(top)) {
                    return fault(start);
                }
                pending.pop();
            }
            if (!pending.push(Entry{EntryKind::binary, *level, 2, 0, c == '/' || c == '%'})) {
                return fault(start);
            }
            want_operand = true;
        } else if (c == ')') {
            if (!apply_to_group(pending, program)) {
                return fault(start);
            }
            const auto group = pending.top();
            if (group.kind == EntryKind::call) {
                if (group.args != group.operands || !program.apply(group)) {
                    return fault(start);
                }
            }
            pending.pop();
        } else if (c == ',') {
            if (!apply_to_group(pending, program) || pending.top().kind != EntryKind::call) {
                return fault(start);
            }
            ++pending.top().args;
            want_operand = true;
        } else {
            return fault(start);
        }
        ++pos;
    }

    if (want_operand) {
        return fault(end);
    }
    while (!pending.empty()) {
        const auto& top = pending.top();
        if (top.kind == EntryKind::paren || top.kind == EntryKind::call || !program.apply(top)) {
            return fault(end);
        }
        pending.pop();
    }
    // The program limits are judged only once the whole text has been read.
    if (!program.within_limits()) {
        return fault(end);
    }
    return {};
}

}  // namespace orvane
