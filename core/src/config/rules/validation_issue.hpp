#pragma once
// One coded finding about a configuration: the validation's errors and warnings and the notices of
// reading configuration text share this form.
#include <string>

namespace orvane {

struct ValidationIssue {
    std::string rule;     // three characters: "E04", "W01", "H01"
    std::string path;     // the field in the file's terms, "preset[0].key[5].text"; may be empty
    std::string message;  // E/W: a lower-case clause; H: whole sentences
    bool operator==(const ValidationIssue&) const = default;
};

}  // namespace orvane
