/*
 * Builds two shared objects on first use and hands out references to them: the validation module's
 * document rules, and the services that live editing calls. The services hold those same rules and
 * a set of callbacks that pass on to the visibility, scene, handout and automation rules. Both are
 * function-local statics, so they are built once even when threads race for the first call, and
 * stay for the rest of the program.
 */
#include <vector>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/live_session_edits.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/validation/action_rules.h"
#include "session/session_internal.h"
#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/handouts.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/timeline.h"

namespace corvalen::domain {
namespace session_detail {

const DocumentRules& session_document_rules() {
    static const DocumentRules rules = validation_document_rules();
    return rules;
}

}  // namespace session_detail

const EditingServices& live_session_editing_services() {
    // The lambda is called on the spot, so `services` can be const although it is filled member by
    // member.
    static const EditingServices services = [] {
        EditingServices built;
        built.rules = session_detail::session_document_rules();
        built.collect_feature_declarations = [](const Json& document) {
            const auto names = validation::collect_document_capabilities(document);
            // Copies the names into a vector, the type this callback returns, in the order the
            // collection gives them.
            return std::vector<std::string>(names.begin(), names.end());
        };
        built.resource_visible_to = [](const Json& state, std::string_view kind, const Json& resource,
                                       const Json& viewer) { return resource_visible_to(state, kind, resource, viewer); };
        built.is_free_scene_object = [](const Json& state, std::string_view object_id,
                                        std::optional<std::string_view> scene) {
            return is_free_scene_object(state, object_id, scene);
        };
        built.apply_document_handout_change = [](Json& state, std::string_view id, const Json& after) {
            apply_document_handout_change(state, id, after);
        };
        built.trigger_automations = [](Json& state, const Json& participant, const Json& event,
                                       std::int64_t now) -> std::expected<void, DomainError> {
            auto ran = trigger_automations(state, participant, event, now);
            // Only success or failure is passed on; what a successful run returns is dropped.
            if (!ran) return std::unexpected(ran.error());
            return {};
        };
        return built;
    }();
    return services;
}

}  // namespace corvalen::domain
