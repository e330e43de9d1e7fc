#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/scene_library.h"
#include "../rule_doubles.h"
#include "scene_library_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;


Json save(const Json& document, std::string_view scene) {
    auto saved = save_scene_to_library(document, scene, real_rules());
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : error_text(saved.error()));
    return saved ? *saved : Json();
}

TEST(SaveSceneToLibrary, FixtureIsAValidWorld) { EXPECT_EQ(check_text(two_scene_world()), "ok"); }

TEST(SaveSceneToLibrary, TakesTheSceneAndWhatItUses) {
    const Json document = two_scene_world();
    const std::string before = compact(document);
    const Json snapshot = save(document, "s_a");
    EXPECT_EQ(compact(document), before);
    EXPECT_EQ(keys_of(snapshot),
              "automation_sources,document,external_object_ids,external_scenes,scene_id,schema_version,warnings");
    EXPECT_EQ(snapshot["schema_version"], "1.0.0");
    EXPECT_EQ(snapshot["scene_id"], "s_a");

    const Json& saved = snapshot["document"];
    EXPECT_EQ(check_text(saved), "ok");
    // Scene-less objects come along; the other scene's subtree stays out.
    EXPECT_EQ(keys_of(saved["objects"]), "a1,a2,free,root");
    for (const char* id : {"a1", "a2", "free"}) EXPECT_EQ(saved["objects"][id]["scene_id"], "s_a") << id;
    EXPECT_EQ(compact(saved["objects"]["root"]),
              R"({"id":"root","kind":"group","name":"シーン","order":0,"parent_id":null,)"
              R"("transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})");
    EXPECT_EQ(saved["objects"]["a2"]["parent_id"], "a1");
    EXPECT_EQ(keys_of(saved["scene_presets"]), "s_a");
    EXPECT_EQ(compact(saved["scene_presets"]["s_a"]),
              R"({"id":"s_a","object_overrides":{"a1":{"visible":false}},"order":0,"title":"広間"})");
    EXPECT_EQ(saved["initial_scene_id"], "s_a");
    // The handout named by a literal of the saved script comes along, the
    // one named only in a comment does not.
    EXPECT_EQ(keys_of(saved["handouts"]), "h_lit");
    EXPECT_EQ(keys_of(saved["lua_scripts"]), "l_main");
    EXPECT_EQ(keys_of(saved["automations"]), "auto_a,auto_cross,auto_link,auto_sb");

    // auto_cross reaches an object of another scene; auto_sb (brought by a
    // reference of auto_link) belongs to another scene.
    EXPECT_EQ(keys_of(snapshot["automation_sources"]), "auto_cross,auto_sb");
    EXPECT_EQ(compact(snapshot["automation_sources"]["auto_cross"]), compact(document["automations"]["auto_cross"]));
    EXPECT_EQ(compact(saved["automations"]["auto_cross"]),
              R"({"actions":[],"capabilities":{"actions":[],"objects":[]},"enabled":false,"id":"auto_cross",)"
              R"("scene_id":"s_a","title":"越境","trigger":{"type":"manual.triggered"}})");
    EXPECT_EQ(compact(saved["automations"]["auto_a"]), compact(document["automations"]["auto_a"]));
    EXPECT_EQ(compact(snapshot["external_object_ids"]), R"(["b1"])");
    EXPECT_EQ(compact(snapshot["external_scenes"]), R"([{"id":"s_b","name":"倉庫"}])");
    EXPECT_EQ(compact(snapshot["warnings"]),
              R"([{"automation_id":"auto_cross","code":"external_dependency","message":")"
              R"(「越境」には他のシーン・物体またはセッション変数への依存があります。接続先を確認するまで無効にします。"},)"
              R"({"automation_id":"auto_sb","code":"external_dependency","message":")"
              R"(「倉庫の仕掛け」には他のシーン・物体またはセッション変数への依存があります。接続先を確認するまで無効にします。"}])");
}

