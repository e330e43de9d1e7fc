// Scene transitions: activation, scene start and the scene request hook.
#include <utility>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/performance_cues.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/runtime_freeze.h"
#include "corvalen/domain/scene_activation.h"
#include "corvalen/domain/scene_transition.h"

namespace corvalen::domain {
namespace {

// Built on first use and kept for the rest of the process, so handing out a reference is fine.
const DocumentRules& rules() {
    static const DocumentRules document_rules = validation_document_rules();
    return document_rules;
}

const Json& scene_preset(const Json& state, std::string_view scene_id) {
    return member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), scene_id);
}

// Supplies the clean-up steps for a moved participant as callbacks, with the document rules
// already bound to the release of possession.
ParticipantMoveSeams move_seams() {
    ParticipantMoveSeams seams;
    seams.release_possession = [](Json& state, std::string_view id) { return release_possession(state, id, rules()); };
    seams.remove_cue_recipient = remove_cue_recipient;
    return seams;
}

}  // namespace

// The scene id is stored both in the payload and beside it. _skip_audio ends up as a real boolean
// whatever the request holds, which start_scene relies on when it reads it without a check.
Json scene_activated_event(const Json& request) {
    const Json scene = member_or_null(request, "scene_id");
    Json event = Json::object();
    event["type"] = "scene.activated";
    event["payload"] = Json::object({{"scene_id", scene}});
    event["_scene_id"] = scene;
    const Json& internal = member_or_null(request, "_skip_audio");
    event["_skip_audio"] =
        is_true(member_or_null(request, "skip_audio")) || (internal.is_boolean() && internal.get<bool>());
    return event;
}

// The plan is either a final result, returned as it is with no one moved, or an activation still
// to be carried out. In the second case participants move first, then the result is built, then
// the clocks are adjusted.
std::expected<Json, DomainError> apply_scene_activation(Json& state, const Json& request, std::int64_t now) {
    auto planned = activate_scene(state, request, now, rules());
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (auto* final_result = std::get_if<Json>(&*planned)) return std::move(*final_result);
    auto& activation = std::get<SceneActivation>(*planned);
    move_activated_participants(state, activation, move_seams());
    // The activation is moved from here, so the participant move above has to come first.
    Json result = finish_scene_activation(std::move(activation), state);
    // Must follow the moves, because it looks at who is in each scene now: a scene just emptied is
    // frozen and the one entered resumes.
    if (auto frozen = freeze_runtime_state(state, now); !frozen) return std::unexpected(std::move(frozen.error()));
    return result;
}

// Role, scene id and visibility are checked before the activation may change the state.
std::expected<Json, DomainError> activate_scene_as_gm(Json& state, const Json& actor, const Json& request,
                                                      std::int64_t now) {
    if (!is_gm_participant(actor)) return std::unexpected(domain_error("FORBIDDEN", "GM権限が必要です"));
    auto scene_id = required_string_field(request, "scene_id");
    if (!scene_id) return std::unexpected(std::move(scene_id.error()));
    if (!resource_visible_to(state, "scene", scene_preset(state, *scene_id), actor)) {
        return std::unexpected(domain_error("FORBIDDEN", "このシーンを利用できません"));
    }
    return apply_scene_activation(state, request, now);
}

// Runs the preset's enter_actions in order through the runner and stops at the first failure. A
// scene without an action list succeeds with nothing to do.
std::expected<void, DomainError> start_scene(Json& state, const Json& request, bool secret_release_authorized,
                                             const EnterActionRunner& runner) {
    auto scene_id = required_string_field(request, "scene_id");
    if (!scene_id) return std::unexpected(std::move(scene_id.error()));
    // Taken as a copy because the runner receives the state for writing while this list is still
    // being walked.
    const Json enter_actions = member_or_null(scene_preset(state, *scene_id), "enter_actions");
    if (!enter_actions.is_array()) return {};
    const bool skip_audio = scene_activated_event(request)["_skip_audio"].get<bool>();
    for (const Json& listed : enter_actions) {
        if (as_text(member_or_null(listed, "type")) != "presentation.show") {
            return std::unexpected(domain_error("FORBIDDEN", "シーン開始には提示Actionを指定してください"));
        }
        Json action = listed;
        // The flags go on a copy of the action and replace same-named values from the document, so
        // a preset cannot grant its own release.
        action["_skip_audio"] = skip_audio;
        action["_secret_release_authorized"] = secret_release_authorized;
        action["_scene_id"] = *scene_id;
        if (auto shown = runner(state, action); !shown) return shown;
    }
    return {};
}

std::expected<void, DomainError> start_scene_directly(Json& state, const Json& actor, const Json& request,
                                                      std::int64_t now, bool secret_release_authorized) {
    // The lambda captures by reference, which works because start_scene calls the runner before it
    // returns. play_cutin then reads the release flag set on each action.
    return start_scene(state, request, secret_release_authorized,
                       [&](Json& target, const Json& action) { return play_cutin(target, actor, action, now); });
}

SceneRequestHook::SceneRequestHook(Json& state, const Json& actor, std::int64_t now, SceneStartHook start_scene_hook,
                                   std::vector<Json>& raised)
    : state_(state), actor_(actor), now_(now), start_scene_(std::move(start_scene_hook)), raised_(raised) {}

std::expected<Json, DomainError> SceneRequestHook::enter_scene(std::string_view scene_id) {
    const Json request = Json::object({{"scene_id", std::string(scene_id)}});
    auto result = activate_scene_as_gm(state_, actor_, request, now_);
    if (!result) return result;
    // Only an activation that reports a scene entry runs the start actions. The activated event is
    // added after they succeed, so a failed start raises none.
    if (is_true(member_or_null(*result, "scene_entry"))) {
        // Release depends on the actor's role text itself, apart from the GM check that the
        // activation has already made.
        const bool release = as_text(member_or_null(actor_, "role")) == "gm";
        if (auto started = start_scene_(state_, actor_, request, now_, release); !started) {
            return std::unexpected(std::move(started.error()));
        }
        raised_.push_back(scene_activated_event(request));
    }
    return result;
}

// The event is only queued here, and the null result tells the requester nothing about its later
// handling.
std::expected<Json, DomainError> SceneRequestHook::dispatch_event(const Json& event) {
    raised_.push_back(event);
    return Json();
}

}  // namespace corvalen::domain
