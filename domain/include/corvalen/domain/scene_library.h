#pragma once
// The personal scene library's domain side: saving one scene of a world
// document as a self-contained snapshot, and inserting a snapshot into a
// draft's document with fresh ids.
//
// A snapshot ({automation_sources, document, external_object_ids,
// external_scenes, scene_id, schema_version, warnings}) holds a complete
// world document with exactly the saved scene and everything it uses, the
// unaltered form of every automation that saving switched off, the scenes
// and objects outside the scene those automations point at, and one warning
// per switched-off automation. Ids inside it are the source document's.
//
// Both operations are pure: they never change their arguments, read a clock
// or touch a file. Switching automations off is a result (a warning), never
// a failure.

#include <expected>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

inline constexpr std::string_view kSavedSceneSchemaVersion = "1.0.0";

// Warning codes and texts; "{}" stands for the automation's label.
inline constexpr std::string_view kExternalDependencyCode = "external_dependency";
inline constexpr std::string_view kDynamicLuaEventCode = "dynamic_lua_event";
inline constexpr std::string_view kUnresolvedDependencyCode = "unresolved_dependency";
inline constexpr std::string_view kSavedExternalDependencyMessage =
    "「{}」には他のシーン・物体またはセッション変数への依存があります。接続先を確認するまで無効にします。";
inline constexpr std::string_view kSavedDynamicLuaEventMessage =
    "「{}」はLuaから動的なイベントを発行できるため、発火先を確認するまで無効にします。";
inline constexpr std::string_view kInsertedDynamicLuaEventMessage =
    "「{}」はLuaから動的なイベントを発行できるため、自動移植では無効にしました。発火先を確認してください。";
inline constexpr std::string_view kInsertedUnresolvedMessage =
    "「{}」は接続先や外部依存を解決できないため無効にしました。";

// Names of the objects an insert adds.
inline constexpr std::string_view kSavedRootName = "シーン";
inline constexpr std::string_view kSceneFrameName = "シーンの座標系";

// The snapshot of scene `scene_id` of `document`, which must pass
// check_world_document with `rules`. Objects come from the scene (those
// outside every scene included); automations, scripts, character templates,
// handouts and cut-ins come along through references, Lua literals and the
// custom events saved automations emit. Automations that still point at
// other scenes or objects, or that may emit events from Lua, are stored
// switched off with a warning.
std::expected<Json, DomainError> save_scene_to_library(const Json& document, std::string_view scene_id,
                                                       const DocumentRules& rules);

// What inserting `snapshot` into the draft document `target` would do:
// {document (the merged document), id_map (old -> new ids, bindings
// included), operations (the edit operations that turn target into
// document: "object.create" parents first, "collection.upsert" per entry,
// "document.set_model_lod"), scene_id (the new scene), warnings}.
// `bindings` (null or an object) maps external scene ids of the snapshot to
// scenes of the target. Every id of the saved scene is renewed; the copy is
// placed under the target's root through a compensating frame when that
// root is not at the identity, so every object keeps its saved world
// placement.
std::expected<Json, DomainError> insert_library_scene(const Json& snapshot, const Json& target,
                                                      const Json& bindings, const DocumentRules& rules);

}  // namespace corvalen::domain
