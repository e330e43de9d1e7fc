#pragma once
// Stand-ins for the validation module's rules, so that the domain rules can
// be tested on their own. Each is deliberately simple and says what it
// checks; the real rules are tested in the validation module.

#include <string>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain::testing {

// validate_world_document: fails with the document's `fail_with` text.
// validate_transform: fails with "transform.positionが必要です" for a
// transform that is not an object, and with the transform's `fail_with`.
// collect_soundproof_objects: objects whose components hold "soundproof",
// and every object above them by `parent_id`.
inline DocumentRules rule_doubles() {
    DocumentRules rules;
    rules.validate_world_document = [](const Json& document) -> RuleResult {
        if (const auto text = as_text(member_or_null(document, "fail_with"))) {
            return std::unexpected(std::string(*text));
        }
        return {};
    };
    rules.validate_transform = [](const Json& transform) -> RuleResult {
        if (!transform.is_object()) return std::unexpected(std::string("transform.positionが必要です"));
        if (const auto text = as_text(member_or_null(transform, "fail_with"))) {
            return std::unexpected(std::string(*text));
        }
        return {};
    };
    rules.collect_soundproof_objects = [](const Json& document) {
        IdSet ids;
        const Json& objects = member_or_null(document, "objects");
        if (!objects.is_object()) return ids;
        for (const auto& [key, record] : objects.items()) {
            if (find_member(member_or_null(record, "components"), "soundproof") == nullptr) continue;
            std::string current = key;
            while (ids.insert(current).second) {
                const auto parent = as_text(member_or_null(member_or_null(objects, current), "parent_id"));
                if (!parent) break;
                current = std::string(*parent);
            }
        }
        return ids;
    };
    return rules;
}

}  // namespace corvalen::domain::testing
