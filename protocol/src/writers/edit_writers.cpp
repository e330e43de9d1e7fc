/*
 * Turns edit batches, and the create and update requests for characters and handouts, into JSON.
 * write_edit_batch writes each operation through write_edit_operation, which takes the tag from
 * the operation's type and picks the fields by payload type, borrowing the object writers that
 * actions use. Character and handout writers build on one shared input writer each: create
 * requests spread its keys at the top level, and update requests nest them under `changes`.
 */
#include "corvalen/protocol/edit_writers.h"

#include <type_traits>
#include <variant>

#include "corvalen/protocol/action_writers.h"
#include "corvalen/protocol/payload_writers.h"
#include "writers/write_fields.h"

namespace corvalen::protocol {

using write::put;
using write::put_list;
using write::put_tag;
using write::put_with;

namespace {

// Adds the keys of the flat object `from` to `into`.
void merge_into(Json& into, const Json& from) {
    // A key present in both is overwritten by the one from `from`. If `from` were not an object,
    // it.key() would throw.
    for (auto it = from.begin(); it != from.end(); ++it) into[it.key()] = it.value();
}

}  // namespace

Json write_model_lod_level(const ModelLodLevel& r) {
    Json o = Json::object();
    put(o, "asset_id", r.asset_id);
    put(o, "switch_below_screen_height", r.switch_below_screen_height);
    return o;
}

Json write_input_object(const InputObject& r) {
    Json o = Json::object();
    put(o, "kind", r.kind);
    put(o, "id", r.id);
    put(o, "name", r.name);
    put(o, "parent_id", r.parent_id);
    put(o, "order", r.order);
    put(o, "scene_id", r.scene_id);
    put(o, "transform", r.transform);
    put(o, "components", r.components);
    return o;
}

Json write_legacy_edit(const LegacyEdit& r, std::string_view tag_key, std::string_view tag) {
    Json o = Json::object();
    put_tag(o, tag_key, tag);
    // The value is an authoring resource, so any extra keys it carries are written inside `value`
    // and cannot collide with the tag or the ids beside it.
    put_with(o, "value", r.value, write_authoring_resource);
    put(o, "scene_id", r.scene_id);
    put(o, "handout_id", r.handout_id);
    put(o, "automation_id", r.automation_id);
    put(o, "script_id", r.script_id);
    put(o, "cutin_id", r.cutin_id);
    put(o, "character_id", r.character_id);
    return o;
}

// Works like write_action: the tag comes from `type` and the fields from the variant, and the two
// must be set to match, since nothing here compares them.
Json write_edit_operation(const EditOperation& operation) {
    const std::string_view tag = edit_operation_tag(operation.type);
    constexpr std::string_view key = "type";
    return std::visit(
        [&](const auto& p) -> Json {
            using P = std::decay_t<decltype(p)>;
            // These four payloads have writers that create the object and place the tag. The rest
            // share the object made in the else branch, so a new payload needs only its fields
            // added there.
            if constexpr (std::is_same_v<P, ObjectTransform>) return write_object_transform(p, key, tag);
            else if constexpr (std::is_same_v<P, ObjectParent>) return write_object_parent(p, key, tag);
            else if constexpr (std::is_same_v<P, ObjectTarget>) return write_object_target(p, key, tag);
            else if constexpr (std::is_same_v<P, LegacyEdit>) return write_legacy_edit(p, key, tag);
            else {
                Json o = Json::object();
                put_tag(o, key, tag);
                // The payload structs have different members, so the choice must be made at
                // compile time; with a plain `if` every branch would have to compile for every
                // type.
                if constexpr (std::is_same_v<P, DocumentInitialScene>) {
                    put(o, "scene_id", p.scene_id);
                } else if constexpr (std::is_same_v<P, DocumentModelLod>) {
                    put(o, "base_asset_id", p.base_asset_id);
                    put_list(o, "levels", p.levels, write_model_lod_level);
                } else if constexpr (std::is_same_v<P, ObjectCreate>) {
                    // Nested under its own key, which keeps the object's `kind` and `id` apart
                    // from the operation's tag. CollectionUpsert does the same with `entity`.
                    o["object"] = write_input_object(p.object);
                } else if constexpr (std::is_same_v<P, ObjectComponent>) {
                    put(o, "target_object_id", p.target_object_id);
                    put(o, "component", p.component);
                    put(o, "value", p.value);
                    put(o, "force_release", p.force_release);
                } else if constexpr (std::is_same_v<P, ObjectRename>) {
                    put(o, "target_object_id", p.target_object_id);
                    put(o, "name", p.name);
                    put(o, "force_release", p.force_release);
                } else if constexpr (std::is_same_v<P, ObjectScene>) {
                    put(o, "target_object_id", p.target_object_id);
                    put(o, "scene_id", p.scene_id);
                    put(o, "force_release", p.force_release);
                } else if constexpr (std::is_same_v<P, CollectionUpsert>) {
                    put(o, "collection", p.collection);
                    o["entity"] = write_authoring_resource(p.entity);
                } else {
                    // The last payload type is asserted and not merely assumed. A type added to
                    // the variant without a branch fails to compile here and is not written as a
                    // deletion.
                    static_assert(std::is_same_v<P, CollectionDelete>, "every edit payload has a writer");
                    put(o, "collection", p.collection);
                    put(o, "id", p.id);
                }
                return o;
            }
        },
        operation.payload);
}

Json write_edit_batch(const EditBatch& r) {
    Json o = Json::object();
    put_list(o, "operations", r.operations, write_edit_operation);
    put(o, "lease_token", r.lease_token);
    put(o, "lease_generation", r.lease_generation);
    put(o, "act_id", r.act_id);
    return o;
}

Json write_status_field(const StatusField& r) {
    Json o = Json::object();
    put(o, "name", r.name);
    put(o, "value", r.value);
    put(o, "id", r.id);
    put(o, "max", r.max);
    put(o, "constraints", r.constraints);
    // The JSON key is a reserved word in C++, hence the different member name. Keys are spelled
    // out in these writers, so renaming a member does not alter the output.
    put(o, "private", r.is_private);
    return o;
}

Json write_parameter_field(const ParameterField& r) {
    Json o = Json::object();
    put(o, "name", r.name);
    put(o, "value", r.value);
    put(o, "id", r.id);
    put(o, "private", r.is_private);
    return o;
}

// Writes the fields without an id. write_character_input adds that, and the create and update
// writers both go through it, so a field added here appears in all of them.
Json write_character_fields(const CharacterFields& r) {
    Json o = Json::object();
    put(o, "name", r.name);
    put(o, "kind", r.kind);
    put_list(o, "statuses", r.statuses, write_status_field);
    put_list(o, "parameters", r.parameters, write_parameter_field);
    put_list(o, "palette", r.palette, write_palette_entry);
    put(o, "sort_status_id", r.sort_status_id);
    put(o, "order", r.order);
    put(o, "profile", r.profile);
    put(o, "portrait_asset_id", r.portrait_asset_id);
    put(o, "avatar_asset_id", r.avatar_asset_id);
    put(o, "avatar_set_id", r.avatar_set_id);
    put(o, "avatar_config", r.avatar_config);
    put(o, "sheet_url", r.sheet_url);
    put_list(o, "expressions", r.expressions, write_expression);
    put(o, "dice_system", r.dice_system);
    put(o, "source_template_id", r.source_template_id);
    put(o, "source_revision", r.source_revision);
    put(o, "listed", r.listed);
    put(o, "stowed", r.stowed);
    put(o, "hud_status_ids", r.hud_status_ids);
    // Tests for presence, not for content: an empty list is written as [], while an absent one
    // leaves the key out.
    if (r.private_fields) {
        Json list = Json::array();
        for (CharacterPrivateField f : *r.private_fields) list.push_back(write_character_private_field(f));
        o["private_fields"] = std::move(list);
    }
    put(o, "secret_profile", r.secret_profile);
    return o;
}

Json write_character_input(const CharacterInput& r) {
    Json o = write_character_fields(r.fields);
    put(o, "id", r.id);
    return o;
}

Json write_character_create(const CharacterCreate& r) {
    // Starts from the flat fields and then adds the nested form beside them. None of the flat keys
    // is called `character`, so neither form overwrites the other.
    Json o = write_character_input(r.flattened);
    put_with(o, "character", r.character, write_character_input);
    return o;
}

Json write_character_update(const CharacterUpdate& r) {
    Json o = Json::object();
    put(o, "character_id", r.character_id);
    // Set directly, so `changes` is there even when no field in it has a value. An id inside it
    // stays separate from `character_id`, which names the character to update.
    o["changes"] = write_character_input(r.changes);
    return o;
}

Json write_handout_input(const HandoutInput& r) {
    Json o = Json::object();
    put(o, "id", r.id);
    put(o, "title", r.title);
    put(o, "body", r.body);
    put(o, "asset_ids", r.asset_ids);
    put(o, "audience", r.audience);
    return o;
}

Json write_handout_create(const HandoutCreate& r) {
    Json o = Json::object();
    put_with(o, "handout", r.handout, write_handout_input);
    // The flat keys are `id`, `title`, `body`, `asset_ids` and `audience`. None of them is
    // `handout`, so merging after the nested form does not overwrite it.
    merge_into(o, write_handout_input(r.flattened));
    return o;
}

Json write_handout_update(const HandoutUpdate& r) {
    Json o = Json::object();
    put(o, "handout_id", r.handout_id);
    // Uses the same writer as creation, so a handout field added there can be updated as well.
    // `handout_id` stays outside and cannot clash with the `id` within the changes.
    o["changes"] = write_handout_input(r.changes);
    return o;
}

}  // namespace corvalen::protocol
