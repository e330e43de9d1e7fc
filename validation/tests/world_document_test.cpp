#include "corvalen/validation/document.h"

#include <string>
#include <vector>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::message_of;

// A small world that passes every rule: a root, a spawn point of scene s1
// and a lamp; a scene with an enter action; an automation that plays audio
// when the lamp's area is entered.
constexpr const char* kWorld = R"({
    "schema_version": "1.0.0",
    "root_object_id": "root",
    "objects": {
        "root": {"id": "root", "kind": "group",
                 "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "spawn1": {"id": "spawn1", "kind": "spawn", "parent_id": "root", "scene_id": "s1",
                   "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "lamp": {"id": "lamp", "kind": "group", "parent_id": "root",
                 "transform": {"position": [1, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}
    },
    "scene_presets": {"s1": {"id": "s1", "spawn_object_id": "spawn1",
                             "enter_actions": [{"type": "presentation.show", "title": "ようこそ"}]}},
    "automations": {"a1": {"id": "a1", "trigger": {"type": "area.entered", "object_id": "lamp"},
                           "capabilities": {"actions": ["audio.play"], "objects": ["lamp"]},
                           "actions": [{"type": "audio.play", "asset_id": "bgm"}]}},
    "lua_scripts": {},
    "character_templates": {},
    "handouts": {},
    "cutins": {},
    "asset_refs": {},
    "feature_declarations": ["object.transform", "ui.presentation", "audio.playback"]
})";

constexpr const char* kTransform = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// One change to the world: the value at a JSON pointer is set (parents are
// made as needed) or, when `value` is null, removed.
struct Edit {
    const char* pointer;
    const char* value;
};

struct DocumentCase {
    std::vector<Edit> edits;
    const char* message;
};

Json edited_world(const std::vector<Edit>& edits) {
    Json world = J(kWorld);
    for (const auto& edit : edits) {
        const Json::json_pointer pointer(edit.pointer);
        if (edit.value == nullptr) {
            world[pointer.parent_pointer()].erase(pointer.back());
        } else {
            world[pointer] = J(edit.value);
        }
    }
    return world;
}

TEST(ValidateWorldDocument, TheSmallWorldPasses) {
    EXPECT_EQ(message_of(validate_world_document(J(kWorld))), "");
}

TEST(ValidateWorldDocument, NonObjectDocuments) {
    for (const char* text : {"[]", "\"1.0.0\"", "null", "5"}) {
        EXPECT_EQ(message_of(validate_world_document(J(text))), "未対応のWorld schemaです") << text;
    }
}

