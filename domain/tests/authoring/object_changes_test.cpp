/*
 * Runs document edits against a live session state and pins down what reaches the running copies.
 * Each test builds a JSON state, passes a collection, an id and the values before and after the
 * change to apply_object_changes, then reads runtime_objects, scene_states and animations back.
 * The socket test does the same for remove_socket and compares world matrices taken before and
 * after the move. Services come from editing_doubles, and a test replaces a single hook when it
 * needs to see what was handed on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_socket_removal.h"
#include "corvalen/domain/objects.h"
#include "draft_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::editing_doubles;
using testing::json;

// Object "a" has a light value in two layers, 0 in the document and 5 in the override of scene
// "s", while its runtime record holds only a note. Scene "s" has a sparse record of "a" and scene
// "t" has none, and one of the two animations targets another object. An assertion can therefore
// tell which layer a value was taken from.
Json live_state() {
    return json(R"({
        "document": {"root_object_id": "root", "objects": {
            "root": {"id": "root"},
            "a": {"id": "a", "scene_id": "s", "transform": "T0", "components": {"light": {"l": 0}, "note": {"n": 0}, "description": "doc"}}},
            "scene_presets": {"s": {"object_overrides": {"a": {"components": {"light": {"l": 5}}}}}}},
        "runtime_objects": {"a": {"components": {"note": {"n": "runtime"}}}},
        "scene_states": {"s": {"runtime_objects": {"a": {"visible": true}}}, "t": {"runtime_objects": {}}},
        "animations": {"an1": {"target_object_id": "a"}, "an2": {"target_object_id": "b"}}})");
}

// A draft holds a document but no runtime_objects or scene_states. Neither an object change nor a
// preset change may create those members, so the whole state is compared with a copy taken first.
TEST(ObjectChanges, DraftStateIsLeftAlone) {
    Json draft = json(R"({"document": {"objects": {"a": {"id": "a"}}}})");
    const Json before = draft;
    apply_object_changes(draft, "objects", "a", Json(), json(R"({"id": "a", "transform": 1})"), editing_doubles());
    apply_object_changes(draft, "scene_presets", "s", Json(), json(R"({"object_overrides": {"a": {"transform": 1}}})"),
                         editing_doubles());
    EXPECT_TRUE(json_equal(draft, before));
}

// The changed light takes the new value 1, not the document's 0 or the preset's 5. The untouched
// note keeps its runtime value.
TEST(ObjectChanges, ComponentChangeKeepsRuntimeEntriesAndDropsAnimations) {
    Json state = live_state();
    apply_object_changes(state, "objects", "a", json(R"({"components": {"light": {"l": 0}}})"),
                         json(R"({"components": {"light": {"l": 1}}})"), editing_doubles());
    EXPECT_EQ(compact(state["runtime_objects"]["a"]["components"]),
              R"({"description":"doc","light":{"l":1},"note":{"n":"runtime"}})");
    // The record in scene "s" had no components, so the untouched ones are filled from the
    // document, which is why the note reads 0 here and "runtime" above.
    EXPECT_EQ(compact(state["scene_states"]["s"]["runtime_objects"]["a"]["components"]),
              R"({"description":"doc","light":{"l":1},"note":{"n":0}})");
    // A scene state without a record of the object does not gain one.
    EXPECT_FALSE(state["scene_states"]["t"]["runtime_objects"].contains("a"));
    EXPECT_EQ(compact(state["animations"]), R"({"an2":{"target_object_id":"b"}})");
}

TEST(ObjectChanges, VisibleOnlyKeepsAnimationsAndDeletionDropsRecord) {
    Json state = live_state();
    // A change to visible alone is written to the runtime record and leaves both animations
    // running, unlike the component change, which drops the animation that targets "a".
    apply_object_changes(state, "objects", "a", json(R"({"visible": true})"), json(R"({"visible": false})"),
                         editing_doubles());
    EXPECT_EQ(state["runtime_objects"]["a"]["visible"], false);
    EXPECT_EQ(state["animations"].size(), 2u);
    // The record leaves the document before the call, and the null after value marks the deletion.
    state["document"]["objects"].erase("a");
    apply_object_changes(state, "objects", "a", json(R"({"id": "a"})"), Json(), editing_doubles());
    EXPECT_FALSE(state["runtime_objects"].contains("a"));
    EXPECT_EQ(compact(state["animations"]), R"({"an2":{"target_object_id":"b"}})");
    // Deletion clears the current runtime record but leaves the stored record of scene "s" in
    // place.
    EXPECT_TRUE(state["scene_states"]["s"]["runtime_objects"].contains("a"));
}

TEST(ObjectChanges, PresetOverrideRemovalFallsBackToDocumentAndDescriptionNullCounts) {
    Json state = live_state();
    // The transform override "T9" is gone from the after value, so the runtime object returns to
    // the document's "T0". The description is overridden with an explicit null, which counts as a
    // value and must not be read as a missing member.
    apply_object_changes(state, "scene_presets", "s",
                         json(R"({"object_overrides": {"a": {"transform": "T9", "components": {}}, "ghost": {"transform": 1}}})"),
                         json(R"({"object_overrides": {"a": {"components": {"description": null}}}})"), editing_doubles());
    EXPECT_EQ(state["runtime_objects"]["a"]["transform"], "T0");
    EXPECT_TRUE(state["runtime_objects"]["a"]["components"]["description"].is_null());
    // Here the description member itself disappears from the override, so the document's "doc"
    // comes back in place of the null.
    apply_object_changes(state, "scene_presets", "s", json(R"({"object_overrides": {"a": {"components": {"description": null}}}})"),
                         json(R"({"object_overrides": {"a": {"components": {}}}})"), editing_doubles());
    EXPECT_EQ(state["runtime_objects"]["a"]["components"]["description"], "doc");
}

TEST(ObjectChanges, HandoutsAreHandedToTheHandoutRules) {
    EditingServices services = editing_doubles();
    std::string seen;
    // The hook records its arguments as one string, so a single comparison proves both the id and
    // the after value were passed on.
    services.apply_document_handout_change = [&](Json&, std::string_view id, const Json& after) {
        seen = std::string(id) + "=" + compact(after);
    };
    Json state = Json::object();
    apply_object_changes(state, "handouts", "h1", Json(), json(R"({"t": 1})"), services);
    EXPECT_EQ(seen, R"(h1={"t":1})");
}

// The socket sits at (1, 2, 3), turned 90 degrees about y and scaled by 2. The gem's local (1, 0,
// 0) becomes (0, 0, -2) there, which puts it at (1, 2, 1) in the world. After removal its parent
// is the socket's parent, so its local transform has to be rewritten to keep that place.
TEST(SocketRemoval, MovesOutKeepingWorldPlacementAndDispatchesEvent) {
    EditingServices services = editing_doubles();
    Json event_seen;
    services.trigger_automations = [&](Json&, const Json&, const Json& event,
                                       std::int64_t) -> std::expected<void, DomainError> {
        // The event is copied out because the hook's argument is a reference that need not outlive
        // the call.
        event_seen = event;
        return {};
    };
    Json state = json(R"({"document": {"root_object_id": "root", "objects": {
        "root": {"id": "root", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "sock": {"id": "sock", "kind": "socket", "parent_id": "root",
                 "transform": {"position": [1, 2, 3], "rotation": [0, 0.7071067811865476, 0, 0.7071067811865476], "scale": [2, 2, 2]}},
        "gem": {"id": "gem", "parent_id": "sock", "transform": {"position": [1, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "plain": {"id": "plain", "parent_id": "root", "components": {"socket": null},
                  "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "loose": {"id": "loose", "parent_id": "plain", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}}},
        "runtime_objects": {}})");
    const Json player = json(R"({"id": "p1", "role": "pl"})");
    // This has to be computed before the removal, since the call changes the gem's parent and
    // transform in the same state.
    auto world_before = compute_object_world_matrix(state, "gem", 0, services.rules);
    ASSERT_TRUE(world_before.has_value());
    ASSERT_TRUE(remove_socket(state, player, "gem", 5, services).has_value());
    EXPECT_EQ(state["runtime_objects"]["gem"]["parent_id"], "root");
    auto world_after = compute_object_world_matrix(state, "gem", 0, services.rules);
    ASSERT_TRUE(world_after.has_value());
    // The tolerance absorbs rounding from recomputing the transform, as 0.7071067811865476 is
    // itself a rounded value.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR((*world_before)[i], (*world_after)[i], 1e-9) << i;
    EXPECT_EQ(compact(event_seen),
              R"({"object_id":"sock","payload":{"object_id":"gem","participant_id":"p1","socket_id":"sock"},"type":"socket.removed"})");
    EXPECT_EQ(state["entity_revisions"]["object:gem"], 1);

    // Clearing the recorded event lets the null check below speak for the next two removals alone.
    event_seen = Json();
    // The parent "plain" has a socket component that is null and no socket kind, so it does not
    // count as a socket. The call still succeeds, sends no event and writes no runtime record. The
    // root, which has no parent, is accepted in the same way.
    ASSERT_TRUE(remove_socket(state, player, "loose", 5, services).has_value());
    ASSERT_TRUE(remove_socket(state, player, "root", 5, services).has_value());
    EXPECT_TRUE(event_seen.is_null());
    EXPECT_FALSE(state["runtime_objects"].contains("loose"));
}

}  // namespace
}  // namespace corvalen::domain