TEST(SaveSceneToLibrary, SavingTwiceGivesIdenticalSnapshots) {
    const Json document = two_scene_world();
    EXPECT_EQ(compact(save(document, "s_a")), compact(save(document, "s_a")));
    EXPECT_EQ(compact(save(document, "s_b")), compact(save(document, "s_b")));
}

TEST(SaveSceneToLibrary, ASceneThatReachesNothingOutside) {
    const Json snapshot = save(two_scene_world(), "s_c");
    EXPECT_EQ(compact(snapshot["automation_sources"]), "{}");
    EXPECT_EQ(compact(snapshot["external_scenes"]), "[]");
    EXPECT_EQ(compact(snapshot["external_object_ids"]), "[]");
    EXPECT_EQ(compact(snapshot["warnings"]), "[]");
    EXPECT_EQ(keys_of(snapshot["document"]["objects"]), "free,root");
    // No overrides: the member is there, as null.
    EXPECT_EQ(compact(snapshot["document"]["scene_presets"]["s_c"]), R"({"id":"s_c","object_overrides":null,"order":2})");
}

TEST(SaveSceneToLibrary, AnExternalSceneWithoutTitleOrNameIsListedByItsId) {
    Json document = two_scene_world();
    document["automations"]["auto_link"]["goto_scene_id"] = "s_c";
    declare_features(document);
    const Json snapshot = save(document, "s_a");
    EXPECT_EQ(compact(snapshot["external_scenes"]), R"([{"id":"s_b","name":"倉庫"},{"id":"s_c","name":"s_c"}])");
    EXPECT_EQ(keys_of(snapshot["automation_sources"]), "auto_cross,auto_link,auto_sb");
}

TEST(SaveSceneToLibrary, BothReasonsGiveOneDynamicLuaWarning) {
    Json document = two_scene_world();
    add_entry(document, "automations", "auto_dyn",
              R"({"scene_id": "s_a", "trigger": {"type": "manual.triggered"}, "script_id": "l_main",
                  "watch_object_id": "b1", "actions": [], "capabilities": {"actions": ["event.emit"], "objects": []}})");
    declare_features(document);
    const Json snapshot = save(document, "s_a");
    const Json& warnings = snapshot["warnings"];
    ASSERT_EQ(warnings.size(), 3u) << compact(warnings);
    EXPECT_EQ(compact(warnings[1]),
              R"({"automation_id":"auto_dyn","code":"dynamic_lua_event","message":")"
              R"(「auto_dyn」はLuaから動的なイベントを発行できるため、発火先を確認するまで無効にします。"})");
    EXPECT_TRUE(snapshot["automation_sources"].contains("auto_dyn"));
}

TEST(SaveSceneToLibrary, CustomEventsBringTheirListeners) {
    Json document = two_scene_world();
    add_entry(document, "automations", "auto_emit",
              R"({"scene_id": "s_a", "trigger": {"type": "manual.triggered"},
                  "actions": [{"type": "event.emit", "event": {"type": "custom.ring"}}],
                  "capabilities": {"actions": ["event.emit"], "objects": []}})");
    for (const auto& [id, scene] : std::vector<std::pair<const char*, const char*>>{
             {"listen_free", nullptr}, {"listen_b", "s_b"}, {"listen_a", "s_a"}}) {
        Json automation = json(R"({"trigger": {"type": "custom.ring"}, "actions": [],
                                  "capabilities": {"actions": [], "objects": []}})");
        automation["id"] = id;
        if (scene != nullptr) automation["scene_id"] = scene;
        document["automations"][id] = automation;
    }
    add_entry(document, "automations", "listen_other",
              R"({"trigger": {"type": "custom.other"}, "actions": [], "capabilities": {"actions": [], "objects": []}})");
    declare_features(document);
    EXPECT_EQ(keys_of(save(document, "s_a")["document"]["automations"]),
              "auto_a,auto_cross,auto_emit,auto_link,auto_sb,listen_a,listen_free");

    // A script with the emit capability may emit any custom event.
    document["automations"]["auto_emit"]["actions"] = Json::array();
    document["automations"]["auto_emit"]["script_id"] = "l_main";
    declare_features(document);
    const Json snapshot = save(document, "s_a");
    EXPECT_EQ(keys_of(snapshot["document"]["automations"]),
              "auto_a,auto_cross,auto_emit,auto_link,auto_sb,listen_a,listen_free,listen_other");
    EXPECT_EQ(snapshot["warnings"][1]["code"], "dynamic_lua_event");
}

