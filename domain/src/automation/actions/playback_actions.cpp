// "effect.play", "effect.stop", "animation.play" and "animation.stop".
#include <utility>

#include "actions_internal.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/presentations.h"
#include "lib/saturating.h"

namespace corvalen::domain::actions {
namespace {

// Effects of a looping or asset-less kind run until stopped.
constexpr std::int64_t kDefaultEffectMs = 3000;
// 24 hours in milliseconds, the same limit as for transform animations.
constexpr std::int64_t kMaxPlaybackMs = 86'400'000;

std::expected<void, DomainError> check_clip(const ActionCall& call) {
    auto target = required_string_field(call.action, "target_object_id");
    if (!target) return std::unexpected(std::move(target.error()));
    auto object = resolve_object(call.state, *target);
    if (!object) return std::unexpected(std::move(object.error()));
    const auto model = as_text(member_or_null(member_or_null(member_or_null(*object, "components"), "model"), "asset_id"));
    if (!model) return std::unexpected(domain_error("INVALID_CLIP", "対象にモデルがありません"));
    const auto clip = as_text(member_or_null(call.action, "clip"));
    if (!clip) return std::unexpected(domain_error("INVALID_CLIP", "clip名が必要です"));
    // The clip must be listed for the model the object uses now. A missing model or clip name is
    // INVALID_CLIP, while a name absent from the list, or a model without a list, is FORBIDDEN.
    const Json& clips = member_or_null(member_or_null(call.state, "validated_model_clips"), *model);
    if (clips.is_array()) {
        for (const Json& listed : clips) {
            if (as_text(listed) == clip) return {};
        }
    }
    return std::unexpected(domain_error("FORBIDDEN", "対象モデルに検証済みclipがありません"));
}

// A duration in the action wins. Otherwise an effect with an asset and no loop gets 3000 ms, and
// the rest, including each animation, gets none.
std::optional<std::int64_t> playback_duration(const Json& action, bool effect) {
    if (auto given = as_int64(member_or_null(action, "duration_ms"))) return given;
    if (effect && member_or_null(action, "asset_id").is_string() && !is_true(member_or_null(action, "loop"))) {
        return kDefaultEffectMs;
    }
    return std::nullopt;
}

std::optional<std::string_view> performance_run(const Json& action) {
    return as_text(member_or_null(action, "_performance_run"));
}

}  // namespace

ActionResult play_playback(ActionCall& call) {
    const std::string_view type = as_text(member_or_null(call.action, "type")).value_or("");
    const bool effect = type.starts_with("effect");
    // Effects skip the clip check, and so does an animation that names no clip.
    if (!effect && !member_or_null(call.action, "clip").is_null()) {
        if (auto clip = check_clip(call); !clip) return clip;
    }
    const auto given_id = as_text(member_or_null(call.action, "id"));
    // A given id that is already in use replaces the earlier entry. Generated ids have the
    // "effect" prefix for animations too.
    const std::string id = given_id ? std::string(*given_id) : new_prefixed_id("effect");
    // The entry is the whole action with the server's fields written over it, so an "actor" or
    // "started_at" sent in the action does not survive.
    Json entry = call.action;
    entry["id"] = id;
    entry["started_at"] = call.now;
    entry["elapsed_ms"] = 0u;
    entry["epoch"] = member_or_null(call.state, "state_epoch");
    entry["actor"] = member_or_null(call.actor, "identity_id");
    entry["context_scene_id"] = call.context_scene ? Json(*call.context_scene) : Json();
    // Fills in the scope the executor derived from the context scene; an explicit "scene_id" is
    // already in the copy.
    if (is_true(member_or_null(call.action, "_manual_scene_scope")) && member_or_null(call.action, "scene_id").is_null()) {
        entry["scene_id"] = call.scene_scope ? Json(*call.scene_scope) : Json();
    }
    // An endless playback skips this block and gets no due time from it.
    if (auto duration = playback_duration(call.action, effect)) {
        // Applies to a duration given in the action, as the default always fits: 0 and 86,400,001
        // are both refused, before anything is stored.
        if (*duration < 1 || *duration > kMaxPlaybackMs) {
            return std::unexpected(domain_error("INVALID_DURATION", "演出時間は1msから24時間です"));
        }
        const auto ms = static_cast<std::uint64_t>(*duration);
        entry["remaining_ms"] = ms;
        entry["due_at"] = detail::saturating_add(call.now, *duration);
        entry["duration_ms"] = ms;
    }
    // Pruned before the new entry is stored, with its id and performance run passed along.
    if (effect) prune_effect_cues(call.state, id, performance_run(call.action));
    writable_object_member(call.state, effect ? "effects" : "animations")[id] = std::move(entry);
    return {};
}

ActionResult stop_effect(ActionCall& call) {
    auto id = required_string_field(call.action, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // The performance run from the action goes along with the id, as it does when an effect is
    // played.
    return stop_performance_cues(call.state, "effects", *id, call.now, performance_run(call.action));
}

ActionResult stop_animation(ActionCall& call) {
    auto id = required_string_field(call.action, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // Removes the entry directly, without the cue routine that effects use. An id that is not
    // there is no error.
    writable_object_member(call.state, "animations").erase(std::string(*id));
    return {};
}

}  // namespace corvalen::domain::actions
