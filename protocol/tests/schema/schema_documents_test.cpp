// The published protocol documents: their top-level shape, the exact set of
// "$defs" entries each reaches, and the member forms the conventions fix.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"
#include "schema/schema_test_support.h"
#include "corvalen/protocol/schema_documents.h"
#include "corvalen/protocol/schema_types.h"

namespace corvalen::protocol {
namespace {

using testing::keys_of;
using testing::words;

// Malformed text records a non-fatal failure that prints the text, then yields a
// default-constructed Json, so the calling test keeps running and its own comparison against that
// value reports a second failure.
Json parse_document(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

// One row of the table behind the two tests that loop over it. The builder is stored rather than a
// finished document, so each use generates the schema anew; the repeat test depends on that.
struct DocumentCase {
    const char* name;
    // Takes no arguments and returns the complete document by value. The loops call it at least
    // once per row, so a builder must tolerate being run repeatedly in one process.
    std::function<Json()> build;
    // Serves two checks: it must equal the document's "title", and it must be absent from the keys
    // of "$defs".
    const char* title;
    // Space-separated member names in key order, since the whole list is compared at once. The two
    // frame documents have a "oneOf" but no "type", "properties" or "required", because each
    // alternative carries its own.
    const char* top_level_keys;
    // Checked for every row, including those whose defs list is empty. When a type is added, this
    // number and the list change together: one new type in draft-command means 53 becomes 54 and
    // its name goes in at its sorted place.
    std::size_t defs_count;
    const char* defs;  // every "$defs" key, in key order; empty when not listed here
};

// The table is built on the first call and then shared, so callers get a const reference that
// stays valid for the rest of the run. The rows cross-check each other: session-ack has the 30
// definitions of session-projection plus CommandProjectionDelta, CommandResult,
// PersonalCommandView, ProjectionDeltaFrame and SessionProjection, which makes 35.
// SessionProjection counts there because it is a root in one document and a referenced type in the
// other.
const std::vector<DocumentCase>& document_cases() {
    static const std::vector<DocumentCase> cases = {
        {"session-command", session_command_root_schema, "SessionCommand",
         "$defs $schema oneOf properties required title type", 104,
         "Action, ActionTeleport, Audience, AudioChannel, AudioLoop, AudioPlay, AudioStop, AudioVolume, "
         "AuthoringResource, AutomationEvent, AutomationRun, AvatarSet, Block, ChannelCreate, ChannelRef, "
         "ChannelUpdate, CharacterAvatarPlace, CharacterBodyCommand, CharacterCreate, CharacterInput, "
         "CharacterPrivateField, CharacterRef, CharacterRelease, CharacterStatus, CharacterUpdate, ChatEdit, "
         "ChatReveal, ChatSend, Collection, CollectionDelete, CollectionUpsert, DocumentInitialScene, "
         "DocumentModelLod, EditBatch, EditOperation, Empty, EventEmit, Expression, HandoutCreate, HandoutInput, "
         "HandoutPublish, HandoutUpdate, IdRef, InputObject, InteractionPlace, InteractionUse, ItemRetrieve, "
         "ItemStore, LeaseAcquire, LeaseMode, LeaseResource, LeaseToken, LegacyEdit, MessageRef, ModelLodLevel, "
         "MotionPlay, MotionStop, ObjectCollision, ObjectComponent, ObjectCreate, ObjectGrabMove, ObjectKind, "
         "ObjectMaterial, ObjectParent, ObjectPhysics, ObjectRename, ObjectScene, ObjectSpawn, ObjectTarget, "
         "ObjectTransform, ObjectVisibility, PaletteEntry, ParameterField, ParticipantRef, ParticipantUpdate, "
         "Performance, PoseTransform, Precondition, PreferencesUpdate, Presentation, Ready, Role, Scalar, "
         "SceneActivate, SceneEnterAction, SceneEnvironment, ScenePreset, SceneReorder, SessionSettings, "
         "StateScope, StateSet, StatusField, StatusMode, Teleport, TeleportReady, TimelineStart, TimelineStep, "
         "TimerRef, TimerStart, Transform, VoiceGroupCreate, VoiceGroupUpdate, VoiceMode, VoiceMute"},
        {"draft-command", draft_command_root_schema, "DraftCommand",
         "$defs $schema oneOf properties required title type", 53,
         "Action, ActionTeleport, Audience, AudioChannel, AudioPlay, AudioStop, AudioVolume, AuthoringResource, "
         "AutomationEvent, ChatSend, Collection, CollectionDelete, CollectionUpsert, DocumentInitialScene, "
         "DocumentModelLod, EditBatch, EditOperation, Empty, EventEmit, IdRef, InputObject, LeaseAcquire, "
         "LeaseMode, LeaseResource, LeaseToken, LegacyEdit, ModelLodLevel, ObjectCollision, ObjectComponent, "
         "ObjectCreate, ObjectKind, ObjectMaterial, ObjectParent, ObjectPhysics, ObjectRename, ObjectScene, "
         "ObjectSpawn, ObjectTarget, ObjectTransform, ObjectVisibility, Performance, Precondition, Presentation, "
         "Scalar, SceneActivate, SceneEnterAction, SceneEnvironment, ScenePreset, StateScope, StateSet, "
         "TimelineStart, TimelineStep, Transform"},
        {"world-document", world_document_root_schema, "WorldDocument",
         "$defs $schema additionalProperties properties required title type", 41,
         "Action, ActionTeleport, Audience, AudioChannel, AudioPlay, AudioStop, AudioVolume, AuthoringResource, "
         "AutomationEvent, CharacterInput, CharacterPrivateField, ChatSend, DocumentObject, EventEmit, Expression, "
         "IdRef, ModelLodLevel, ObjectCollision, ObjectKind, ObjectMaterial, ObjectParent, ObjectPhysics, "
         "ObjectSpawn, ObjectTarget, ObjectTransform, ObjectVisibility, PaletteEntry, ParameterField, Performance, "
         "Presentation, Scalar, SceneActivate, SceneEnterAction, SceneEnvironment, ScenePreset, StateScope, "
         "StateSet, StatusField, TimelineStart, TimelineStep, Transform"},
        {"session-ack", session_ack_root_schema, "SessionAck", "$defs $schema properties required title type", 35,
         "AvatarMotionPlayback, AvatarMotionRenderRef, AvatarSet, Capability, CharacterAvatarPlacement, "
         "CharacterHudEntry, CharacterHudStatus, CharacterHudValue, CharacterPrivateField, CharacterRef, "
         "ChatMessage, CommandProjectionDelta, CommandResult, DocumentObject, Expression, GmItem, "
         "HiddenCharacterValue, ItemLocation, ManualControl, ObjectKind, PaletteEntry, ParameterField, "
         "PersonalCommandView, ProjectedCharacter, ProjectedItem, ProjectedParticipant, ProjectedStatusField, "
         "ProjectionDeltaFrame, Role, SceneSpawnPoint, SessionProjection, SessionSettings, SessionStatus, "
         "Transform, VoiceMode"},
        {"draft-ack", draft_ack_root_schema, "DraftAck", "$defs $schema properties required title type", 1,
         "CommandResult"},
        {"error-response", error_response_root_schema, "ErrorResponse",
         "$defs $schema properties required title type", 1, "ErrorDetail"},
        {"client-frame", client_frame_root_schema, "ClientFrame", "$defs $schema oneOf title", 110, ""},
        {"server-frame", server_frame_root_schema, "ServerFrame", "$defs $schema oneOf title", 42, ""},
        {"session-projection", session_projection_root_schema, "SessionProjection",
         "$defs $schema additionalProperties properties required title type", 30,
         "AvatarMotionPlayback, AvatarMotionRenderRef, AvatarSet, Capability, CharacterAvatarPlacement, "
         "CharacterHudEntry, CharacterHudStatus, CharacterHudValue, CharacterPrivateField, CharacterRef, "
         "ChatMessage, DocumentObject, Expression, GmItem, HiddenCharacterValue, ItemLocation, ManualControl, "
         "ObjectKind, PaletteEntry, ParameterField, ProjectedCharacter, ProjectedItem, ProjectedParticipant, "
         "ProjectedStatusField, Role, SceneSpawnPoint, SessionSettings, SessionStatus, Transform, VoiceMode"},
    };
    return cases;
}

// Runs the same shape checks over every row. They are all EXPECT, so one wrong document does not
// hide problems in the rows after it, and the trace names the row that failed.
TEST(SchemaDocuments, TopLevelShapeTitleDialectAndDefinitions) {
    for (const auto& c : document_cases()) {
        SCOPED_TRACE(c.name);
        Json doc = c.build();
        // Compares complete key lists, so an extra member at the top level fails just as a lost
        // one does.
        EXPECT_EQ(keys_of(doc), words(c.top_level_keys));
        EXPECT_EQ(doc["title"], c.title);
        EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
        // For client-frame and server-frame this count is the sole check here on which types are
        // reached, so swapping one definition for another goes unnoticed by this test. The tests
        // for single documents look at some of those definitions by name.
        EXPECT_EQ(doc["$defs"].size(), c.defs_count);
        if (*c.defs != '\0') {
            EXPECT_EQ(keys_of(doc["$defs"]), words(c.defs));
        }
        // The root type is never an entry of its own document.
        EXPECT_FALSE(doc["$defs"].contains(c.title));
    }
}

// Builds each document twice in one process and compares the text. State left behind by the first
// build, such as a definitions table that keeps growing, would make the second differ. No stored
// text is involved, so an intended schema change does not touch this test.
TEST(SchemaDocuments, RepeatedGenerationIsByteIdentical) {
    for (const auto& c : document_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_compact_json(c.build()), to_compact_json(c.build()));
    }
}

// Pins the member forms for optional data. A nullable member lists "null" in its type and has no
// default, while a defaulted member keeps a plain type and states its default. Neither kind is in
// "required", which holds just three names.
TEST(SchemaDocuments, WorldDocumentMembers) {
    Json doc = world_document_root_schema();
    EXPECT_EQ(keys_of(doc["properties"]),
              words("asset_refs automations character_templates cutins feature_declarations handouts "
                    "initial_scene_id lua_scripts model_lod_sets objects root_object_id scene_presets "
                    "schema_version"));
    // Compared as parsed values, so spacing in the literal is free but the order of the array
    // elements still counts.
    EXPECT_EQ(doc["required"], parse_document(R"(["schema_version","root_object_id","objects"])"));
    EXPECT_EQ(doc["additionalProperties"], true);
    // Refers into doc, so doc has to outlive it and its members must not be replaced while p is in
    // use.
    const auto& p = doc["properties"];
    // A map whose values are arrays of ModelLodLevel. Null is accepted here, whereas scene_presets
    // below refuses null and falls back to an empty object when left out.
    EXPECT_EQ(to_compact_json(p["model_lod_sets"]),
              R"({"additionalProperties":{"items":{"$ref":"#/$defs/ModelLodLevel"},"type":"array"},"type":["object","null"]})");
    EXPECT_EQ(to_compact_json(p["scene_presets"]),
              R"({"additionalProperties":{"$ref":"#/$defs/ScenePreset"},"default":{},"type":"object"})");
    EXPECT_EQ(to_compact_json(p["asset_refs"]), R"({"additionalProperties":true,"default":{},"type":"object"})");
    EXPECT_EQ(to_compact_json(p["feature_declarations"]),
              R"({"default":[],"items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(to_compact_json(p["initial_scene_id"]), R"({"type":["string","null"]})");

    // Covers every nullable form in one definition. Plain types add "null" to a type array, but
    // audience is a reference, which has no type of its own to extend, so it becomes an "anyOf" of
    // the reference and null. There is no "required", so an empty object satisfies it.
    const auto& resource = doc["$defs"]["AuthoringResource"];
    EXPECT_EQ(to_compact_json(resource),
              R"({"additionalProperties":true,"properties":{)"
              R"("actions":{"items":{"$ref":"#/$defs/Action"},"type":["array","null"]},)"
              R"("audience":{"anyOf":[{"$ref":"#/$defs/Audience"},{"type":"null"}]},)"
              R"("body":{"type":["string","null"]},)"
              R"("enter_actions":{"items":{"$ref":"#/$defs/SceneEnterAction"},"type":["array","null"]},)"
              R"("id":{"type":["string","null"]},"name":{"type":["string","null"]},)"
              R"("order":{"format":"double","type":["number","null"]},)"
              R"("source":{"type":["string","null"]},"title":{"type":["string","null"]}},"type":"object"})");
}

// Short name for the comparisons below. Comparing text is stricter than comparing values: it also
// fixes how numbers are written, so a default of 1.0 that turned into 1 would fail.
std::string compact(const Json& v) { return to_compact_json(v); }

// Collects the "const" tag of each union alternative in the order they are declared, without
// sorting or removing duplicates, so callers can check order and uniqueness. The key is a
// parameter because the Audience union is tagged by "scope" and the others by "type".
std::vector<std::string> tags_of(const Json& alternatives, const char* tag_key) {
    std::vector<std::string> tags;
    for (const auto& a : alternatives) {
        // A tag has to be a string. Any other kind makes the conversion throw, which the test
        // framework reports as a failure of the calling test.
        tags.push_back(a["properties"][tag_key]["const"].get<std::string>());
    }
    return tags;
}

// The smallest document, written out in full, so it shows the complete layout at once:
// definitions, dialect, properties, required, title and type. Object keys come out in sorted
// order.
TEST(SchemaDocuments, ErrorResponseDocumentText) {
    EXPECT_EQ(compact(error_response_root_schema()),
              R"({"$defs":{"ErrorDetail":{"properties":{"code":{"type":"string"},"message":{"type":"string"}},)"
              R"("required":["code","message"],"type":"object"}},"$schema":"https://json-schema.org/draft/2020-12/schema",)"
              R"("properties":{"error":{"$ref":"#/$defs/ErrorDetail"}},"required":["error"],"title":"ErrorResponse","type":"object"})");
}

// A session command has two parts side by side. The envelope members sit in the root "properties",
// and the "oneOf" next to them adds "type" and "payload". An instance has to satisfy both, so
// neither part mentions the members of the other.
TEST(SchemaDocuments, SessionCommandEnvelopeAndCommandUnion) {
    Json doc = session_command_root_schema();
    // "required" keeps declaration order while object keys are sorted: operation_id comes first
    // here, but expected_epoch comes first in the key list below. Both orders are pinned.
    EXPECT_EQ(compact(doc["required"]), R"(["operation_id","expected_epoch"])");
    EXPECT_EQ(keys_of(doc["properties"]), words("expected_epoch operation_id preconditions"));
    EXPECT_EQ(compact(doc["properties"]["preconditions"]),
              R"({"items":{"$ref":"#/$defs/Precondition"},"type":["array","null"]})");
    // Unsigned numbers carry "minimum" 0 beside the format, because "format" is by default only an
    // annotation in this dialect and would not reject a negative value.
    EXPECT_EQ(compact(doc["properties"]["expected_epoch"]), R"({"format":"uint64","minimum":0,"type":"integer"})");

    const Json& alternatives = doc["oneOf"];
    // Stops the test on a wrong count, since the code below takes the front and back elements and
    // reads index 56. A new command changes this number and the size of the unique set further
    // down.
    ASSERT_EQ(alternatives.size(), 68u);
    auto tags = tags_of(alternatives, "type");
    EXPECT_EQ(tags.front(), "participant.ready");
    EXPECT_EQ(tags.back(), "lease.release");
    // Ties the union to the tag list exported by the library, element by element, so adding,
    // dropping or moving a command in one place without the other fails.
    auto expected_tags = command_schema_tags();
    EXPECT_EQ(tags, std::vector<std::string>(expected_tags.begin(), expected_tags.end()));
    // "oneOf" accepts a value when exactly one alternative matches. If two alternatives shared a
    // tag and a payload type, both would match and every such command would be rejected. One
    // duplicate would shrink this set to 67.
    std::set<std::string> unique(tags.begin(), tags.end());
    EXPECT_EQ(unique.size(), 68u);
    // Holds each command to the same form: a constant tag and a payload that is a bare reference.
    // A payload shape written inline, or a note beside the reference, fails here with the whole
    // alternative in the trace.
    for (const auto& a : alternatives) {
        SCOPED_TRACE(compact(a));
        EXPECT_EQ(keys_of(a), words("properties required type"));
        EXPECT_EQ(keys_of(a["properties"]), words("payload type"));
        EXPECT_EQ(compact(a["required"]), R"(["type","payload"])");
        EXPECT_EQ(keys_of(a["properties"]["payload"]), words("$ref"));
    }
    // Scans for the tag and returns its payload schema as text. An unknown tag gives an empty
    // string, which equals none of the expected texts, so a renamed command fails the comparison
    // instead of being skipped.
    auto payload_of = [&](const std::string& tag) {
        for (const auto& a : alternatives) {
            if (a["properties"]["type"]["const"] == tag) {
                return compact(a["properties"]["payload"]);
            }
        }
        return std::string();
    };
    // Four different tags share one payload type, so a change to ItemStore reaches all four
    // commands.
    for (const char* tag : {"item.store", "item.reclaim", "item.collect", "item.reset"}) {
        EXPECT_EQ(payload_of(tag), R"({"$ref":"#/$defs/ItemStore"})") << tag;
    }
    // Commands without arguments still have to send a payload, because "payload" is required in
    // every alternative. Empty is just {"type":"object"}, so {} is enough, while null or a missing
    // payload is refused.
    for (const char* tag : {"participant.leave", "player.return_to_spawn", "edit.undo", "edit.redo"}) {
        EXPECT_EQ(payload_of(tag), R"({"$ref":"#/$defs/Empty"})") << tag;
    }
    // Addressed by position: index 56 is the 57th command. Inserting or removing a command before
    // chat.send shifts it, and this index then has to move too.
    EXPECT_EQ(compact(alternatives[56]),
              R"({"properties":{"payload":{"$ref":"#/$defs/ChatSend"},"type":{"const":"chat.send","type":"string"}},)"
              R"("required":["type","payload"],"type":"object"})");
    EXPECT_EQ(compact(doc["$defs"]["Empty"]), R"({"type":"object"})");
    // AutomationRun is closed, so a member it does not declare makes the command invalid. Empty,
    // checked just above, sets no such limit.
    EXPECT_EQ(compact(doc["$defs"]["AutomationRun"]["additionalProperties"]), "false");
}

// The draft envelope has no expected_epoch, neither required nor optional. Its six commands use
// the same tag and payload form as session commands.
TEST(SchemaDocuments, DraftCommandOperations) {
    Json doc = draft_command_root_schema();
    EXPECT_EQ(compact(doc["required"]), R"(["operation_id"])");
    EXPECT_EQ(keys_of(doc["properties"]), words("operation_id preconditions"));
    const Json& alternatives = doc["oneOf"];
    ASSERT_EQ(alternatives.size(), 6u);
    EXPECT_EQ(tags_of(alternatives, "type"),
              words("edit.batch edit.undo edit.redo lease.acquire lease.renew lease.release"));
    // Gathered in union order to line up with the tags above: undo and redo both map to Empty, and
    // renew and release both map to LeaseToken, while acquire has its own type.
    std::vector<std::string> payloads;
    for (const auto& a : alternatives) {
        payloads.push_back(a["properties"]["payload"]["$ref"].get<std::string>());
        EXPECT_EQ(compact(a["required"]), R"(["type","payload"])");
    }
    EXPECT_EQ(payloads, words("#/$defs/EditBatch #/$defs/Empty #/$defs/Empty #/$defs/LeaseAcquire "
                              "#/$defs/LeaseToken #/$defs/LeaseToken"));
    // CollectionUpsert is conditional: "if" and "then" add demands that depend on the value. Only
    // the presence of these keywords is checked here, not what they contain.
    EXPECT_EQ(keys_of(doc["$defs"]["CollectionUpsert"]),
              words("description examples if properties required then type"));
    EXPECT_EQ(doc["$defs"]["EditOperation"]["oneOf"].size(), 24u);
}

// Actions are tagged differently from commands. There is no "payload" wrapper: the tag sits beside
// the payload's own members, as in {"type":"event.emit","event":...}, so each alternative combines
// a "$ref" with a constant "type".
TEST(SchemaDocuments, ActionUnionReferencesItsPayloads) {
    Json doc = world_document_root_schema();
    const Json& alternatives = doc["$defs"]["Action"]["oneOf"];
    EXPECT_EQ(keys_of(doc["$defs"]["Action"]), words("oneOf"));
    ASSERT_EQ(alternatives.size(), 28u);
    EXPECT_EQ(tags_of(alternatives, "type"),
              words("object.set_transform object.animate_transform object.set_visible object.set_collision "
                    "object.set_physics object.set_material object.spawn object.despawn object.attach object.detach "
                    "item.reclaim player.teleport state.set state.increment audio.play audio.stop audio.set_volume "
                    "scene.activate effect.play effect.stop animation.play animation.stop presentation.show "
                    "presentation.hide dice.request event.emit timeline.start timeline.stop"));
    // The dialect named in "$schema" applies keywords that stand next to "$ref"; draft 7 and
    // earlier ignore them, which would lose the tag check. Just "type" is required here, since the
    // referenced definition brings its own required members.
    for (const auto& a : alternatives) {
        EXPECT_EQ(keys_of(a), words("$ref properties required type"));
        EXPECT_EQ(keys_of(a["properties"]), words("type"));
        EXPECT_EQ(compact(a["required"]), R"(["type"])");
    }
    // Index 6, counted from zero in the tag list above, is object.spawn. A new action placed
    // before it shifts the index.
    EXPECT_EQ(compact(alternatives[6]),
              R"({"$ref":"#/$defs/ObjectSpawn","properties":{"type":{"const":"object.spawn","type":"string"}},)"
              R"("required":["type"],"type":"object"})");
    const Json& defs = doc["$defs"];
    // Vectors are arrays of fixed length, with equal "minItems" and "maxItems": 3 for position and
    // 4 for rotation. Rotation may also be null, and the length limits do not get in the way
    // because they apply to arrays alone.
    EXPECT_EQ(compact(defs["ActionTeleport"]),
              R"({"properties":{"fade":{"type":["boolean","null"]},)"
              R"("participant_id":{"type":["string","null"]},)"
              R"("position":{"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":"array"},)"
              R"("rotation":{"items":{"format":"double","type":"number"},"maxItems":4,"minItems":4,"type":["array","null"]}},)"
              R"("required":["position"],"type":"object"})");
    EXPECT_EQ(compact(defs["StateSet"]),
              R"({"properties":{"key":{"type":"string"},"scope":{"$ref":"#/$defs/StateScope"},)"
              R"("value":{"$ref":"#/$defs/Scalar"}},"required":["scope","key","value"],"type":"object"})");
    EXPECT_EQ(compact(defs["EventEmit"]),
              R"({"properties":{"event":{"$ref":"#/$defs/AutomationEvent"}},"required":["event"],"type":"object"})");
    EXPECT_EQ(compact(defs["ObjectPhysics"]["properties"]["physics"]), R"({"additionalProperties":true,"type":"object"})");
    // All 17 members are optional, and in that case "required" is left out altogether instead of
    // being written as an empty array.
    EXPECT_EQ(defs["Performance"]["properties"].size(), 17u);
    EXPECT_FALSE(defs["Performance"].contains("required"));
    EXPECT_EQ(compact(defs["Performance"]["properties"]["parameters"]),
              R"({"additionalProperties":true,"type":["object","null"]})");
    EXPECT_EQ(compact(defs["Performance"]["properties"]["scope"]),
              R"({"anyOf":[{"$ref":"#/$defs/StateScope"},{"type":"null"}]})");
    // A scalar is a number, string or boolean. Null is not among them, so a StateSet with
    // "value":null is invalid although the member is present.
    EXPECT_EQ(compact(defs["Scalar"]),
              R"({"anyOf":[{"format":"double","type":"number"},{"type":"string"},{"type":"boolean"}]})");
    // Unlike the teleport above, rotation here refuses null, and all three parts have to be given.
    // A partial transform with position alone does not validate.
    EXPECT_EQ(compact(defs["Transform"]),
              R"({"properties":{"position":{"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":"array"},)"
              R"("rotation":{"items":{"format":"double","type":"number"},"maxItems":4,"minItems":4,"type":"array"},)"
              R"("scale":{"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":"array"}},)"
              R"("required":["position","rotation","scale"],"type":"object"})");
}

// ScenePreset has no "required", so environment can be left out, but when present it has to be an
// object, as the bare reference offers no null alternative.
TEST(SchemaDocuments, ScenePresetAndEnvironment) {
    Json doc = world_document_root_schema();
    const Json& preset = doc["$defs"]["ScenePreset"];
    EXPECT_EQ(keys_of(preset), words("additionalProperties properties type"));
    EXPECT_EQ(preset["properties"].size(), 10u);
    EXPECT_EQ(compact(preset["properties"]["environment"]), R"({"$ref":"#/$defs/SceneEnvironment"})");

    const Json& env = doc["$defs"]["SceneEnvironment"];
    EXPECT_EQ(keys_of(env), words("additionalProperties dependentRequired description examples properties type"));
    // Pins the whole definition, including the Japanese descriptions, so any rewording has to be
    // repeated here character for character. "dependentRequired" works one way: giving an
    // intensity or a rotation demands panorama_asset_id, while the asset ID may stand alone. Other
    // members such as ambient_intensity pass because additional properties are allowed.
    EXPECT_EQ(compact(env),
              R"({"additionalProperties":true,"dependentRequired":{"panorama_intensity":["panorama_asset_id"],)"
              R"("panorama_rotation_deg":["panorama_asset_id"]},"description":"シーンの環境設定。パノラマは背景だけを変えます。)"
              R"(単色のbackground、照明、霧など他の設定は保持してください。画像を外すときはpanorama_で始まる3項目を削除します。)"
              R"(物体の環境反射は別の設定です。","examples":[{"ambient_intensity":0.75,"background":"#15282f",)"
              R"("panorama_asset_id":"image.sky","panorama_intensity":0.8,"panorama_rotation_deg":90}],)"
              R"("properties":{"background":{"description":"パノラマ画像を使わないときの背景色。","type":"string"},)"
              R"("panorama_asset_id":{"description":"パノラマ背景の画像素材ID（200バイト以内）。横縦比2:1の正距円筒360度画像を推奨します。)"
              R"(背景描画用に最大4096×2048ピクセルに調整します。","maxLength":200,"minLength":1,"type":"string"},)"
              R"("panorama_intensity":{"default":1.0,"description":"背景の明るさ。0で黒、1で元の明るさです。","format":"double",)"
              R"("maximum":10.0,"minimum":0.0,"type":"number"},"panorama_rotation_deg":{"default":0.0,)"
              R"("description":"背景の向き（度）。Y軸を中心に回転します。","format":"double","maximum":360.0,"minimum":-360.0,)"
              R"("type":"number"}},"type":"object"})");
    // The same object appears under "examples" above. It meets the definition's own rules: 0.8
    // lies within 0 to 10, 90 lies within -360 to 360, and the asset ID that both depend on is
    // present.
    EXPECT_EQ(compact(scene_environment_example()),
              R"({"ambient_intensity":0.75,"background":"#15282f","panorama_asset_id":"image.sky","panorama_intensity":0.8,)"
              R"("panorama_rotation_deg":90})");
}

// Covers both acknowledgements. They share the CommandResult definition but differ in the revision
// they require: state_epoch for a session and draft_revision for a draft.
TEST(SchemaDocuments, AcknowledgementsAndResults) {
    Json doc = session_ack_root_schema();
    EXPECT_EQ(compact(doc["required"]), R"(["operation_id","state_epoch","result"])");
    EXPECT_EQ(compact(doc["properties"]["projection"]),
              R"({"anyOf":[{"$ref":"#/$defs/SessionProjection"},{"type":"null"}]})");
    // The nullable unsigned form keeps "minimum" 0. That keyword constrains numbers and ignores
    // other types, so null still passes.
    EXPECT_EQ(compact(doc["properties"]["operation_revision"]),
              R"({"format":"uint64","minimum":0,"type":["integer","null"]})");
    // A union with a single alternative. It keeps the tagged form, so the delta inside an
    // acknowledgement must still say "type":"state_delta".
    EXPECT_EQ(compact(doc["$defs"]["CommandProjectionDelta"]),
              R"({"oneOf":[{"$ref":"#/$defs/ProjectionDeltaFrame","properties":{"type":{"const":"state_delta",)"
              R"("type":"string"}},"required":["type"],"type":"object"}]})");
    const Json& result = doc["$defs"]["CommandResult"];
    EXPECT_EQ(keys_of(result), words("additionalProperties properties type"));
    EXPECT_EQ(result["properties"].size(), 15u);
    // The schema is the literal true, which accepts any JSON value, so validation says nothing
    // about the type of this member.
    EXPECT_EQ(compact(result["properties"]["changed"]), "true");
    EXPECT_EQ(compact(result["properties"]["expires_at"]), R"({"format":"int64","type":["integer","null"]})");
    EXPECT_EQ(compact(result["properties"]["presence_generation"]), R"({"type":["string","null"]})");
    EXPECT_EQ(compact(doc["$defs"]["PersonalCommandView"]["required"]),
              R"(["preferences","operation_revision","characters"])");

    Json draft = draft_ack_root_schema();
    EXPECT_EQ(compact(draft["required"]), R"(["operation_id","draft_revision","result"])");
    // The shared type has to come out the same in both documents. It is also the single definition
    // of the draft document, so a reference to another type added to CommandResult would change
    // that document's count too.
    EXPECT_EQ(compact(draft["$defs"]["CommandResult"]), compact(result));
}

TEST(SchemaDocuments, ChatMessageAndPhysicsReports) {
    Json doc = client_frame_root_schema();
    // An open map: the keys are free, but each value must be a full PhysicsObjectState, whose four
    // members are all required, velocities and sleeping flag included.
    EXPECT_EQ(compact(doc["$defs"]["PhysicsUpdate"]["properties"]["objects"]),
              R"({"additionalProperties":{"$ref":"#/$defs/PhysicsObjectState"},"type":"object"})");
    EXPECT_EQ(compact(doc["$defs"]["PhysicsUpdate"]["required"]),
              R"(["state_epoch","revision","generation","sequence","objects"])");
    EXPECT_EQ(compact(doc["$defs"]["PhysicsObjectState"]["required"]),
              R"(["transform","velocity","angular_velocity","sleeping"])");
    EXPECT_EQ(compact(doc["$defs"]["PhysicsReadiness"]["required"]), R"(["state_epoch","revision","ready"])");

    Json projection = session_projection_root_schema();
    const Json& message = projection["$defs"]["ChatMessage"];
    EXPECT_EQ(compact(message["required"]), R"(["id","channel_id"])");
    EXPECT_EQ(message["additionalProperties"], true);
    EXPECT_EQ(message["properties"].size(), 11u);
    // Signed numbers carry the format without a "minimum", in contrast to the uint64 form, so
    // negative values pass.
    EXPECT_EQ(compact(message["properties"]["revealed_at"]), R"({"format":"int64","type":["integer","null"]})");
    EXPECT_EQ(compact(message["properties"]["visibility"]), R"({"type":["string","null"]})");
}

// Checks both directions of the frame protocol. Each union is compared in order, first by tag and
// then by required members, so the tables below rely on the size and tag checks before them.
TEST(SchemaDocuments, ClientAndServerFrames) {
    Json client = client_frame_root_schema();
    const Json& cv = client["oneOf"];
    ASSERT_EQ(cv.size(), 7u);
    EXPECT_EQ(tags_of(cv, "type"),
              words("subscribe command presence physics_ready physics_update peer_signal media_signal"));
    // Entry i belongs to alternative i in the tag list above, so a new frame needs an entry at the
    // same position in both. Subscribe is the one client frame that may omit csrf_token.
    const char* client_required[] = {
        R"(["type","session_id"])",
        R"(["type","session_id","csrf_token","command"])",
        R"(["type","session_id","csrf_token","pose"])",
        R"(["type","session_id","csrf_token","readiness"])",
        R"(["type","session_id","csrf_token","update"])",
        R"(["type","session_id","csrf_token","to","host_generation","signal"])",
        R"(["type","session_id","csrf_token","to","channel_id","signal"])",
    };
    // The bound repeats the asserted size and the length of the table; all three have to change
    // together, or the loop skips a frame or reads past the table.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(compact(cv[i]["required"]), client_required[i]) << i;
        EXPECT_EQ(cv[i]["type"], "object");
    }
    EXPECT_EQ(compact(cv[0]["properties"]["csrf_token"]), R"({"type":["string","null"]})");
    // At most 64 entries, each of 1 to 160 characters. An empty list is allowed, an empty string
    // in it is not, and neither is null in place of the list.
    EXPECT_EQ(compact(cv[2]["properties"]["receiving_spatial_from"]),
              R"({"items":{"maxLength":160,"minLength":1,"type":"string"},"maxItems":64,"type":"array"})");

    Json server = server_frame_root_schema();
    const Json& sv = server["oneOf"];
    ASSERT_EQ(sv.size(), 11u);
    EXPECT_EQ(tags_of(sv, "type"),
              words("snapshot state_delta full_replacement ack error presence peer_host peer_personal peer_signal "
                    "media_signal resync_required"));
    // The first three entries look bare because those frames take their members from a reference:
    // a snapshot also needs the session_id and data that ProjectionFrame requires.
    const char* server_required[] = {
        R"(["type"])",
        R"(["type"])",
        R"(["type"])",
        R"(["type","session_id","operation_id","data"])",
        R"(["type","error"])",
        R"(["type","session_id","participant_id","pose"])",
        R"(["type","session_id","data"])",
        R"(["type","session_id","data"])",
        R"(["type","session_id","from","host_generation","signal"])",
        R"(["type","session_id","from","channel_id","signal"])",
        R"(["type"])",
    };
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(compact(sv[i]["required"]), server_required[i]) << i;
    }
    EXPECT_EQ(compact(sv[0]),
              R"({"$ref":"#/$defs/ProjectionFrame","properties":{"type":{"const":"snapshot","type":"string"}},)"
              R"("required":["type"],"type":"object"})");
    // state_delta refers to a type that accepts both shapes, while snapshot and full_replacement
    // share the full ProjectionFrame and differ by tag alone.
    EXPECT_EQ(sv[1]["$ref"], "#/$defs/ProjectionUpdateFrame");
    EXPECT_EQ(sv[2]["$ref"], "#/$defs/ProjectionFrame");
    // The union is "anyOf" because the shapes overlap: the nine members a delta requires include
    // session_id and data, which are all that a full frame requires. Under "oneOf", a value
    // matching both would be rejected.
    EXPECT_EQ(compact(server["$defs"]["ProjectionUpdateFrame"]),
              R"({"anyOf":[{"$ref":"#/$defs/ProjectionDeltaFrame"},{"$ref":"#/$defs/ProjectionFrame"}],)"
              R"("description":"Legacy full state_delta frames remain readable during a rolling client update."})");
    EXPECT_EQ(compact(server["$defs"]["ProjectionDeltaFrame"]["required"]),
              R"(["session_id","data","removed_fields","base_cursor","state_epoch","projection_revision",)"
              R"("projection_cursor","resume_cursor","full_replacement"])");
    EXPECT_EQ(compact(server["$defs"]["ProjectionFrame"]["required"]), R"(["session_id","data"])");
    // All 18 pose members are optional, so a presence frame may carry a partial pose. A
    // PoseTransform inside it is stricter and needs position and rotation, but not the scale that
    // Transform demands.
    EXPECT_EQ(server["$defs"]["PresencePose"]["properties"].size(), 18u);
    EXPECT_FALSE(server["$defs"]["PresencePose"].contains("required"));
    EXPECT_EQ(compact(server["$defs"]["PoseTransform"]["required"]), R"(["position","rotation"])");
    EXPECT_EQ(compact(server["$defs"]["AvatarStance"]), R"({"enum":["standing","crouching","prone"],"type":"string"})");
}

TEST(SchemaDocuments, SessionProjection) {
    Json doc = session_projection_root_schema();
    auto keys = keys_of(doc["properties"]);
    // Guards the front and back calls, which are undefined on an empty list. The full key list is
    // not spelled out: the count and the two ends stand in for it.
    ASSERT_EQ(keys.size(), 25u);
    EXPECT_EQ(keys.front(), "avatar_motion_playbacks");
    EXPECT_EQ(keys.back(), "voice_revision");
    // Eight of the 25 members are required. The other 17 may be missing, and unknown members are
    // allowed as well.
    EXPECT_EQ(compact(doc["required"]),
              R"(["id","participant_id","state_epoch","status","objects","participants","characters","messages"])");
    EXPECT_EQ(doc["additionalProperties"], true);
    const Json& p = doc["properties"];
    // A map of maps: two levels of free keys before the reference. The default is an empty outer
    // map, so null is not accepted.
    EXPECT_EQ(compact(p["avatar_motion_render_refs"]),
              R"({"additionalProperties":{"additionalProperties":{"$ref":"#/$defs/AvatarMotionRenderRef"},"type":"object"},)"
              R"("default":{},"type":"object"})");
    EXPECT_EQ(compact(p["items"]), R"({"additionalProperties":{"$ref":"#/$defs/ProjectedItem"},"default":{},"type":"object"})");
    EXPECT_EQ(compact(p["scene_spawn_points"]),
              R"({"additionalProperties":{"items":{"$ref":"#/$defs/SceneSpawnPoint"},"type":"array"},"type":["object","null"]})");
    EXPECT_EQ(compact(p["server_time_ms"]), R"({"format":"int64","type":["integer","null"]})");

    const Json& defs = doc["$defs"];
    EXPECT_EQ(compact(defs["ProjectedParticipant"]["required"]), R"(["id","display_name","role"])");
    EXPECT_EQ(defs["ProjectedParticipant"]["properties"].size(), 19u);
    EXPECT_EQ(defs["ProjectedParticipant"]["additionalProperties"], true);
    EXPECT_EQ(compact(defs["ProjectedItem"]["properties"]["description"]), R"({"default":"","type":"string"})");
    // Closed, unlike the participant above: a spawn point with any member besides id and name is
    // invalid, so adding a field here affects readers that validate strictly.
    EXPECT_EQ(compact(defs["SceneSpawnPoint"]),
              R"({"additionalProperties":false,"properties":{"id":{"type":"string"},"name":{"type":"string"}},)"
              R"("required":["id","name"],"type":"object"})");
    EXPECT_EQ(compact(defs["GmItem"]["required"]), R"(["object_id","name","location","can_reset"])");
    EXPECT_EQ(compact(defs["ItemLocation"]), R"({"enum":["world","stored","out_of_bounds"],"type":"string"})");
    EXPECT_EQ(compact(defs["SessionStatus"]), R"({"enum":["open","paused","closed","archived"],"type":"string"})");
    EXPECT_EQ(compact(defs["Role"]), R"({"enum":["gm","pl","spectator"],"type":"string"})");
    EXPECT_EQ(compact(defs["Capability"]),
              R"({"enum":["session_editor","source_editor","moderator","export"],"type":"string"})");
    EXPECT_FALSE(defs.contains("CharacterFields"));
}

// Goes through small definitions reached from the session command, comparing most of them as full
// text so that optional, nullable and closed forms cannot shift unnoticed.
TEST(SchemaDocuments, ParticipantPayloadsAudiencesAndEnums) {
    Json doc = session_command_root_schema();
    const Json& defs = doc["$defs"];
    EXPECT_EQ(compact(defs["Audience"]["oneOf"][0]),
              R"({"properties":{"include_gm":{"type":["boolean","null"]},"scope":{"const":"all","type":"string"}},)"
              R"("required":["scope"],"type":"object"})");
    // Index 3 is the "participants" scope, as the tag list below shows. It is checked in full
    // because it adds a required list of its own, whereas "all" at index 0 has none.
    EXPECT_EQ(compact(defs["Audience"]["oneOf"][3]),
              R"({"properties":{"include_gm":{"type":["boolean","null"]},"participant_ids":{"items":{"type":"string"},)"
              R"("type":"array"},"scope":{"const":"participants","type":"string"}},"required":["scope","participant_ids"],)"
              R"("type":"object"})");
    EXPECT_EQ(tags_of(defs["Audience"]["oneOf"], "scope"), words("all gm owner participants everyone_except"));
    EXPECT_EQ(compact(defs["Precondition"]),
              R"({"properties":{"entity_id":{"type":"string"},"entity_type":{"type":"string"},)"
              R"("revision":{"format":"uint64","minimum":0,"type":"integer"}},"required":["entity_type","entity_id","revision"],)"
              R"("type":"object"})");
    EXPECT_EQ(compact(defs["SceneEnterAction"]),
              R"({"oneOf":[{"$ref":"#/$defs/Presentation","properties":{"type":{"const":"presentation.show",)"
              R"("type":"string"}},"required":["type"],"type":"object"}]})");
    // Nothing is required, so {} is valid, and so is a null list.
    EXPECT_EQ(compact(defs["Ready"]),
              R"({"properties":{"loaded_asset_ids":{"items":{"type":"string"},"type":["array","null"]}},"type":"object"})");
    EXPECT_EQ(compact(defs["TeleportReady"]["required"]), R"(["event_id"])");
    EXPECT_EQ(compact(defs["Block"]["required"]), R"(["participant_id","blocked"])");
    EXPECT_EQ(compact(defs["ParticipantRef"]),
              R"({"properties":{"participant_id":{"type":"string"}},"required":["participant_id"],"type":"object"})");
    // Closed to unknown members, and display_name and role may each be null or absent. Role gets
    // its null through "anyOf" because it is a reference.
    EXPECT_EQ(compact(defs["ParticipantUpdate"]),
              R"({"additionalProperties":false,"properties":{"display_name":{"type":["string","null"]},)"
              R"("participant_id":{"type":"string"},"role":{"anyOf":[{"$ref":"#/$defs/Role"},{"type":"null"}]}},)"
              R"("required":["participant_id"],"type":"object"})");
    // show_nameplates can be left out but not set to null, unlike the two members beside it.
    EXPECT_EQ(compact(defs["SessionSettings"]),
              R"({"additionalProperties":false,"properties":{"dice_system":{"type":["string","null"]},)"
              R"("show_nameplates":{"type":"boolean"},"voice_mode":{"anyOf":[{"$ref":"#/$defs/VoiceMode"},{"type":"null"}]}},)"
              R"("type":"object"})");
    EXPECT_EQ(compact(defs["LeaseMode"]), R"({"enum":["edit","grab"],"type":"string"})");
    EXPECT_EQ(compact(defs["AudioChannel"]), R"({"enum":["bgm1","bgm2","environment","se"],"type":"string"})");
    EXPECT_EQ(compact(defs["StatusMode"]), R"({"enum":["set","add","max"],"type":"string"})");
    // An enumeration with one value is still written as an enum, not as a "const", which in these
    // documents marks the tag of a union alternative.
    EXPECT_EQ(compact(defs["CharacterPrivateField"]), R"({"enum":["name"],"type":"string"})");
    EXPECT_EQ(compact(defs["StateScope"]), R"({"enum":["session","scene"],"type":"string"})");
    // Enum values keep their declared order, not alphabetical order: scene_presets stands before
    // handouts. The order has no meaning to a validator, but the text comparison fails if it
    // changes.
    EXPECT_EQ(compact(defs["Collection"]),
              R"({"enum":["scene_presets","handouts","automations","lua_scripts","cutins","character_templates"],"type":"string"})");
    EXPECT_EQ(compact(defs["ObjectKind"]),
              R"({"enum":["group","mesh","light","audio","effect","collider","volume","spawn","socket","trigger","panel",)"
              R"("character_entity","note"],"type":"string"})");
    EXPECT_EQ(compact(defs["VoiceMode"]), R"({"enum":["off","proximity","group"],"type":"string"})");
}

}  // namespace
}  // namespace corvalen::protocol
