#pragma once
// The shared rules of the personal scene library: the string literals of Lua
// sources, the index of a world document's authoring ids, which members hold
// references and how the references, custom events and asset ids of a value
// are collected, and the renaming walks an inserted scene goes through.
//
// Everything here is a pure function of its arguments over JSON values:
// objects are walked in ascending key order, sets are ascending byte order,
// and nothing reads a clock or a file. Only the functions whose output is
// named change anything.

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// ---- String literals of Lua sources ----
//
// Scripts name entities and custom events by string literals. The scanner
// knows just comments, quoted strings and long brackets; it never decodes an
// escape, so a literal's content is the raw text between its delimiters.

// An opener "[", n times "=", "[" is n + 2 bytes long and closed by "]", n
// times "=", "]".
struct LongBracket {
    std::size_t opener_length = 0;
    std::string closer;
    friend bool operator==(const LongBracket&, const LongBracket&) = default;
};

// The opener at the start of `text`, or none.
std::optional<LongBracket> parse_long_bracket_open(std::string_view text);

// The contents of every quoted and long literal outside comments, the empty
// one included. An unterminated quote ends the scan.
IdSet lua_string_literals(std::string_view source);

// Old text -> new text, matched byte for byte.
using TextMap = std::map<std::string, std::string, std::less<>>;

// `source` with every literal whose whole content is a key of `replacements`
// given the mapped content; delimiters, comments and everything else stay
// byte for byte.
std::string rewrite_lua_string_literals(std::string_view source, const TextMap& replacements);

// ---- Authoring ids and references ----

// The seven id-keyed members of a world document, in the order every walk
// over them uses.
inline constexpr std::array<std::string_view, 7> kAuthoringCollections = {
    "objects", "scene_presets", "automations", "lua_scripts", "character_templates", "handouts", "cutins",
};

// Entity id -> the name of the collection holding it (one of the above).
using AuthoringIdIndex = std::map<std::string, std::string_view, std::less<>>;

// Every key of the seven collections (members that are not objects hold
// none); "ambiguous_reference" when one id is a key of two of them.
std::expected<AuthoringIdIndex, DomainError> index_authoring_ids(const Json& document);

// Whether the values under a member of this name hold entity ids: "id",
// names ending in "_id" or "_ids" and "scenes", "cutins", "objects",
// "scripts", "characters", "object_overrides"; never asset members
// ("asset_id", "asset_ids", "…_asset_id").
bool is_reference_key(std::string_view name);

// Adds to `out` every known id that `value` names in a reference position:
// strings under reference members, keys of objects under them, and the
// `value` of an "event.match" whose path names an id member. Members that
// carry text (`name`, `title`, `body`, `source`, ...) and `parent_id` are
// never walked.
void collect_references(const Json& value, const IdSet& known, IdSet& out);
void collect_references(const Json& value, const AuthoringIdIndex& known, IdSet& out);

// Adds every "custom."-prefixed string held by a member named `type`.
void collect_custom_event_types(const Json& value, IdSet& out);

// Whether the automation names a Lua script of the index and may emit
// events ("event.emit" among the `actions` of its `capabilities`).
bool is_dynamic_lua_automation(const Json& automation, const AuthoringIdIndex& index);

// Adds every asset id that the value uses: asset members, asset lists and
// the asset images of Markdown `body` texts. `asset_refs` is never walked.
void collect_snapshot_asset_ids(const Json& value, IdSet& out);

// A copy of the automation that cannot run: no `condition` or `script_id`,
// a manual trigger, no actions or capabilities, `enabled` false, tied to
// `scene_id`. Every other member stays.
Json disable_automation(const Json& automation, std::string_view scene_id);

// {automation_id, code, message}.
Json automation_warning(std::string_view code, std::string_view message, std::string_view automation_id);

// The automation's `title` when it is a text, else its `name`, else its id.
std::string automation_label(const Json& automation, std::string_view id);

// "{}" in `pattern` replaced by `label`.
std::string fill_label(std::string_view pattern, std::string_view label);

// ---- Renaming an inserted scene ----

// Adds every text held by a member named `id`, at any depth.
void collect_nested_ids(const Json& value, IdSet& out);
// Adds every key of an object; any other value adds nothing.
void extend_with_map_keys(const Json& value, IdSet& out);
// Adds the `key` of every "state.increment", "state.compare" and
// "state.set" object whose scope is the session (no text `scope`, or
// "session").
void collect_session_state_keys(const Json& value, IdSet& out);
// Gives custom event types and session keys their scene-private names, in
// `type`, `key` and the literals of every text `source`.
void rewrite_scene_scoped_names(Json& value, const TextMap& events, const TextMap& session_keys);

enum class InReference { No, Yes };
// Replaces every id of the map that stands in a reference position (and the
// keys of objects in one); the literals of every text `source` are matched
// against the whole map. Ids the map lacks stay.
void rewrite_ids(Json& value, const TextMap& id_map, InReference in_reference);

}  // namespace corvalen::domain
