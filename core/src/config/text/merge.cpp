#include "config/text/merge.hpp"

#include <set>
#include <string>

namespace orvane {

using nlohmann::json;

namespace {

const json& null_value() {
    static const json null;
    return null;
}

const json& member_or_null(const json& object, const std::string& key) {
    const auto it = object.find(key);
    return it == object.end() ? null_value() : *it;
}

}  // namespace

// The trees compared and merged here are written by the records themselves, so their depth is
// that of the record nesting (a handful of levels) and recursion is bounded.
bool value_trees_equal(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!value_trees_equal(a[i], b[i])) return false;
            return true;
        }
        case json::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                const auto other = b.find(it.key());
                if (other == b.end() || !value_trees_equal(it.value(), *other)) return false;
            }
            return true;
        }
        default: return a == b;  // same kind: compares the values as held
    }
}

json merge_value_trees(const json& base, const json& incoming, const json& edits) {
    if (value_trees_equal(edits, base)) return incoming;
    if (value_trees_equal(incoming, base)) return edits;
    if (value_trees_equal(incoming, edits)) return edits;

    if (base.is_array() && incoming.is_array() && edits.is_array() && base.size() == incoming.size() &&
        base.size() == edits.size()) {
        json out = json::array();
        for (std::size_t i = 0; i < base.size(); ++i) out.push_back(merge_value_trees(base[i], incoming[i], edits[i]));
        return out;
    }
    if (base.is_object() && incoming.is_object() && edits.is_object()) {
        // Every key of any of the three, once; the result is a map, so the order of merging is free.
        std::set<std::string> keys;
        for (const json* source : {&base, &incoming, &edits})
            for (auto it = source->begin(); it != source->end(); ++it) keys.insert(it.key());
        json out = json::object();
        for (const auto& key : keys) {
            json merged =
                merge_value_trees(member_or_null(base, key), member_or_null(incoming, key), member_or_null(edits, key));
            if (!merged.is_null()) out[key] = std::move(merged);
        }
        return out;
    }
    return edits;
}

Config config_rebase_read_back(const json& merged, const Config& edits) {
    auto read = merged.is_array() ? config_from_json_tree_array(merged) : config_from_json_tree(merged);
    if (!read) return config_clone(edits);
    return std::move(*read);
}

Config config_rebase(const Config& base, const Config& incoming, const Config& edits) {
    const json merged =
        merge_value_trees(config_to_json_tree(base), config_to_json_tree(incoming), config_to_json_tree(edits));
    return config_rebase_read_back(merged, edits);
}

}  // namespace orvane
