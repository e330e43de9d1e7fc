#include "corvalen/domain/world_document_check.h"

#include <string>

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
    for (const auto& [key, script] : scripts->items()) {
        const auto source = as_text(member_or_null(script, "source")).value_or(std::string_view());
        if (auto compiled = automation::run_world_script(source); !compiled) {
            return std::unexpected(DomainError{"invalid_lua", std::move(compiled.error())});
        }
    }
    return {};
}

}  // namespace corvalen::domain
