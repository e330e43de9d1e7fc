#include "corvalen/domain/world_document_check.h"

#include <string>

#include "corvalen/automation/lua_run.h"
#include "corvalen/automation/lua_sandbox.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

std::expected<void, DomainError> check_world_document(const Json& document,
                                                      const DocumentRules& rules) {
    if (auto valid = rules.validate_world_document(document); !valid) {
        return std::unexpected(DomainError{"invalid_document", std::move(valid.error())});
    }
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

}  // namespace corvalen::domain
