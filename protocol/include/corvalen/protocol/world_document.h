#pragma once
// WorldDocument: the shape a world's authored content must have (the
// `document` of drafts and versions, the heart of world.json). The system
// keeps working on the JSON value; reading it into this record is the check
// that every object, resource, action, audience and character template in it
// is well formed. Keys the record does not know are kept in `extra`, so
// reading never refuses them and writing gives them back unchanged.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/authoring_resource.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/document_objects.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/payloads_character.h"

namespace corvalen::protocol {

using ResourceMap = std::map<std::string, AuthoringResource>;

struct WorldDocument {
    std::string schema_version;
    std::string root_object_id;
    // Near-view model asset id to its farther levels.
    std::optional<std::map<std::string, std::vector<ModelLodLevel>>> model_lod_sets;
    // Kept from documents of the older form; sessions start with the first
    // scene in `scene_presets` order.
    std::optional<std::string> initial_scene_id;
    std::map<std::string, DocumentObject> objects;
    ResourceMap scene_presets;
    ResourceMap automations;
    ResourceMap lua_scripts;
    std::map<std::string, CharacterInput> character_templates;
    ResourceMap handouts;
    ResourceMap cutins;
    std::map<std::string, Json> asset_refs;  // any JSON value per reference
    std::vector<std::string> feature_declarations;
    // Every other top-level key with its value (null included); an object.
    Json extra = Json::object();
};

// The members of one JSON object (`object` must be one). Members are read in
// key order, each known key by its field's rule; missing required keys
// (`schema_version`, `root_object_id`, `objects`) are reported after the last
// member. Nothing of the value is copied but what the record keeps.
ReadResult<WorldDocument> read_world_document_value(const Json& object);

// The field index 0 to 12 of a key in declaration order, or nullopt for a key
// that goes to `extra`.
std::optional<std::size_t> identify_world_document_field(std::string_view key);

// The map readers, each from one JSON object; the first failing entry (in key
// order) is the error, without naming its key.
ReadResult<std::map<std::string, Json>> read_json_value_map_value(const Json& object);
ReadResult<std::map<std::string, std::vector<ModelLodLevel>>> read_model_lod_set_map_value(const Json& object);
ReadResult<std::map<std::string, CharacterInput>> read_character_template_map_value(const Json& object);
ReadResult<std::map<std::string, DocumentObject>> read_document_object_map_value(const Json& object);
ReadResult<ResourceMap> read_authoring_resource_map_value(const Json& object);

// Writing. Every map and `feature_declarations` is always written (an empty
// one as {} or []); `model_lod_sets` and `initial_scene_id` only when held;
// then each `extra` entry unchanged.
Json write_world_document(const WorldDocument& document);
Json write_document_object(const DocumentObject& object);
// One member per entry, the record's object as its value (the schema default
// of these maps is the empty one, {}).
Json write_authoring_resource_map(const ResourceMap& resources);
Json write_character_template_map(const std::map<std::string, CharacterInput>& templates);

}  // namespace corvalen::protocol
