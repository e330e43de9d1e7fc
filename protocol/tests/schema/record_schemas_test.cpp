// Exact "$defs" entries of the edit operation, document, command payload,
// character, HUD and projection records: the field forms the mapping rules
// give (nullable optionals, fixed-length arrays, signed and unsigned
// counters), closed records, descriptions and flattened inputs.

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::protocol {
namespace {

// One expected definition, looked up by document and then by name under "$defs". The document is
// part of the key because a definition is checked only in the document named here: StatusField is
// looked up in "world-document", while ProjectedStatusField is looked up in "session-projection".
struct Entry {
    const char* document;
    const char* name;
    // The comparison is on text, so spacing and member order count. Object members stand in
    // alphabetical order at each level, while "required" keeps an order of its own: LeaseToken
    // lists `token` before `generation`, although its properties run the other way. A new entry
    // must follow both orders or it fails despite meaning the same schema.
    const char* schema;  // compact text
};

// Some patterns recur. An optional scalar has a type pair such as `["string","null"]`, while an
// optional reference needs `anyOf` with the reference and null; neither appears in "required".
// Unsigned counters carry `uint64` with `"minimum":0`, signed ones `int64` with no minimum, as
// duration_ms in TimerStart. Fixed arrays set minItems and maxItems to the same number, 3 for a
// position and 4 for a rotation. `"additionalProperties":true` marks a free-form object such as
// components, `false` marks a closed record, and a bare `true` as in ObjectComponent's value
// accepts any JSON.
const Entry kEntries[] = {
        {"session-command", "Scalar",
         R"({"anyOf":[{"format":"double","type":"number"},{"type":"string"},{"type":"boolean"}]})"},
        {"session-command", "TimelineStep",
         R"({"properties":{"action":{"$ref":"#/$defs/Action"},"at_ms":{"format":"uint64","minimum":0,"type":"integer"},"sync_with_previous_effect":{"description":"直前の時刻にeffect.playが1つあり、画面用素材の場合に使用。各端末がその効果を描き始めてから、at_msの差だけ待って次の画面エフェクトや3Dシーンに進む。同じat_msの先頭にだけ指定する。省略時は通常の進行。","type":["boolean","null"]}},"required":["at_ms","action"],"type":"object"})"},
        {"session-command", "LegacyEdit",
         R"({"properties":{"automation_id":{"type":["string","null"]},"character_id":{"type":["string","null"]},"cutin_id":{"type":["string","null"]},"handout_id":{"type":["string","null"]},"scene_id":{"type":["string","null"]},"script_id":{"type":["string","null"]},"value":{"anyOf":[{"$ref":"#/$defs/AuthoringResource"},{"type":"null"}]}},"type":"object"})"},
        {"session-command", "LeaseAcquire",
         R"({"properties":{"connection_id":{"type":["string","null"]},"mode":{"anyOf":[{"$ref":"#/$defs/LeaseMode"},{"type":"null"}]},"object_ids":{"items":{"type":"string"},"type":["array","null"]},"resource_ids":{"items":{"$ref":"#/$defs/LeaseResource"},"type":["array","null"]}},"type":"object"})"},
        {"session-command", "EditBatch",
         R"({"properties":{"act_id":{"type":["string","null"]},"lease_generation":{"format":"uint64","minimum":0,"type":["integer","null"]},"lease_token":{"type":["string","null"]},"operations":{"items":{"$ref":"#/$defs/EditOperation"},"type":"array"}},"required":["operations"],"type":"object"})"},
        {"session-command", "LeaseToken",
         R"({"properties":{"generation":{"format":"uint64","minimum":0,"type":"integer"},"token":{"type":"string"}},"required":["token","generation"],"type":"object"})"},
        {"session-command", "LeaseResource",
         R"({"properties":{"collection":{"$ref":"#/$defs/Collection"},"id":{"type":"string"}},"required":["collection","id"],"type":"object"})"},
        {"session-command", "CollectionDelete",
         R"({"properties":{"collection":{"$ref":"#/$defs/Collection"},"id":{"type":"string"}},"required":["collection","id"],"type":"object"})"},
        {"session-command", "InputObject",
         R"({"properties":{"components":{"additionalProperties":true,"type":["object","null"]},"id":{"type":["string","null"]},"kind":{"$ref":"#/$defs/ObjectKind"},"name":{"type":["string","null"]},"order":{"format":"double","type":["number","null"]},"parent_id":{"type":["string","null"]},"scene_id":{"type":["string","null"]},"transform":{"anyOf":[{"$ref":"#/$defs/Transform"},{"type":"null"}]}},"required":["kind"],"type":"object"})"},
        {"session-command", "ObjectComponent",
         R"({"properties":{"component":{"type":"string"},"force_release":{"type":["boolean","null"]},"target_object_id":{"type":"string"},"value":true},"required":["target_object_id","component","value"],"type":"object"})"},
        {"session-command", "ObjectCollision",
         R"({"properties":{"collision":{"additionalProperties":true,"type":"object"},"target_object_id":{"type":"string"}},"required":["target_object_id","collision"],"type":"object"})"},
        {"session-command", "ObjectScene",
         R"({"properties":{"force_release":{"type":["boolean","null"]},"scene_id":{"type":["string","null"]},"target_object_id":{"type":"string"}},"required":["target_object_id"],"type":"object"})"},
        {"session-command", "DocumentModelLod",
         R"({"properties":{"base_asset_id":{"type":"string"},"levels":{"items":{"$ref":"#/$defs/ModelLodLevel"},"type":"array"}},"required":["base_asset_id","levels"],"type":"object"})"},
        {"session-command", "TimerStart",
         R"({"properties":{"duration_ms":{"format":"int64","type":"integer"},"name":{"type":["string","null"]},"scene_id":{"type":["string","null"]}},"required":["duration_ms"],"type":"object"})"},
        {"session-command", "HandoutCreate",
         R"({"properties":{"asset_ids":{"items":{"type":"string"},"type":["array","null"]},"audience":{"anyOf":[{"$ref":"#/$defs/Audience"},{"type":"null"}]},"body":{"type":["string","null"]},"handout":{"anyOf":[{"$ref":"#/$defs/HandoutInput"},{"type":"null"}]},"id":{"type":["string","null"]},"title":{"type":["string","null"]}},"type":"object"})"},
        {"session-command", "HandoutInput",
         R"({"properties":{"asset_ids":{"items":{"type":"string"},"type":["array","null"]},"audience":{"anyOf":[{"$ref":"#/$defs/Audience"},{"type":"null"}]},"body":{"type":["string","null"]},"id":{"type":["string","null"]},"title":{"type":["string","null"]}},"type":"object"})"},
        {"session-command", "AutomationRun",
         R"({"additionalProperties":false,"properties":{"automation_id":{"type":"string"},"confirmed":{"type":["boolean","null"]}},"required":["automation_id"],"type":"object"})"},
        {"session-command", "CharacterUpdate",
         R"({"properties":{"changes":{"$ref":"#/$defs/CharacterInput"},"character_id":{"type":"string"}},"required":["character_id","changes"],"type":"object"})"},
        {"session-command", "CharacterStatus",
         R"({"properties":{"character_id":{"type":"string"},"mode":{"anyOf":[{"$ref":"#/$defs/StatusMode"},{"type":"null"}]},"status_id":{"type":"string"},"value":{"format":"double","type":"number"}},"required":["character_id","status_id","value"],"type":"object"})"},
        {"session-command", "Teleport",
         R"({"properties":{"position":{"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":"array"},"rotation":{"items":{"format":"double","type":"number"},"maxItems":4,"minItems":4,"type":["array","null"]}},"required":["position"],"type":"object"})"},
        {"session-command", "InteractionPlace",
         R"({"properties":{"generation":{"format":"uint64","minimum":0,"type":"integer"},"object_id":{"type":"string"},"socket_id":{"type":["string","null"]},"token":{"type":"string"},"velocity":{"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":["array","null"]}},"required":["object_id","token","generation"],"type":"object"})"},
        {"session-command", "InteractionUse",
         R"({"properties":{"object_id":{"type":"string"}},"required":["object_id"],"type":"object"})"},
        {"session-command", "ItemStore",
         R"({"properties":{"object_id":{"type":"string"}},"required":["object_id"],"type":"object"})"},
        {"session-command", "ChatSend",
         R"({"properties":{"channel_id":{"type":["string","null"]},"character_id":{"type":["string","null"]},"command":{"type":["string","null"]},"expression_id":{"type":["string","null"]},"kind":{"type":["string","null"]},"label":{"type":["string","null"]},"secret":{"type":["boolean","null"]},"system_id":{"type":["string","null"]},"text":{"type":["string","null"]}},"type":"object"})"},
        {"session-command", "MotionPlay",
         R"({"properties":{"avatar_asset_id":{"type":["string","null"]},"intent_seq":{"format":"uint64","minimum":0,"type":"integer"},"loop":{"type":"boolean"},"motion_asset_id":{"type":"string"},"motion_target_generation":{"type":"string"},"possession_character_id":{"type":["string","null"]}},"required":["motion_asset_id","loop","motion_target_generation","intent_seq"],"type":"object"})"},
        {"session-command", "SceneReorder",
         R"({"properties":{"expected_revision":{"format":"uint64","minimum":0,"type":"integer"},"scene_ids":{"items":{"type":"string"},"type":"array"}},"required":["scene_ids","expected_revision"],"type":"object"})"},
        {"session-command", "CharacterBodyCommand",
         R"({"properties":{"body":{"anyOf":[{"$ref":"#/$defs/PoseTransform"},{"type":"null"}]},"character_id":{"type":"string"}},"required":["character_id"],"type":"object"})"},
        {"session-command", "VoiceGroupUpdate",
         R"({"properties":{"channel_id":{"type":"string"},"name":{"type":["string","null"]},"participant_ids":{"items":{"type":"string"},"type":["array","null"]}},"required":["channel_id"],"type":"object"})"},
        {"world-document", "DocumentObject",
         R"({"properties":{"components":{"additionalProperties":true,"type":["object","null"]},"id":{"type":"string"},"kind":{"$ref":"#/$defs/ObjectKind"},"name":{"type":["string","null"]},"order":{"format":"double","type":["number","null"]},"parent_id":{"type":["string","null"]},"scene_id":{"type":["string","null"]},"transform":{"$ref":"#/$defs/Transform"}},"required":["id","kind","transform"],"type":"object"})"},
        {"session-projection", "CharacterHudStatus",
         R"({"additionalProperties":false,"description":"A HUD summary carries only explicitly displayable fields and masked values.","properties":{"id":{"type":"string"},"max":{"format":"double","type":["number","null"]},"name":{"type":"string"},"private":{"type":["boolean","null"]},"value":{"$ref":"#/$defs/CharacterHudValue"}},"required":["id","name","value"],"type":"object"})"},
        {"session-projection", "CharacterHudEntry",
         R"({"additionalProperties":false,"properties":{"id":{"type":"string"},"name":{"type":"string"},"portrait_asset_id":{"type":["string","null"]},"profile":{"type":["string","null"]},"sort_status":{"anyOf":[{"$ref":"#/$defs/CharacterHudStatus"},{"type":"null"}]},"statuses":{"items":{"$ref":"#/$defs/CharacterHudStatus"},"type":"array"}},"required":["id","name","statuses"],"type":"object"})"},
        {"session-projection", "CharacterHudValue",
         R"({"anyOf":[{"format":"double","type":"number"},{"$ref":"#/$defs/HiddenCharacterValue"}]})"},
        {"session-projection", "HiddenCharacterValue",
         R"({"description":"Hidden values use a fixed sentinel, never arbitrary text from the source sheet.","enum":["?"],"type":"string"})"},
        {"session-projection", "AvatarMotionPlayback",
         R"({"properties":{"asset_content_hash":{"type":"string"},"avatar_asset_id":{"type":["string","null"]},"duration_ms":{"format":"uint64","minimum":0,"type":"integer"},"elapsed_ms":{"format":"uint64","minimum":0,"type":"integer"},"intent_seq":{"format":"uint64","minimum":0,"type":"integer"},"loop":{"type":"boolean"},"motion_asset_id":{"type":"string"},"motion_target_generation":{"type":"string"},"participant_id":{"type":"string"},"playback_id":{"type":"string"},"playing":{"type":"boolean"},"possession_character_id":{"type":["string","null"]},"presence_generation":{"type":["string","null"]},"scene_id":{"type":["string","null"]},"started_at":{"format":"int64","type":["integer","null"]},"state_epoch":{"format":"uint64","minimum":0,"type":"integer"}},"required":["playback_id","motion_asset_id","asset_content_hash","participant_id","motion_target_generation","intent_seq","state_epoch","elapsed_ms","duration_ms","loop","playing"],"type":"object"})"},
        {"session-projection", "AvatarMotionRenderRef",
         R"({"properties":{"motion_asset_id":{"type":"string"},"operator_participant_id":{"type":"string"},"permission":{"type":"string"}},"required":["motion_asset_id","operator_participant_id","permission"],"type":"object"})"},
        {"session-projection", "ManualControl",
         R"({"properties":{"confirm_before_run":{"type":"boolean"},"enabled":{"type":"boolean"},"id":{"type":"string"},"order":{"format":"double","type":["number","null"]},"revision":{"format":"uint64","minimum":0,"type":"integer"},"scene_id":{"type":"string"},"title":{"type":"string"}},"required":["id","title","scene_id","enabled","confirm_before_run","revision"],"type":"object"})"},
        {"session-projection", "ProjectedStatusField",
         R"({"properties":{"constraints":{"additionalProperties":true,"type":["object","null"]},"id":{"type":["string","null"]},"max":{"format":"double","type":["number","null"]},"name":{"type":"string"},"private":{"type":["boolean","null"]},"value":{"$ref":"#/$defs/CharacterHudValue"}},"required":["name","value"],"type":"object"})"},
        {"session-projection", "ParameterField",
         R"({"properties":{"id":{"type":["string","null"]},"name":{"type":"string"},"private":{"type":["boolean","null"]},"value":{"type":"string"}},"required":["name","value"],"type":"object"})"},
        {"session-projection", "PaletteEntry",
         R"({"properties":{"command":{"type":["string","null"]},"expression_id":{"type":["string","null"]},"id":{"type":["string","null"]},"kind":{"type":["string","null"]},"label":{"type":["string","null"]}},"type":"object"})"},
        {"session-projection", "Expression",
         R"({"properties":{"id":{"type":"string"},"name":{"type":["string","null"]},"portrait_asset_id":{"type":["string","null"]}},"required":["id"],"type":"object"})"},
        {"session-projection", "CharacterAvatarPlacement",
         R"({"properties":{"position":{"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":["array","null"]},"rotation":{"items":{"format":"double","type":"number"},"maxItems":4,"minItems":4,"type":["array","null"]},"scene_id":{"type":["string","null"]}},"type":"object"})"},
        {"session-projection", "VoiceMode",
         R"({"enum":["off","proximity","group"],"type":"string"})"},
        {"world-document", "StatusField",
         R"({"properties":{"constraints":{"additionalProperties":true,"type":["object","null"]},"id":{"type":["string","null"]},"max":{"format":"double","type":["number","null"]},"name":{"type":"string"},"private":{"type":["boolean","null"]},"value":{"format":"double","type":"number"}},"required":["name","value"],"type":"object"})"},
        {"client-frame", "AvatarStance",
         R"({"enum":["standing","crouching","prone"],"type":"string"})"},
};

TEST(RecordSchemas, ExactEntries) {
    for (const auto& e : kEntries) {
        // All entries share one test, so the trace is what tells which document and definition a
        // failure belongs to. It lasts until the end of the iteration.
        SCOPED_TRACE(std::string(e.document) + " " + e.name);
        const Json* doc = published_schema_document(e.document);
        // The fatal assertions guard the lookups that follow: an unknown document must not be
        // dereferenced, nor a missing name indexed. They leave the whole test, so later entries go
        // unchecked, whereas a text mismatch below lets the loop continue and report further
        // differences.
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE((*doc)["$defs"].contains(e.name));
        EXPECT_EQ(to_compact_json((*doc)["$defs"][e.name]), e.schema);
    }
}

TEST(RecordSchemas, EditOperationAlternativesAreTaggedReferences) {
    const Json& alternatives = (*published_schema_document("draft-command"))["$defs"]["EditOperation"]["oneOf"];
    // Pairs of tag and payload definition, in the order in which the schema lists its
    // alternatives. The comparison goes by position, so a new operation has to be inserted at the
    // matching place.
    const std::pair<const char*, const char*> expected[] = {
        {"document.set_initial_scene", "DocumentInitialScene"},
        {"document.set_model_lod", "DocumentModelLod"},
        {"object.create", "ObjectCreate"},
        {"object.set_transform", "ObjectTransform"},
        {"object.set_component", "ObjectComponent"},
        {"object.rename", "ObjectRename"},
        {"object.reparent", "ObjectParent"},
        {"object.set_scene", "ObjectScene"},
        {"object.delete", "ObjectTarget"},
        {"object.duplicate", "ObjectTarget"},
        {"collection.upsert", "CollectionUpsert"},
        {"collection.delete", "CollectionDelete"},
        {"scene.upsert", "LegacyEdit"},
        {"scene.delete", "LegacyEdit"},
        {"handout.upsert", "LegacyEdit"},
        {"handout.delete", "LegacyEdit"},
        {"automation.upsert", "LegacyEdit"},
        {"automation.delete", "LegacyEdit"},
        {"lua.upsert", "LegacyEdit"},
        {"lua.delete", "LegacyEdit"},
        {"cutin.upsert", "LegacyEdit"},
        {"cutin.delete", "LegacyEdit"},
        {"character_template.upsert", "LegacyEdit"},
        {"character_template.delete", "LegacyEdit"},
    };
    // Equal sizes are required before the loop, because `expected` sets the number of steps and a
    // shorter `alternatives` would be indexed past its end. It also catches an added operation
    // that the table does not know yet.
    ASSERT_EQ(alternatives.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The first raw literal is wrapped in std::string so that `+` joins text; two `const
        // char*` operands cannot be added. The raw literals end at `)"`, so the first one yields
        // `{"$ref":"#/$defs/`. For the first pair the pieces give
        // `{"$ref":"#/$defs/DocumentInitialScene","properties":{"type":{"const":"document.set_initial_scene","type":"string"}},"required":["type"],"type":"object"}`.
        EXPECT_EQ(to_compact_json(alternatives[i]), std::string(R"({"$ref":"#/$defs/)") + expected[i].second +
                                                        R"(","properties":{"type":{"const":")" + expected[i].first +
                                                        R"(","type":"string"}},"required":["type"],"type":"object"})");
    }
}

// This definition has parts that the field rules do not give: an example and a condition. With
// collection `scene_presets`, `if` matches and `then` also holds entity to ScenePreset, on top of
// the general AuthoringResource reference. For other collections only the general reference
// applies. Since `if` would also match an object without a collection, it matters that collection
// is in "required". The description says that the upsert replaces the entity in full, so a caller
// copies the scene obtained from get_draft and changes only what it needs in environment.
TEST(RecordSchemas, CollectionUpsertIsWrittenByHand) {
    const Json* doc = published_schema_document("draft-command");
    // The adjacent literals are joined with nothing between them, so each break must fall where
    // the compact text has no gap. The description and the example are compared as well, and
    // editing either one in the schema means editing it here.
    EXPECT_EQ(to_compact_json((*doc)["$defs"]["CollectionUpsert"]),
              R"({"description":"collection.upsertは全置換です。get_draftで取得したシーンをコピーし、environmentの必要な項目だけを変更します。",)"
              R"("examples":[{"collection":"scene_presets","entity":{"audience":{"scope":"all"},)"
              R"("environment":{"ambient_intensity":0.75,"background":"#15282f","panorama_asset_id":"image.sky",)"
              R"("panorama_intensity":0.8,"panorama_rotation_deg":90},"id":"scene.start","object_overrides":{},)"
              R"("title":"はじまり"},"type":"collection.upsert"}],)"
              R"("if":{"properties":{"collection":{"const":"scene_presets"}}},)"
              R"("properties":{"collection":{"$ref":"#/$defs/Collection"},"entity":{"$ref":"#/$defs/AuthoringResource"}},)"
              R"("required":["collection","entity"],"then":{"properties":{"entity":{"$ref":"#/$defs/ScenePreset"}}},"type":"object"})");
}

// Covers properties that hold across several definitions and so do not fit a single table entry:
// create commands that repeat the members of their input record, which payloads are closed, and
// records of equal shape.
TEST(RecordSchemas, FlattenedCreateInputsAndClosedRecords) {
    const Json& defs = (*published_schema_document("session-command"))["$defs"];
    // The character to create may come nested and flat at once.
    const Json& create = defs["CharacterCreate"];
    // Nothing can be listed as required, because the data may arrive in either form and a schema
    // demanding the flat members would refuse the nested one.
    EXPECT_FALSE(create.contains("required"));
    // The 24 members are the 23 of CharacterInput, counted below, plus one for the nested
    // character. HandoutCreate in the table above has the same build: the five members of
    // HandoutInput and `handout`. A member added to CharacterInput has to raise both counts.
    EXPECT_EQ(create["properties"].size(), 24u);
    // A flattened member must keep the schema it has in the input record; `name` is the sample
    // compared here.
    EXPECT_TRUE(json_equal(create["properties"]["name"], defs["CharacterInput"]["properties"]["name"]));
    EXPECT_FALSE(defs["CharacterInput"].contains("required"));
    EXPECT_EQ(defs["CharacterInput"]["properties"].size(), 23u);
    // Same rule as for characters: title, body and the rest may come flat or inside `handout`, so
    // none can be demanded.
    EXPECT_FALSE(defs["HandoutCreate"].contains("required"));

    // Of the payload records only AutomationRun refuses unknown members.
    const char* payloads[] = {
        "PreferencesUpdate", "AvatarSet", "MotionPlay", "MotionStop", "Teleport", "TimerStart", "TimerRef",
        "CharacterAvatarPlace", "CharacterBodyCommand", "CharacterRelease", "CharacterCreate", "CharacterRef",
        "CharacterUpdate", "CharacterStatus", "HandoutCreate", "HandoutUpdate", "HandoutPublish", "HandoutInput",
        "SceneActivate", "SceneReorder", "AudioPlay", "AudioStop", "AudioVolume", "AudioLoop", "Presentation",
        "ObjectGrabMove", "InteractionUse", "InteractionPlace", "ItemStore", "ItemRetrieve", "AutomationRun",
        "VoiceGroupCreate", "VoiceGroupUpdate", "ChannelRef", "VoiceMute", "ChannelCreate", "ChannelUpdate",
        "ChatSend", "ChatEdit", "MessageRef", "ChatReveal",
    };
    for (const char* name : payloads) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(defs.contains(name));
        // Both sides are booleans, so this checks two things at once: AutomationRun must have the
        // keyword and the other names must not have it at all, not even as `true`. That its value
        // is `false` is checked by the exact entry in the table. A payload that becomes closed
        // needs this condition changed too.
        EXPECT_EQ(defs[name].contains("additionalProperties"), std::string(name) == "AutomationRun");
        // Concerns only the top level of the definition; descriptions on single members are not
        // looked at here.
        EXPECT_FALSE(defs[name].contains("description"));
    }
    // Twins keep two entries under their own names.
    EXPECT_TRUE(json_equal(defs["InteractionUse"], defs["ItemStore"]));
    // Both consist of a required collection and id, but other definitions refer to them by name:
    // LeaseAcquire points to LeaseResource, and the collection.delete operation to
    // CollectionDelete. Folding the two into one entry would leave one of those references without
    // a target.
    EXPECT_TRUE(json_equal(defs["LeaseResource"], defs["CollectionDelete"]));
}

}  // namespace
}  // namespace corvalen::protocol