TEST(ValidateWorldDocument, InvalidDocuments) {
    const DocumentCase cases[] = {
        // The document's own rules.
        {{{"/schema_version", R"("1.0")"}}, "未対応のWorld schemaです"},
        {{{"/schema_version", "1"}}, "未対応のWorld schemaです"},
        {{{"/schema_version", nullptr}}, "未対応のWorld schemaです"},
        {{{"/objects", "[]"}}, "ID辞書が必要です"},
        {{{"/objects", nullptr}}, "ID辞書が必要です"},
        {{{"/objects", "{}"}}, "rootが存在しません"},
        {{{"/objects", "{}"}, {"/root_object_id", nullptr}}, "root_object_idが必要です"},
        {{{"/root_object_id", "7"}}, "root_object_idが必要です"},
        {{{"/root_object_id", R"("nowhere")"}}, "rootが存在しません"},
        {{{"/objects/lamp/id", nullptr}}, "辞書キーとIDの不一致: lamp"},
        {{{"/objects/lamp/id", "7"}}, "辞書キーとIDの不一致: lamp"},
        {{{"/objects/lamp/id", R"("root")"}}, "辞書キーとIDの不一致: lamp"},
        {{{"/objects/lamp/kind", R"("Mesh")"}}, "未知のObject種別: lamp"},
        {{{"/objects/lamp/kind", nullptr}}, "未知のObject種別: lamp"},
        {{{"/objects/lamp/transform", nullptr}}, "transform.positionが必要です"},
        {{{"/objects/lamp/transform/scale", "[1, 0, 1]"}}, "不正なtransform.scale"},
        {{{"/objects/lamp/components", R"({"visibility": {"audience": {"scope": "participants"}}})"}},
         "participant_idsが必要です"},
        {{{"/objects/root/parent_id", "null"}}, ""},
        // lamp, examined before root, walks into the cycle first.
        {{{"/objects/root/parent_id", R"("lamp")"}}, "階層が循環しています"},
        {{{"/objects/root/parent_id", "3"}}, "rootに親を指定できません"},
        {{{"/objects/lamp/parent_id", nullptr}}, "親が存在しません: lamp"},
        {{{"/objects/lamp/parent_id", R"("zz")"}}, "親が存在しません: lamp"},
        {{{"/objects/lamp/parent_id", R"("lamp")"}}, "階層が循環しています"},
        // Not checked by the scene reference rule; the typed read refuses it.
        {{{"/objects/lamp/scene_id", "5"}}, "Worldの型が不正です: invalid type: integer `5`, expected a string"},
        {{{"/objects/lamp/scene_id", R"("s2")"}}, "場面参照が存在しません: s2"},
        {{{"/objects/lamp/scene_id", R"("s2")"}, {"/scene_presets/s2", "null"}}, "場面参照が存在しません: s2"},
        {{{"/objects/lamp/components", "[]"}}, "componentsは辞書です"},
        // Two broken objects: the first in key order is reported.
        {{{"/objects/lamp/kind", R"("x")"}, {"/objects/spawn1/id", R"("y")"}}, "未知のObject種別: lamp"},
        {{{"/objects/spawn1/kind", R"("x")"}, {"/objects/lamp/id", R"("y")"}}, "辞書キーとIDの不一致: lamp"},

        // Model levels of detail come before the sections.
        {{{"/model_lod_sets", "null"}, {"/handouts", nullptr}}, "距離別モデルは近景素材IDの辞書です"},

        // Resource sections, in their fixed order.
        {{{"/handouts", nullptr}}, "handoutsはID辞書です"},
        {{{"/asset_refs", "[]"}, {"/scene_presets", "[]"}, {"/objects/spawn1/scene_id", nullptr}},
         "scene_presetsはID辞書です"},
        {{{"/automations/a1/id", R"("a2")"}}, "automationsのID不一致"},
        {{{"/automations/a1/id", "5"}}, "Worldの型が不正です: invalid type: integer `5`, expected a string"},
        {{{"/handouts/h1", R"({"id": "h1", "audience": {"scope": "nobody"}})"}}, "不正な公開範囲"},
        {{{"/handouts/h1", "3"}}, "Worldの型が不正です: invalid type: integer `3`, expected struct AuthoringResource"},
        {{{"/character_templates/c1", R"({"id": "c1", "color": "#fff"})"}},
         "表示色・担当者・編集可能項目の指定には対応していません"},
        {{{"/character_templates/c1", R"({"id": "c1", "sort_status_id": "hp"})"}},
         "並び順にはキャラクターの数値ステータスを1つ指定してください"},
        {{{"/cutins/c1", R"({"id": "c1", "opacity": 2})"}}, "濃さは0から1にしてください"},

        // Lua scripts.
        {{{"/lua_scripts/s", R"({"id": "s", "allowed_actions": ["audio.play", "nothing"]})"}},
         "Luaの未対応Action宣言です"},
        {{{"/lua_scripts/s", R"({"id": "s", "allowed_actions": [5]})"}}, "Luaの未対応Action宣言です"},

        // Scene presets.
        {{{"/initial_scene_id", "3"}}, "最初のシーンには場面IDを指定してください"},
        {{{"/initial_scene_id", R"("nowhere")"}}, ""},
        {{{"/scene_presets/s1/environment", R"({"panorama_asset_id": 5})"}},
         "パノラマ背景には有効な画像素材IDを指定してください"},
        {{{"/scene_presets/s1/spawn_object_id", "false"}}, "場面の開始地点には出現地点のIDを指定してください"},
        {{{"/scene_presets/s1/spawn_object_id", R"("")"}}, ""},
        {{{"/scene_presets/s1/spawn_object_id", R"("lamp")"}}, "開始地点には出現地点を指定してください"},
        {{{"/scene_presets/s1/spawn_object_id", R"("gone")"}}, "開始地点が存在しません"},
        {{{"/scene_presets/s2", R"({"id": "s2", "spawn_object_id": "spawn1"})"}},
         "開始地点は移動先のシーンまたは共通空間に配置してください"},
        {{{"/scene_presets/s1/enter_actions", "null"}}, "場面開始Actionは128件以内の配列です"},
        {{{"/scene_presets/s1/enter_actions", "[]"}}, ""},
        {{{"/scene_presets/s1/enter_actions/0/type", R"("audio.play")"}}, "場面開始には提示Actionを指定してください"},
        {{{"/scene_presets/s1/enter_actions/0/type", nullptr}}, "場面開始には提示Actionを指定してください"},
        {{{"/scene_presets/s1/enter_actions/0/title", "5"}},
         "場面開始Actionの型が不正です: invalid type: integer `5`, expected a string"},
        {{{"/scene_presets/s1/enter_actions/0/duration_ms", "0"}}, "演出時間は1msから24時間です"},
        {{{"/scene_presets/s1/enter_actions/0/cutin_id", R"("nothing")"}}, "Action参照がありません: cutins"},
        {{{"/scene_presets/s1/object_overrides", R"({"ghost": {}})"}}, "場面のObject参照がありません"},
        {{{"/scene_presets/s1/object_overrides", R"({"lamp": {}})"}},
         "ScenePresetはその場面が管理するObjectだけを初期化できます"},
        {{{"/scene_presets/s1/object_overrides", R"({"spawn1": {"visible": false}})"}}, ""},
        {{{"/scene_presets/s1/object_overrides", R"({"spawn1": "text"})"}}, ""},
        {{{"/scene_presets/s1/object_overrides", R"({"spawn1": {"name": "x"}})"}}, "不正な場面管理項目です"},
        {{{"/scene_presets/s1/object_overrides", R"({"spawn1": {"name": "x", "transform": 1}})"}},
         "transform.positionが必要です"},
        {{{"/scene_presets/s1/object_overrides", R"({"spawn1": {"components": []}})"}}, ""},

        // Soundproof spaces.
        {{{"/objects/root/components", R"({"visibility": {"audience": {"scope": "gm"}}})"},
          {"/objects/lamp/kind", R"("volume")"},
          {"/objects/lamp/components", R"({"soundproof": {"enabled": true, "size": [2, 2, 2]}})"}},
         "遮音空間と親の公開範囲は全員にしてください: root"},

        // Automations.
        {{{"/automations/a1/capabilities/objects", R"(["lamp", "ghost"])"}}, "許可対象Objectがありません"},
        {{{"/automations/a1/trigger", nullptr}}, "Automation triggerが必要です"},
        {{{"/automations/a1", "7"}}, "Automation triggerが必要です"},
        {{{"/automations/a1/trigger/type", R"("Custom.x")"}}, "未知のtriggerです"},
        {{{"/automations/a1/trigger/type", R"("custom")"}}, "未知のtriggerです"},
        {{{"/automations/a1/trigger/type", R"("custom.")"}}, ""},
        {{{"/automations/a1/trigger/type", R"("manual.triggered")"}}, "手動実行の対象シーンが必要です"},
        {{{"/automations/a1/trigger/type", R"("manual.triggered")"}, {"/automations/a1/scene_id", R"("s9")"}},
         "手動実行の対象シーンがありません"},
        {{{"/automations/a1/trigger/type", R"("manual.triggered")"}, {"/automations/a1/scene_id", R"("s1")"}},
         "手動実行の起動方法には対象物体やイベント条件を指定できません"},
        {{{"/automations/a1/trigger", R"({"type": "manual.triggered"})"}, {"/automations/a1/scene_id", R"("s1")"},
          {"/automations/a1/enabled", "null"}},
         "手動実行のenabledは真偽値です"},
        {{{"/automations/a1/trigger", R"({"type": "manual.triggered"})"}, {"/automations/a1/scene_id", R"("s1")"},
          {"/automations/a1/confirm_before_run", R"("yes")"}, {"/automations/a1/enabled", "true"}},
         "手動実行のconfirm_before_runは真偽値です"},
        {{{"/automations/a1/enabled", "null"}}, ""},
        {{{"/automations/a1/trigger/object_id", R"("ghost")"}}, "trigger対象がありません"},
        {{{"/automations/a1/script_id", R"("s")"}, {"/lua_scripts/s", "null"}}, "Lua script参照がありません"},
        {{{"/automations/a1/capabilities/actions", nullptr}, {"/automations/a1/actions", "[]"}},
         "Automationの許可Actionを指定してください"},
        {{{"/automations/a1/capabilities/scenes", "null"}}, "許可対象はID配列です"},
        {{{"/automations/a1/capabilities/cutins", "[3]"}}, "許可対象IDが不正です"},
        {{{"/automations/a1/capabilities/scenes", R"(["s1", "s9"])"}}, "Action参照がありません: scenes"},
        {{{"/automations/a1/capabilities/assets", R"([""])"}}, "素材IDが不正です"},
        {{{"/automations/a1/condition", R"({"op": "ge"})"}}, "未対応の条件演算子です"},
        {{{"/automations/a1/condition", R"({"type": "object.state", "object_id": "root", "path": "p"})"}},
         "条件のObject参照が存在しないか許可されていません"},
        // The condition comes before the granted objects.
        {{{"/automations/a1/condition", "[]"}, {"/automations/a1/capabilities/objects", R"(["ghost"])"}},
         "条件は辞書です"},
        {{{"/automations/a1/actions/0", R"({"type": "timeline.start", "steps": []})"}}, "timelineは1〜128段階です"},
        {{{"/automations/a1/actions/0/type", nullptr}}, "Action typeが必要です"},
        {{{"/automations/a1/actions/0", R"({"type": "effect.play", "opacity": 3})"}}, "濃さは0から1にしてください"},
        {{{"/automations/a1/actions/0/type", R"("audio.fly")"}}, "未知のAction: audio.fly"},
        {{{"/automations/a1/actions/0/type", R"("event.emit")"}}, "Action能力が不足しています: event.emit"},
        {{{"/automations/a1/actions/0", R"({"type": "item.reclaim"})"}}, "回収するObjectを指定してください"},
        {{{"/automations/a1/actions/0", R"({"type": "scene.activate"})"}}, "移動先のシーンを指定してください"},
        {{{"/automations/a1/actions/0", R"({"type": "scene.activate", "scene_id": "s1", "spawn_object_id": 4})"}},
         "開始地点には出現地点のIDを指定してください"},
        {{{"/automations/a1/actions/0", R"({"type": "scene.activate", "scene_id": "s1", "spawn_object_id": ""})"}},
         "開始地点のIDを指定してください"},
        {{{"/automations/a1/actions/0", R"({"type": "scene.activate", "scene_id": "s1", "spawn_object_id": "spawn1"})"}},
         "Action能力が不足しています: scene.activate"},
        {{{"/automations/a1/actions/0", R"({"type": "audio.play", "target_object_id": "ghost"})"}},
         "Action参照がありません"},
        {{{"/automations/a1/actions/0", R"({"type": "audio.play", "parent_id": "root"})"}},
         "Action対象Objectの許可がありません"},
        {{{"/automations/a1/actions/0", R"({"type": "object.set_transform", "transform": {}})"},
          {"/automations/a1/capabilities/actions", R"(["object.set_transform"])"}},
         "transform.positionが必要です"},
        // The material is checked against the target object (none without a target id).
        {{{"/automations/a1/actions/0", R"({"type": "object.set_material", "target_object_id": "lamp",
              "material": {"preset": "pbr", "parameters": {"base_color_asset_id": "albedo"}}})"},
          {"/automations/a1/capabilities/actions", R"(["object.set_material"])"},
          {"/feature_declarations/-", R"("material.preset")"}},
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
        {{{"/automations/a1/actions/0", R"({"type": "object.set_material",
              "material": {"preset": "pbr", "parameters": {"base_color_asset_id": "albedo"}}})"},
          {"/automations/a1/capabilities/actions", R"(["object.set_material"])"}},
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
        {{{"/automations/a1/actions/0", R"({"type": "object.set_material", "target_object_id": "lamp",
              "material": {"preset": "pbr"}})"},
          {"/automations/a1/capabilities/actions", R"(["object.set_material"])"},
          {"/feature_declarations/-", R"("material.preset")"}},
         ""},
        // Without granted objects every named target is refused.
        {{{"/automations/a1/capabilities/objects", nullptr},
          {"/automations/a1/actions/0/target_object_id", R"("lamp")"}},
         "Action対象Objectの許可がありません"},
        // Granted objects are checked before the trigger.
        {{{"/automations/a1/trigger", nullptr}, {"/automations/a1/capabilities/objects", R"(["ghost"])"}},
         "許可対象Objectがありません"},
        // Scene enter actions and automation actions both count as used.
        {{{"/feature_declarations", R"(["object.transform", "audio.playback"])"}},
         "機能宣言が不足しています: ui.presentation"},
        {{{"/automations/a1/actions/0/scene_id", R"("s9")"}}, "Action参照がありません: scenes"},
        {{{"/automations/a1/actions/0/asset_id", R"("")"}}, "素材IDが不正です"},
        // A step action needs its own type granted.
        {{{"/automations/a1/actions/0",
           R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "audio.play"}}]})"},
          {"/automations/a1/capabilities/actions", R"(["timeline.start"])"}},
         "Action能力が不足しています: audio.play"},

        // Feature declarations.
        {{{"/feature_declarations", nullptr}}, "機能宣言が必要です"},
        {{{"/feature_declarations", R"(["object.transform", "ui.presentation", "audio.playback", "state.scene",
                                       "player.physics", "object.transform"])"}},
         ""},
        {{{"/feature_declarations", R"(["Object.transform"])"}}, "未対応の機能宣言です"},
        {{{"/feature_declarations", R"([7])"}}, "未対応の機能宣言です"},
        {{{"/feature_declarations", R"(["object.transform"])"}}, "機能宣言が不足しています: audio.playback"},
        {{{"/feature_declarations", R"([])"}}, "機能宣言が不足しています: audio.playback"},
        {{{"/lua_scripts/s", R"({"id": "s", "source": "x = 1"})"}}, "機能宣言が不足しています: lua.execute"},
    };
    for (const auto& c : cases) {
        const Json world = edited_world(c.edits);
        EXPECT_EQ(message_of(validate_world_document(world)), c.message) << to_compact_json(world);
    }
}

