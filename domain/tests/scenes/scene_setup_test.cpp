/*
 * Drives three operations on a session's JSON state and compares the result as compact text or
 * whole JSON values: choosing the first scene, switching scenes, and upgrading an earlier layout.
 * The state holds one live copy of audio and scene variables at the top level, plus a stored copy
 * per scene under scene_states. Switching files the live copy under the scene being left, then
 * loads the stored one. The expected texts list object keys in sorted order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/scene_setup.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Scene b wins because its order 1 is below a's 2. Its overrides replace runtime_objects as a
// whole, so "old" disappears and nothing is merged. Its variables are an array, so the live scene
// variables become an empty object instead of keeping x, while the session variables stay.
TEST(InitSessionScenes, FirstSceneInOrderWithItsOverridesAndVariables) {
    Json state = json(R"({"runtime_objects": {"old": 1}, "variables": {"session": {"k": 1}, "scene": {"x": 1}}})");
    const Json document = json(R"({"scene_presets": {
        "a": {"order": 2, "object_overrides": {"o": {"p": 1}}, "variables": {"v": 1}},
        "b": {"order": 1, "object_overrides": {"item": {"q": 1}, "other_scene": {"r": 1}}, "variables": [1]}}})");
    init_session_scenes(state, document);
    EXPECT_EQ(compact(state), R"({"active_scene_id":"b","runtime_objects":{"item":{"q":1},"other_scene":{"r":1}},)"
                              R"("variables":{"scene":{},"session":{"k":1}}})");

    // With no usable preset the call must change nothing at all, not even clear the runtime
    // objects. A preset filed under an empty id counts as no scene, just like an empty or missing
    // scene_presets.
    Json untouched = json(R"({"runtime_objects": {"old": 1}, "variables": {"scene": {"x": 1}}})");
    const Json before = untouched;
    init_session_scenes(untouched, json(R"({"scene_presets": {}})"));
    init_session_scenes(untouched, json(R"({"scene_presets": {"": {}}})"));
    init_session_scenes(untouched, json("{}"));
    EXPECT_TRUE(json_equal(untouched, before));

    // Mistyped input is replaced by empty objects: the variables array turns into an object
    // holding only "scene", and the override value 3 yields an empty runtime_objects.
    Json odd = json(R"({"variables": []})");
    init_session_scenes(odd, json(R"({"scene_presets": {"s": {"object_overrides": 3}}})"));
    EXPECT_EQ(compact(odd), R"({"active_scene_id":"s","runtime_objects":{},"variables":{"scene":{}}})");
}

// The live a1 and v1 must land under s1 before s2's values overwrite them, or they would be lost.
// The stored s2 entry stays in place after loading, so both copies exist while s2 is active.
TEST(SwitchActiveScene, SwapsTheLiveCopies) {
    Json state = json(R"({"active_scene_id": "s1", "audio": {"a1": {}}, "variables": {"session": {}, "scene": {"v1": 1}},
        "scene_states": {"s2": {"audio": {"a2": {}}, "variables": {"v2": 2}}}})");
    switch_active_scene(state, "s2");
    EXPECT_EQ(compact(state), R"({"active_scene_id":"s2","audio":{"a2":{}},"scene_states":{"s1":{"audio":{"a1":{}},"variables":{"v1":1}},)"
                              R"("s2":{"audio":{"a2":{}},"variables":{"v2":2}}},"variables":{"scene":{"v2":2},"session":{}}})");
    // A scene without a stored entry does not inherit the previous scene's values: its live audio
    // and variables read as null.
    switch_active_scene(state, "never");
    EXPECT_EQ(compact(state["audio"]), "null");
    EXPECT_EQ(compact(state["variables"]["scene"]), "null");

    // Switching to the scene that is already active works only because storing comes before
    // loading. Here s1 has no stored entry at first, so loading first would replace the live
    // values with null.
    Json same = json(R"({"active_scene_id": "s1", "audio": {"a1": {}}, "variables": {"scene": {"v1": 1}}})");
    switch_active_scene(same, "s1");
    EXPECT_EQ(compact(same), R"({"active_scene_id":"s1","audio":{"a1":{}},"scene_states":{"s1":{"audio":{"a1":{}},"variables":{"v1":1}}},)"
                             R"("variables":{"scene":{"v1":1}}})");

    // Without an active scene the live values belong to the entry keyed by the empty string, so
    // they survive the first switch.
    Json idle = json(R"({"audio": {"a0": {}}, "variables": {"scene": {"v0": 0}}})");
    switch_active_scene(idle, "s1");
    EXPECT_EQ(compact(idle["scene_states"][""]), R"({"audio":{"a0":{}},"variables":{"v0":0}})");
    EXPECT_EQ(compact(idle["active_scene_id"]), R"("s1")");
}

// Only an object participant that lacks scene_id gets the active one: p2's explicit null and the
// string p4 stay. For runtime objects a non-null top-level value wins, then the first scene
// holding the id, so x comes from s1 and not s2. The active s2 takes the live audio and variables
// in place of its mistyped 5, and the array s3 becomes an object.
TEST(MigrateSceneRuntimeState, EarlierLayoutOnce) {
    Json state = json(R"({"active_scene_id": "s2", "audio": {"live": {}}, "variables": {"scene": {"v": 1}},
        "participants": {"p1": {}, "p2": {"scene_id": null}, "p3": {"scene_id": "s1"}, "p4": "odd"},
        "runtime_objects": {"kept": {"top": true}, "was_null": null},
        "scene_states": {
          "s1": {"runtime_objects": {"x": {"from": "s1"}, "kept": {"from": "s1"}, "was_null": {"from": "s1"}}},
          "s2": {"runtime_objects": {"x": {"from": "s2"}}, "audio": 5},
          "s3": []}})");
    migrate_scene_runtime_state(state);
    EXPECT_EQ(compact(state["participants"]), R"({"p1":{"scene_id":"s2"},"p2":{"scene_id":null},"p3":{"scene_id":"s1"},"p4":"odd"})");
    EXPECT_EQ(compact(state["runtime_objects"]), R"({"kept":{"top":true},"was_null":{"from":"s1"},"x":{"from":"s1"}})");
    EXPECT_EQ(compact(state["scene_states"]["s1"]),
              R"({"audio":{},"initialized":true,"running":false,"runtime_objects":{"kept":{"from":"s1"},"was_null":{"from":"s1"},"x":{"from":"s1"}}})");
    EXPECT_EQ(compact(state["scene_states"]["s2"]),
              R"({"audio":{"live":{}},"initialized":true,"running":true,"runtime_objects":{"x":{"from":"s2"}},"variables":{"v":1}})");
    EXPECT_EQ(compact(state["scene_states"]["s3"]), R"({"audio":{},"initialized":true,"running":false})");
    EXPECT_EQ(compact(state["scene_runtime_version"]), "1");

    // The live audio is changed so that a second run that copied it again would show up in s2. The
    // version written by the first run has to stop it.
    state["audio"] = json(R"({"changed": {}})");
    Json after = state;
    migrate_scene_runtime_state(state);
    EXPECT_TRUE(json_equal(state, after));
}

// Each of these values must count as not yet migrated, even 1.0, which equals 1 numerically. The
// migration then runs on a nearly empty state: it adds participants and creates the entry for the
// empty id, which is running because no scene is active.
TEST(MigrateSceneRuntimeState, VersionMustBeTheInteger1) {
    for (const char* version : {"1.0", R"("1")", "2", "null"}) {
        SCOPED_TRACE(version);
        Json state = json(std::string(R"({"scene_runtime_version": )") + version + "}");
        migrate_scene_runtime_state(state);
        EXPECT_EQ(compact(state), R"({"participants":{},"scene_runtime_version":1,"scene_states":{"":{"audio":null,"initialized":true,"running":true,"variables":null}}})");
    }
}

// With no active scene the participant still gets the scene_id member, holding null, and the entry
// under the empty id is the running one.
TEST(MigrateSceneRuntimeState, WithoutActiveScene) {
    Json state = json(R"({"participants": {"p1": {}}, "variables": []})");
    migrate_scene_runtime_state(state);
    EXPECT_EQ(compact(state["participants"]["p1"]), R"({"scene_id":null})");
    EXPECT_EQ(compact(state["scene_states"][""]["running"]), "true");
    // Arrays in place of objects must not stop the upgrade: participants is left as it is and the
    // version is still written.
    Json mistyped = json(R"({"participants": [], "scene_states": [], "runtime_objects": []})");
    EXPECT_NO_THROW(migrate_scene_runtime_state(mistyped));
    EXPECT_EQ(compact(mistyped["participants"]), "[]");
    EXPECT_EQ(compact(mistyped["scene_runtime_version"]), "1");
}

// Containers of a kind nothing writes there: the switch neither throws nor
// loses the scene it moves to.
TEST(SwitchActiveScene, MistypedContainers) {
    // The texts cover arrays, numbers and strings where objects belong, and an active id that is a
    // number. Whatever the input, scene_states must end up as an object, since a later switch has
    // to store into it.
    for (const char* text : {R"({"active_scene_id": "s1", "scene_states": [], "variables": [], "audio": []})",
                             R"({"active_scene_id": "s1", "scene_states": {"s1": [], "s2": 4}, "variables": {"scene": []}})",
                             R"({"active_scene_id": 3, "scene_states": {"": "x"}, "variables": "x"})"}) {
        SCOPED_TRACE(text);
        Json state = json(text);
        EXPECT_NO_THROW(switch_active_scene(state, "s2"));
        EXPECT_EQ(compact(state["active_scene_id"]), R"("s2")");
        EXPECT_TRUE(state["scene_states"].is_object());
    }
}

}  // namespace
}  // namespace corvalen::domain
