// Schemas of the records a draft is edited with: the edit operation union,
// edit batches and leases, object and collection payloads and the legacy
// collection edits.

#include <string_view>

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// One row of the operation union. Both members only point at their data, so that data must outlive
// the row; the table below uses string literals and the registered schema types, which do.
struct EditVariant {
    std::string_view tag;
    const SchemaType* payload;
};

// Builds the union with the tag inside the record: type sits beside the payload's own keys, as in
// {"type": "object.rename", "target_object_id": "a", "name": "b"}. A payload record therefore must
// not define a key called type itself. The command envelopes use another form, in which the
// payload stays whole.
Json edit_operation_body(SchemaGenerator& g) {
    // Rows may share a payload, and then only the tag tells the operations apart: object.delete
    // and object.duplicate both take ObjectTarget, and the twelve rows from scene.upsert on all
    // take LegacyEdit. A change to a shared record changes every operation that uses it. Each tag
    // must stay unique in the table, since a oneOf rejects a value that fits two alternatives.
    const EditVariant variants[] = {
        {"document.set_initial_scene", &schema_type::DocumentInitialScene},
        {"document.set_model_lod", &schema_type::DocumentModelLod},
        {"object.create", &schema_type::ObjectCreate},
        {"object.set_transform", &schema_type::ObjectTransform},
        {"object.set_component", &schema_type::ObjectComponent},
        {"object.rename", &schema_type::ObjectRename},
        {"object.reparent", &schema_type::ObjectParent},
        {"object.set_scene", &schema_type::ObjectScene},
        {"object.delete", &schema_type::ObjectTarget},
        {"object.duplicate", &schema_type::ObjectTarget},
        {"collection.upsert", &schema_type::CollectionUpsert},
        {"collection.delete", &schema_type::CollectionDelete},
        {"scene.upsert", &schema_type::LegacyEdit},
        {"scene.delete", &schema_type::LegacyEdit},
        {"handout.upsert", &schema_type::LegacyEdit},
        {"handout.delete", &schema_type::LegacyEdit},
        {"automation.upsert", &schema_type::LegacyEdit},
        {"automation.delete", &schema_type::LegacyEdit},
        {"lua.upsert", &schema_type::LegacyEdit},
        {"lua.delete", &schema_type::LegacyEdit},
        {"cutin.upsert", &schema_type::LegacyEdit},
        {"cutin.delete", &schema_type::LegacyEdit},
        {"character_template.upsert", &schema_type::LegacyEdit},
        {"character_template.delete", &schema_type::LegacyEdit},
    };
    std::vector<Json> alternatives;
    for (const auto& v : variants) {
        alternatives.push_back(tagged_record_variant(g, *v.payload, "type", v.tag));
    }
    return one_of_schema(std::move(alternatives));
}

// A batch wraps its operations in a list even when there is one. No length limit is added, so an
// empty list matches too. lease_token and lease_generation are separate optional keys, and the
// schema accepts one without the other.
Json edit_batch_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("operations", list_schema(ref(g, schema_type::EditOperation)))
        .optional("lease_token", string_schema())
        .optional("lease_generation", uint64_schema())
        .optional("act_id", string_schema())
        .build();
}

// Serves both lease.renew and lease.release. The keys are token and generation here, while an edit
// batch spells them lease_token and lease_generation, so the two cannot be swapped.
Json lease_token_body(SchemaGenerator&) {
    return RecordSchema{}.required("token", string_schema()).required("generation", uint64_schema()).build();
}

// Registered twice below, as LeaseResource and as CollectionDelete. A key added for one also
// appears in the other, so give them separate bodies before they diverge.
Json collection_item_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("collection", ref(g, schema_type::Collection))
        .required("id", string_schema())
        .build();
}

// Nothing is required, so {} matches this schema. Objects are named by a bare id, whereas a
// resource needs its collection as well, which is why resource_ids holds LeaseResource records and
// not strings.
Json lease_acquire_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("mode", ref(g, schema_type::LeaseMode))
        .optional("object_ids", list_schema(string_schema()))
        .optional("resource_ids", list_schema(ref(g, schema_type::LeaseResource)))
        .optional("connection_id", string_schema())
        .build();
}

Json document_initial_scene_body(SchemaGenerator&) {
    return RecordSchema{}.required("scene_id", string_schema()).build();
}

Json document_model_lod_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("base_asset_id", string_schema())
        .required("levels", list_schema(ref(g, schema_type::ModelLodLevel)))
        .build();
}

// The new object is nested under its own key, so its fields do not mix with the type tag. The
// smallest create operation is {"type": "object.create", "object": {"kind": "mesh"}}.
Json object_create_body(SchemaGenerator& g) {
    return RecordSchema{}.required("object", ref(g, schema_type::InputObject)).build();
}

