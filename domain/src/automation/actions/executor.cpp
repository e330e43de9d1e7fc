/*
 * Runs one automation action against the state and returns the events it raised. execute_action
 * makes the checks shared by several types, works out the scenes, finds the handler in a table and
 * passes it an ActionCall that refers to the caller's state and to the event list.
 * execute_command_action is the way in for commands: it builds an action from a payload and runs
 * it on the same path. Handlers write straight into the state, so an error may come after some
 * changes, and undoing them is up to the caller.
 */
#include <array>
#include <string_view>
#include <utility>

#include "actions_internal.h"
#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/scene_transition.h"
#include "corvalen/validation/character_rules.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/object_cleanup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/scene_state.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using actions::ActionCall;
using actions::ActionResult;

struct Handler {
    std::string_view type;
    ActionResult (*run)(ActionCall&);
    // Whether the handler can change which objects exist, where they hang
    // or what is visible: the soundproof audience rule is checked after it.
    bool checks_soundproof;
};

// The array size must equal the number of rows. A larger size would compile and leave rows with an
// empty type and a null function pointer, which handler_of could return; a smaller one does not
// compile.
constexpr std::array<Handler, 27> kHandlers = {{
    {"object.spawn", actions::spawn_object, true},
    {"object.despawn", actions::despawn_object, false},
    {"object.attach", actions::attach_object, true},
    {"object.detach", actions::detach_object, true},
    {"object.set_transform", actions::set_object_transform, false},
    {"object.animate_transform", actions::animate_object_transform, false},
    {"object.set_visible", actions::set_object_visible, true},
    {"object.set_physics", actions::set_object_physics, false},
    {"object.set_collision", actions::set_object_collision, false},
    {"object.set_material", actions::set_object_material, false},
    {"state.set", actions::set_state_variable, false},
    {"state.increment", actions::increment_state_variable, false},
    {"audio.play", actions::play_audio_action, false},
    {"audio.stop", actions::play_audio_action, false},
    {"audio.set_volume", actions::play_audio_action, false},
    {"effect.play", actions::play_playback, false},
    {"effect.stop", actions::stop_effect, false},
    {"animation.play", actions::play_playback, false},
    {"animation.stop", actions::stop_animation, false},
    {"presentation.show", actions::show_presentation_action, false},
    {"presentation.hide", actions::hide_presentation_action, false},
    {"timeline.start", actions::start_timeline_action, false},
    {"timeline.stop", actions::stop_timeline_action, false},
    {"scene.activate", actions::activate_scene_action, true},
    {"dice.request", actions::request_dice_action, false},
    {"item.reclaim", actions::reclaim_item_action, false},
    {"player.teleport", actions::teleport_player_action, false},
}};

// Compares the whole type, so "audio.play" matches and "audio.player" gives null.
const Handler* handler_of(std::string_view type) {
    for (const Handler& handler : kHandlers) {
        if (handler.type == type) return &handler;
    }
    return nullptr;
}

// Built on the first call and kept until the program ends, which lets each ActionCall hold a plain
// reference to it.
const DocumentRules& document_rules() {
    static const DocumentRules rules = validation_document_rules();
    return rules;
}

// The views can point into the state or the action. Handlers change the state while they still
// need the scene ids, so they get copies.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

std::expected<std::vector<Json>, DomainError> execute_action(Json& state, const Json& actor, const Json& action,
                                                             std::int64_t now, const SceneStartHook& start_scene) {
    auto type = required_string_field(action, "type");
    if (!type) return std::unexpected(type.error());
    const std::string_view kind = *type;

    if (kind == "effect.play" || kind == "animation.play") {
        if (auto timing = validation::validate_effect_timing(action); !timing) {
            return std::unexpected(DomainError{"invalid_presentation", std::move(timing.error().message)});
        }
        // Just "effect.play" with a textual asset id has its asset checked; "animation.play"
        // shares the timing check alone.
        if (const Json& asset = member_or_null(action, "asset_id"); kind == "effect.play" && asset.is_string()) {
            if (auto use = check_action_asset_use(state, asset); !use) return std::unexpected(use.error());
        }
    }

    // Objects that are stored items may not be touched by "object." actions, whether as target,
    // template or parent. "item.reclaim" has another prefix and passes by this check.
    if (kind.starts_with("object.")) {
        for (std::string_view key : {"target_object_id", "template_object_id", "parent_id"}) {
            auto id = as_text(member_or_null(action, key));
            if (id && is_item_object(state, *id)) {
                return std::unexpected(domain_error("FORBIDDEN", "収納中のアイテムです。先に取り出してください"));
            }
        }
    }

    std::optional<std::string> context_scene = owned(context_scene_id(state, actor, action));
    std::optional<std::string> scene_scope = owned(as_text(member_or_null(action, "scene_id")));
    // An explicit "scene_id" wins. Without it, the manual flag scopes the action to its context
    // scene, and with neither the scope stays empty.
    if (!scene_scope && is_true(member_or_null(action, "_manual_scene_scope"))) scene_scope = context_scene;

    std::vector<Json> events;
    // A skipped audio action counts as a success with no events and leaves the state as it was.
    if (is_true(member_or_null(action, "_skip_audio")) && kind.starts_with("audio.")) return events;

    const Handler* handler = handler_of(kind);
    if (handler == nullptr) {
        return std::unexpected(DomainError{"unsupported_action", "未対応Action: " + std::string(kind)});
    }
    ActionCall call{state,           actor,  action,     now, std::move(context_scene), std::move(scene_scope),
                    document_rules(), events, start_scene};
    if (auto ran = handler->run(call); !ran) return std::unexpected(ran.error());
    if (handler->checks_soundproof) {
        // Needs the state as the handler left it, since the rule depends on the new hierarchy and
        // visibility. A failure here therefore comes after the handler's writes.
        if (auto sound = check_soundproof_audience(state, document_rules()); !sound) {
            return std::unexpected(sound.error());
        }
    }
    return events;
}

std::expected<std::vector<Json>, DomainError> execute_command_action(Json& state, const Json& actor,
                                                                     std::string_view type, const Json& payload,
                                                                     std::int64_t now) {
    // The context keys are stripped from the payload before it becomes an action, and a payload
    // that is no object becomes an empty action.
    Json action = without_context_keys(payload);
    if (!action.is_object()) action = Json::object();
    // Set after the copy so that a "type" inside the payload cannot replace the command's own.
    action["type"] = type;
    return execute_action(state, actor, action, now, start_scene_directly);
}

namespace actions {

Json& override_of(Json& state, std::string_view id) {
    return session_detail::writable_runtime_object(state, id);
}

}  // namespace actions
}  // namespace corvalen::domain
