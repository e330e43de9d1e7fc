/*
 * Exercises the check of a whole world document and the check that runs after an edit, starting
 * from one small world that passes. A case is a list of JSON pointer edits with the message the
 * changed world must give. The first table runs through the whole check alone; then both tables
 * run through the two checks side by side, which must give the same text. For that run the edits
 * become the places they touch in the base world, and the base's feature counts are carried
 * forward by those places. Generated worlds cover the size limits.
 */
#include "corvalen/validation/document.h"

#include <set>
#include <utility>

#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/document_edit.h"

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

// Shared by the worlds built in code. The rotation has length 1 and the scale is above zero, so
// the transform rule passes and a failure comes from what the test broke.
constexpr const char* kTransform = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// One change to the world: the value at a JSON pointer is set (parents are
// made as needed) or, when `value` is null, removed.
struct Edit {
    // Edits are applied in list order, so a later pointer may reach into what an earlier one
    // wrote: one case adds /objects/m and then changes /objects/m/parent_id.
    const char* pointer;
    // JSON text, not a plain string: 5 becomes a number, and a string needs its own quotes inside
    // the raw literal. A null pointer removes the member, while the text "null" stores a JSON
    // null, and rules can tell them apart: a removed automation is simply gone, but a script
    // stored as null is still a key. The text is not owned, so it must outlive the edit.
    const char* value;
};

struct DocumentCase {
    std::vector<Edit> edits;
    // Compared as full text, so the id at the end counts too. It is empty where the changed world
    // must still pass, which guards against a rule growing too strict.
    const char* message;
};

Json edited_world(const std::vector<Edit>& edits) {
    // Parsed anew on each call, so the edits of one case cannot reach another.
    Json world = J(kWorld);
    for (const auto& edit : edits) {
        const Json::json_pointer pointer(edit.pointer);
        if (edit.value == nullptr) {
            // Erasing by key works on objects only, so a pointer that removes something must end
            // in a member name; an array index would throw. To drop an element of an array, a case
            // writes the whole array anew.
            world[pointer.parent_pointer()].erase(pointer.back());
        } else {
            // The non-const lookup creates what is absent: the world has no model_lod_sets, yet
            // /model_lod_sets/near makes the object and its member. A last token of "-" appends to
            // an array, so /feature_declarations/- adds a fourth feature after the three of the
            // world.
            world[pointer] = J(edit.value);
        }
    }
    return world;
}

// Guards the base of the tables. If the world itself broke a rule, cases would report that failure
// in place of the one they were written for.
TEST(ValidateWorldDocument, TheSmallWorldPasses) {
    EXPECT_EQ(message_of(validate_world_document(J(kWorld))), "");
}

// Without an object there is no version to read, so the version rule answers for all of these,
// even for a bare string that equals the accepted version.
TEST(ValidateWorldDocument, NonObjectDocuments) {
    for (const char* text : {"[]", "\"1.0.0\"", "null", "5"}) {
        EXPECT_EQ(message_of(validate_world_document(J(text))), "未対応のWorld schemaです") << text;
    }
}

