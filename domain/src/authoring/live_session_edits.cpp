/*
 * Runs edit commands and then brings the rest of the session into line with the edited document. A
 * batch, undo or redo changes the state first; after it, the edit is refused if a participant's
 * scene is gone, and a deleted active scene is replaced. Both steps compare against the edited
 * presets, so they have to follow the command.
 */
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_history.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/live_session_edits.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/scene_order.h"
#include "corvalen/domain/scene_setup.h"
#include "corvalen/domain/scene_state.h"

namespace corvalen::domain {
namespace {

// A preset stored as null counts as missing, just like an absent one.
bool preset_exists(const Json& state, std::string_view scene) {
    return !member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), scene).is_null();
}

// No present participant may be left standing in a scene the edit removed.
std::expected<void, DomainError> check_occupied_scenes(const Json& state) {
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return {};
    for (const auto& [key, record] : participants.items()) {
        if (is_true(member_or_null(record, "removed")) || is_true(member_or_null(record, "banned"))) continue;
        const auto scene = participant_scene_id(state, record);
        // A participant for whom no scene is found does not block the edit.
        if (scene && !preset_exists(state, *scene)) {
            return std::unexpected(
                domain_error("FORBIDDEN", "参加者がいるシーンは削除できません。先に別のシーンへ移動してください"));
        }
    }
    return {};
}

// A deleted active scene gives way to the first scene in order.
std::expected<void, DomainError> replace_deleted_active_scene(Json& state, std::int64_t now) {
    const auto active = as_text(member_or_null(state, "active_scene_id"));
    if (!active || preset_exists(state, *active)) return {};
    const DomainError no_scene = domain_error("INVALID_SCENE", "新しい参加先のシーンが必要です");
    const auto first = first_scene_id(member_or_null(state, "document"));
    if (!first) return std::unexpected(no_scene);
    // The scene is set up before the switch, so `active_scene_id` is not moved to one that failed
    // to initialize.
    if (!ensure_scene_initialized(state, *first, now)) return std::unexpected(no_scene);
    switch_active_scene(state, *first);
    return {};
}

}  // namespace

std::expected<Json, DomainError> apply_edit_command(Json& state, const Json& participant, std::string_view type,
                                                    const Json& payload, std::int64_t now,
                                                    const EditingServices& services) {
    // Edits and history go by `identity_id`, not by the participant's `id`.
    const std::string actor(as_text(member_or_null(participant, "identity_id")).value_or(""));
    std::expected<Json, DomainError> result;
    if (type == "edit.batch") {
        result = apply_edit_operations(state, actor, payload, participant, now, services);
    } else if (type == "edit.undo") {
        result = apply_history_command(state, actor, HistoryDirection::Undo, participant, now, services);
    } else if (type == "edit.redo") {
        result = apply_history_command(state, actor, HistoryDirection::Redo, participant, now, services);
    } else {
        return std::unexpected(DomainError{"unknown_command", "未対応の編集操作です"});
    }
    if (!result) return result;
    // Runs while `active_scene_id` may still name the deleted scene; the replacement comes after
    // it.
    if (auto occupied = check_occupied_scenes(state); !occupied) return std::unexpected(occupied.error());
    if (auto replaced = replace_deleted_active_scene(state, now); !replaced) return std::unexpected(replaced.error());
    // Reached only when the command and both follow-up steps succeed, so a refused edit does not
    // raise the revision.
    increment_counter(state, "authoring_revision");
    return result;
}

}  // namespace corvalen::domain