// Objects under the root, keyed o00000..., each a child of the one before
// when `chain` is set, else of the root.
Json world_with_objects(std::size_t count, bool chain) {
    Json world = J(kWorld);
    Json& objects = world["objects"];
    objects = Json::object();
    objects["root"] = J(R"({"id": "root", "kind": "group"})");
    objects["root"]["transform"] = J(kTransform);
    std::string previous = "root";
    for (std::size_t i = 1; i < count; ++i) {
        const std::string digits = std::to_string(i);
        const std::string key = "o" + std::string(5 - digits.size(), '0') + digits;
        Json object = J(R"({"kind": "group"})");
        object["id"] = key;
        object["parent_id"] = chain ? previous : std::string("root");
        object["transform"] = J(kTransform);
        objects[key] = std::move(object);
        previous = key;
    }
    world["scene_presets"] = Json::object();
    world["automations"] = Json::object();
    world["feature_declarations"] = J(R"(["object.transform"])");
    return world;
}

TEST(ValidateWorldDocument, ObjectLimit) {
    EXPECT_EQ(message_of(validate_world_document(world_with_objects(10000, false))), "");
    EXPECT_EQ(message_of(validate_world_document(world_with_objects(10000, true))), "");
    Json over = world_with_objects(10001, false);
    over["objects"]["o00001"]["kind"] = "nothing";  // never examined
    EXPECT_EQ(message_of(validate_world_document(over)), "Object上限を超えています");
}

