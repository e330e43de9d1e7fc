/*
 * Saves scene s_a of a source world as a library snapshot and inserts it into another world, then
 * inspects the returned document, id map, operations and warnings. Most tests go through
 * saved_snapshot and insert, which use the real document rules, while a few wrap or replace those
 * rules to reach a late failure. The main promises are that ids are renewed, that the inputs stay
 * untouched, that objects keep their world placement, and that the operations alone rebuild the
 * merged document. Automations whose links cannot be resolved arrive switched off with a warning.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/domain/scene_library_references.h"
#include "../rule_doubles.h"
#include "scene_library_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;


// A renewed id is the prefix, an underscore and 32 lowercase hex digits. With the default prefix
// that makes 10 + 33 = 43 characters. The length is compared first, which keeps the later index
// and substr within the text.
bool is_renewed(const Json& id, std::string_view prefix = "scene_copy") {
    static const std::regex hex("[0-9a-f]{32}");
    if (!id.is_string()) return false;
    const std::string& text = id.get_ref<const std::string&>();
    return text.size() == prefix.size() + 33 && text.starts_with(prefix) && text[prefix.size()] == '_' &&
           std::regex_match(text.substr(prefix.size() + 1), hex);
}

// A draft world with two scenes of orders 2 and 7.5.
Json target_world() {
    Json document = world_document();
    add_entry(document, "scene_presets", "t1", R"({"title": "入口", "order": 2})");
    // The fractional order shows that the inserted scene gets the highest order plus one, 8.5, and
    // not a count of scenes.
    add_entry(document, "scene_presets", "t2", R"({"title": "奥", "order": 7.5})");
    document["initial_scene_id"] = "t1";
    // This object also marks a document as the target, or as a merge into it, for the test that
    // refuses an automation there.
    add_object(document, "t_obj", R"({"scene_id": "t1"})");
    return declare_features(document);
}

// The source world with automations that use custom events, session keys
// and a script.
Json rich_world() {
    Json document = two_scene_world();
    // The script emits custom.ring as a literal and mentions custom.silent in a comment. It also
    // returns the object id a1 as a literal, so one source shows which texts are rewritten.
    add_entry(document, "lua_scripts", "l_emit",
              R"({"source": "emit('custom.ring') -- 'custom.silent'\nreturn 'a1'"})");
    // The two actions differ in scope, session for hp and scene for count, because only the
    // session key must be renewed. The condition's value is an object id, which has to follow the
    // id map.
    add_entry(document, "automations", "auto_ring",
              R"({"title": "鐘", "scene_id": "s_a", "trigger": {"type": "custom.ring"},
                  "condition": {"type": "event.match", "path": "object_id", "op": "eq", "value": "a1"},
                  "actions": [{"type": "state.set", "key": "hp", "scope": "session", "value": 1},
                              {"type": "state.increment", "key": "count", "scope": "scene", "value": 1}],
                  "capabilities": {"actions": ["state.set", "state.increment"], "objects": []}})");
    // Has an automatic trigger and no condition of its own, so the condition it has after the
    // insert was put there by the insert.
    add_entry(document, "automations", "auto_plain",
              R"({"scene_id": "s_a", "trigger": {"type": "scene.activated"},
                  "actions": [], "capabilities": {"actions": [], "objects": []}})");
    add_entry(document, "automations", "auto_script",
              R"({"name": "台本", "scene_id": "s_a", "trigger": {"type": "manual.triggered"}, "script_id": "l_emit",
                  "actions": [], "capabilities": {"actions": [], "objects": []}})");
    return declare_features(document);
}

Json saved_snapshot(const Json& source, std::string_view scene) {
    // A fatal assertion cannot be used in a function that returns a value, so a failed save is
    // recorded with EXPECT and null is returned. The insert helper works the same way.
    auto snapshot = save_scene_to_library(source, scene, real_rules());
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : error_text(snapshot.error()));
    return snapshot ? *snapshot : Json();
}

Json insert(const Json& snapshot, const Json& target, const Json& bindings = Json::object()) {
    auto inserted = insert_library_scene(snapshot, target, bindings, real_rules());
    EXPECT_TRUE(inserted.has_value()) << (inserted ? "" : error_text(inserted.error()));
    return inserted ? *inserted : Json();
}


TEST(InsertLibraryScene, RenewsEveryIdAndMergesTheCopy) {
    const Json source = rich_world();
    const Json snapshot = saved_snapshot(source, "s_a");
    const Json target = target_world();
    // The texts are taken before the call so that a change to either input would show up
    // afterwards.
    const std::string snapshot_before = compact(snapshot);
    const std::string target_before = compact(target);
    const Json result = insert(snapshot, target);
    EXPECT_EQ(compact(snapshot), snapshot_before);
    EXPECT_EQ(compact(target), target_before);
    // The helper returns null after a failure, so stop here before its members are read.
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(keys_of(result), "document,id_map,operations,scene_id,warnings");

    // The id map holds exactly the collected ids, each renewed.
    IdSet collected;
    // The expected ids are gathered from the snapshot and not from the result. Both the ids nested
    // in the entries and the map keys count.
    for (std::string_view collection : kAuthoringCollections) {
        collect_nested_ids(snapshot["document"][std::string(collection)], collected);
        extend_with_map_keys(snapshot["document"][std::string(collection)], collected);
    }
    // The snapshot also keeps automations in their source form, and ids that occur only there need
    // a new id too.
    collect_nested_ids(snapshot["automation_sources"], collected);
    std::string expected_keys;
    for (const std::string& id : collected) expected_keys += (expected_keys.empty() ? "" : ",") + id;
    EXPECT_EQ(keys_of(result["id_map"]), expected_keys);
    std::set<std::string> renewed;
    for (const auto& [old_id, new_id] : result["id_map"].items()) {
        EXPECT_TRUE(is_renewed(new_id)) << old_id << " -> " << new_id;
        renewed.insert(new_id.get<std::string>());
    }
    // Sizes differ if two old ids were given the same new one, because the set would merge them.
    EXPECT_EQ(renewed.size(), result["id_map"].size());
    EXPECT_EQ(result["scene_id"], result["id_map"]["s_a"]);

    const Json& merged = result["document"];
    EXPECT_EQ(check_text(merged), "ok");
    const std::string scene = result["scene_id"].get<std::string>();
    const Json& preset = merged["scene_presets"][scene];
    // The highest order in the target is 7.5, so the new scene gets 8.5.
    EXPECT_EQ(compact(preset["order"]), "8.5");
    EXPECT_EQ(preset["id"], scene);
    EXPECT_EQ(preset["title"], "広間");
    // The overrides follow the renamed object.
    EXPECT_EQ(keys_of(preset["object_overrides"]), result["id_map"]["a1"].get<std::string>());
    // The target keeps everything it had.
    for (const char* id : {"t1", "t2"}) EXPECT_EQ(compact(merged["scene_presets"][id]), compact(target["scene_presets"][id]));
    EXPECT_EQ(compact(merged["objects"]["root"]), compact(target["objects"]["root"]));
    EXPECT_EQ(merged["initial_scene_id"], "t1");

    // Under an identity root there is no frame: the saved root hangs
    // directly under the target's root.
    const std::string new_root = result["id_map"]["root"].get<std::string>();
    // This "root" is the target's root object. The saved root has the same old id but arrives as
    // an ordinary object under a new one.
    EXPECT_EQ(merged["objects"][new_root]["parent_id"], "root");
    EXPECT_EQ(merged["objects"][new_root]["name"], "シーン");
    // The saved root, the scene's objects and "free", which had no scene, end up in the inserted
    // scene.
    for (const char* id : {"root", "a1", "a2", "free"}) {
        const std::string renamed = result["id_map"][id].get<std::string>();
        EXPECT_EQ(merged["objects"][renamed]["scene_id"], scene) << id;
        // The saved root is given the fixed name asserted above, so it is left out of the name
        // comparison.
        if (std::string_view(id) != "root") {
            EXPECT_EQ(merged["objects"][renamed]["name"], source["objects"][id]["name"]) << id;
        }
    }
    EXPECT_EQ(merged["objects"][result["id_map"]["a2"].get<std::string>()]["parent_id"], result["id_map"]["a1"]);

    // Operations: objects parents first, then the collections, in order.
    const Json& operations = result["operations"];
    std::vector<std::string> kinds;
    std::set<std::string> created;
    for (const Json& operation : operations) {
        const std::string type = operation["type"].get<std::string>();
        if (type == "object.create") {
            const Json& parent = operation["object"]["parent_id"];
            // The target's own root exists already. Any other parent must have been created by an
            // earlier operation, or the draft rules would meet an object with an unknown parent.
            if (parent.is_string() && parent != "root") {
                EXPECT_TRUE(created.contains(parent.get<std::string>()));
            }
            created.insert(operation["object"]["id"].get<std::string>());
            kinds.push_back("object");
        } else {
            kinds.push_back(operation["collection"].get<std::string>());
        }
    }
    std::vector<std::string> grouped;
    for (const std::string& kind : kinds) {
        // Runs of the same kind collapse to one entry, so object, object, scene_presets becomes
        // object, scene_presets. A kind that came back later would appear twice and fail the
        // comparison.
        if (grouped.empty() || grouped.back() != kind) grouped.push_back(kind);
    }
    EXPECT_EQ(::testing::PrintToString(grouped),
              ::testing::PrintToString(std::vector<std::string>{"object", "scene_presets", "automations", "lua_scripts",
                                                                "handouts"}));
}

TEST(InsertLibraryScene, OperationsThroughTheDraftRulesGiveTheDocument) {
    const Json target = target_world();
    const Json result = insert(saved_snapshot(rich_world(), "s_a"), target);
    // Replays the operations on a fresh copy of the target. Any change made to the merged document
    // without a matching operation shows up as a difference.
    auto applied = apply_through_draft(target, result["operations"]);
    ASSERT_TRUE(applied.has_value()) << error_text(applied.error());
    EXPECT_TRUE(json_equal(*applied, result["document"])) << compact(*applied) << "\n" << compact(result["document"]);
}

TEST(InsertLibraryScene, AutomationsAreScopedAndGated) {
    const Json result = insert(saved_snapshot(rich_world(), "s_a"), target_world());
    const Json& map = result["id_map"];
    const std::string scene = result["scene_id"].get<std::string>();
    const Json& automations = result["document"]["automations"];
    // Looks an automation up by its old id. The explicit return type keeps this a reference into
    // the result and avoids a copy.
    const auto automation = [&](const char* old_id) -> const Json& { return automations[map[old_id].get<std::string>()]; };
    // Limits an automation to events of the inserted scene by comparing the event's _scene_id with
    // the new scene id.
    const Json scene_condition = {{"type", "event.match"}, {"path", "_scene_id"}, {"op", "eq"}, {"value", scene}};

    // Custom trigger with a condition: scene condition first, inside "all".
    const Json& ring = automation("auto_ring");
    EXPECT_EQ(compact(ring["condition"]),
              compact(Json{{"all", Json::array({scene_condition,
                                                {{"type", "event.match"}, {"path", "object_id"}, {"op", "eq"},
                                                 {"value", map["a1"]}}})}}));
    // The scene id goes into the event name, so custom.ring becomes custom.<scene>.ring and an
    // event from another copy of the scene cannot start this automation.
    EXPECT_EQ(ring["trigger"]["type"], "custom." + scene + ".ring");
    // The session key is renewed, the scene-scoped one is not.
    EXPECT_TRUE(is_renewed(ring["actions"][0]["key"], "scene_state")) << compact(ring["actions"][0]);
    EXPECT_EQ(ring["actions"][1]["key"], "count");
    // Scene-scoped state needs no new key, since the automation itself now belongs to the new
    // scene.
    EXPECT_EQ(ring["scene_id"], scene);
    // No condition: the scene condition alone. Manual: no scene condition.
    EXPECT_EQ(compact(automation("auto_plain")["condition"]), compact(scene_condition));
    // A manual trigger gets no scene condition. The next check reads a missing enabled member as
    // true.
    EXPECT_FALSE(automation("auto_a").contains("condition"));
    EXPECT_TRUE(automation("auto_a").value("enabled", true));

    // The script's literal event has the same scoped name; its comment
    // does not, and its literal object id is renewed.
    const Json& script = result["document"]["lua_scripts"][map["l_emit"].get<std::string>()];
    EXPECT_EQ(script["source"], "emit('custom." + scene + ".ring') -- 'custom.silent'\nreturn '" +
                                    map["a1"].get<std::string>() + "'");

    // auto_cross still names the other scene's object; auto_sb is tied to an
    // unbound external scene. Warnings follow the new ids, which are random.
    ASSERT_EQ(result["warnings"].size(), 2u) << compact(result["warnings"]);
    for (const Json& warning : result["warnings"]) {
        const Json& disabled = automations[warning["automation_id"].get<std::string>()];
        // Switching off also replaces the trigger with a bare manual one, so no event remains that
        // could start the automation.
        EXPECT_EQ(disabled["enabled"], false);
        EXPECT_EQ(compact(disabled["trigger"]), R"({"type":"manual.triggered"})");
        // This holds for auto_sb as well. Its own scene s_b has no binding, so it is placed in the
        // inserted scene.
        EXPECT_EQ(disabled["scene_id"], scene);
        EXPECT_EQ(warning["code"], "unresolved_dependency");
    }
    // Gathered in a set because the order of the warnings depends on random ids. One label comes
    // from a title and the other from a name, as auto_sb has no title.
    std::set<std::string> labels;
    for (const Json& warning : result["warnings"]) labels.insert(warning["message"].get<std::string>());
    EXPECT_TRUE(labels.contains("「越境」は接続先や外部依存を解決できないため無効にしました。"));
    EXPECT_TRUE(labels.contains("「倉庫の仕掛け」は接続先や外部依存を解決できないため無効にしました。"));
}

TEST(InsertLibraryScene, ABoundExternalSceneLetsItsAutomationRun) {
    const Json snapshot = saved_snapshot(rich_world(), "s_a");
    // The binding maps the external scene s_b to the existing t2. The id map then holds t2 itself
    // for s_b, not a renewed id, and auto_sb is placed in t2.
    const Json result = insert(snapshot, target_world(), json(R"({"s_b": "t2"})"));
    EXPECT_EQ(result["id_map"]["s_b"], "t2");
    const Json& sb = result["document"]["automations"][result["id_map"]["auto_sb"].get<std::string>()];
    EXPECT_EQ(sb["scene_id"], "t2");
    // The member is absent, not set to true, so an automation that may run keeps its saved form.
    EXPECT_FALSE(sb.contains("enabled")) << compact(sb);
    ASSERT_EQ(result["warnings"].size(), 1u) << compact(result["warnings"]);
    // auto_cross stays off even with the binding, because a binding resolves the scene and not the
    // object b1 inside it.
    EXPECT_EQ(result["warnings"][0]["automation_id"], result["id_map"]["auto_cross"]);
}

TEST(InsertLibraryScene, BindingsTable) {
    const Json snapshot = saved_snapshot(rich_world(), "s_a");
    const Json target = target_world();
    struct Case {
        const char* bindings;
        const char* error;  // empty: accepted
    };
    // Null counts as no bindings. Other values that are not objects share one message, and the
    // remaining rows fail on an unknown source scene, a value that is not text or a target scene
    // that does not exist. In the last row one good binding does not rescue the bad ones beside
    // it.
    const Case cases[] = {
        {"null", ""},
        {"{}", ""},
        {R"({"s_b": "t1"})", ""},
        {"[]", "not_authorized: シーンの接続先はIDの辞書で指定してください"},
        {R"("x")", "not_authorized: シーンの接続先はIDの辞書で指定してください"},
        {"3", "not_authorized: シーンの接続先はIDの辞書で指定してください"},
        {"true", "not_authorized: シーンの接続先はIDの辞書で指定してください"},
        {R"({"s_unknown": "t1"})", "not_authorized: 接続先のシーンがありません"},
        {R"({"s_b": 4})", "not_authorized: 接続先のシーンがありません"},
        {R"({"s_b": "t_missing"})", "not_authorized: 接続先のシーンがありません"},
        {R"({"s_b": "t1", "s_x": 1, "s_y": "none"})", "not_authorized: 接続先のシーンがありません"},
    };
    for (const Case& c : cases) {
        auto inserted = insert_library_scene(snapshot, target, json(c.bindings), real_rules());
        // An empty expected text marks a row that must be accepted.
        if (*c.error == '\0') {
            EXPECT_TRUE(inserted.has_value()) << c.bindings << ": " << (inserted ? "" : error_text(inserted.error()));
        } else {
            ASSERT_FALSE(inserted.has_value()) << c.bindings;
            EXPECT_EQ(error_text(inserted.error()), c.error) << c.bindings;
        }
    }
}

TEST(InsertLibraryScene, SnapshotRefusals) {
    const Json snapshot = saved_snapshot(rich_world(), "s_a");
    const Json target = target_world();
    // Each broken input starts from a copy of a good one and changes a single point, so a refusal
    // can be traced to that point.
    Json two_presets = snapshot;
    two_presets["document"]["scene_presets"]["s_extra"] = json(R"({"id": "s_extra"})");
    Json no_scene_id = snapshot;
    no_scene_id.erase("scene_id");
    Json wrong_scene_id = snapshot;
    // The snapshot's single preset is s_a, so an id that exists in the source world is still wrong
    // here.
    wrong_scene_id["scene_id"] = "s_b";
    Json no_document = snapshot;
    no_document.erase("document");
    Json stray_source = snapshot;
    // A source entry needs an automation of the same id in the saved document. The case after it
    // has the id but holds text where an object is required.
    stray_source["automation_sources"]["auto_missing"] = json(R"({"id": "auto_missing"})");
    Json bad_source = snapshot;
    bad_source["automation_sources"]["auto_cross"] = "text";
    Json bad_target = target;
    bad_target["schema_version"] = "0.1";
    struct Case {
        Json snapshot;
        Json target;
        const char* error;
    };
    const std::vector<Case> cases = {
        {two_presets, target, "not_authorized: 保存したシーンの構成が不正です"},
        {wrong_scene_id, target, "not_authorized: 保存したシーンの構成が不正です"},
        {no_scene_id, target, "invalid_command: scene_idが必要です"},
        {stray_source, target, "not_authorized: 保存した仕掛けの構成が不正です"},
        {bad_source, target, "not_authorized: 保存した仕掛けの構成が不正です"},
    };
    for (const Case& c : cases) {
        auto inserted = insert_library_scene(c.snapshot, c.target, Json::object(), real_rules());
        ASSERT_FALSE(inserted.has_value()) << c.error;
        EXPECT_EQ(error_text(inserted.error()), c.error);
    }
    // The first pair breaks the snapshot and the second the target. Both give the same code, and
    // the message is not compared.
    for (const auto& [bad_snapshot, bad] : std::vector<std::pair<Json, Json>>{{no_document, target}, {snapshot, bad_target}}) {
        auto inserted = insert_library_scene(bad_snapshot, bad, Json::object(), real_rules());
        ASSERT_FALSE(inserted.has_value());
        EXPECT_EQ(inserted.error().code, "invalid_document");
    }
}

TEST(InsertLibraryScene, SceneOrderTable) {
    const Json snapshot = saved_snapshot(rich_world(), "s_a");
    struct Case {
        const char* presets;
        const char* order;
    };
    // The new order is the highest existing one plus 1, counted from 0 when there are no scenes. A
    // scene without an order does not disturb this, so 4 and a missing order give 5.0. The result
    // is a floating-point number even when the existing orders are integers.
    const Case cases[] = {
        {"{}", "1.0"},
        {R"({"t1": {"order": -3}, "t2": {"order": 0}})", "1.0"},
        {R"({"t1": {"order": 2}, "t2": {"order": 7.5}})", "8.5"},
        {R"({"t1": {"order": 4}, "t2": {}})", "5.0"},
    };
    for (const Case& c : cases) {
        Json target = world_document();
        target["scene_presets"] = json(c.presets);
        // The table leaves out the id members, so they are filled in from the map keys.
        for (auto& [id, preset] : target["scene_presets"].items()) preset["id"] = id;
        declare_features(target);
        const Json result = insert(snapshot, target);
        EXPECT_EQ(compact(result["document"]["scene_presets"][result["scene_id"].get<std::string>()]["order"]), c.order)
            << c.presets;
    }
}

// ---- Placement ----

Json placed_source() {
    // The rotations are unit quaternions, for example 0.6 and 0.8. The uneven scale of a1 above
    // the rotated a2 produces shear in the world, which no single position, rotation and scale can
    // describe. That is why placement is compared as whole matrices.
    Json document = rich_world();
    document["objects"]["root"]["transform"] =
        json(R"({"position": [0.5, -1, 2], "rotation": [0, 0.6, 0, 0.8], "scale": [1.5, 1.5, 1.5]})");
    document["objects"]["a1"]["transform"] =
        json(R"({"position": [3, 0, -1], "rotation": [0.5, 0.5, 0.5, 0.5], "scale": [1, 2, 3]})");
    document["objects"]["a2"]["transform"] =
        json(R"({"position": [0, 1, 0], "rotation": [0, 0, 0.6, 0.8], "scale": [0.5, 0.5, 0.5]})");
    return document;
}

void expect_world_placement_kept(const Json& source, const Json& result) {
    // Compares the world matrix under the old id in the source with the one under the renewed id
    // in the result. The saved root is included, so its own offset and scale of 1.5 must survive
    // as well.
    for (const char* id : {"root", "a1", "a2", "free"}) {
        const std::string renamed = result["id_map"][id].get<std::string>();
        EXPECT_TRUE(matrices_near(world_matrix(source, id), world_matrix(result["document"], renamed))) << id;
    }
}

// Frames are recognised by their id prefix. Their ids are random, so with two frames the order of
// the list says nothing about which is the outer one.
std::vector<Json> frames_of(const Json& result) {
    std::vector<Json> frames;
    for (const auto& [id, object] : result["document"]["objects"].items()) {
        if (id.starts_with("scene_frame_")) frames.push_back(object);
    }
    return frames;
}

TEST(InsertLibraryScene, TheFrameUndoesTheTargetRootsPlacement) {
    const Json source = placed_source();
    const Json snapshot = saved_snapshot(source, "s_a");
    Json target = target_world();
    target["objects"]["root"]["transform"] = json(R"({"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [2, 2, 2]})");
    const Json result = insert(snapshot, target);
    const auto frames = frames_of(result);
    // Must hold before front() is called, which needs a list that is not empty.
    ASSERT_EQ(frames.size(), 1u);
    const Json& frame = frames.front();
    EXPECT_TRUE(is_renewed(frame["id"], "scene_frame"));
    // The frame is the inverse of the target root. Its scale is 1 / 2 = 0.5 and its position is
    // -(1, 2, 3) * 0.5 = (-0.5, -1, -1.5). Inverting the rotation negates x, y and z, and that
    // leaves the negative zeros in the text.
    EXPECT_EQ(compact(frame["transform"]),
              R"({"position":[-0.5,-1.0,-1.5],"rotation":[-0.0,-0.0,-0.0,1.0],"scale":[0.5,0.5,0.5]})");
    EXPECT_EQ(frame["name"], "シーンの座標系");
    EXPECT_EQ(frame["kind"], "group");
    EXPECT_EQ(frame["parent_id"], "root");
    EXPECT_EQ(frame["scene_id"], result["scene_id"]);
    EXPECT_EQ(compact(frame["order"]), "0");
    // Together with the parent check above, this gives the chain target root, frame, saved root.
    EXPECT_EQ(result["document"]["objects"][result["id_map"]["root"].get<std::string>()]["parent_id"], frame["id"]);
    // The frame maps the target root's origin back onto the world origin.
    EXPECT_TRUE(matrices_near(multiply(world_matrix(target, "root"), matrix_of(frame["transform"])), matrix_of(json(kIdentity))));
    expect_world_placement_kept(source, result);
    // The frame is created before the saved root.
    std::vector<std::string> created;
    for (const Json& operation : result["operations"]) {
        if (operation["type"] == "object.create") created.push_back(operation["object"]["id"].get<std::string>());
    }
    // Gives the position in creation order, or the list's size when the id is missing, so a frame
    // that was never created cannot pass as the earlier one.
    const auto at = [&](const std::string& id) { return std::find(created.begin(), created.end(), id) - created.begin(); };
    EXPECT_LT(at(frame["id"].get<std::string>()), at(result["id_map"]["root"].get<std::string>()));
    auto applied = apply_through_draft(target, result["operations"]);
    ASSERT_TRUE(applied.has_value()) << error_text(applied.error());
    EXPECT_TRUE(json_equal(*applied, result["document"]));
}

TEST(InsertLibraryScene, PlacementKeptUnderRotatedAndScaledRoots) {
    const Json source = placed_source();
    const Json snapshot = saved_snapshot(source, "s_a");
    struct Case {
        const char* transform;
        std::size_t frames;
    };
    // Undoing a root means undoing its position, then its rotation, then its scale, while a single
    // transform applies scale before rotation. With an even scale or no rotation the order does
    // not matter and one frame is enough. The third row has both a rotation and an uneven scale,
    // and there the inverse is split over two frames.
    const Case cases[] = {
        {R"({"position": [1, 2, 3], "rotation": [0, 0.6, 0, 0.8], "scale": [2, 2, 2]})", 1},
        {R"({"position": [-4, 0.25, 9], "rotation": [0, 0, 0, 1], "scale": [1, 2, 4]})", 1},
        {R"({"position": [1, 2, 3], "rotation": [0.5, 0.5, 0.5, 0.5], "scale": [1, 2, 4]})", 2},
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 0.6, 0.8], "scale": [1, 1, 1]})", 1},
    };
    for (const Case& c : cases) {
        Json target = target_world();
        target["objects"]["root"]["transform"] = json(c.transform);
        // Confirms that the target is valid on its own, so a failure further down comes from the
        // insert.
        ASSERT_EQ(check_text(target), "ok") << c.transform;
        const Json result = insert(snapshot, target);
        const auto frames = frames_of(result);
        EXPECT_EQ(frames.size(), c.frames) << c.transform;
        // Both halves of a split frame carry the same name.
        for (const Json& frame : frames) EXPECT_EQ(frame["name"], "シーンの座標系");
        expect_world_placement_kept(source, result);
        auto applied = apply_through_draft(target, result["operations"]);
        ASSERT_TRUE(applied.has_value()) << error_text(applied.error());
        EXPECT_TRUE(json_equal(*applied, result["document"])) << c.transform;
    }
}

TEST(InsertLibraryScene, ARootWithAZeroScaleFailsTheFinalCheck) {
    // The target itself may not hold such a root; the rules doubles let it
    // through so that the frame's null components reach the final check.
    DocumentRules rules = rule_doubles();
    // The real check is held by value in the wrapper, which runs it on a mended copy and leaves
    // the document it was given as it is.
    const auto real = real_rules().validate_world_document;
    rules.validate_world_document = [real](const Json& document) -> RuleResult {
        Json mended = document;
        Json& scale = mended["objects"]["root"]["transform"]["scale"];
        // Only the object with the id "root" is mended. The frame has another id, so its transform
        // reaches the real check unchanged and is refused there.
        if (scale.is_array() && scale[0] == 0) scale = Json::array({1, 1, 1});
        return real(mended);
    };
    const Json snapshot = saved_snapshot(rich_world(), "s_a");
    Json target = target_world();
    target["objects"]["root"]["transform"] = json(R"({"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [0, 1, 1]})");
    auto inserted = insert_library_scene(snapshot, target, Json::object(), rules);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().code, "invalid_document");
    // The refused insert has left the target's zero scale as it was.
    EXPECT_EQ(compact(target["objects"]["root"]["transform"]["scale"]), "[0,1,1]");
}

// ---- Model levels and asset references ----

TEST(InsertLibraryScene, ModelLevelSetsAndAssetReferences) {
    // Three saved objects each use a model with its own level list, and the three lists share the
    // level asset "far". No object uses "far" directly, so it reaches the target's references only
    // through the levels.
    Json source = rich_world();
    source["objects"]["a1"]["components"]["model"] = json(R"({"asset_id": "m_a"})");
    source["objects"]["a2"]["components"]["model"] = json(R"({"asset_id": "m_b"})");
    source["objects"]["free"]["components"]["model"] = json(R"({"asset_id": "m_c"})");
    source["asset_refs"] = json(R"({"m_a": {"kind": "model", "size": 1}, "m_b": {"kind": "model", "size": 2},
        "m_c": {"kind": "model", "size": 3}, "far": {"kind": "model", "size": 4}})");
    source["model_lod_sets"] = json(R"({
        "m_a": [{"asset_id": "far", "switch_below_screen_height": 0.2}],
        "m_b": [{"asset_id": "far", "switch_below_screen_height": 0.3}],
        "m_c": [{"asset_id": "far", "switch_below_screen_height": 0.4}]})");
    declare_features(source);
    ASSERT_EQ(check_text(source), "ok");
    const Json snapshot = saved_snapshot(source, "s_a");

    Json target = target_world();
    // The target already uses m_a itself, so its levels and its reference must not be replaced by
    // those of the snapshot.
    target["objects"]["t_obj"]["components"]["model"] = json(R"({"asset_id": "m_a"})");
    target["asset_refs"] = json(R"({"m_a": {"kind": "model", "size": 99}, "m_b": null, "unused": {"kind": "image"}})");
    // m_a: the same levels; m_b: other levels; m_c: new.
    target["model_lod_sets"] = json(R"({
        "m_a": [{"asset_id": "far", "switch_below_screen_height": 0.2}],
        "m_b": [{"asset_id": "far", "switch_below_screen_height": 0.9}]})");
    declare_features(target);
    ASSERT_EQ(check_text(target), "ok");
    const Json result = insert(snapshot, target);
    const Json& merged = result["document"];
    // The target's lists win: m_b keeps 0.9 although the snapshot says 0.3. Only m_c, which the
    // target lacks, is added.
    EXPECT_EQ(compact(merged["model_lod_sets"]),
              R"({"m_a":[{"asset_id":"far","switch_below_screen_height":0.2}],)"
              R"("m_b":[{"asset_id":"far","switch_below_screen_height":0.9}],)"
              R"("m_c":[{"asset_id":"far","switch_below_screen_height":0.4}]})");
    std::vector<std::string> lod_operations;
    for (const Json& operation : result["operations"]) {
        if (operation["type"] == "document.set_model_lod") lod_operations.push_back(compact(operation));
    }
    // Just the new list produces an operation. Neither the equal m_a nor the differing m_b may
    // appear, since an operation for m_b would overwrite the target's levels.
    EXPECT_EQ(::testing::PrintToString(lod_operations),
              ::testing::PrintToString(std::vector<std::string>{
                  R"({"base_asset_id":"m_c","levels":[{"asset_id":"far","switch_below_screen_height":0.4}],)"
                  R"("type":"document.set_model_lod"})"}));
    // An existing reference is kept; a null one is filled.
    EXPECT_EQ(compact(merged["asset_refs"]),
              R"({"far":{"kind":"model","size":4},"m_a":{"kind":"model","size":99},"m_b":{"kind":"model","size":2},)"
              R"("m_c":{"kind":"model","size":3},"unused":{"kind":"image"}})");
    auto applied = apply_through_draft(target, result["operations"]);
    ASSERT_TRUE(applied.has_value()) << error_text(applied.error());
    // Asset references travel with the route's asset import, not as edit
    // operations; everything else must agree.
    Json expected = merged;
    (*applied)["asset_refs"] = expected["asset_refs"];
    EXPECT_TRUE(json_equal(*applied, expected)) << compact(*applied) << "\n" << compact(expected);
}

// ---- Repeated inserts ----

TEST(InsertLibraryScene, TwoInsertsAreDisjoint) {
    const Json snapshot = saved_snapshot(rich_world(), "s_a");
    const Json target = target_world();
    const Json first = insert(snapshot, target);
    // The second insert goes into the result of the first, so both copies of the scene live in one
    // document and any shared name would meet there.
    const Json second = insert(snapshot, first["document"]);
    std::set<std::string> first_ids;
    for (const auto& [old_id, new_id] : first["id_map"].items()) first_ids.insert(new_id.get<std::string>());
    for (const auto& [old_id, new_id] : second["id_map"].items()) {
        EXPECT_FALSE(first_ids.contains(new_id.get<std::string>())) << old_id;
    }
    const auto names_of = [](const Json& document, const std::string& scene) {
        IdSet events;
        IdSet keys;
        for (const auto& [id, automation] : document["automations"].items()) {
            // Restricts the sets to one copy. Both copies are read from the second result, where
            // they stand side by side.
            if (automation["scene_id"] != scene) continue;
            collect_custom_event_types(automation, events);
            collect_session_state_keys(automation, keys);
        }
        return std::pair{events, keys};
    };
    const auto [events_1, keys_1] = names_of(second["document"], first["scene_id"].get<std::string>());
    const auto [events_2, keys_2] = names_of(second["document"], second["scene_id"].get<std::string>());
    // The sizes are checked because the loops below would pass on empty sets. Each copy has one
    // event, the renamed custom.ring, and one session key, the renewed hp.
    EXPECT_EQ(events_1.size(), 1u);
    EXPECT_EQ(keys_1.size(), 1u);
    EXPECT_EQ(events_2.size(), 1u);
    EXPECT_EQ(keys_2.size(), 1u);
    for (const std::string& event : events_1) EXPECT_FALSE(events_2.contains(event));
    for (const std::string& key : keys_1) EXPECT_FALSE(keys_2.contains(key));
    EXPECT_EQ(check_text(second["document"]), "ok");
}

TEST(InsertLibraryScene, AParentCycleFailsOnlyAfterEverythingElse) {
    // The real rules refuse a cycle long before; the doubles accept any
    // document, so the cycle reaches the operations.
    const DocumentRules rules = rule_doubles();
    // The scene is saved under the real rules while it is still valid. Then a1 is hung under a2,
    // which is already its child, and the two form a loop.
    Json snapshot = saved_snapshot(rich_world(), "s_a");
    snapshot["document"]["objects"]["a1"]["parent_id"] = "a2";
    const Json target = target_world();
    auto inserted = insert_library_scene(snapshot, target, Json::object(), rules);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(error_text(inserted.error()), "invalid_scene: シーンの親子関係が循環しています");
    // Every earlier failure wins over it.
    auto bound = insert_library_scene(snapshot, target, json(R"({"s_x": "t1"})"), rules);
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(error_text(bound.error()), "not_authorized: 接続先のシーンがありません");
    Json failing_target = target;
    // The doubles turn this member into a refusal with the given text, so the document check fails
    // before the cycle is noticed.
    failing_target["fail_with"] = "壊れた文書";
    auto checked = insert_library_scene(snapshot, failing_target, Json::object(), rules);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(error_text(checked.error()), "invalid_document: 壊れた文書");
}

TEST(InsertLibraryScene, AnAutomationTheMergedDocumentRefusesIsSwitchedOff) {
    Json source = rich_world();
    // Valid where it was saved, refused in the draft: the doubles refuse
    // any document where this automation is enabled next to "t_obj".
    DocumentRules rules = real_rules();
    // Copied out before the member is replaced, so the wrapper calls the real check and not
    // itself.
    const auto real = rules.validate_world_document;
    rules.validate_world_document = [real](const Json& document) -> RuleResult {
        // Saved documents have no t_obj, so the refusal applies to the target and to documents
        // merged from it, and the snapshot still passes.
        if (document["objects"].contains("t_obj")) {
            for (const auto& [id, automation] : document["automations"].items()) {
                // Matched by title because the insert renews the id. Once the automation is
                // disabled the condition no longer holds and the document is accepted.
                if (automation.value("title", "") == "鐘" && automation.value("enabled", true)) {
                    return std::unexpected(std::string("拒否"));
                }
            }
        }
        return real(document);
    };
    auto inserted = insert_library_scene(saved_snapshot(source, "s_a"), target_world(), Json::object(), rules);
    // The refusal costs one automation and not the whole insert.
    ASSERT_TRUE(inserted.has_value()) << error_text(inserted.error());
    std::set<std::string> warned;
    for (const Json& warning : (*inserted)["warnings"]) warned.insert(warning["message"].get<std::string>());
    EXPECT_TRUE(warned.contains("「鐘」は接続先や外部依存を解決できないため無効にしました。"));
    // The other two warnings belong to auto_cross and auto_sb, which are switched off without any
    // refusal from the rules.
    EXPECT_EQ(warned.size(), 3u);
}

TEST(InsertLibraryScene, DynamicLuaAutomationsAreSwitchedOff) {
    Json source = rich_world();
    // The automation may emit events, but the source of l_main contains no literal event name. The
    // name therefore cannot be read from the text and renamed.
    add_entry(source, "automations", "auto_dyn",
              R"({"scene_id": "s_a", "trigger": {"type": "manual.triggered"}, "script_id": "l_main",
                  "actions": [], "capabilities": {"actions": ["event.emit"], "objects": []}})");
    declare_features(source);
    const Json snapshot = saved_snapshot(source, "s_a");
    // Saving switched it off; the insert restores it and switches it off
    // again, with its own text.
    const Json result = insert(snapshot, target_world());
    // The automation has neither title nor name, so the warning uses its new id as the label.
    const std::string id = result["id_map"]["auto_dyn"].get<std::string>();
    // Without this flag the loop would pass silently when no warning carries the id.
    bool found = false;
    for (const Json& warning : result["warnings"]) {
        if (warning["automation_id"] != id) continue;
        found = true;
        EXPECT_EQ(compact(warning),
                  compact(automation_warning(
                      "dynamic_lua_event",
                      "「" + id + "」はLuaから動的なイベントを発行できるため、自動移植では無効にしました。発火先を確認してください。",
                      id)));
    }
    EXPECT_TRUE(found) << compact(result["warnings"]);
}

TEST(InsertLibraryScene, AScriptLiteralNamingAnExternalObjectSwitchesItsAutomationOff) {
    // The first source names b1, an object of the other scene, as a string literal and counts as a
    // dependency. The second names it only in a Lua comment and must not switch anything off.
    for (const auto& [source_text, switched_off] :
         std::vector<std::pair<const char*, bool>>{{"return 'b1'", true}, {"-- 'b1'\nreturn 1", false}}) {
        Json source = rich_world();
        source["lua_scripts"]["l_emit"]["source"] = source_text;
        declare_features(source);
        const Json result = insert(saved_snapshot(source, "s_a"), target_world());
        // auto_script is the automation that runs l_emit, so the changed source decides its state.
        const std::string id = result["id_map"]["auto_script"].get<std::string>();
        bool warned = false;
        // Collects over the whole list, because the warnings for auto_cross and auto_sb appear in
        // both cases and must not count.
        for (const Json& warning : result["warnings"]) warned = warned || warning["automation_id"] == id;
        EXPECT_EQ(warned, switched_off) << source_text;
    }
}

}  // namespace
}  // namespace corvalen::domain