TEST(SaveSceneToLibrary, FirstPassOrderDecidesSceneLessAutomations) {
    // B names a saved object; A names only B. A comes along only when B was
    // tested (and added) before it.
    const auto world = [](const char* a, const char* b) {
        Json document = world_document();
        add_entry(document, "scene_presets", "s", "{}");
        add_object(document, "o", R"({"scene_id": "s"})");
        Json automation_b = json(R"({"trigger": {"type": "custom.x"}, "watch_object_id": "o", "actions": [],
                                    "capabilities": {"actions": [], "objects": []}})");
        Json automation_a = json(R"({"trigger": {"type": "custom.y"}, "actions": [],
                                    "capabilities": {"actions": [], "objects": []}})");
        automation_a["after_automation_id"] = b;
        automation_a["id"] = a;
        automation_b["id"] = b;
        document["automations"][a] = automation_a;
        document["automations"][b] = automation_b;
        return declare_features(document);
    };
    EXPECT_EQ(keys_of(save(world("z_a", "b"), "s")["document"]["automations"]), "b,z_a");
    // With A first, A is not saved by the first pass, and nothing later
    // follows references back to it.
    EXPECT_EQ(keys_of(save(world("a", "z_b"), "s")["document"]["automations"]), "z_b");
}

TEST(SaveSceneToLibrary, TheRootAloneDoesNotBringAnAutomation) {
    Json document = world_document();
    add_entry(document, "scene_presets", "s", "{}");
    add_object(document, "o", R"({"scene_id": "s"})");
    for (const auto& [id, watched] : std::vector<std::pair<const char*, const char*>>{{"root_only", "[\"root\"]"},
                                                                                      {"root_and_o", "[\"root\", \"o\"]"}}) {
        Json automation = json(R"({"trigger": {"type": "custom.x"}, "actions": [],
                                  "capabilities": {"actions": [], "objects": []}})");
        automation["id"] = id;
        automation["watch_object_ids"] = json(watched);
        document["automations"][id] = automation;
    }
    declare_features(document);
    EXPECT_EQ(keys_of(save(document, "s")["document"]["automations"]), "root_and_o");
}

TEST(SaveSceneToLibrary, AssetsAndModelLevelsOfTheSavedContent) {
    Json document = two_scene_world();
    document["objects"]["a1"]["components"]["model"] = json(R"({"asset_id": "m_a"})");
    document["objects"]["b1"]["components"]["model"] = json(R"({"asset_id": "m_b"})");
    document["asset_refs"] = json(R"({
        "m_a": {"kind": "model", "content_hash": "h1", "size": 10, "owner": "someone", "url": "x"},
        "m_b": {"kind": "model", "content_hash": "h2", "size": 20},
        "m_far": {"kind": "model"},
        "m_other": {"kind": "model"}
    })");
    document["model_lod_sets"] = json(R"({
        "m_a": [{"asset_id": "m_far", "switch_below_screen_height": 0.2}],
        "m_b": [{"asset_id": "m_other", "switch_below_screen_height": 0.2}]
    })");
    declare_features(document);
    ASSERT_EQ(check_text(document), "ok");
    const Json saved = save(document, "s_a")["document"];
    EXPECT_EQ(compact(saved["model_lod_sets"]), R"({"m_a":[{"asset_id":"m_far","switch_below_screen_height":0.2}]})");
    EXPECT_EQ(compact(saved["asset_refs"]),
              R"({"m_a":{"content_hash":"h1","kind":"model","size":10},"m_far":{"kind":"model"}})");

    // An asset the source does not list gets no reference.
    document["asset_refs"].erase("m_a");
    EXPECT_EQ(compact(save(document, "s_a")["document"]["asset_refs"]), R"({"m_far":{"kind":"model"}})");
}