// Edits of the small world, each with the whole check's result.
const std::vector<DocumentCase>& invalid_document_cases() {
    // Rows that break two things at once pin the order of the rules. With empty objects and no
    // root_object_id, the missing id is reported ahead of the missing root. Objects are examined
    // in key order, lamp, root, spawn1, so a fault in lamp wins wherever it stands in the edit
    // list. Objects come before the sections, and the granted objects of an automation before its
    // trigger. When audio.playback and ui.presentation are both undeclared, audio.playback is the
    // one named. Texts with "invalid type" come from the typed read, which catches what the rules
    // leave alone.
    static const std::vector<DocumentCase> cases = {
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
    // The table is built on the first call and kept to the end of the program, so the reference
    // stays valid and the agreement test below can take its address.
    return cases;
}

TEST(ValidateWorldDocument, InvalidDocuments) {
    for (const auto& c : invalid_document_cases()) {
        // Each row gets its own world, so the order of the rows does not matter.
        const Json world = edited_world(c.edits);
        // The changed world is printed on a mismatch because a row holds only its edits, and many
        // rows share the same message.
        EXPECT_EQ(message_of(validate_world_document(world)), c.message) << to_compact_json(world);
    }
}

// Objects under the root, keyed o00000..., each a child of the one before
// when `chain` is set, else of the root.
Json world_with_objects(std::size_t count, bool chain) {
    // The small world supplies the version, the root id and the sections that must be present; the
    // parts that depend on its objects are replaced below.
    Json world = J(kWorld);
    Json& objects = world["objects"];
    // Drops lamp and spawn1, so the number of objects is exactly count, with the root as one of
    // them.
    objects = Json::object();
    objects["root"] = J(R"({"id": "root", "kind": "group"})");
    objects["root"]["transform"] = J(kTransform);
    std::string previous = "root";
    // Starts at 1 because the root is already there: a count of 10000 gives the root and o00001 to
    // o09999.
    for (std::size_t i = 1; i < count; ++i) {
        const std::string digits = std::to_string(i);
        // Padding to five digits makes key order the same as creation order: 42 becomes o00042.
        // The number must not exceed five digits, or the unsigned subtraction would wrap around,
        // so count may be 100000 at most.
        const std::string key = "o" + std::string(5 - digits.size(), '0') + digits;
        Json object = J(R"({"kind": "group"})");
        object["id"] = key;
        // In a chain o00002 hangs from o00001, o00003 from o00002 and so on; otherwise the tree is
        // one level deep.
        object["parent_id"] = chain ? previous : std::string("root");
        object["transform"] = J(kTransform);
        objects[key] = std::move(object);
        previous = key;
    }
    // The preset and the automation name spawn1 and lamp, which are gone, so both sections are
    // emptied. They stay as objects because a missing section is itself refused.
    world["scene_presets"] = Json::object();
    world["automations"] = Json::object();
    // Plain groups with a transform need no other feature, so this one declaration is enough.
    world["feature_declarations"] = J(R"(["object.transform"])");
    return world;
}

TEST(ValidateWorldDocument, ObjectLimit) {
    // The limit is met exactly in two shapes. The chain is the hard one for the parent rule: the
    // last object lies 9999 levels below the root, and a walk from each object up to the top would
    // take 1 + 2 + ... + 9999, about 50 million steps.
    EXPECT_EQ(message_of(validate_world_document(world_with_objects(10000, false))), "");
    EXPECT_EQ(message_of(validate_world_document(world_with_objects(10000, true))), "");
    Json over = world_with_objects(10001, false);
    // If the count were checked after the objects, the unknown kind would be reported here in
    // place of the limit.
    over["objects"]["o00001"]["kind"] = "nothing";  // never examined
    EXPECT_EQ(message_of(validate_world_document(over)), "Object上限を超えています");
}

TEST(ValidateWorldDocument, ParentWalkReportsTheFirstObjectWhoseChainBreaks) {
    Json world = J(kWorld);
    // Completes an object text left open after parent_id: it adds the kind, the transform and the
    // closing brace, so the texts below state only the id and the parent.
    const std::string tail = std::string(R"(, "kind": "group", "transform": )") + kTransform + "}";
    // a -> m -> zz (missing): a's walk fails before m is examined.
    world["objects"]["a"] = J(R"({"id": "a", "parent_id": "m")" + tail);
    world["objects"]["m"] = J(R"({"id": "m", "parent_id": "zz")" + tail);
    // The message has no id because the gap is found further up, while a is climbing through m. An
    // object whose own parent is missing is named, as in the row of the first table that points
    // lamp at zz.
    EXPECT_EQ(message_of(validate_world_document(world)), "親が存在しません");
    // a <-> b: a cycle found while a is examined.
    world["objects"].erase("m");
    // m has to be erased first, or its missing parent would remain in the world beside the new
    // cycle.
    world["objects"]["a"] = J(R"({"id": "a", "parent_id": "b")" + tail);
    world["objects"]["b"] = J(R"({"id": "b", "parent_id": "a")" + tail);
    EXPECT_EQ(message_of(validate_world_document(world)), "階層が循環しています");
    // A cycle above objects whose walks passed earlier is still found.
    world["objects"]["b"]["parent_id"] = "root";
    // c climbs through a and b to the root and is fine, as are a and b. x and y, which sort after
    // them, point only at each other, so the parents accepted so far must not end the search.
    world["objects"]["c"] = J(R"({"id": "c", "parent_id": "a")" + tail);
    world["objects"]["x"] = J(R"({"id": "x", "parent_id": "y")" + tail);
    world["objects"]["y"] = J(R"({"id": "y", "parent_id": "x")" + tail);
    EXPECT_EQ(message_of(validate_world_document(world)), "階層が循環しています");
    // This opens the cycle: x now climbs through y, c, a and b to the root, and the same objects
    // pass.
    world["objects"]["y"]["parent_id"] = "c";
    EXPECT_EQ(message_of(validate_world_document(world)), "");
}

TEST(ValidateWorldDocument, TheRootMayNotHaveAParent) {
    // The root's key sorts first, so its own rule is met before any walk.
    Json world = J(kWorld);
    // lamp is made the root because its key sorts before root and spawn1. The three parents set
    // here form a cycle, lamp to spawn1 to root to lamp, so a walk made before the root's own rule
    // would report the cycle. In the first table the root sorts after lamp, and there the cycle is
    // what comes out.
    world["root_object_id"] = "lamp";
    world["objects"]["lamp"]["parent_id"] = "spawn1";
    world["objects"]["root"]["parent_id"] = "lamp";
    EXPECT_EQ(message_of(validate_world_document(world)), "rootに親を指定できません");
}

TEST(ValidateWorldDocument, NeverChangesTheDocument) {
    const Json world = edited_world({{"/scene_presets/s1/object_overrides",
                                      R"({"spawn1": {"components": {"description": "x"}}})"}});
    // A full copy taken before the call. The verdict is thrown away, as the test is about the
    // state of the document, whether it passes or not.
    const Json copy = world;
    (void)validate_world_document(world);
    EXPECT_TRUE(json_equal(world, copy));
}

// ---- The check after an edit ----

// The collections whose entries an edit writes one by one.
bool is_entry_collection(const std::string& name) {
    // A name outside this set, such as root_object_id or feature_declarations, is edited as one
    // member of the document. This decides how places_of splits a pointer.
    static const std::set<std::string, std::less<>> collections = {
        "objects",  "model_lod_sets", "scene_presets", "automations", "lua_scripts",
        "character_templates", "handouts", "cutins", "asset_refs"};
    return collections.contains(name);
}

// The places the edits of a case write, as a draft edit writes them: an
// entry of a collection, or a member of the document itself; each with its
// value in `base`.
struct EditPlaces {
    // Pairs of collection and id, without repeats, in the order the edits first touch them. A
    // member of the document has the word "document" as its collection.
    std::vector<std::pair<std::string, std::string>> names;
    // The old values in here are pointers into base, so base must stay alive and unchanged for as
    // long as the edit is used.
    DocumentEdit edit;
};

EditPlaces places_of(const Json& base, const std::vector<Edit>& edits) {
    EditPlaces out;
    // Several edits inside one entry make one place: /automations/a1/trigger and
    // /automations/a1/scene_id both become automations, a1.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& edit : edits) {
        const Json::json_pointer pointer(edit.pointer);
        std::vector<std::string> tokens;
        // Climbs from the last token to the first and inserts at the front, so /objects/lamp/kind
        // gives objects, lamp, kind. The pointer of an edit must name something: the empty pointer
        // would give no tokens, and tokens[0] is read below.
        for (Json::json_pointer p = pointer; !p.empty(); p = p.parent_pointer()) tokens.insert(tokens.begin(), p.back());
        // A pointer with one token replaces a collection as a whole, so /objects becomes document,
        // objects, while /objects/lamp/kind becomes objects, lamp. /feature_declarations/- has two
        // tokens, but its first is no collection of entries, so it becomes document,
        // feature_declarations. Deeper tokens are dropped, since a place is the whole entry and
        // not the field within it.
        std::pair<std::string, std::string> place =
            tokens.size() >= 2 && is_entry_collection(tokens[0]) ? std::pair{tokens[0], tokens[1]}
                                                                  : std::pair{std::string("document"), tokens[0]};
        // The set takes a copy of the pair, so moving the original afterwards is fine.
        if (seen.insert(place).second) out.names.push_back(std::move(place));
    }
    for (const auto& [collection, id] : out.names) {
        // Stays null when base has no such entry, which marks the place as newly created.
        const Json* before = nullptr;
        // A member of the document is looked up in base itself and an entry in its collection. The
        // holder becomes null when base lacks the collection, as with model_lod_sets in the small
        // world, and then there is no old value either.
        const Json* holder = &base;
        if (collection != "document") {
            const auto member = base.find(collection);
            holder = member == base.end() ? nullptr : &*member;
        }
        if (holder != nullptr && holder->is_object()) {
            if (const auto it = holder->find(id); it != holder->end()) before = &*it;
        }
        out.edit.places.push_back(EditedPlace{collection, id, before});
    }
    return out;
}

