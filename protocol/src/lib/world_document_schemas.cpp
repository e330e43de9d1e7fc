// Schemas of the world document and of the authoring resources it holds.

#include "corvalen/protocol/schema_defaults.h"
#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

// One loose shape serves automations, Lua scripts, handouts and cut-ins, so no key is required and
// unknown ones are kept. actions and enter_actions refer to different unions and are not
// interchangeable. The function stands outside the unnamed namespace, so other files can call it
// too.
Json authoring_resource_schema(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("id", string_schema())
        .optional("title", string_schema())
        .optional("name", string_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .optional("actions", list_schema(ref(g, schema_type::Action)))
        .optional("enter_actions", list_schema(ref(g, schema_type::SceneEnterAction)))
        .optional("source", string_schema())
        .optional("body", string_schema())
        .optional("order", double_schema())
        .keep_unknown_keys()
        .build();
}

namespace {

Json world_document_body(SchemaGenerator& g) {
    // The collections may be missing (meaning empty) but are never null; their
    // default is the empty map, rendered by the map's own writer.
    const Json no_resources = authoring_resource_map_default();
    // scene_presets holds ScenePreset records yet shares no_resources with the AuthoringResource
    // maps, which works because an empty map looks the same whatever its records are. "objects"
    // has no default: a document without objects still has to send the key.
    return RecordSchema{}
        .required("schema_version", string_schema())
        .required("root_object_id", string_schema())
        .optional("model_lod_sets", map_schema(list_schema(ref(g, schema_type::ModelLodLevel))))
        .optional("initial_scene_id", string_schema())
        .required("objects", map_schema(ref(g, schema_type::DocumentObject)))
        .defaulted("scene_presets", map_schema(ref(g, schema_type::ScenePreset)), no_resources)
        .defaulted("automations", map_schema(ref(g, schema_type::AuthoringResource)), no_resources)
        .defaulted("lua_scripts", map_schema(ref(g, schema_type::AuthoringResource)), no_resources)
        .defaulted("character_templates", map_schema(ref(g, schema_type::CharacterInput)),
                   character_template_map_default())
        .defaulted("handouts", map_schema(ref(g, schema_type::AuthoringResource)), no_resources)
        .defaulted("cutins", map_schema(ref(g, schema_type::AuthoringResource)), no_resources)
        .defaulted("asset_refs", free_object_schema(), Json::object())
        .defaulted("feature_declarations", list_schema(string_schema()), Json::array())
        .keep_unknown_keys()
        .build();
}

// Data that depends on the kind goes into the free "components" object. parent_id and scene_id are
// plain strings, so the schema cannot tell whether their targets exist. A fractional order lets an
// object go between 1 and 2 as 1.5 without renumbering its neighbours.
Json document_object_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("id", string_schema())
        .required("kind", ref(g, schema_type::ObjectKind))
        .required("transform", ref(g, schema_type::Transform))
        .optional("name", string_schema())
        .optional("parent_id", string_schema())
        .optional("order", double_schema())
        .optional("scene_id", string_schema())
        .optional("components", free_object_schema())
        .build();
}

// One entry of a list in model_lod_sets. How the thresholds of neighbouring levels relate is not
// expressed here.
Json model_lod_level_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("asset_id", string_schema())
        .required("switch_below_screen_height", double_schema())
        .build();
}

}  // namespace

// WorldDocument is the root of the published world document; the other types are also available to
// bodies in other files through their schema_type names.
CORVALEN_SCHEMA_TYPE(WorldDocument, world_document_body)
CORVALEN_SCHEMA_TYPE(AuthoringResource, authoring_resource_schema)
CORVALEN_SCHEMA_TYPE(DocumentObject, document_object_body)
CORVALEN_SCHEMA_TYPE(ModelLodLevel, model_lod_level_body)

}  // namespace corvalen::protocol