TEST(ValidateWorldDocument, ParentWalkReportsTheFirstObjectWhoseChainBreaks) {
    Json world = J(kWorld);
    const std::string tail = std::string(R"(, "kind": "group", "transform": )") + kTransform + "}";
    // a -> m -> zz (missing): a's walk fails before m is examined.
    world["objects"]["a"] = J(R"({"id": "a", "parent_id": "m")" + tail);
    world["objects"]["m"] = J(R"({"id": "m", "parent_id": "zz")" + tail);
    EXPECT_EQ(message_of(validate_world_document(world)), "親が存在しません");
    // a <-> b: a cycle found while a is examined.
    world["objects"].erase("m");
    world["objects"]["a"] = J(R"({"id": "a", "parent_id": "b")" + tail);
    world["objects"]["b"] = J(R"({"id": "b", "parent_id": "a")" + tail);
    EXPECT_EQ(message_of(validate_world_document(world)), "階層が循環しています");
    // A cycle above objects whose walks passed earlier is still found.
    world["objects"]["b"]["parent_id"] = "root";
    world["objects"]["c"] = J(R"({"id": "c", "parent_id": "a")" + tail);
    world["objects"]["x"] = J(R"({"id": "x", "parent_id": "y")" + tail);
    world["objects"]["y"] = J(R"({"id": "y", "parent_id": "x")" + tail);
    EXPECT_EQ(message_of(validate_world_document(world)), "階層が循環しています");
    world["objects"]["y"]["parent_id"] = "c";
    EXPECT_EQ(message_of(validate_world_document(world)), "");
}

TEST(ValidateWorldDocument, TheRootMayNotHaveAParent) {
    // The root's key sorts first, so its own rule is met before any walk.
    Json world = J(kWorld);
    world["root_object_id"] = "lamp";
    world["objects"]["lamp"]["parent_id"] = "spawn1";
    world["objects"]["root"]["parent_id"] = "lamp";
    EXPECT_EQ(message_of(validate_world_document(world)), "rootに親を指定できません");
}

TEST(ValidateWorldDocument, NeverChangesTheDocument) {
    const Json world = edited_world({{"/scene_presets/s1/object_overrides",
                                      R"({"spawn1": {"components": {"description": "x"}}})"}});
    const Json copy = world;
    (void)validate_world_document(world);
    EXPECT_TRUE(json_equal(world, copy));
}

}  // namespace
}  // namespace corvalen::validation
