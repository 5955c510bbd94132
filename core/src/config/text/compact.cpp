#include "config/text/compact.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <type_traits>

namespace orvane {

using forms::TomlEntry;
using forms::TomlValue;

namespace {

bool is_protected(std::string_view key) { return key == "id" || key == "index" || key == "schema_version"; }

bool is_array_of_tables(const TomlValue& v) {
    return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(), [](const TomlValue& e) { return e.is_table(); });
}

std::vector<std::string> keys_of(const TomlValue& table) {
    std::vector<std::string> out;
    out.reserve(table.as_table().size());
    for (const auto& e : table.as_table()) out.push_back(e.key);
    return out;
}

// Takes `key` out of `holder` for a trial against `whole` and puts it back in its place unless the
// trimmed `whole` passes. Equivalent to trying a trimmed copy, without copying the table.
bool try_remove(TomlValue& holder, std::string_view key, const TomlValue& whole, const SamenessTest& same) {
    auto& entries = holder.as_table();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const TomlEntry& e) { return forms::detail::key_equals(e.key, key); });
    if (it == entries.end()) return false;
    const auto position = it - entries.begin();
    TomlEntry taken = std::move(*it);
    entries.erase(it);
    if (same(whole)) return true;
    entries.insert(entries.begin() + position, std::move(taken));
    return false;
}

// ---- Trials decided field by field ---------------------------------------------------------
//
// Reading a table is field by field: each key is read by its field's codec into its own member,
// a missing key gives the field's absent value (or fails when the field is required), and the record
// reads only when every field does. So once a table is known to read back as a record that passes
// its sameness test, taking one key out changes one member only: reading that field again (or giving
// its absent value) decides the trial exactly as reading the whole table would, at the cost of one
// field. The trials, their order and their outcomes are those of `table_compact`; a table for which
// the premise does not hold (it does not read back as it should, or names a key twice) is left to
// `table_compact` itself.

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using element = T;
};

template <class R>
const R& record_default() {
    static const R value{};
    return value;
}

bool keys_unique(const TomlValue& table) {
    const auto& entries = table.as_table();
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            if (forms::detail::key_equals(entries[i].key, entries[j].key)) return false;
    return true;
}

// A key taken out of a table, put back in its place unless the removal is kept.
class Taken {
public:
    Taken(TomlValue& holder, std::string_view key) : entries_(holder.as_table()) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TomlEntry& e) { return forms::detail::key_equals(e.key, key); });
        if (it == entries_.end()) return;
        position_ = static_cast<std::size_t>(it - entries_.begin());
        entry_ = std::move(*it);
        entries_.erase(it);
        found_ = true;
    }
    bool found() const { return found_; }
    void put_back() {
        if (found_) entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position_), std::move(entry_));
        found_ = false;
    }

private:
    TomlValue::Table& entries_;
    TomlEntry entry_;
    std::size_t position_ = 0;
    bool found_ = false;
};

// The trials over one table of record R. `cur` is what the table reads as now; `want` (when given)
// is the record it must equal, else `same` judges the whole record.
template <class R, class Same>
class RecordTrials {
public:
    RecordTrials(TomlValue& table, R cur, const R* want, Same same)
        : table_(table), cur_(std::move(cur)), want_(want), same_(std::move(same)) {}

    // The keys of the sub-table or the elements of the array of tables under `key`.
    void nested(const std::string& key) {
        with_field(key, [&](const auto& f) {
            TomlValue* value = table_.find(key);
            if (value->is_table()) {
                for (const auto& k : keys_of(*value)) sub_table_trial(f, key, k);
            } else if (is_array_of_tables(*value)) {
                const std::size_t count = value->as_array().size();
                for (std::size_t i = 0; i < count; ++i)
                    for (const auto& k : keys_of(table_.find(key)->as_array()[i]))
                        if (!is_protected(k)) element_trial(f, key, i, k);
            }
        });
    }

    // The key itself: the field as reading gives it when the key is missing.
    void direct(const std::string& key) {
        with_field(key, [&](const auto& f) {
            if (f.is_required) return;  // reading would fail
            Taken taken(table_, key);
            if (!taken.found()) return;
            auto absent = f.absent_value ? *f.absent_value : record_default<R>().*(f.member);
            if (!keep(f, cur_.*(f.member), absent)) taken.put_back();
        });
    }

private:
    template <class Fn>
    void with_field(std::string_view key, Fn&& fn) {
        forms::each_field<R>([&](auto, const auto& f) {
            if (!forms::detail::key_equals(f.key, key)) return true;
            fn(f);
            return false;
        });
    }

    // Puts the candidate in place of the member and judges; on failure the member comes back.
    template <class F, class M>
    bool keep(const F& f, M& member, M& candidate) {
        using std::swap;
        swap(member, candidate);
        const bool same = want_ ? member == field_of(f, *want_, member) : same_(cur_);
        if (!same) swap(member, candidate);
        return same;
    }

