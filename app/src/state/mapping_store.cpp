/*
 * Keeps the session engines and the mapping file in step with one mapping set. Installing loads it
 * into the parked engines and the selected one; saving turns it into text, moves a broken file out
 * of the way and then writes.
 */
#include "state/mapping_store.hpp"

#include "common/text_format.hpp"
#include "disk/file_io.hpp"
#include "state/osc_storage.hpp"
#include "state/value_memo.hpp"

namespace orvane {

SessionEngine& session_engine_ensure(AppStateInner& s) {
    if (!s.engine)
        s.engine = s.parked.empty() ? session_engine_new_default() : session_engine_new_like(s.parked.front().engine);
    return *s.engine;
}

void mapping_install_all(AppStateInner& s, MappingSet mapping) {
    // Parked engines take the mapping before the last load moves it away.
    for (ParkedSession& p : s.parked) mapping_engine_load(p.engine, mapping);
    if (!s.engine) s.engine = mapping_engine_new(MappingSet{});
    mapping_engine_load(*s.engine, std::move(mapping));
}

std::expected<void, AppError> mapping_file_set_aside(AppStateInner& s) {
    // Does nothing unless a broken file is pending. A failed move leaves `mapping_broken` set, so
    // the next save tries again.
    if (!s.mapping_broken || !s.mapping_path) return {};
    auto kept = file_set_aside(*s.mapping_path);
    if (!kept) return std::unexpected(app_error_file(FileOp::Write, *s.mapping_path, kept.error()));
    s.mapping_notice =
        text_fill(kMappingBrokenNotice, {path_display(*s.mapping_path), path_file_label(*kept), *s.mapping_broken});
    s.mapping_broken.reset();
    return {};
}

std::expected<std::string, std::string> mapping_text(const MappingSet& mapping) {
    static ValueMemo<MappingSet, std::expected<std::string, std::string>, 2> memo;
    return memo.get(mapping, [](const MappingSet& m) { return mapping_to_toml(m); });
}

std::expected<void, AppError> mapping_save(AppStateInner& s, const MappingSet& mapping) {
    // Without a path the save succeeds and writes nothing.
    if (!s.mapping_path) return {};
    auto text = mapping_text(mapping);
    // Checked before setting aside, so a mapping that has no text form leaves the file where it
    // is.
    if (!text) return std::unexpected(AppError(app_error::SettingsUnwritable{std::move(text.error())}));
    if (auto aside = mapping_file_set_aside(s); !aside) return aside;
    return file_write_atomic(*s.mapping_path, *text, FileMode::Private);
}

}  // namespace orvane
