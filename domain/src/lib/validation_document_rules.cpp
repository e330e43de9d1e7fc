/*
 * Adapts the validation library to the DocumentRules table that check_world_document and
 * check_edited_world_document call through, turning its errors into plain messages.
 */
#include <utility>

#include "corvalen/domain/document_rules.h"
#include "corvalen/validation/document.h"
#include "corvalen/validation/document_edit.h"
#include "corvalen/validation/soundproof.h"
#include "corvalen/validation/transform_audience.h"

namespace corvalen::domain {
namespace {

// Only the message survives, moved out of the by-value result; the callers in
// world_document_check.cpp pair it with their own code, "invalid_document".
RuleResult to_rule_result(validation::ValidationResult result) {
    if (result) return {};
    return std::unexpected(std::move(result.error().message));
}

}  // namespace

// The lambdas capture nothing, so the table depends on no state from this call. Leaving
// validate_edited_world_document empty would make check_edited_world_document fall back to the
// whole-document check.
DocumentRules validation_document_rules() {
    return DocumentRules{
        .validate_world_document =
            [](const Json& document) { return to_rule_result(validation::validate_world_document(document)); },
        .validate_transform =
            [](const Json& transform) { return to_rule_result(validation::validate_transform(transform)); },
        .collect_soundproof_objects =
            [](const Json& document) -> IdSet { return validation::collect_soundproof_objects(document); },
        .validate_edited_world_document =
            [](const Json& document, const validation::DocumentEdit& edit, const validation::CapabilitySet& used) {
                return to_rule_result(validation::validate_edited_world_document(document, edit, used));
            },
    };
}

}  // namespace corvalen::domain
