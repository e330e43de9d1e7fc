// Every published document is checked by a validator this project did not
// write (Python's jsonschema): each must be a valid draft 2020-12 schema, and
// each instance below must pass or fail as stated. The documents are written
// in their published file form to a temporary folder first.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema.h"
#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::protocol {
namespace {

namespace fs = std::filesystem;

// Tests each published schema by example through an outside program. The rows of kCases pair a
// document with a JSON instance and the expected outcome; the test writes the documents and a
// cases.json built from those rows into a fresh folder, then starts a Python script on it. The
// verdict comes back in two ways, the exit status and a summary line with counts, and both must
// fit. The order is fixed: folder first, then its clean-up guard, then all the files, and only
// then the script, whose output is read to the end before its status is asked for.
enum class Expect { Valid, Invalid };

// One row of the table. The definition matters as much as the document, because the same instance
// can have different outcomes: {"kind":"mesh"} must pass as InputObject of draft-command and fail
// as DocumentObject of world-document. The texts are string literals with static lifetime, so a
// row owns nothing and can be copied freely.
struct Case {
    // A name from the catalogue, without the ".json" the test adds when it writes the file:
    // "world-document" stands for world-document.json.
    const char* document;
    // Names one part of the document to test alone, where a row can be much shorter than a whole
    // instance: "Teleport" takes {"position":[0,0,0],"rotation":null} with no envelope around it.
    // The name goes together with the document, so Action is tried under world-document and
    // SceneEnterAction under session-command.
    const char* definition;  // "" for the document's root
    // JSON text, not a parsed value, so it is checked only when the test runs. A missing brace
    // compiles and then stops the test at the parse step.
    const char* instance;
    // Turned into a boolean member "valid" for the script, so a third outcome could not be carried
    // over.
    Expect expect;
};

constexpr auto V = Expect::Valid;
// For an instance that is well-formed JSON yet must be refused by the schema. Malformed text does
// not belong here, since a row that cannot be parsed stops the test whatever its outcome says. A
// row cannot state the cause of a refusal, so it tells most when the instance is wrong in one
// respect only, as expected_epoch 1.5 is beside the accepted 0.
constexpr auto X = Expect::Invalid;

// A minimal but complete world document: one root group object.
constexpr const char* kWorld =
    R"({"schema_version":"1","root_object_id":"root","objects":{"root":{"id":"root","kind":"group",)"
    R"("transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}}}})";

// Fixtures spliced into the instance texts below.
#define KWORLD                                                                                         \
    R"({"schema_version":"1","root_object_id":"root","objects":{"root":{"id":"root","kind":"group",)" \
    R"("transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}}}})"
// One complete material entry. It is a macro because neighbouring string literals are joined by
// the compiler, while a constant cannot be joined to them. For the same reason KWORLD repeats the
// text of kWorld; the two are separate copies, and a change to one does not reach the other. A
// space is needed between a closing quote and a macro name, since without it the name is read as a
// suffix of the literal.
#define MATERIAL_X R"({"index":1,"enabled":true,"color":"#000000","strength":0,"thickness":0})"
// Eight entries with seven commas between them and none at either end, so that the pieces can be
// joined again with a comma and still form the inside of a JSON array.
#define MATERIALS8 MATERIAL_X "," MATERIAL_X "," MATERIAL_X "," MATERIAL_X "," MATERIAL_X "," MATERIAL_X "," MATERIAL_X "," MATERIAL_X
// Eight groups of eight make 64 entries with 8 x 7 + 7 = 63 commas. The table uses it twice:
// alone, where the array must pass, and with one more entry behind it, where 65 must fail. Since
// the 64 entries are identical, index 1 included, the passing row also shows that repeated entries
// are allowed.
#define MATERIALS64 MATERIALS8 "," MATERIALS8 "," MATERIALS8 "," MATERIALS8 "," MATERIALS8 "," MATERIALS8 "," MATERIALS8 "," MATERIALS8
#define CHARS10 "aaaaaaaaaa"
// Joined without commas, because these build one long string and not a list: ten times ten gives
// 100 letters.
#define CHARS100 CHARS10 CHARS10 CHARS10 CHARS10 CHARS10 CHARS10 CHARS10 CHARS10 CHARS10 CHARS10
// 100 + 100 + 1 = 201 letters. Used as a texture_asset_id in an InteriorParameters row that must
// fail; the layout "back_wall" and depth 1.0 beside it are accepted in another row, which leaves
// the id as what is wrong.
#define CHARS201 CHARS100 CHARS100 "a"

