/*
 * Builds the hook set for a draft session: the rules and the declaration collector come from the
 * caller, and the remaining hooks are stubs with fixed answers that ignore their arguments.
 */
#include "corvalen/domain/draft_services.h"

namespace corvalen::domain {

EditingServices draft_session_hooks(DocumentRules rules,
                                    std::function<std::vector<std::string>(const Json&)>
                                        collect_feature_declarations) {
    EditingServices services;
    services.rules = std::move(rules);
    services.collect_feature_declarations = std::move(collect_feature_declarations);
    services.resource_visible_to = [](const Json&, std::string_view, const Json&, const Json&) {
        return true;
    };
    services.is_free_scene_object = [](const Json&, std::string_view, std::optional<std::string_view>) {
        return true;
    };
    services.apply_document_handout_change = [](Json&, std::string_view, const Json&) {};
    // Reports success without touching the state, so remove_socket run with these services ends
    // after its own writes.
    services.trigger_automations = [](Json&, const Json&, const Json&,
                                      std::int64_t) -> std::expected<void, DomainError> { return {}; };
    return services;
}

}  // namespace corvalen::domain
