/*
 * Converts whole world documents, and the maps inside them, between JSON and typed records. On
 * reading, one constexpr layout ties each known key to its member, and a second pass over the same
 * JSON gathers the keys the layout does not name into `extra`. The single-map readers use the same
 * map kinds as the layout, so a map sent alone is parsed entry by entry as it would be inside a
 * document. The writers rebuild the object key by key and merge `extra` last, which lets unknown
 * keys survive a read followed by a write.
 */
#include "corvalen/protocol/world_document.h"

#include <utility>

#include "corvalen/protocol/action_writers.h"
#include "corvalen/protocol/edit_writers.h"
#include "corvalen/protocol/record_list.h"
#include "writers/write_fields.h"

namespace corvalen::protocol {
namespace {

// Map entries are read from the JSON value in place; a value that is not a
// plain node (never the case for a parsed document) is copied first.
template <class T, ReadResult<T> (*Read)(const Json&)>
ReadResult<T> read_plain(const InputValue& v) {
    // The plain case hands `Read` a reference into the parsed document, so a large entry is not
    // duplicated just to be read. In the other case `copy` dies when this function returns, so `T`
    // must own its data and keep no reference into the JSON it was read from.
    if (const Json* json = v.plain_json()) return Read(*json);
    const Json copy = v.to_json();
    return Read(copy);
}

// kind::With needs a reader that takes an InputValue, while these two readers take Json;
// `read_plain` bridges the two. read_authoring_resource_value wraps the entry as direct again, so
// the entry's nested fields are read on the direct path.
constexpr auto read_resource = &read_plain<AuthoringResource, &read_authoring_resource_value>;
constexpr auto read_template = &read_plain<CharacterInput, &read_character_input_value>;

using ResourceMapKind = kind::Map<kind::With<read_resource>>;

// A field marked Presence::Defaulted may be missing, and its member then takes its default. The
// array form is switched off because the pass that fills `extra` works by key, which only an
// object has. A key added here stops landing in `extra`, so write_world_document must gain a
// matching line or the value is lost on the next write.
constexpr auto kWorldDocumentLayout = record<WorldDocument>(
    "WorldDocument", field<kind::Text>("schema_version", &WorldDocument::schema_version),
    field<kind::Text>("root_object_id", &WorldDocument::root_object_id),
    field<kind::Map<kind::With<&read_model_lod_level_list>>>("model_lod_sets", &WorldDocument::model_lod_sets),
    field<kind::Text>("initial_scene_id", &WorldDocument::initial_scene_id),
    field<kind::Map<kind::With<&read_document_object>>>("objects", &WorldDocument::objects),
    field<ResourceMapKind>("scene_presets", &WorldDocument::scene_presets, Presence::Defaulted),
    field<ResourceMapKind>("automations", &WorldDocument::automations, Presence::Defaulted),
    field<ResourceMapKind>("lua_scripts", &WorldDocument::lua_scripts, Presence::Defaulted),
    field<kind::Map<kind::With<read_template>>>("character_templates", &WorldDocument::character_templates,
                                                Presence::Defaulted),
    field<ResourceMapKind>("handouts", &WorldDocument::handouts, Presence::Defaulted),
    field<ResourceMapKind>("cutins", &WorldDocument::cutins, Presence::Defaulted),
    field<kind::Map<kind::AnyJson>>("asset_refs", &WorldDocument::asset_refs, Presence::Defaulted),
    field<kind::List<kind::Text>>("feature_declarations", &WorldDocument::feature_declarations,
                                  Presence::Defaulted))
                                           .without_array_form();

// The return type comes from `K::read`, so each caller's declared result must match the map kind
// it passes.
template <class K>
auto read_map(const Json& object) {
    return K::read(InputValue::direct(object));
}

}  // namespace

// Searches the same key set read_world_document_value uses, so both agree on which keys are known.
// An unknown key gives an empty optional; test that and not the index, as zero is a valid
// position.
std::optional<std::size_t> identify_world_document_field(std::string_view key) {
    return kWorldDocumentLayout.keys.find(key);
}

ReadResult<WorldDocument> read_world_document_value(const Json& object) {
    const InputValue v = InputValue::direct(object);
    // The layout pass comes first so that a bad field is reported before any unknown key is
    // copied.
    auto document = read_record(v, kWorldDocumentLayout);
    if (!document) return document;
    // `extra` has no entry in the layout, so it still holds the value WorldDocument starts it
    // with. Unless that is an object, unknown keys are not kept.
    if (document->extra.is_object()) {
        // Only the unknown keys are copied, never the whole value.
        for (auto it = object.begin(); it != object.end(); ++it) {
            // With the keys "schema_version" and "x_note", the first is found in the layout and
            // skipped, and only "x_note" is copied into `extra`.
            if (!kWorldDocumentLayout.keys.find(it.key())) document->extra[it.key()] = it.value();
        }
    }
    return document;
}

// This reader and the four below take the bare map object, as found under one key of a document,
// and not the document around it.
ReadResult<std::map<std::string, Json>> read_json_value_map_value(const Json& object) {
    return read_map<kind::Map<kind::AnyJson>>(object);
}
ReadResult<std::map<std::string, std::vector<ModelLodLevel>>> read_model_lod_set_map_value(const Json& object) {
    return read_map<kind::Map<kind::With<&read_model_lod_level_list>>>(object);
}
ReadResult<std::map<std::string, CharacterInput>> read_character_template_map_value(const Json& object) {
    return read_map<kind::Map<kind::With<read_template>>>(object);
}
ReadResult<std::map<std::string, DocumentObject>> read_document_object_map_value(const Json& object) {
    return read_map<kind::Map<kind::With<&read_document_object>>>(object);
}
// One reader serves scene_presets, automations, lua_scripts, handouts and cutins alike, since all
// five share ResourceMapKind.
ReadResult<ResourceMap> read_authoring_resource_map_value(const Json& object) {
    return read_map<ResourceMapKind>(object);
}

// Starting from Json::object() makes an empty map come out as `{}` and not as null. The map key
// becomes the JSON key, independent of the `id` stored inside the resource.
Json write_authoring_resource_map(const ResourceMap& resources) {
    Json o = Json::object();
    for (const auto& [id, resource] : resources) o[id] = write_authoring_resource(resource);
    return o;
}

Json write_character_template_map(const std::map<std::string, CharacterInput>& templates) {
    Json o = Json::object();
    for (const auto& [id, input] : templates) o[id] = write_character_input(input);
    return o;
}

// The eight keys are the ones kDocumentObjectLayout reads; a field added to one side has to be
// added to the other to survive a round trip.
Json write_document_object(const DocumentObject& r) {
    using write::put;
    Json o = Json::object();
    put(o, "id", r.id);
    put(o, "kind", r.kind);
    put(o, "transform", r.transform);
    put(o, "name", r.name);
    put(o, "parent_id", r.parent_id);
    put(o, "order", r.order);
    put(o, "scene_id", r.scene_id);
    put(o, "components", r.components);
    return o;
}

Json write_world_document(const WorldDocument& d) {
    using write::put;
    Json o = Json::object();
    put(o, "schema_version", d.schema_version);
    put(o, "root_object_id", d.root_object_id);
    // An absent set map leaves the key out, while a present but empty one is written as `{}`, so
    // the two states stay distinct in the output.
    if (d.model_lod_sets) {
        Json sets = Json::object();
        for (const auto& [asset, levels] : *d.model_lod_sets) sets[asset] = write::list(levels, write_model_lod_level);
        o["model_lod_sets"] = std::move(sets);
    }
    put(o, "initial_scene_id", d.initial_scene_id);
    Json objects = Json::object();
    for (const auto& [id, object] : d.objects) objects[id] = write_document_object(object);
    o["objects"] = std::move(objects);
    // The maps from here on are written even when empty. A document read without "handouts"
    // therefore comes back with "handouts" as `{}`, so the output may hold keys the input lacked.
    o["scene_presets"] = write_authoring_resource_map(d.scene_presets);
    o["automations"] = write_authoring_resource_map(d.automations);
    o["lua_scripts"] = write_authoring_resource_map(d.lua_scripts);
    o["character_templates"] = write_character_template_map(d.character_templates);
    o["handouts"] = write_authoring_resource_map(d.handouts);
    o["cutins"] = write_authoring_resource_map(d.cutins);
    Json refs = Json::object();
    for (const auto& [id, value] : d.asset_refs) refs[id] = value;
    o["asset_refs"] = std::move(refs);
    put(o, "feature_declarations", d.feature_declarations);
    // Merging last means a key in `extra` that equals one written above would replace it. The
    // reader never stores a known key there, and code that fills `extra` by hand has to keep to
    // the same rule.
    if (d.extra.is_object()) {
        for (auto it = d.extra.begin(); it != d.extra.end(); ++it) o[it.key()] = it.value();
    }
    return o;
}

}  // namespace corvalen::protocol