// Edits that break what other entries read of the edited ones: objects
// deleted, moved or changed that presets and gimmicks name, a parent taken
// from under its children, a scene, a cut-in or a script taken away; and
// the rules of one entry that the table above leaves out.
const std::vector<DocumentCase>& cross_reference_cases() {
    // These three texts are static because the rows below keep only c_str() pointers into them,
    // and the table lives on after this call.
    static const std::string child = std::string(R"({"id": "c", "kind": "group", "parent_id": "lamp", "transform": )") +
                                     kTransform + "}";
    // The key a sorts before m, so this object is examined before its parent. A rule that looked
    // only at the edited entry or at parents already seen would miss a break above it.
    static const std::string early = std::string(R"({"id": "a", "kind": "group", "parent_id": "m", "transform": )") +
                                     kTransform + "}";
    static const std::string middle = std::string(R"({"id": "m", "kind": "group", "parent_id": "root", "transform": )") +
                                      kTransform + "}";
    // In many rows the failure lies in an entry the edit does not touch. Deleting lamp is reported
    // through a1, which grants it; with c below lamp, the missing parent of c comes first, as
    // objects precede automations. Deleting spawn1 is reported by the scene that starts there,
    // even when the trigger of a1 names it too. Storing null for s1 gives the same message as
    // deleting it. The rows with an empty message matter as well: removing a1 leaves
    // audio.playback declared but unused, and that is allowed.
    static const std::vector<DocumentCase> cases = {
        // The objects a gimmick, a scene preset or another object names.
        {{{"/objects/lamp", nullptr}}, "許可対象Objectがありません"},
        {{{"/objects/spawn1", nullptr}}, "開始地点が存在しません"},
        {{{"/objects/spawn1/kind", R"("group")"}}, "開始地点には出現地点を指定してください"},
        {{{"/objects/spawn1/scene_id", nullptr}}, ""},
        {{{"/objects/spawn1/scene_id", nullptr}, {"/scene_presets/s1/object_overrides", R"({"spawn1": {}})"}},
         "ScenePresetはその場面が管理するObjectだけを初期化できます"},
        {{{"/scene_presets/s1/object_overrides", R"({"spawn1": {}})"}, {"/objects/spawn1", nullptr}},
         "開始地点が存在しません"},
        {{{"/scene_presets/s1", nullptr}}, "場面参照が存在しません: s1"},
        {{{"/scene_presets/s1", "null"}}, "場面参照が存在しません: s1"},
        {{{"/objects/c", child.c_str()}}, ""},
        {{{"/objects/c", child.c_str()}, {"/objects/lamp", nullptr}}, "親が存在しません: c"},
        // A parent moved under its own child, and a parent taken away from
        // above an object whose key comes first: the whole map decides.
        {{{"/objects/c", child.c_str()}, {"/objects/lamp/parent_id", R"("c")"}}, "階層が循環しています"},
        {{{"/objects/a", early.c_str()}, {"/objects/m", middle.c_str()}}, ""},
        {{{"/objects/a", early.c_str()}, {"/objects/m", middle.c_str()}, {"/objects/m/parent_id", R"("zz")"}},
         "親が存在しません"},
        {{{"/objects/lamp/parent_id", R"("spawn1")"}}, ""},
        {{{"/objects/lamp/parent_id", R"("spawn1")"}, {"/objects/spawn1/scene_id", R"("s9")"}},
         "場面参照が存在しません: s9"},
        {{{"/automations/a1/trigger/object_id", R"("spawn1")"}, {"/objects/spawn1", nullptr}},
         "開始地点が存在しません"},
        {{{"/automations/a1/condition", R"({"type": "object.state", "object_id": "lamp", "path": "p"})"},
          {"/objects/lamp/name", R"("灯り")"}},
         ""},
        {{{"/automations/a1/actions/0", R"({"type": "object.set_material", "target_object_id": "lamp",
              "material": {"preset": "pbr", "parameters": {"base_color_asset_id": "albedo"}}})"},
          {"/automations/a1/capabilities/actions", R"(["object.set_material"])"},
          {"/feature_declarations/-", R"("material.preset")"},
          {"/objects/lamp/kind", R"("mesh")"}},
         ""},
        // Soundproof spaces and the audiences above them.
        {{{"/objects/root/components", R"({"visibility": {"audience": {"scope": "gm"}}})"}},
         "機能宣言が不足しています: object.visibility"},
        {{{"/objects/root/components", R"({"visibility": {"audience": {"scope": "gm"}}})"},
          {"/objects/v", R"({"id": "v", "kind": "volume", "parent_id": "root",
             "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
             "components": {"soundproof": {"enabled": true, "size": [2, 2, 2]}}})"}},
         "遮音空間と親の公開範囲は全員にしてください: root"},
        {{{"/objects/lamp/kind", R"("volume")"},
          {"/objects/lamp/components", R"({"soundproof": {"enabled": true, "size": [2, 2, 2]}})"},
          {"/scene_presets/s1/object_overrides", R"({"spawn1": {"components": {"visibility": {"audience": {"scope": "gm"}}}}})"},
          {"/objects/lamp/parent_id", R"("spawn1")"}},
         "遮音空間と親の公開範囲は全員にしてください: spawn1"},
        // Cut-ins, scenes and scripts that actions and conditions name.
        {{{"/cutins/k", R"({"id": "k"})"}, {"/scene_presets/s1/enter_actions/0/cutin_id", R"("k")"}}, ""},
        {{{"/scene_presets/s1/enter_actions/0/cutin_id", R"("k")"}}, "Action参照がありません: cutins"},
        {{{"/lua_scripts/s", R"({"id": "s", "source": "return true"})"}, {"/automations/a1/script_id", R"("s")"},
          {"/feature_declarations/-", R"("lua.execute")"}},
         ""},
        {{{"/automations/a1/script_id", R"("s")"}}, "Lua script参照がありません"},
        {{{"/automations/a1/condition", R"({"type": "lua.predicate", "script_id": "s"})"}}, "predicateがありません"},
        {{{"/automations/a1/condition", R"({"type": "lua.predicate"})"}}, "predicateのscript_idが必要です"},
        // Two gimmicks fail, the first in key order is reported: a new one
        // before the one whose object went, and after it.
        {{{"/automations/a0", R"({"id": "a0", "trigger": {"type": "nothing"}, "capabilities": {"actions": []}})"},
          {"/objects/lamp", nullptr}},
         "未知のtriggerです"},
        {{{"/automations/a2", R"({"id": "a2", "trigger": {"type": "nothing"}, "capabilities": {"actions": []}})"},
          {"/objects/lamp", nullptr}},
         "許可対象Objectがありません"},
        // An object fails before a scene preset, a gimmick and the typed read.
        {{{"/objects/lamp/name", "5"}, {"/automations/a1/trigger/type", R"("nothing")"}}, "未知のtriggerです"},
        {{{"/objects/lamp/name", "5"}}, "Worldの型が不正です: invalid type: integer `5`, expected a string"},
        {{{"/objects/lamp/kind", R"("x")"}, {"/scene_presets/s1/spawn_object_id", R"("lamp")"}},
         "未知のObject種別: lamp"},
        // Features a changed object or gimmick uses.
        {{{"/objects/lamp/components", R"({"physics": {"body_type": "dynamic"}})"}},
         "機能宣言が不足しています: object.physics"},
        {{{"/objects/lamp/components", R"({"physics": {"body_type": "floating"}})"}}, "不正な物理種別です"},
        {{{"/objects/lamp/components", R"({"physics": {"mass": -1}})"}}, "不正な物理係数: mass"},
        {{{"/objects/lamp/components", R"({"collision": {"enabled": true, "shape": "cone"}})"}}, "不正な衝突形状"},
        {{{"/objects/lamp/components", R"({"interaction": {"storable": 5}})"}}, "収納可能にはON/OFFを指定してください"},
        {{{"/objects/lamp/components", R"({"material": {"preset": "chrome"}})"}}, "未対応material: chrome"},
        {{{"/objects/lamp/components", R"({"description": {"text": 5}})"}}, "description.textには文字列が必要です"},
        {{{"/objects/lamp/components", R"({"soundproof": {"enabled": true, "size": [2, 2, 2]}})"}},
         "遮音空間にはvolumeオブジェクトを使用してください"},
        {{{"/objects/lamp/components", R"({"physics": 3})"}}, "不正なcomponent: physics"},
        {{{"/automations/a1", nullptr}, {"/feature_declarations", R"(["object.transform", "ui.presentation"])"}}, ""},
        {{{"/automations/a1", nullptr}}, ""},
        // Models at a distance.
        {{{"/model_lod_sets", R"({"near": [{"asset_id": "far", "switch_below_screen_height": 0.5}]})"}}, ""},
        {{{"/model_lod_sets/near", "[]"}}, "中景・遠景は1〜2段階で指定してください"},
        {{{"/model_lod_sets/near", "[3]"}}, "距離別モデルの段階には素材IDと画面高の割合を指定してください"},
        {{{"/model_lod_sets/near", R"([{"id": "far", "switch_below_screen_height": 0.5}])"}}, "モデル素材IDが必要です"},
        {{{"/model_lod_sets/near", R"([{"asset_id": "far", "ratio": 0.5}])"}}, "画面高の割合が必要です"},
        {{{"/model_lod_sets/near", R"([{"asset_id": "near", "switch_below_screen_height": 0.5}])"}},
         "近景・中景・遠景には別々のモデル素材を指定してください"},
        {{{"/model_lod_sets/near", R"([{"asset_id": "far", "switch_below_screen_height": 1.5}])"}},
         "画面高の割合は0より大きく1以下で、近い段階から降順に指定してください"},
        // Conditions.
        {{{"/automations/a1/condition", R"({"all": 3})"}}, "条件のall/anyは配列です"},
        {{{"/automations/a1/condition", R"({"type": "state.compare", "scope": "world", "key": "k"})"}},
         "条件scopeが不正です"},
        {{{"/automations/a1/condition", R"({"type": "state.compare"})"}}, "条件keyが必要です"},
        {{{"/automations/a1/condition", R"({"type": "event.match"})"}}, "条件のpathが必要です"},
        {{{"/automations/a1/condition", R"({"type": "object.state", "path": "p"})"}}, "条件のObject IDが必要です"},
        {{{"/automations/a1/condition", R"({"type": "character.owner"})"}}, "条件のCharacter IDが必要です"},
        {{{"/automations/a1/condition", R"({"type": "character.owner", "character_id": "c", "value": 1})"}},
         "所有者条件はbooleanです"},
        {{{"/automations/a1/condition", R"({"type": "participant.role", "value": "god"})"}}, "条件の役割が不正です"},
        {{{"/automations/a1/condition", R"({"type": "weather"})"}}, "未対応の条件種別です"},
        // The document's own members.
        {{{"/root_object_id", R"("lamp")"}}, "rootに親を指定できません"},
        {{{"/objects/root", nullptr}}, "rootが存在しません"},
    };
    return cases;
}