    // The counterpart in `want` of a member of `cur` (the field itself, or element i of a list).
    template <class F, class M>
    const M& field_of(const F& f, const R& want, const M& member) const {
        const auto& whole = cur_.*(f.member);
        if constexpr (std::is_same_v<M, std::remove_cvref_t<decltype(whole)>>) {
            return want.*(f.member);
        } else {
            const auto i = static_cast<std::size_t>(&member - whole.data());
            return (want.*(f.member))[i];
        }
    }

    template <class F>
    void sub_table_trial(const F& f, const std::string& key, const std::string& k) {
        TomlValue& sub = *table_.find(key);
        Taken taken(sub, k);
        if (!taken.found()) return;
        using C = typename F::codec;
        auto read = C::read(sub);
        if (!read || !keep(f, cur_.*(f.member), *read)) taken.put_back();
    }

    template <class F>
    void element_trial(const F& f, const std::string& key, std::size_t i, const std::string& k) {
        TomlValue& element = table_.find(key)->as_array()[i];
        Taken taken(element, k);
        if (!taken.found()) return;
        using M = typename F::member_type;
        using C = typename F::codec;
        auto& member = cur_.*(f.member);
        if constexpr (IsVector<M>::value && std::is_same_v<C, forms::Codec<M>>) {
            // A list reads element by element: only this element changes.
            auto read = forms::Codec<typename IsVector<M>::element>::read(element);
            if (!read || i >= member.size() || !keep(f, member[i], *read)) taken.put_back();
        } else {
            auto read = C::read(*table_.find(key));
            if (!read || !keep(f, member, *read)) taken.put_back();
        }
    }

    TomlValue& table_;
    R cur_;
    const R* want_;
    Same same_;
};

// Compacts a table of record R field by field; false, with the table untouched, when the premise
// does not hold and the caller must try by reading.
template <class R, class Same>
bool record_compact(TomlValue& table, const R* want, Same same) {
    // A key that no field reads can go without changing anything: only trials know about it.
    if (forms::ignores_unknown_keys<R>() || !keys_unique(table)) return false;
    auto cur = forms::from_toml<R>(table);
    if (!cur || !same(*cur)) return false;
    RecordTrials<R, Same> trials(table, std::move(*cur), want, std::move(same));
    const std::vector<std::string> snapshot = keys_of(table);
    for (const auto& key : snapshot)
        if (table.find(key)) trials.nested(key);
    for (const auto& key : snapshot)
        if (!is_protected(key)) trials.direct(key);
    return true;
}

template <class R>
void record_table_compact(TomlValue& table, const R& record) {
    if (!record_compact(table, &record, [&](const R& r) { return r == record; }))
        table_compact(table, same_as(record));
}

template <class R>
void elements_compact(TomlValue& preset_table, std::string_view key, const std::vector<R>& records,
                      R (*prepare)(const R&) = nullptr) {
    TomlValue* list = preset_table.find(key);
    if (!list || !list->is_array()) return;
    std::size_t i = 0;
    for (auto& element : list->as_array()) {
        if (!element.is_table()) continue;
        if (i >= records.size()) break;
        const R& record = records[i++];
        if (prepare) {
            const R prepared = prepare(record);
            auto same = [&](const R& r) { return prepare(r) == prepared; };
            if (!record_compact(element, static_cast<const R*>(nullptr), same))
                table_compact(element, [&](const TomlValue& t) {
                    auto r = forms::from_toml<R>(t);
                    return r && same(*r);
                });
        } else {
            record_table_compact(element, record);
        }
    }
}

template <class R>
void section_compact(TomlValue& root, std::string_view key, const R& section) {
    TomlValue* t = root.find(key);
    if (t && t->is_table()) record_table_compact(*t, section);
}

// Root pass: an emptied section goes only when the whole configuration reads back the same.
void emptied_sections_drop(TomlValue& root, const Config& config) {
    std::vector<std::string> emptied;
    for (const auto& e : root.as_table())
        if (e.value.is_table() && e.value.as_table().empty()) emptied.push_back(e.key);
    if (emptied.empty()) return;
    auto cur = keys_unique(root) ? forms::from_toml<Config>(root) : Read<Config>(std::unexpected(ReadError()));
    if (cur && *cur == config) {
        auto same = [&](const Config& c) { return c == config; };
        RecordTrials<Config, decltype(same)> trials(root, std::move(*cur), &config, same);
        for (const auto& key : emptied) trials.direct(key);
    } else {
        for (const auto& key : emptied) try_remove(root, key, root, same_as(config));
    }
}

}  // namespace

bool table_remove_key(TomlValue& table, std::string_view key) { return table.erase(key); }

