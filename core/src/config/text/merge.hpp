#pragma once
// The three-way merge of configurations: the user's unwritten edits carried over onto a configuration
// newly read from the unit. What only the unit changed comes from the unit, what only the user
// changed stays, and where both changed a value differently the user's value wins. The merge works on
// the JSON value trees of the records, so it needs nothing of the records but their field names.
#include <nlohmann/json.hpp>

#include "config/records/config.hpp"

namespace orvane {

// base: the stored configuration the edits started from; incoming: the one now read from the unit;
// edits: the working configuration. Never fails: a merge that does not read back as a
// configuration gives a copy of the edits.
Config config_rebase(const Config& base, const Config& incoming, const Config& edits);

// The recursive merge. Objects are merged key by key (a missing key counts as null, and a merged
// null removes the key), arrays of one length element by element; anything else that all three
// hold differently is taken from edits, arrays of different lengths whole.
nlohmann::json merge_value_trees(const nlohmann::json& base, const nlohmann::json& incoming,
                                 const nlohmann::json& edits);

// Equality of the merge: same kind and content, numbers only when held the same way (unsigned,
// signed or floating) with the same value; objects with the same keys and equal values.
bool value_trees_equal(const nlohmann::json& a, const nlohmann::json& b);

// The merged tree read back into a configuration (an object or a positional array), or a copy of
// edits when it does not read.
Config config_rebase_read_back(const nlohmann::json& merged, const Config& edits);

}  // namespace orvane