// Only kind must be given; id, name and transform may all be left out. components is a free
// object, so the contents of a component are not checked at this point.
Json input_object_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("kind", ref(g, schema_type::ObjectKind))
        .optional("id", string_schema())
        .optional("name", string_schema())
        .optional("parent_id", string_schema())
        .optional("order", double_schema())
        .optional("scene_id", string_schema())
        .optional("transform", ref(g, schema_type::Transform))
        .optional("components", free_object_schema())
        .build();
}

// value has to be present but may be any JSON value. The schema does not tie its shape to the name
// given in component.
Json object_component_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("component", string_schema())
        .required("value", any_value_schema())
        .optional("force_release", boolean_schema())
        .build();
}

Json object_rename_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("name", string_schema())
        .optional("force_release", boolean_schema())
        .build();
}

// Unlike the name in a rename, the new value is optional here: an operation that has only
// target_object_id matches.
Json object_scene_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .optional("scene_id", string_schema())
        .optional("force_release", boolean_schema())
        .build();
}

// One record covers upserts and deletes of six kinds of entity, so no key can be required. Which
// id belongs to which tag is not expressed here: {"type": "scene.delete"} on its own matches.
Json legacy_edit_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("value", ref(g, schema_type::AuthoringResource))
        .optional("scene_id", string_schema())
        .optional("handout_id", string_schema())
        .optional("automation_id", string_schema())
        .optional("script_id", string_schema())
        .optional("cutin_id", string_schema())
        .optional("character_id", string_schema())
        .build();
}

// This body leaves out the type tag; edit_operation_body adds it when it places the record in the
// union.
Json collection_upsert_body(SchemaGenerator& g) {
    // Written by hand: a scene-preset upsert checks its entity against the
    // scene preset schema as well as the authoring resource schema.
    Json schema = Json::object();
    schema["type"] = "object";
    // The text says that an upsert replaces the entire entity: copy the scene obtained from
    // get_draft and change only the needed parts of environment. Keep that warning if the text is
    // edited, because a caller who sends a partial entity would lose the rest.
    schema["description"] =
        "collection.upsertは全置換です。get_draftで取得したシーンをコピーし、environmentの必要な項目だけを変更します。";
    schema["required"] = Json::array({"collection", "entity"});
    schema["properties"]["collection"] = ref(g, schema_type::Collection);
    schema["properties"]["entity"] = ref(g, schema_type::AuthoringResource);
    // In JSON Schema an if that only lists properties also holds when the property is absent.
    // Since collection is required above, such a value fails anyway.
    Json scene_collection = Json::object();
    scene_collection["const"] = "scene_presets";
    // then adds to the entity check above and does not replace it. With "scene_presets" the entity
    // must fit both schemas; with "handouts" the condition fails, there is no else, and only
    // AuthoringResource applies.
    schema["if"]["properties"]["collection"] = std::move(scene_collection);
    schema["then"]["properties"]["entity"] = ref(g, schema_type::ScenePreset);

    // The example shows a complete operation as it is sent, so it includes the type tag that this
    // schema's own properties do not list. Keep it in step with ScenePreset when that record gains
    // required keys.
    Json entity = Json::object();
    entity["id"] = "scene.start";
    entity["title"] = "はじまり";
    // This has the form of the "all" variant of Audience, with the optional include_gm left out.
    entity["audience"] = Json{{"scope", "all"}};
    entity["object_overrides"] = Json::object();
    entity["environment"] = scene_environment_example();
    Json example = Json::object();
    example["type"] = "collection.upsert";
    example["collection"] = "scene_presets";
    example["entity"] = std::move(entity);
    // The examples keyword takes an array, so even a single example has to be wrapped.
    schema["examples"] = Json::array({std::move(example)});
    return schema;
}

}  // namespace

CORVALEN_SCHEMA_TYPE(EditOperation, edit_operation_body)
CORVALEN_SCHEMA_TYPE(EditBatch, edit_batch_body)
CORVALEN_SCHEMA_TYPE(LeaseToken, lease_token_body)
CORVALEN_SCHEMA_TYPE(LeaseResource, collection_item_body)
CORVALEN_SCHEMA_TYPE(LeaseAcquire, lease_acquire_body)
CORVALEN_SCHEMA_TYPE(DocumentInitialScene, document_initial_scene_body)
CORVALEN_SCHEMA_TYPE(DocumentModelLod, document_model_lod_body)
CORVALEN_SCHEMA_TYPE(ObjectCreate, object_create_body)
CORVALEN_SCHEMA_TYPE(InputObject, input_object_body)
CORVALEN_SCHEMA_TYPE(ObjectComponent, object_component_body)
CORVALEN_SCHEMA_TYPE(ObjectRename, object_rename_body)
CORVALEN_SCHEMA_TYPE(ObjectScene, object_scene_body)
CORVALEN_SCHEMA_TYPE(CollectionDelete, collection_item_body)
CORVALEN_SCHEMA_TYPE(LegacyEdit, legacy_edit_body)
CORVALEN_SCHEMA_TYPE(CollectionUpsert, collection_upsert_body)

}  // namespace corvalen::protocol
