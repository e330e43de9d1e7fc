#pragma once
// Id lists and old-to-new id maps of copied scenes and object subtrees.
// New ids are "{prefix}_" and 32 hex digits of a fresh random UUID, one per
// pair. Inputs given as sets are visited in ascending byte order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

using IdPair = std::pair<std::string, std::string>;

// The `id` text of every element that is an object with a text `id`.
std::vector<std::string> collect_element_ids(const Json& values);
// (text, "objects") for every text element.
std::vector<IdPair> object_collection_entries(const Json& values);
// (id, "scene_presets") for every id.
std::vector<IdPair> scene_preset_collection_entries(const IdSet& ids);
// Every id whose collection in `collections` (an object id -> name) is
// "lua_scripts".
std::vector<std::string> lua_script_ids_of(const IdSet& ids, const Json& collections);
// Every object of `objects` that lies in `scene` (itself and its ancestors
// have no other `scene_id`; cycles end the walk).
std::vector<std::string> scene_objects_of(const Json& objects, std::string_view scene);
// {id, name}: the preset's text `title`, else its text `name`, else the id.
std::vector<Json> scene_list_entries(const IdSet& ids, const Json& document);
// Whether a session state key belongs to the whole world rather than to
// one scene: it begins "room." or "room:". A copied scene keeps such keys,
// so it goes on sharing the world's room-wide variables.
bool is_room_state_key(std::string_view key);
// (key, "scene_state_…") for every key except the room-wide ones.
std::vector<IdPair> scene_state_id_entries(const IdSet& keys);
// (id, "scene_copy_…") for every id.
std::vector<IdPair> scene_copy_id_entries(const IdSet& ids);
// (id, "object_…") for every id.
std::vector<IdPair> object_copy_id_entries(const IdSet& ids);
// ("custom." + R, "custom." + N + "." + R) for every name; every name must
// begin with "custom.".
std::vector<IdPair> custom_feature_entries(const IdSet& names, std::string_view ns);

}  // namespace corvalen::domain