// The check after an edit gives what the whole check gives, failure for
// failure and text for text, on every case of the whole check's table and
// on the edits that break what other entries read; the feature counts kept
// from edit to edit give the features the whole document uses.
TEST(ValidateEditedWorldDocument, AgreesWithTheWholeCheck) {
    const Json base = J(kWorld);
    // Stops here when the base fails, because the edits below are measured from a base that has
    // passed.
    ASSERT_EQ(message_of(validate_world_document(base)), "");
    const CapabilityCounts base_counts = CapabilityCounts::of(base);
    for (const auto* table : {&invalid_document_cases(), &cross_reference_cases()}) {
        for (const auto& c : *table) {
            const Json world = edited_world(c.edits);
            // Built from base and not from the changed world, since a place carries the value from
            // before the edit.
            const EditPlaces places = places_of(base, c.edits);
            // A copy for each case, so the counts start from the base again and one case cannot
            // add to the next.
            CapabilityCounts counts = base_counts;
            // apply gets the changed world and, through the places, the old values; the names it
            // leaves must match those of a full scan.
            counts.apply(world, places.edit);
            // This runs for worlds that fail the check too, so counting has to cope with misshapen
            // values, such as an array for objects or the number 7 for an automation.
            EXPECT_EQ(counts.names(), collect_document_capabilities(world)) << to_compact_json(world);
            // Equal names could hide a wrong count. A feature counted twice where once is right
            // gives the same name now, but the name would remain after its last use is removed.
            // The counts are therefore compared with a fresh count as well.
            EXPECT_EQ(counts, CapabilityCounts::of(world)) << to_compact_json(world);
            const std::string whole = message_of(validate_world_document(world));
            // Ties both checks to the expected text; without this line they could agree on a wrong
            // message. For the second table it is the only place where the whole check is held to
            // its messages.
            EXPECT_EQ(whole, c.message) << to_compact_json(world);
            // The features passed in are the ones carried forward, not collected anew, so this
            // also tries the two parts together.
            EXPECT_EQ(message_of(validate_edited_world_document(world, places.edit, counts.names())), whole)
                << to_compact_json(world);
        }
    }
}