// Rows are independent of each other. A new row needs no other change, as the expected count is
// taken from the number of entries. Related rows often differ in one detail, so that the pair
// shows a rule: an unknown member is accepted beside the payload of item.store but refused inside
// that of automation.run; preconditions may be null or absent; panorama_intensity 1.0 passes only
// together with panorama_asset_id. Absent, null and empty are separate cases, and a member that
// admits one of them need not admit the others.
const Case kCases[] = {
    // Command envelopes.
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"type":"participant.leave","payload":{}})", V},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"preconditions":null,"type":"participant.leave","payload":{}})", V},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"preconditions":[],"type":"participant.leave","payload":{}})", V},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"preconditions":[{"entity_type":"object","entity_id":"a","revision":3}],"type":"participant.leave","payload":{}})", V},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":-1,"type":"participant.leave","payload":{}})", X},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":1.5,"type":"participant.leave","payload":{}})", X},
    {"session-command", "", R"({"expected_epoch":0,"type":"participant.leave","payload":{}})", X},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"type":"participant.leave"})", X},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"type":"no.such_command","payload":{}})", X},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"extra":1,"type":"item.store","payload":{"object_id":"a"}})", V},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"type":"automation.run","payload":{"automation_id":"a","x":1}})", X},
    {"session-command", "", R"({"operation_id":"o","expected_epoch":0,"type":"character.create","payload":{"character":{"name":"a"},"name":"b"}})", V},
    {"draft-command", "", R"({"operation_id":"o","type":"edit.undo","payload":{}})", V},
    {"draft-command", "", R"({"operation_id":"o","type":"edit.redo"})", X},
    {"draft-command", "", R"({"operation_id":"o","type":"edit.batch","payload":{"operations":[]}})", V},
    {"draft-command", "", R"({"operation_id":"o","type":"lease.acquire","payload":{}})", V},
    {"draft-command", "", R"({"operation_id":"o","type":"edit.batch","payload":{"operations":[{"type":"object.delete","target_object_id":"a"}]}})", V},
    {"draft-command", "", R"({"operation_id":"o","type":"edit.batch","payload":{"operations":[{"type":"collection.upsert","collection":"scene_presets","entity":{"environment":null}}]}})", X},
    {"draft-command", "", R"({"operation_id":"o","type":"edit.batch","payload":{"operations":[{"type":"collection.upsert","collection":"handouts","entity":{"environment":null}}]}})", V},
    {"draft-command", "EditOperation", R"({"type":"object.create","object":{"kind":"mesh"}})", V},
    {"draft-command", "InputObject", R"({"kind":"mesh"})", V},
    {"world-document", "DocumentObject", R"({"kind":"mesh"})", X},
    {"draft-command", "ObjectComponent", R"({"target_object_id":"a","component":"c","value":null})", V},
    {"draft-command", "ObjectCollision", R"({"target_object_id":"a","collision":null})", X},
    {"draft-command", "EditOperation", R"({"type":"collection.upsert","collection":"scene_presets","entity":{"environment":{"panorama_intensity":2.0}}})", X},
    {"session-command", "CharacterInput", "{}", V},
    {"session-command", "Teleport", R"({"position":[0,0,0],"rotation":null})", V},
    {"session-command", "Teleport", R"({"position":[0,0]})", X},
    {"session-command", "PreferencesUpdate", "{}", V},
    {"session-command", "TimerStart", R"({"duration_ms":-5})", V},
    {"session-projection", "CharacterHudStatus", R"({"id":"s","name":"n","value":3,"extra":1})", X},

    // The world document and authoring resources.
    {"world-document", "", kWorld, V},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"root","objects":{}})", V},
    {"world-document", "", R"({"root_object_id":"root","objects":{}})", X},
    {"world-document", "", R"({"schema_version":"1","objects":{}})", X},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"root"})", X},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"r","objects":{},"scene_presets":null})", X},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"r","objects":{},"model_lod_sets":null,"initial_scene_id":null})", V},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"r","objects":{},"anything":[1,{"a":null}]})", V},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"r","objects":{},"feature_declarations":["a"]})", V},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"r","objects":{},"feature_declarations":[1]})", X},
    {"world-document", "", R"({"schema_version":"1","root_object_id":"r","objects":{"a":{"id":"a","kind":"box","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}}}})", X},
    {"world-document", "AuthoringResource", "{}", V},
    {"world-document", "AuthoringResource", R"({"order":1.5,"custom":true})", V},
    {"world-document", "AuthoringResource", R"({"order":null})", V},
    {"world-document", "AuthoringResource", R"({"actions":[{"type":"effect.play"}],"audience":{"scope":"all"}})", V},

    // Scene presets and their environment.
    {"world-document", "SceneEnvironment", R"({"background":"#000"})", V},
    {"world-document", "SceneEnvironment", R"({"background":"blue"})", V},
    {"world-document", "SceneEnvironment", R"({"panorama_intensity":1.0})", X},
    {"world-document", "SceneEnvironment", R"({"panorama_rotation_deg":10})", X},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":"a","panorama_rotation_deg":10,"panorama_intensity":1.0})", V},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":"a","panorama_rotation_deg":-360.0})", V},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":"a","panorama_rotation_deg":360.0})", V},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":"a","panorama_rotation_deg":360.5})", X},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":"a","panorama_intensity":10.0})", V},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":"a","panorama_intensity":-0.1})", X},
    {"world-document", "SceneEnvironment", R"({"panorama_asset_id":""})", X},
    {"world-document", "SceneEnvironment", R"({"ambient_intensity":0.5,"fog":{"near":1}})", V},
    {"world-document", "SceneEnvironment", R"({"background":"#15282f","ambient_intensity":0.75,"panorama_asset_id":"image.sky","panorama_rotation_deg":90,"panorama_intensity":0.8})", V},
    {"world-document", "ScenePreset", "{}", V},
    {"world-document", "ScenePreset", R"({"environment":null})", X},
    {"world-document", "ScenePreset", R"({"id":"s","object_overrides":{},"environment":{"background":"#fff"}})", V},

    // Automation actions.
    {"world-document", "Action", R"({"type":"object.spawn","template_object_id":"t"})", V},
    {"world-document", "Action", R"({"type":"object.spawn"})", X},
    {"world-document", "Action", R"({"type":"player.teleport","position":[1,2,3]})", V},
    {"world-document", "Action", R"({"type":"player.teleport","position":[1,2]})", X},
    {"world-document", "Action", R"({"type":"player.teleport","position":[1,2,3,4]})", X},
    {"world-document", "Action", R"({"type":"player.teleport","position":[1,2,3],"rotation":[0,0,1]})", X},
    {"world-document", "Action", R"({"type":"player.teleport","position":[1,2,3],"rotation":null})", V},
    {"world-document", "Action", R"({"type":"state.set","scope":"scene","key":"k","value":"text"})", V},
    {"world-document", "Action", R"({"type":"state.increment","scope":"session","key":"k","value":2})", V},
    {"world-document", "Action", R"({"type":"state.set","scope":"session","key":"k","value":true})", V},
    {"world-document", "Action", R"({"type":"state.set","scope":"world","key":"k","value":1})", X},
    {"world-document", "Action", R"({"type":"state.set","scope":"scene","key":"k","value":null})", X},
    {"world-document", "Action", R"({"type":"effect.play"})", V},
    {"world-document", "Action", R"({"type":"object.set_physics","target_object_id":"a","physics":{}})", V},
    {"world-document", "Action", R"({"type":"object.set_physics","target_object_id":"a","physics":null})", X},
    {"world-document", "Action", R"({"type":"object.set_material","target_object_id":"a","material":{"color":"#fff"}})", V},
    {"world-document", "Action", R"({"type":"timeline.start","steps":[{"at_ms":0,"action":{"type":"timeline.stop","id":"t"}}]})", V},
    {"world-document", "Action", R"({"type":"event.emit","event":{"type":"door.open"}})", V},
    {"world-document", "Action", R"({"type":"no.such_action"})", X},

    // Acknowledgements and results.
    {"session-ack", "", R"({"operation_id":"o","state_epoch":0,"result":{}})", V},
    {"session-ack", "", R"({"operation_id":"o","state_epoch":0})", X},
    {"session-ack", "", R"({"operation_id":"o","state_epoch":0,"result":{},"projection":null,"projection_delta":null,"personal":null})", V},
    {"session-ack", "", R"({"operation_id":"o","state_epoch":0,"result":{},"projection_delta":{"type":"other","session_id":"s","data":{},"removed_fields":[],"base_cursor":"c","state_epoch":1,"projection_revision":1,"projection_cursor":"c","resume_cursor":"c","full_replacement":false}})", X},
    {"session-ack", "", R"({"operation_id":"o","state_epoch":0,"result":{},"projection_delta":{"type":"state_delta","session_id":"s","data":{},"removed_fields":[],"base_cursor":"c","state_epoch":1,"projection_revision":1,"projection_cursor":"c","resume_cursor":"c","full_replacement":false}})", V},
    {"session-ack", "CommandResult", R"({"unknown":1,"changed":null})", V},
    {"session-ack", "CommandResult", R"({"changed":{"a":[1]}})", V},
    {"session-ack", "CommandResult", R"({"expires_at":-5})", V},
    {"draft-ack", "", R"({"operation_id":"o","draft_revision":3,"result":{}})", V},
    {"draft-ack", "", R"({"operation_id":"o","draft_revision":-1,"result":{}})", X},
    {"draft-ack", "", R"({"operation_id":"o","draft_revision":null,"result":{}})", X},

    // Chat messages and physics reports.
    {"session-projection", "ChatMessage", R"({"id":"m","channel_id":"c","anything":[]})", V},
    {"session-projection", "ChatMessage", R"({"id":"m","channel_id":"c","created_at":-3})", V},
    {"session-projection", "ChatMessage", R"({"id":"m","channel_id":"c","created_at":null})", V},
    {"session-projection", "ChatMessage", R"({"id":"m","channel_id":"c","created_at":1.5})", X},
    {"session-projection", "ChatMessage", R"({"id":"m"})", X},
    {"client-frame", "PhysicsUpdate", R"({"state_epoch":0,"revision":"r","generation":"g","sequence":0,"objects":{}})", V},
    {"client-frame", "PhysicsUpdate", R"({"state_epoch":0,"revision":"r","generation":"g","sequence":-1,"objects":{}})", X},
    {"client-frame", "PhysicsUpdate", R"({"state_epoch":0,"revision":1,"generation":"g","sequence":0,"objects":{}})", X},
    {"client-frame", "PhysicsObjectState", R"({"transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]},"velocity":[0,0],"angular_velocity":[0,0,0],"sleeping":true})", X},
    {"client-frame", "PhysicsReadiness", R"({"state_epoch":-1,"revision":"r","ready":true})", X},

    // Client and server frames.
    {"client-frame", "", R"({"type":"subscribe","session_id":"s"})", V},
    {"client-frame", "", R"({"type":"subscribe","session_id":"s","csrf_token":null,"resume_cursor":null,"cursor":null,"projection_deltas":null})", V},
    {"client-frame", "", R"({"type":"peer_signal","session_id":"s","to":"p","host_generation":0,"signal":{}})", X},
    {"client-frame", "", R"({"type":"peer_signal","session_id":"s","csrf_token":"t","to":"p","host_generation":0,"signal":{}})", V},
    {"client-frame", "", R"({"type":"peer_signal","session_id":"s","csrf_token":"t","to":"p","host_generation":0,"signal":[]})", X},
    {"client-frame", "", R"({"type":"media_signal","session_id":"s","csrf_token":"t","to":"p","channel_id":"c","signal":"x"})", X},
    {"client-frame", "", R"({"type":"presence","session_id":"s","csrf_token":"t","pose":{}})", V},
    {"client-frame", "", R"({"type":"presence","session_id":"s","csrf_token":"t","pose":{},"receiving_spatial_from":null})", X},
    {"client-frame", "", R"({"type":"presence","session_id":"s","csrf_token":"t","pose":{},"receiving_spatial_from":[""]})", X},
    {"client-frame", "", R"({"type":"command","session_id":"s","csrf_token":"t","command":{"operation_id":"o","expected_epoch":0,"type":"chat.send","payload":{"text":"hi"}}})", V},
    {"client-frame", "PresencePose", R"({"head":{"position":[0,0,0],"rotation":[0,0,0,1]},"stance":"prone"})", V},
    {"client-frame", "PresencePose", R"({"stance":"sitting"})", X},
    {"client-frame", "PoseTransform", R"({"position":[0,0],"rotation":[0,0,0,1]})", X},
    {"client-frame", "PoseTransform", R"({"position":[0,0,0,0],"rotation":[0,0,0,1]})", X},
    {"client-frame", "PoseTransform", R"({"position":[0,0,0],"rotation":[0,0,0]})", X},
    {"server-frame", "", R"({"type":"error","error":{"code":"c","message":"m"}})", V},
    {"server-frame", "", R"({"type":"error","session_id":"s"})", X},
    {"server-frame", "", R"({"type":"resync_required"})", V},
    {"server-frame", "", R"({"type":"resync_required","session_id":null,"reason":null})", V},
    {"server-frame", "", R"({"type":"peer_host","session_id":"s","data":[]})", X},
    {"server-frame", "", R"({"type":"peer_signal","session_id":"s","from":"p","host_generation":-1,"signal":{}})", X},
    {"server-frame", "", R"({"type":"state_delta","session_id":"s","data":{},"removed_fields":[],"base_cursor":"c","state_epoch":1,"projection_revision":1,"projection_cursor":"c","resume_cursor":"c","full_replacement":false})", V},
    {"server-frame", "", R"({"type":"snapshot","session_id":"s"})", X},
    {"error-response", "", R"({"error":{"code":"not_found","message":"m"}})", V},
    {"error-response", "", R"({"error":{"code":"not_found"}})", X},

    // The session projection.
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"open","objects":{},"participants":{},"characters":{},"messages":[],"future_member":1})", V},
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"open","objects":{},"participants":{},"characters":{}})", X},
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"open","objects":{},"participants":{},"characters":{},"messages":[],"items":null})", X},
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"archived","objects":{},"participants":{},"characters":{},"messages":[],"manual_controls":null,"scene_spawn_points":null,"gm_items":null,"character_hud":null})", V},
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"deleted","objects":{},"participants":{},"characters":{},"messages":[]})", X},
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"open","objects":null,"participants":{},"characters":{},"messages":[]})", X},
    {"session-projection", "", R"({"id":"s","participant_id":"p","state_epoch":0,"status":"open","objects":{},"participants":{},"characters":{},"messages":[],"server_time_ms":-1})", V},
    {"session-projection", "ProjectedParticipant", R"({"id":"p","display_name":"n","role":"spectator","extra":true})", V},
    {"session-projection", "ProjectedParticipant", R"({"id":"p","display_name":"n","role":"player"})", X},
    {"session-projection", "SceneSpawnPoint", R"({"id":"a","name":"b","extra":1})", X},
    {"session-projection", "ProjectedItem", R"({"object_id":"o","name":"n"})", V},
    {"session-projection", "ProjectedItem", R"({"object_id":"o","name":"n","description":null})", X},
    {"session-projection", "ProjectedItem", R"({"object_id":"o","name":"n","stored_at":-1})", V},
    {"session-projection", "ProjectedStatusField", R"({"name":"HP","value":"?"})", V},
    {"session-projection", "ProjectedStatusField", R"({"name":"HP","value":"hidden"})", X},
    {"session-projection", "CharacterHudEntry", R"({"id":"c","name":"n","statuses":[],"extra":1})", X},
    {"session-projection", "ProjectedCharacter", R"({"extra":1})", V},
    {"world-document", "StatusField", R"({"name":"HP","value":"?"})", X},

    // Participant payloads, audiences and small enums.
    {"session-command", "Audience", R"({"scope":"participants"})", X},
    {"session-command", "Audience", R"({"scope":"all"})", V},
    {"session-command", "Audience", R"({"scope":"gm","include_gm":null})", V},
    {"session-command", "Audience", R"({"scope":"everyone_except","participant_ids":["a"]})", V},
    {"session-command", "Audience", R"({"type":"all"})", X},
    {"session-command", "Precondition", R"({"entity_type":"t","entity_id":"i","revision":-1})", X},
    {"session-command", "Empty", R"({"anything":1})", V},
    {"session-command", "Empty", "[]", X},
    {"session-command", "ParticipantUpdate", R"({"participant_id":"p","nickname":"n"})", X},
    {"session-command", "SessionSettings", R"({"volume":1})", X},
    {"session-command", "Block", R"({"participant_id":"p","blocked":true,"extra":1})", V},
    {"session-command", "Ready", R"({"extra":1})", V},
    {"session-command", "SessionSettings", "{}", V},
    {"session-command", "Ready", "{}", V},
    {"session-command", "ParticipantRef", "{}", X},
    {"session-command", "TeleportReady", "{}", X},
    {"session-command", "Block", "{}", X},
    {"session-command", "SessionSettings", R"({"show_nameplates":null})", X},
    {"session-command", "SessionSettings", R"({"dice_system":null,"voice_mode":null,"show_nameplates":true})", V},
    {"session-command", "AudioChannel", R"("environment")", V},
    {"session-command", "AudioChannel", R"("env")", X},
    {"session-command", "ObjectKind", R"("collider")", V},
    {"session-command", "ObjectKind", R"("character_entity")", V},
    {"session-command", "StateScope", R"("world")", X},
    {"session-command", "SceneEnterAction", R"({"type":"presentation.show","text":"t"})", V},
    {"session-command", "SceneEnterAction", R"({"type":"presentation.hide"})", X},

    // Account and play-session responses.
    {"ok-response", "", R"({"ok":true,"extra":[1]})", V},
    {"ok-response", "", R"({})", X},
    {"auth-config-response", "", R"({"password_min_length":8,"extra":1})", V},
    {"auth-config-response", "", R"({"password_min_length":-1})", X},
    {"identity-resource", "", R"({"id":"u","display_name":"n","guest":false,"email":null,"created_at":null,"operator":null})", V},
    {"identity-resource", "", R"({"id":"u","display_name":"n"})", X},
    {"identity-resource", "", R"({"id":"u","display_name":"n","guest":true,"created_at":-5})", V},
    {"auth-response", "", R"({"user":{"id":"u","display_name":"n","guest":true},"csrf_token":"t"})", V},
    {"auth-response", "", R"({"user":{"id":"u","display_name":"n"},"csrf_token":"t"})", X},
    {"session-summary", "", R"({"id":"s","name":"n","world_id":"w","world_version_id":"v","owner":"o","status":"open"})", V},
    {"session-summary", "", R"({"id":"s","name":"n","world_id":"w","world_version_id":"v","owner":"o","status":"open","max_participants":null})", V},
    {"session-summary", "", R"({"id":"s","name":"n","world_id":"w","world_version_id":"v","owner":"o","status":"open","max_participants":-1})", X},
    {"session-summary", "", R"({"id":"s","name":"n","world_id":"w","world_version_id":"v","owner":"o","status":"running"})", X},
    {"session-list-response", "", R"([])", V},
    {"session-list-response", "", R"([{"id":"s"}])", X},
    {"session-list-response", "", R"({})", X},
    {"join-response", "", R"({"id":"p","display_name":"n","role":"gm","capabilities":["moderator"]})", V},
    {"join-response", "", R"({"id":"p","display_name":"n","role":"owner"})", X},
    {"messages-response", "", R"({"messages":[{"id":"m","channel_id":"c"}],"cursor":null})", V},
    {"messages-response", "", R"({"cursor":"c"})", X},
    {"changes-response", "", R"({"frames":[{"type":"resync_required"}],"resume_cursor":"c"})", V},
    {"changes-response", "", R"({"frames":[{"type":"no_such_frame"}]})", X},
    {"entry-requirements", "", R"({"required_asset_ids":["a"],"unavailable_asset_ids":[]})", V},
    {"entry-requirements", "", R"({"required_asset_ids":["a"]})", X},

    // Drafts, versions and the editor state.
    {"draft-resource", "", R"({"id":"d","world_id":"w","owner":"o","draft_revision":1})", X},
    {"draft-resource", "", R"({"id":"d","world_id":"w","owner":"o","draft_revision":1,"document":)" KWORLD R"(,"entity_revisions":{}})", V},
    {"draft-resource", "", R"({"id":"d","world_id":"w","owner":"o","draft_revision":1,"document":)" KWORLD R"(,"entity_revisions":null})", V},
    {"draft-resource", "", R"({"id":"d","world_id":"w","owner":"o","draft_revision":1,"document":)" KWORLD R"(,"entity_revisions":{"a":-1}})", X},
    {"draft-resource", "", R"({"id":"d","world_id":"w","owner":"o","draft_revision":1,"document":)" KWORLD R"(,"entity_revisions":{"a":1.5}})", X},
    {"draft-list-response", "", R"([{"id":"d","world_id":"w","owner":"o","draft_revision":1,"document":)" KWORLD R"(}])", V},
    {"draft-list-response", "", R"([{"id":"d","draft_revision":1}])", X},
    {"version-resource", "", R"({"id":"v","world_id":"w"})", V},
    {"version-resource", "", R"({"id":"v","world_id":"w","document":null,"extra":1})", V},
    {"version-resource", "", R"({"id":"v","document":)" KWORLD R"(})", X},
    {"editor-state-response", "", R"({"document":{"objects":{}},"source_access":true})", V},
    {"editor-state-response", "", R"({"document":)" KWORLD R"(,"source_access":false,"authoring_revision":null})", V},
    {"editor-state-response", "", R"({"document":{"root_object_id":"r"},"source_access":true})", X},
    {"editor-state-response", "EditorDocument", R"({"objects":{"a":{"kind":"mesh"}}})", X},

    // Worlds.
    {"world-resource", "WorldSettings", R"({"dice_system":"d"})", V},
    {"world-resource", "WorldSettings", R"({"dice_system":"d","extra":1})", X},
    {"world-create-response", "WorldSummary", R"({"id":"w","name":"n","owner":"o","visibility":"public","extra":1,"general_access":null})", V},
    {"world-create-response", "WorldSummary", R"({"id":"w","name":"n","owner":"o","visibility":"hidden"})", X},
    {"world-resource", "", R"({"id":"w","name":"n","owner":"o","visibility":"private","can_edit":true,"can_run":true,"can_export":true,"can_publish":false,"can_manage_sharing":false,"effective_role":"owner","drafts":[{"id":"d","draft_revision":0}],"versions":[],"members":{"u":{"role":"editor"}},"extra":1})", V},
    {"world-resource", "", R"({"id":"w","name":"n","owner":"o","visibility":"private","can_edit":true,"can_run":true,"can_export":true,"can_publish":false,"can_manage_sharing":false,"effective_role":"owner","drafts":[],"versions":[],"members":[]})", X},
    {"world-resource", "", R"({"id":"w","name":"n","owner":"o","visibility":"private","can_edit":true,"can_run":true,"can_export":true,"can_publish":false,"can_manage_sharing":false,"effective_role":"owner","drafts":[],"versions":[],"general_role":"owner"})", X},
    {"world-list-response", "", R"([{"id":"w","name":"n","owner":"o","visibility":"unlisted","can_edit":false}])", V},
    {"world-list-response", "", R"([{"id":"w","name":"n","owner":"o","visibility":"unlisted"}])", X},
    {"world-sharing-state", "", R"({"owner":{"id":"o","display_name":"n","role":"owner"},"members":[],"pending":[{"id":"i","email":"e","role":"editor","created_at":1,"expires_at":2}],"general_access":"anyone","general_role":"viewer","editors_can_share":false,"sharing_revision":3,"can_manage_sharing":true,"mail_available":false,"notification":{"status":"skipped"}})", V},
    {"world-sharing-state", "", R"({"owner":{"id":"o","display_name":"n","role":"owner"},"members":[],"pending":[],"general_access":null,"general_role":"viewer","editors_can_share":false,"sharing_revision":3,"can_manage_sharing":true,"mail_available":false})", X},
    {"world-sharing-state", "", R"({"owner":{"id":"o","display_name":"n","role":"owner"},"members":{},"pending":[],"general_access":"anyone","general_role":"viewer","editors_can_share":false,"sharing_revision":3,"can_manage_sharing":true,"mail_available":false})", X},
    {"world-sharing-state", "WorldPendingInvite", R"({"id":"i","email":"e","role":"viewer","created_at":1})", X},
    {"world-sharing-state", "WorldPendingInvite", R"({"id":"i","email":"e","role":"owner","created_at":1,"expires_at":2})", X},
    {"world-member-resource", "", R"({"role":"owner","email":null})", V},
    {"world-access-claim-response", "", R"({"world_id":"w","role":"editor"})", V},
    {"world-access-claim-response", "", R"({"world_id":"w","role":"owner"})", X},
    {"world-create-response", "", R"({"world":{"id":"w","name":"n","owner":"o","visibility":"private"},"draft":{"id":"d","world_id":"w","owner":"o","draft_revision":0,"document":)" KWORLD R"(}})", V},

    // Assets, jobs and the library.
    {"asset-resource", "", R"({"id":"a","owner":"o","name":"n","kind":"gltf_dependency","mime_type":"m","size":0,"status":"ready","extra":1})", V},
    {"asset-resource", "", R"({"id":"a","owner":"o","name":"n","kind":"model","mime_type":"m","status":"ready"})", X},
    {"asset-resource", "", R"({"id":"a","owner":"o","name":"n","kind":"video","mime_type":"m","size":1,"status":"ready"})", X},
    {"asset-list-response", "", R"([{"id":"a","owner":"o","name":"n","kind":"image","mime_type":"m","size":1,"status":"deleted","tags":null}])", V},
    {"upload-intent-response", "", R"({"id":"a","upload_url":"u","status":"uploading","policy":{"max_bytes":1}})", V},
    {"upload-intent-response", "", R"({"id":"a","upload_url":"u","status":"done"})", X},
    {"asset-upload-response", "", R"({"id":"a","uploaded":true})", V},
    {"asset-upload-response", "", R"({"id":"a"})", X},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"export","status":"complete","format":"zip","result":null})", V},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"export","status":"completed"})", X},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"import","status":"complete","result":{"world":{"id":"w","name":"n","owner":"o","visibility":"private"},"version":{"id":"v","world_id":"w"}}})", V},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"import","status":"complete","result":{"world":{"id":"w","name":"n","owner":"o","visibility":"private"},"version":{"id":"v","world_id":"w"},"draft":{"id":"d","world_id":"w","owner":"o","draft_revision":0,"document":)" KWORLD R"(}}})", V},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"import","status":"complete","result":{"prefab":{"id":"p","name":"n","owner":"o"}}})", V},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"import","status":"complete","result":{"character":{"id":"c","owner":"o"}}})", X},
    {"job-resource", "", R"({"id":"j","owner":"o","kind":"import","status":"complete","result":{"world":{"id":"w","name":"n","owner":"o","visibility":"private"}}})", X},
    {"prefab-resource", "", R"({"id":"p","name":"n","owner":"o","document":null,"can_use":false})", V},
    {"prefab-list-response", "", R"([{"id":"p","name":"n"}])", X},
    {"character-template-resource", "", R"({"id":"c","owner":"o","revision":1,"extra":1,"statuses":[{"name":"HP","value":3}]})", V},
    {"character-template-resource", "", R"({"id":"c","owner":"o","revision":1,"folder":null})", X},
    {"character-template-resource", "", R"({"id":"c","owner":"o","revision":1,"folder":"f","updated_at":null})", V},
    {"character-template-resource", "", R"({"id":"c","owner":"o"})", X},
    {"character-list-response", "", R"([{"id":"c","owner":"o","revision":1,"statuses":[{"name":"HP","value":"?"}]}])", X},

    // Rendering components.
    {"rendering-components", "", R"({"material":{"preset":"pbr","parameters":{}}})", V},
    {"rendering-components", "", R"({"material":{"parameters":{}}})", V},
    {"rendering-components", "", R"({"material":{"preset":"interior_mapping","parameters":{"layout":"back_wall","depth_m":1.0}}})", V},
    {"rendering-components", "", R"({"material":{"preset":"other","parameters":{}}})", X},
    {"rendering-components", "", R"({"subsurface":{"materials":[]},"rain":{"intensity":0.1,"size":[1,1,1]}})", X},
    {"rendering-components", "", R"({"subsurface":{"materials":[]}})", V},
    {"rendering-components", "", R"({"subsurface":{"materials":[)" MATERIALS64 R"(]}})", V},
    {"rendering-components", "", R"({"subsurface":{"materials":[)" MATERIALS64 R"(,{"index":64,"enabled":true,"color":"#000000","strength":0,"thickness":0}]}})", X},
    {"rendering-components", "", R"({"subsurface":{"materials":[{"index":256,"enabled":true,"color":"#000000","strength":0,"thickness":0}]}})", X},
    {"rendering-components", "", R"({"subsurface":{"materials":[{"index":0,"enabled":true,"color":"#00000g","strength":0,"thickness":0}]}})", X},
    {"rendering-components", "Rain", R"({"intensity":0.5,"size":[1.0,1.0]})", X},
    {"rendering-components", "Rain", R"({"intensity":0.5,"size":[1.0,1.0,1.0,1.0]})", X},
    {"rendering-components", "Rain", R"({"intensity":0.5,"size":[0.0,1.0,1.0]})", X},
    {"rendering-components", "Rain", R"({"intensity":0.5,"size":[1000.0,1.0,1.0]})", V},
    {"rendering-components", "Rain", R"({"intensity":0.5,"size":[1000.5,1.0,1.0]})", X},
    {"rendering-components", "Rain", R"({"intensity":1.5,"size":[1.0,1.0,1.0]})", X},
    {"rendering-components", "VolumetricFog", R"({"enabled":true,"size":[1,1,1],"color":"#ABCDEF","density":2.0,"anisotropy":-0.9})", V},
    {"rendering-components", "VolumetricFog", R"({"enabled":true,"size":[1,1,1],"color":"#ABCDEF","density":2.0,"anisotropy":-0.95})", X},
    {"rendering-components", "PbrParameters", R"({"alpha_mode":"mask","alpha_cutoff":0.0})", X},
    {"rendering-components", "PbrParameters", R"({"alpha_mode":"mask","alpha_cutoff":1.0})", V},
    {"rendering-components", "PbrParameters", R"({"alpha_mode":"blend","alpha_cutoff":0.5})", X},
    {"rendering-components", "PbrParameters", R"({"alpha_cutoff":0.5})", X},
    {"rendering-components", "PbrParameters", R"({"alpha_asset_id":"a","alpha_mode":"opaque"})", X},
    {"rendering-components", "PbrParameters", R"({"alpha_asset_id":"a","alpha_mode":"mask"})", V},
    {"rendering-components", "PbrParameters", R"({"alpha_asset_id":"a","alpha_mode":"blend"})", V},
    {"rendering-components", "PbrParameters", R"({"alpha_asset_id":"a"})", X},
    {"rendering-components", "PbrParameters", R"({"parallax_scale":0.01})", X},
    {"rendering-components", "PbrParameters", R"({"parallax_scale":0.01,"height_asset_id":"h"})", V},
    {"rendering-components", "PbrParameters", R"({"environment_rotation_deg":10})", X},
    {"rendering-components", "PbrParameters", R"({"environment_rotation_deg":10,"environment_asset_id":"e"})", V},
    {"rendering-components", "PbrParameters", R"({"base_color_asset_id":""})", X},
    {"rendering-components", "PbrParameters", R"({"base_color_asset_id":null})", X},
    {"rendering-components", "PbrParameters", R"({"uv_transform":{}})", V},
    {"rendering-components", "PbrParameters", R"({"uv_transform":{"scale":2}})", X},
    {"rendering-components", "PbrUvTransform", R"({"repeat":[0.005,1.0]})", X},
    {"rendering-components", "PbrUvTransform", R"({"repeat":[0.01,1024.0],"offset":[-1024,1024],"rotation_deg":-360})", V},
    {"rendering-components", "InteriorParameters", R"({"layout":"back_wall","depth_m":1.0,"texture_asset_id":")" CHARS201 R"("})", X},
    {"rendering-components", "InteriorParameters", R"({"layout":"back_wall","depth_m":1.0,"texture_asset_id":""})", X},
    {"rendering-components", "InteriorParameters", R"({"layout":"back_wall","depth_m":0.0005})", X},
    {"rendering-components", "InteriorParameters", R"({"layout":"atlas_3x2","depth_m":0.001,"extra":1})", V},
};

// Builds a folder name from two random numbers, so that test processes running at the same time on
// one machine work in separate folders. A repeat is very unlikely but not excluded here; the test
// notices it because creating the folder then reports false.
std::string unique_folder_name() {
    // The device is asked directly; an engine with a fixed seed would give every run the same
    // name.
    std::random_device rd;
    // Letters, digits and hyphens only, so this part of the path needs no escaping when it goes
    // into the shell command.
    return "corvalen-schema-check-" + std::to_string(rd()) + std::to_string(rd());
}

// Returns void because the fatal assertion inside requires it. A failure there leaves only this
// function: the test is marked as failed, but the caller carries on with its next statement.
void write_file(const fs::path& path, const std::string& text) {
    // Binary mode keeps each line feed as one byte on every platform, so the file holds exactly
    // the text it was given. The stream closes when the function returns, which is before the
    // script starts and reads the file.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // One check covers both steps: if opening failed, the stream is already in a failed state and
    // the write did nothing.
    ASSERT_TRUE(out.good()) << path;
}

// The whole table runs as one test with a single start of Python. A wrong outcome is thus reported
// through the script's result, not as a separate failure per row, and a fatal failure on the way
// leaves the remaining rows unchecked.
TEST(SchemaValidator, DocumentsAreValidSchemasAndInstancesMatchAsExpected) {
    // temp_directory_path throws if there is no such folder, and the test framework reports that
    // as a failure of this test.
    const fs::path folder = fs::temp_directory_path() / unique_folder_name();
    // create_directory reports false when the folder already exists, so the test stops instead of
    // mixing its files with others, which might change the document count. This check comes before
    // the clean-up guard, so a folder the test did not create is not deleted by it.
    ASSERT_TRUE(fs::create_directory(folder));
    // Removes the folder at whichever point the test ends. A failed ASSERT returns from the middle
    // of the test, so clean-up written at its end would be skipped, while a destructor still runs.
    // It holds its own copy of the path.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            // With an error code argument remove_all reports a failure there instead of throwing.
            // A destructor does not let exceptions out by default, so a throw here would end the
            // whole test program; a folder left behind is the smaller loss.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{folder};

    // Every published document, in the text form the lookup serves.
    for (const auto& entry : schema_catalogue()) {
        // The result is dereferenced at once, which relies on every name in the catalogue having a
        // text; the names come from the list being walked, not from the table. A row that
        // misspells a document is therefore not noticed at this step.
        write_file(folder / (std::string(entry.name) + ".json"), *published_schema_file_text(entry.name));
    }
    // Filled from the table and then from the examples; its size at the end is the number of cases
    // the script has to report.
    Json cases = Json::array();
    for (const auto& c : kCases) {
        auto instance = parse_json_value(c.instance);
        // Fatal, because the parsed value is dereferenced below. It stops at the first bad row,
        // before the script is started, and prints the instance text, which is the only clue to
        // the row.
        ASSERT_TRUE(instance.has_value()) << c.instance;
        Json entry = Json::object();
        entry["document"] = c.document;
        entry["definition"] = c.definition;
        // Stored as a JSON value, not as text inside a string, so cases.json nests it directly. It
        // has passed through this project's parser and writer by then, so the validator sees what
        // those two make of the row's text.
        entry["instance"] = *instance;
        // Comparing with Valid gives true for V and false for X.
        entry["valid"] = c.expect == Expect::Valid;
        cases.push_back(std::move(entry));
    }
    // Every example value of the rendering components passes the whole document.
    const Json* rendering = published_schema_document("rendering-components");
    // Fatal, as the pointer is followed right after this.
    ASSERT_NE(rendering, nullptr);
    // The number is fixed at 8, so a change to the example list has to be repeated here. It also
    // guards the loop below: with an empty list the loop would add nothing and the test would pass
    // without having tried a single example.
    ASSERT_EQ((*rendering)["examples"].size(), 8u);
    // Examples join the same array as the table rows, so they are counted in the same total: n
    // rows give n + 8 cases.
    for (const auto& example : (*rendering)["examples"]) {
        Json entry = Json::object();
        entry["document"] = "rendering-components";
        entry["definition"] = "";
        entry["instance"] = example;
        // No example may be refused by the document that carries it, so there is no outcome to
        // look up.
        entry["valid"] = true;
        cases.push_back(std::move(entry));
    }
    // Written last, when both loops have filled the array. It lies beside the documents, so a
    // catalogue entry called "cases" would have its file overwritten.
    write_file(folder / "cases.json", to_compact_json(cases));

    // Becomes "python" "script" "folder" 2>&1, passed to a shell. The quotes keep a path with
    // spaces together as one argument. Sending the error stream into the output puts a Python
    // traceback into the text that the failure messages print; without it a crash would leave
    // little more than a status there. The chain starts from a std::string because two plain
    // literals cannot be added with +.
    const std::string command = std::string("\"") + CORVALEN_PYTHON3 + "\" \"" + CORVALEN_SCHEMA_CHECK_SCRIPT +
                                "\" \"" + folder.string() + "\" 2>&1";
    // popen starts a shell and gives back the reading end of its output. Null means that the pipe
    // or the process could not be set up. A missing interpreter or script does not show here: the
    // shell itself starts, and the error arrives as text and a non-zero status.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // fgets fills at most 4095 characters and adds a terminator, stopping early after a line feed.
    // A longer line arrives in several pieces, which the appending below joins again, so the size
    // limits no line.
    std::array<char, 4096> buffer{};
    // Runs until the output has ended. Reading everything before pclose matters: pclose closes the
    // reading end, so a script that is still writing would meet a broken pipe and could end with
    // an error of its own.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    // Waits for the process and returns its status in the form used by wait, not the bare exit
    // code: an exit code of 1 commonly appears as 256. Only 0, a normal end with code 0, is
    // compared, so no decoding is needed. A result of -1 means the status could not be fetched and
    // fails the check as well.
    const int status = pclose(pipe);
    // Not fatal, so that the summary check below still runs; both print the whole output, since
    // the status alone does not tell which case went wrong.
    EXPECT_EQ(status, 0) << output;
    // A status of 0 does not show how much was checked, so the counts are compared too: a summary
    // with fewer documents or cases fails here. 39 is written by hand and has to change whenever a
    // document is added to the catalogue or taken from it, while the case count follows the array.
    // The text is searched for anywhere in the output, so warnings from Python before or after it
    // do not disturb the check.
    EXPECT_NE(output.find("39 documents, " + std::to_string(cases.size()) + " cases, 0 failures"), std::string::npos) << output;
}

}  // namespace
}  // namespace corvalen::protocol
