#include "corvalen/domain/world_document_check.h"

#include <algorithm>
#include <string>

#include "corvalen/automation/lua_run.h"
#include "corvalen/automation/lua_sandbox.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

namespace {

std::expected<void, DomainError> check_scripts(const Json& document) {
    const Json* scripts = find_member(document, "lua_scripts");
    if (scripts == nullptr || !scripts->is_object()) return {};
    // A predicate may be a bare expression, so a script that only predicate
    // conditions name is compiled the way a predicate run loads it.
    const auto predicates = automation::predicate_only_script_ids(document);
    for (const auto& [key, script] : scripts->items()) {
        const auto source = as_text(member_or_null(script, "source")).value_or(std::string_view());
        auto compiled = predicates.contains(key) ? automation::run_world_predicate(source)
                                                 : automation::run_world_script(source);
        if (!compiled) {
            return std::unexpected(DomainError{"invalid_lua", std::move(compiled.error())});
        }
    }
    return {};
}

}  // namespace

std::expected<void, DomainError> check_world_document(const Json& document, const DocumentRules& rules) {
    if (auto valid = rules.validate_world_document(document); !valid) {
        return std::unexpected(DomainError{"invalid_document", std::move(valid.error())});
    }
    return check_scripts(document);
}

std::expected<void, DomainError> check_edited_world_document(const Json& document,
                                                             const validation::DocumentEdit& edit,
                                                             const validation::CapabilitySet& used,
                                                             const DocumentRules& rules) {
    if (!rules.validate_edited_world_document) return check_world_document(document, rules);
    if (auto valid = rules.validate_edited_world_document(document, edit, used); !valid) {
        return std::unexpected(DomainError{"invalid_document", std::move(valid.error())});
    }
    // Every script compiled before the edit; one is compiled differently
    // only when a gimmick's conditions changed, and differs only when it
    // was written itself.
    const bool scripts_read = edit.whole || std::ranges::any_of(edit.places, [](const validation::EditedPlace& place) {
        return place.collection == "lua_scripts" || place.collection == "automations" ||
               (place.collection == validation::kDocumentMemberPlace &&
                (place.id == "lua_scripts" || place.id == "automations"));
    });
    if (!scripts_read) return {};
    return check_scripts(document);
}

}  // namespace corvalen::domain
