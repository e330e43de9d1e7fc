#pragma once
// Actions and what they need: the capability of each action type, the
// capabilities a whole world document uses, and the references an action
// makes to scenes, cut-ins and assets.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// Capability names, each once, in ascending byte order.
using CapabilitySet = std::set<std::string, std::less<>>;

// The capability an action type needs; none for an unknown type and for
// "event.emit". Types are compared exactly.
std::optional<std::string_view> action_capabilities(std::string_view action_type);

// Every capability that the document's objects, Lua scripts, scene enter
// actions and automation actions use. Malformed sections add nothing.
CapabilitySet collect_document_capabilities(const Json& document);

// The collections whose entries use capabilities, and what one entry of
// them uses: an object its transform and components, a Lua script
// "lua.execute" and its allowed actions, a scene preset its enter actions,
// an automation its actions (a timeline's steps included). The document's
// capabilities are the union over its entries.
inline constexpr std::string_view kCapabilityCollections[] = {"objects", "lua_scripts", "scene_presets",
                                                              "automations"};
void collect_entry_capabilities(std::string_view collection, const Json& entry, CapabilitySet& set);

// A reference to a scene ("scenes"), a cut-in ("cutins") or an asset
// ("assets").
struct ActionRef {
    std::string_view collection;  // one of the three names above
    std::string id;
    friend bool operator==(const ActionRef&, const ActionRef&) = default;
};

// References in the order found (members in key order), duplicates kept.
std::vector<ActionRef> collect_action_refs(const Json& value);
void walk_action_refs(const Json& value, std::vector<ActionRef>& refs);

// Whether one reference resolves in the document: scenes and cut-ins must
// exist; an asset id only needs its form (1 to 256 bytes).
ValidationResult check_action_refs(std::string_view collection, std::string_view id, const Json& document);

inline constexpr std::size_t kMaxActionAssetIdBytes = 256;

}  // namespace corvalen::validation