void table_compact(TomlValue& table, const SamenessTest& same) {
    const std::vector<std::string> snapshot = keys_of(table);
    // Nested pass: the keys of sub-tables (all of them) and of elements of arrays of tables.
    for (const auto& key : snapshot) {
        TomlValue* value = table.find(key);
        if (!value) continue;
        if (value->is_table()) {
            for (const auto& k : keys_of(*value)) try_remove(*table.find(key), k, table, same);
        } else if (is_array_of_tables(*value)) {
            const std::size_t count = value->as_array().size();
            for (std::size_t i = 0; i < count; ++i) {
                for (const auto& k : keys_of(table.find(key)->as_array()[i])) {
                    if (is_protected(k)) continue;
                    try_remove(table.find(key)->as_array()[i], k, table, same);
                }
            }
        }
    }
    // Direct pass, emptied sub-tables and arrays included.
    for (const auto& key : snapshot)
        if (!is_protected(key)) try_remove(table, key, table, same);
}

void preset_table_compact(TomlValue& table, const Preset& preset) {
    elements_compact(table, "fader", preset.fader);
    elements_compact(table, "pot", preset.pot, &pot_map_normalise);
    elements_compact(table, "key", preset.key);
}

void preset_tables_compact(TomlValue& table, const std::vector<Preset>& presets) {
    TomlValue* list = table.find("preset");
    if (!list || !list->is_array()) return;
    std::size_t i = 0;
    for (auto& element : list->as_array()) {
        if (!element.is_table()) continue;
        if (i >= presets.size()) break;
        preset_table_compact(element, presets[i++]);
    }
}

namespace {

// The root table compacted; its emptied sections go only when `drop_emptied` (they stay whenever a
// preset does not read back as itself).
TomlValue head_table_compact(const Config& config, bool drop_emptied) {
    TomlValue root = config_to_toml(config);
    if (!root.is_table()) std::abort();  // a record always writes a table
    section_compact(root, "device", config.device);
    section_compact(root, "usb", config.usb);
    section_compact(root, "midi", config.midi);
    section_compact(root, "led", config.led);
    section_compact(root, "oled", config.oled);
    section_compact(root, "osc", config.osc);
    section_compact(root, "calibration", config.calibration);
    preset_tables_compact(root, config.preset);
    if (drop_emptied) emptied_sections_drop(root, config);
    return root;
}

}  // namespace

std::expected<TomlValue, ConfigError> config_table_compact(const Config& config) {
    return head_table_compact(config, true);
}

std::expected<std::string, std::string> compact_table_to_text(const TomlValue& table) {
    if (!table.is_table()) return std::unexpected(std::string("the top level of a TOML document must be a table"));
    return forms::toml_print(table);
}

namespace {

// One preset's part of the compact text, and whether its compacted table reads back as exactly
// that preset (a pot's irrelevant left curve does not): a configuration whose presets do not all
// read back keeps its emptied sections.
struct PresetText {
    std::string text;
    bool exact = true;
};

// The presets' parts of the compact text, remembered by position. An edit changes one preset at a
// time, and each preset's part depends on that preset alone (its element of the root's array of
// tables, compacted against it and printed after everything else), so the parts of the presets
// that did not change are taken as they were.
class PresetTextMemo {
public:
    static constexpr std::size_t kSlots = 16;

    std::optional<PresetText> find(std::size_t i, const Preset& preset) {
        if (i >= kSlots) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (!slots_[i] || slots_[i]->preset != preset) return std::nullopt;
        return slots_[i]->part;
    }
    void keep(std::size_t i, const Preset& preset, const PresetText& part) {
        if (i >= kSlots) return;
        std::lock_guard lock(mutex_);
        slots_[i] = Slot{preset, part};
    }

private:
    struct Slot {
        Preset preset;
        PresetText part;
    };
    std::mutex mutex_;
    std::array<std::optional<Slot>, kSlots> slots_;
};

PresetTextMemo& preset_text_memo() {
    static PresetTextMemo memo;
    return memo;
}

PresetText preset_compact_text(std::size_t i, const Preset& preset) {
    if (auto known = preset_text_memo().find(i, preset)) return std::move(*known);
    TomlValue table = forms::to_toml(preset);
    preset_table_compact(table, preset);
    PresetText part;
    auto back = forms::from_toml<Preset>(table);
    part.exact = back && *back == preset;
    part.text = forms::toml_print_root_element("preset", table);
    preset_text_memo().keep(i, preset, part);
    return part;
}

}  // namespace

std::expected<std::string, ConfigError> config_to_compact_toml_text(const Config& config) {
    // Everything but the presets is compacted and printed as a configuration without presets: no
    // member's reading depends on another's, so what stays of the sections is the same.
    std::string presets;
    bool exact = true;
    for (std::size_t i = 0; i < config.preset.size(); ++i) {
        PresetText part = preset_compact_text(i, config.preset[i]);
        exact = exact && part.exact;
        presets += part.text;
    }
    const Config head{config.schema_version, config.device, config.usb,         config.midi,
                      config.led,            config.oled,   config.osc,         config.calibration,
                      {}};
    auto text = compact_table_to_text(head_table_compact(head, exact));
    if (!text) return std::unexpected(ConfigError::serialize(std::move(text.error())));
    return std::move(*text) + presets;
}

}  // namespace orvane