TEST(SaveSceneToLibrary, TopLevelIsBuiltFresh) {
    Json document = two_scene_world();
    document["extra_member"] = "dropped";
    document["description"] = "dropped too";
    const Json saved = save(document, "s_a")["document"];
    EXPECT_EQ(keys_of(saved),
              "asset_refs,automations,character_templates,cutins,feature_declarations,handouts,initial_scene_id,"
              "lua_scripts,objects,root_object_id,scene_presets,schema_version");
}

TEST(SaveSceneToLibrary, Refusals) {
    const Json document = two_scene_world();
    struct Case {
        Json document;
        const char* scene;
        const char* error;
    };
    Json no_presets = world_document();
    no_presets["scene_presets"] = Json::object();
    declare_features(no_presets);
    Json broken = document;
    broken["schema_version"] = "2.0.0";
    Json duplicate = document;
    add_entry(duplicate, "handouts", "a1", R"({"title": "同名", "body": ""})");
    const std::vector<Case> cases = {
        {document, "s_missing", "not_authorized: 保存するシーンがありません"},
        {no_presets, "s_a", "not_authorized: 保存するシーンがありません"},
        {duplicate, "s_a", "ambiguous_reference: 制作情報のIDが重複しているためシーンを複製できません"},
        {broken, "s_a", ""},
    };
    for (const Case& c : cases) {
        auto saved = save_scene_to_library(c.document, c.scene, real_rules());
        ASSERT_FALSE(saved.has_value()) << c.scene;
        if (*c.error != '\0') {
            EXPECT_EQ(error_text(saved.error()), c.error);
        } else {
            EXPECT_EQ(saved.error().code, "invalid_document");
        }
    }
}

// Documents the real rules refuse; the doubles let them through so that the
// save's own handling of them shows.
TEST(SaveSceneToLibrary, LoopsMissingParentsForeignOverridesAndOldSchemas) {
    Json document = two_scene_world();
    document["schema_version"] = "0.9.0";
    add_object(document, "loop1", "{}", "loop2");
    add_object(document, "loop2", "{}", "loop1");
    add_object(document, "orphan", "{}", "missing");
    add_object(document, "orphan_child", "{}", "orphan");
    document["scene_presets"]["s_a"]["object_overrides"]["b1"] = json(R"({"visible": true})");
    document["scene_presets"]["s_a"]["object_overrides"]["free"] = json(R"({"visible": true})");
    auto saved = save_scene_to_library(document, "s_a", rule_doubles());
    ASSERT_TRUE(saved.has_value()) << error_text(saved.error());
    const Json& out = (*saved)["document"];
    EXPECT_EQ(out["schema_version"], "1.0.0");
    EXPECT_EQ(keys_of(out["objects"]), "a1,a2,free,root");
    EXPECT_EQ(keys_of(out["scene_presets"]["s_a"]["object_overrides"]), "a1,free");

    // A preset whose overrides are not an object keeps them as they are.
    document["scene_presets"]["s_a"]["object_overrides"] = "odd";
    saved = save_scene_to_library(document, "s_a", rule_doubles());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["document"]["scene_presets"]["s_a"]["object_overrides"], "odd");

    // The saved document's own check runs last.
    DocumentRules refuse_saved = rule_doubles();
    refuse_saved.validate_world_document = [](const Json& candidate) -> RuleResult {
        if (member_or_null(member_or_null(candidate, "objects"), "root").value("name", "") == "シーン") {
            return std::unexpected(std::string("保存後の文書が不正です"));
        }
        return {};
    };
    saved = save_scene_to_library(document, "s_a", refuse_saved);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(error_text(saved.error()), "invalid_document: 保存後の文書が不正です");
}

TEST(SaveSceneToLibrary, ARootIdIsRequired) {
    Json document = two_scene_world();
    document.erase("root_object_id");
    auto saved = save_scene_to_library(document, "s_a", rule_doubles());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(error_text(saved.error()), "invalid_command: root_object_idが必要です");
}

}  // namespace
}  // namespace corvalen::domain
