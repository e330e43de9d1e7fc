/*
 * Remembers the earlier values of the records a request touches and writes them back if it fails.
 * Each kept map pairs an id with the old record, or with an empty optional when there was none;
 * putting back turns the first into a replacement and the second into an erase. It moves the
 * values out and clears the maps, so it works once, and forget_named or for_each_draft must run
 * before it, while the ids are still there.
 */
#include "api/record_restore_point.h"

namespace corvalen::local_authoring::detail {

RecordRestorePoint::RecordRestorePoint(const ProjectState& state)
    : generation_(state.generation),
      world_(state.world),
      active_draft_id_(state.active_draft_id),
      mirror_versions_(state.mirror_versions) {}

void RecordRestorePoint::keep(Kept& kept, const JsonMap& records, std::string_view id) {
    // The first value kept for an id stands. A later call, made once the route has changed the
    // record, would otherwise store the changed value as the original.
    if (kept.contains(id)) return;
    const auto found = records.find(id);
    kept.emplace(std::string(id), found == records.end() ? std::nullopt : std::optional<Json>(found->second));
}

void RecordRestorePoint::keep_draft(const ProjectState& state, std::string_view id) { keep(drafts_, state.drafts, id); }

void RecordRestorePoint::keep_version(const ProjectState& state, std::string_view id) {
    keep(versions_, state.versions, id);
}

void RecordRestorePoint::keep_save_operation(const ProjectState& state, std::string_view key) {
    keep(save_operation_keys_, state.save_operations, key);
}

void RecordRestorePoint::keep_save_operations(const ProjectState& state) {
    if (!save_operations_) save_operations_ = state.save_operations;
}

// The empty optional makes put_back erase the record. An id already kept stays as it was, so a
// draft that existed before is not marked absent.
void RecordRestorePoint::added_draft(std::string_view id) { drafts_.try_emplace(std::string(id)); }

void RecordRestorePoint::added_version(std::string_view id) { versions_.try_emplace(std::string(id)); }

void RecordRestorePoint::put_back(Kept& kept, JsonMap& records) {
    for (auto& [id, record] : kept) {
        if (record) {
            records.insert_or_assign(id, std::move(*record));
        } else if (const auto found = records.find(id); found != records.end()) {
            records.erase(found);
        }
    }
    kept.clear();
}

void RecordRestorePoint::put_back(ProjectState& state) {
    put_back(drafts_, state.drafts);
    put_back(versions_, state.versions);
    state.generation = generation_;
    state.world = std::move(world_);
    state.active_draft_id = std::move(active_draft_id_);
    state.mirror_versions = mirror_versions_;
    // A whole copy taken after some records were kept one by one holds what
    // the route wrote to those: they go back over it.
    if (save_operations_) state.save_operations = std::move(*save_operations_);
    put_back(save_operation_keys_, state.save_operations);
}

void RecordRestorePoint::forget_named(ProjectDocumentTexts& texts) const {
    for (const auto& [id, record] : drafts_) texts.forget_draft(id);
    for (const auto& [id, record] : versions_) texts.forget_version(id);
}

}  // namespace corvalen::local_authoring::detail
