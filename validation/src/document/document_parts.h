#pragma once
// The parts of the whole-document check that the check after an edit runs
// on their own: the document's own members, one object, one entry of a
// resource section. Not part of the public API.

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation::detail {

// The resource sections, in the order they are checked (not key order).
inline constexpr std::array<std::string_view, 7> kResourceSections = {
    "scene_presets", "automations", "lua_scripts", "character_templates", "handouts", "cutins", "asset_refs",
};

// Parent walks of the object map. Every object whose walk has passed is
// remembered: a later walk that reaches one of them passes as well, since
// the rest of its chain is the same, so all walks together visit each
// object a bounded number of times instead of once per descendant.
class ParentWalker {
public:
    explicit ParentWalker(const Json& objects) : objects_(objects) {}
    ValidationResult walk(const std::string& start);

private:
    const Json& objects_;
    std::unordered_set<std::string_view> visited_;
    std::unordered_set<std::string_view> passed_;  // views into the document's keys and texts
};

// `schema_version`, `objects` (an object of at most kMaxWorldObjects
// members) and `root_object_id` naming one of them.
ValidationResult check_document_members(const Json& document);

// The rules of one object of the map, under `key`.
ValidationResult check_object(const std::string& key, const Json& object, const std::string& root_id,
                              const Json& objects, const Json& presets, ParentWalker& walker);

// Every object in key order; the document's own members have passed.
ValidationResult check_objects(const Json& document);

// The rules of one entry of a resource section.
ValidationResult check_section_entry(std::string_view section, const std::string& key, const Json& entry);

}  // namespace corvalen::validation::detail