// The limits of the document after an edit: a Lua source one byte too long,
// and one object more than a world may hold.
TEST(ValidateEditedWorldDocument, AgreesAtTheLimits) {
    Json base = J(kWorld);
    // Exactly kMaxLuaSourceBytes spaces, the longest source that must pass; the copy below goes
    // one byte over.
    base["lua_scripts"]["s"] = Json::object({{"id", "s"}, {"source", std::string(kMaxLuaSourceBytes, ' ')}});
    // A row of the first table shows a script refused without this declaration, so the base needs
    // it to pass.
    base["feature_declarations"].push_back("lua.execute");
    ASSERT_EQ(message_of(validate_world_document(base)), "");
    Json longer = base;
    longer["lua_scripts"]["s"]["source"] = std::string(kMaxLuaSourceBytes + 1, ' ');
    // The change is made in a copy, so this pointer still shows the script as it was before the
    // edit.
    DocumentEdit edit{{EditedPlace{"lua_scripts", "s", &base["lua_scripts"]["s"]}}};
    EXPECT_EQ(message_of(validate_edited_world_document(longer, edit, collect_document_capabilities(longer))),
              "Lua source上限超過");

    // The constant counts the root as well, so the world is full and one more object is too many.
    const Json full = world_with_objects(kMaxWorldObjects, false);
    ASSERT_EQ(message_of(validate_world_document(full)), "");
    Json over = full;
    over["objects"]["p"] = J(R"({"id": "p", "kind": "group", "parent_id": "root"})");
    over["objects"]["p"]["transform"] = J(kTransform);
    // Null as the old value says that p is new; in the world before the edit there is no such
    // object.
    const DocumentEdit created{{EditedPlace{"objects", "p", nullptr}}};
    EXPECT_EQ(message_of(validate_world_document(over)), "Object上限を超えています");
    EXPECT_EQ(message_of(validate_edited_world_document(over, created, collect_document_capabilities(over))),
              "Object上限を超えています");
    // A full world must stay editable: giving an existing object a name adds nothing to the count,
    // so the limit must not refuse it.
    Json renamed = full;
    renamed["objects"]["o00005"]["name"] = "名前";
    // full is const, and reading a const Json with [] needs the key to exist; o00005 is among the
    // generated keys as long as the limit is above 5. The old value has no name member, while the
    // changed one does.
    const DocumentEdit rename{{EditedPlace{"objects", "o00005", &full["objects"]["o00005"]}}};
    EXPECT_EQ(message_of(validate_edited_world_document(renamed, rename, collect_document_capabilities(renamed))), "");
}

}  // namespace
}  // namespace corvalen::validation
