// The published protocol documents: their top-level shape, the exact set of
// "$defs" entries each reaches, and the member forms the conventions fix.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema_documents.h"
#include "corvalen/protocol/schema_types.h"

namespace corvalen::protocol {
namespace {

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

std::vector<std::string> split(const std::string& names) {
    std::vector<std::string> out;
    std::string current;
    for (char c : names) {
        if (c == ',' || c == ' ') {
            if (!current.empty()) {
                out.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

Json parse(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

struct DocumentCase {
    const char* name;
    std::function<Json()> build;
    const char* title;
    const char* top_level_keys;
    std::size_t defs_count;
    const char* defs;  // every "$defs" key, in key order; empty when not listed here
};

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

TEST(SchemaDocuments, TopLevelShapeTitleDialectAndDefinitions) {
    for (const auto& c : document_cases()) {
        SCOPED_TRACE(c.name);
        Json doc = c.build();
        EXPECT_EQ(keys_of(doc), split(c.top_level_keys));
        EXPECT_EQ(doc["title"], c.title);
        EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
        EXPECT_EQ(doc["$defs"].size(), c.defs_count);
        if (*c.defs != '\0') {
            EXPECT_EQ(keys_of(doc["$defs"]), split(c.defs));
        }
        // The root type is never an entry of its own document.
        EXPECT_FALSE(doc["$defs"].contains(c.title));
    }
}

TEST(SchemaDocuments, RepeatedGenerationIsByteIdentical) {
    for (const auto& c : document_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_compact_json(c.build()), to_compact_json(c.build()));
    }
}

TEST(SchemaDocuments, WorldDocumentMembers) {
    Json doc = world_document_root_schema();
    EXPECT_EQ(keys_of(doc["properties"]),
              split("asset_refs automations character_templates cutins feature_declarations handouts "
                    "initial_scene_id lua_scripts model_lod_sets objects root_object_id scene_presets "
                    "schema_version"));
    EXPECT_EQ(doc["required"], parse(R"(["schema_version","root_object_id","objects"])"));
    EXPECT_EQ(doc["additionalProperties"], true);
    const auto& p = doc["properties"];
    EXPECT_EQ(to_compact_json(p["model_lod_sets"]),
              R"({"additionalProperties":{"items":{"$ref":"#/$defs/ModelLodLevel"},"type":"array"},"type":["object","null"]})");
    EXPECT_EQ(to_compact_json(p["scene_presets"]),
              R"({"additionalProperties":{"$ref":"#/$defs/ScenePreset"},"default":{},"type":"object"})");
    EXPECT_EQ(to_compact_json(p["asset_refs"]), R"({"additionalProperties":true,"default":{},"type":"object"})");
    EXPECT_EQ(to_compact_json(p["feature_declarations"]),
              R"({"default":[],"items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(to_compact_json(p["initial_scene_id"]), R"({"type":["string","null"]})");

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

}  // namespace
}  // namespace corvalen::protocol
