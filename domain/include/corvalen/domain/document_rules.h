#pragma once
// The document rules of the validation module that the domain rules build
// on: the whole-document check, the transform check and the soundproof set.
// The domain takes them as values so that its rules can be built and
// tested on their own; production callers pass the validation module's
// functions.

#include <expected>
#include <functional>
#include <set>
#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/document_edit.h"

namespace corvalen::domain {

// Success, or the rule's message text.
using RuleResult = std::expected<void, std::string>;

// Ids handed between rules: each text once, in ascending byte order.
using IdSet = std::set<std::string, std::less<>>;

struct DocumentRules {
    // validate_world_document: the rules a stored world document must meet.
    std::function<RuleResult(const Json& document)> validate_world_document;
    // validate_transform: a transform value (position, rotation, scale).
    std::function<RuleResult(const Json& transform)> validate_transform;
    // collect_soundproof_objects: the ids of the objects with a soundproof
    // component and of every object above them, in byte order.
    std::function<IdSet(const Json& document)> collect_soundproof_objects;
    // validate_edited_world_document: validate_world_document of a document
    // after an edit, from what the edit wrote and the capabilities the
    // document uses, for a document that passed before the edit.
    std::function<RuleResult(const Json& document, const validation::DocumentEdit& edit,
                             const validation::CapabilitySet& used)>
        validate_edited_world_document{};
};

// The validation module's rules: what every production caller passes.
DocumentRules validation_document_rules();

}  // namespace corvalen::domain
