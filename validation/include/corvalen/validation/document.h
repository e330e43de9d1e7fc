#pragma once
// The whole world document: validate_world_document is the one entry that
// decides whether a document may be stored or used. The section rules it
// runs are public for callers that check one part on its own.

#include <cstddef>
#include <string_view>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// A world holds at most this many objects; the bound keeps every
// per-object rule (and each parent walk) within a known size.
inline constexpr std::size_t kMaxWorldObjects = 10000;
inline constexpr std::size_t kMaxSceneEnterActions = 128;
inline constexpr std::size_t kMaxLuaSourceBytes = 65536;
inline constexpr std::string_view kWorldSchemaVersion = "1.0.0";

// Document-level rules, then model levels of detail, resource sections, Lua
// scripts, scene presets, soundproof spaces, automations and feature
// declarations, and last the protocol's typed read of the whole document.
// The first failure ends the check. Never changes `document`.
ValidationResult validate_world_document(const Json& document);

// The seven resource sections must be ID maps; entry ids and audiences,
// character templates and cut-ins are checked.
ValidationResult validate_resource_sections(const Json& document);

// Every declared feature is supported and every used capability declared.
ValidationResult validate_feature_declarations(const Json& document);
// The same with the capabilities the document uses already at hand.
ValidationResult validate_feature_declarations(const Json& document, const CapabilitySet& used);

// Callers below rely on validate_resource_sections having passed
// (`scene_presets`, `automations` and `lua_scripts` are JSON objects) and on
// `objects` being a JSON object.
ValidationResult validate_lua_scripts(const Json& document);
ValidationResult validate_scene_presets(const Json& document, const Json& objects);
ValidationResult validate_automation(const Json& automation, const Json& document, const Json& objects);

}  // namespace corvalen::validation
