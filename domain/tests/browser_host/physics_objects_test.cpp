// The effective object list, item-drop data and the bodies of a scene.

#include <gtest/gtest.h>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/identifiers.h"
#include "host_fixture.h"
#include "session/lent_members.h"

#include <functional>

namespace corvalen::domain {
namespace {

using session_detail::writable_runtime_object;

using testing::dynamic_object;
using testing::json;
using testing::open_host;
using testing::trial_state;

// Joins the ids with commas in the list's own order, which is sorted by id: "0spawned" comes
// before "a". A test can then compare the whole list with one text.
std::string ids_of(const ObjectList& list) {
    std::string out;
    for (const auto& [id, object] : list) out += (out.empty() ? "" : ",") + id;
    return out;
}

// The same for the id sets; the conversion to std::string lets it take sets of strings and of
// string views alike.
template <typename Set>
std::string ids_of_set(const Set& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + std::string(id);
    return out;
}

// Three layers that overlap on purpose. The authored a and c name a scene, b has only its parent
// a, and free has neither. The overrides belong to s1 alone, and the spawned records include a
// second free.
Json layered_state() {
    Json state = trial_state();
    state["document"]["objects"] = json(R"({
      "a": {"id": "a", "scene_id": "s1", "components": {"collision": {"shape": "box"}, "light": {"k": 1}}},
      "b": {"id": "b", "parent_id": "a"},
      "c": {"id": "c", "scene_id": "s2"},
      "free": {"id": "free", "transform": {"position": [0, 0, 0]}}
    })");
    state["document"]["scene_presets"]["s1"]["object_overrides"] = json(R"({
      "free": {"transform": {"position": [5, 0, 0]}, "scene_id": "s2"},
      "a": {"components": {"light": {"k": 2}}},
      "b": {"components": null}
    })");
    state["runtime_spawned"] = json(R"({"0spawned": {"id": "0spawned"}, "free": {"id": "free", "spawned": true}})");
    return state;
}

TEST(EffectiveObjects, MergesTheLayersOfOneScene) {
    const Json state = layered_state();
    // Without a scene, only objects tied to none remain. b is left out although it names no scene
    // itself: it belongs to s1 through its parent a.
    EXPECT_EQ(ids_of(effective_objects(state, std::nullopt)), "0spawned,free");
    const ObjectList s1 = effective_objects(state, "s1");
    // free stays in the list of s1 although the override gives it the scene id s2; the override
    // changes the record, not where the object is listed.
    EXPECT_EQ(ids_of(s1), "0spawned,a,b,free");
    // The override's transform and scene id apply in s1 only; the spawned
    // record replaced the authored one.
    EXPECT_EQ(testing::compact(s1.at("free")),
              R"({"id":"free","scene_id":"s2","spawned":true,"transform":{"position":[5,0,0]}})");
    // The overrides of s1 do not reach s2, and the authored transform went with the authored
    // record, so only the spawned members are left.
    EXPECT_EQ(testing::compact(effective_objects(state, "s2").at("free")), R"({"id":"free","spawned":true})");
    // Named components replace their namesakes; a null components changes
    // nothing.
    EXPECT_EQ(testing::compact(s1.at("a").at("components")), R"({"collision":{"shape":"box"},"light":{"k":2}})");
    EXPECT_EQ(testing::compact(s1.at("b")), R"({"id":"b","parent_id":"a"})");
    EXPECT_EQ(ids_of(effective_objects(state, "s2")), "0spawned,c,free");
}

TEST(EffectiveObjects, RuntimeEntriesWinAndDeleteOnlyWithTrue) {
    Json state = layered_state();
    // The three entries differ in kind: a replaces components, b has a text as its deleted flag,
    // and 0spawned has the boolean true. Only the last one removes its object.
    state["runtime_objects"] = json(R"({"a": {"components": {"physics": {}}}, "b": {"deleted": "yes"},
                                        "0spawned": {"deleted": true}})");
    const ObjectList s1 = effective_objects(state, "s1");
    EXPECT_EQ(ids_of(s1), "a,b,free");
    // A runtime entry replaces the components as a whole, so the authored collision and light are
    // gone. A scene override, by contrast, merges them by name.
    EXPECT_EQ(testing::compact(s1.at("a").at("components")), R"({"physics":{}})");
    // A wrong type for the objects, or no document at all, gives an empty list instead of an
    // error.
    EXPECT_TRUE(effective_objects(json(R"({"document": {"objects": []}})"), std::nullopt).empty());
    EXPECT_TRUE(effective_objects(json("{}"), "s1").empty());
}

// The bodies read objects in place: every member and component they could
// read must be what the merged copy holds, whichever layer it comes from.
TEST(EffectiveObjects, ReadInPlaceAsTheMergedCopyHoldsThem) {
    Json state = layered_state();
    // A record that is no object at all; the comparisons below check is_object() first because
    // value() throws on anything else.
    state["document"]["objects"]["n"] = 7;
    // Each entry exercises another path: a replaces components, b only adds an owner, and free has
    // components that are no object, for which every component must read as null.
    state["runtime_objects"] = json(R"({"a": {"components": {"physics": {"body_type": "dynamic"}}},
                                        "b": {"owner": "p1"}, "free": {"components": 3}})");
    for (const char* scene : {"s1", "s2"}) {
        const EffectiveObjectViews views = effective_object_views(state, scene);
        const ObjectList copies = effective_objects(state, scene);
        // Equal sizes, together with the at() below that throws on an unknown id, show that both
        // lists hold the same ids.
        ASSERT_EQ(views.size(), copies.size()) << scene;
        for (const auto& [id, object] : views) {
            const Json& merged = copies.at(std::string(id));
            EXPECT_EQ(object.merged(), merged) << scene << " " << id;
            for (const char* key : {"id", "owner", "parent_id", "scene_id", "spawned", "transform", "deleted"}) {
                // A member that is absent reads as null on both sides, so the view need not tell
                // absent from null.
                EXPECT_EQ(object.member(key), merged.is_object() ? merged.value(key, Json()) : Json())
                    << scene << " " << id << " " << key;
            }
            const Json components = merged.is_object() ? merged.value("components", Json()) : Json();
            for (const char* name : {"collision", "light", "physics", "visibility"}) {
                EXPECT_EQ(object.component(name), components.is_object() ? components.value(name, Json()) : Json())
                    << scene << " " << id << " " << name;
            }
        }
    }
}

// An item carries its descendants only while it is dropping and has a drop origin. The carried ids
// are found by following parents down any number of levels, and a fall limit is set only when
// there is such an item.
TEST(ItemDropData, CarriedIdsAndTheFallLimit) {
    struct Case {
        const char* name;
        const char* objects;
        const char* carried;
        bool has_limit;
    };
    // In the third case b is carried by a even though it is dropping itself. In the cycle, i has
    // the child x, x has y, and y has i again: the walk must end there, and i counts as carried by
    // itself.
    const Case cases[] = {
        {"dropping without origin",
         R"({"i": {"item_dropping": true}, "c": {"parent_id": "i"}})", "", false},
        {"child and grandchild",
         R"({"i": {"item_dropping": true, "item_drop_origin": {}}, "c": {"parent_id": "i"}, "g": {"parent_id": "c"}})",
         "c,g", true},
        {"dropping child of a dropping item",
         R"({"a": {"item_dropping": true, "item_drop_origin": {}}, "b": {"item_dropping": true, "parent_id": "a"}})",
         "b", true},
        {"a parent cycle",
         R"({"i": {"item_dropping": true, "item_drop_origin": {}, "parent_id": "y"}, "x": {"parent_id": "i"},
             "y": {"parent_id": "x"}})",
         "i,x,y", true},
    };
    for (const auto& c : cases) {
        ObjectList list;
        const Json objects = json(c.objects);
        // The list is built directly from the case, so no layer merging takes part; the state
        // passed below supplies only the scene's own data.
        for (const auto& [id, object] : objects.items()) list.emplace(id, object);
        const ItemDropData data = item_drop_data(trial_state(), "s1", list, testing::rule_doubles());
        EXPECT_EQ(ids_of_set(data.carried_ids), c.carried) << c.name;
        EXPECT_EQ(data.fall_limit.has_value(), c.has_limit) << c.name;
        // No spawn point in the fixture: the limit lies at -20.
        if (c.has_limit) {
            EXPECT_EQ(*data.fall_limit, -20.0) << c.name;
        }
    }
}

// Covers the four outcomes for items handed to the settling: below the limit, exactly on it, at
// rest, and already deleted.
TEST(ItemDropData, SettlingAtTheFallLimit) {
    Json state = trial_state();
    // With the limit at -20, low at -20.5 is out of bounds, while edge at exactly -20 is not: the
    // comparison is strict.
    state["document"]["objects"] = json(R"({
      "low": {"id": "low", "transform": {"position": [0, -20.5, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
      "edge": {"id": "edge", "transform": {"position": [0, -20, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
      "rest": {"id": "rest", "transform": {"position": [0, 3, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
      "gone": {"id": "gone", "transform": {"position": [0, -90, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}
    })");
    // gone lies far below the limit, but it is deleted and no longer dropping, so it must be left
    // as it is. rest is well above the limit and ends its drop because it sleeps.
    state["runtime_objects"] = json(R"({
      "low": {"item_dropping": true, "item_drop_origin": {"position": [1, 2, 3]}},
      "edge": {"item_dropping": true, "item_drop_origin": {}},
      "rest": {"item_dropping": true, "item_drop_origin": {}, "sleeping": true},
      "gone": {"item_drop_origin": {}, "deleted": true}
    })");
    ItemDropData drops;
    // Set by hand, so the test does not depend on how the limit is worked out from the scene.
    drops.fall_limit = -20.0;
    auto changed = settle_item_drops(drops, state, {"edge", "gone", "low", "rest"}, testing::rule_doubles());
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_TRUE(*changed);
    const Json& runtime = state["runtime_objects"];
    EXPECT_TRUE(runtime["low"].value("item_out_of_bounds", false));
    // An item that fell out is marked and deleted together; the mark tells this from any other
    // deletion.
    EXPECT_TRUE(runtime["low"].value("deleted", false));
    EXPECT_TRUE(runtime["edge"].value("item_dropping", false));
    EXPECT_FALSE(runtime["rest"].contains("item_dropping"));
    // Coming to rest ends the drop but keeps the origin, so the origin alone does not mean that an
    // item is still falling.
    EXPECT_TRUE(runtime["rest"].contains("item_drop_origin"));
    EXPECT_FALSE(runtime["gone"].contains("item_out_of_bounds"));
    // Two changes, one raise.
    EXPECT_EQ(state["_browser_physics_revision"], 1);
    // There is no fall limit here and low is already deleted, so nothing is left to settle: the
    // call succeeds and reports no change.
    EXPECT_FALSE(*settle_item_drops(ItemDropData{}, state, {"low"}, testing::rule_doubles()));
}

// One scene with an object for each reason to be a body or not: ball and loose can move freely,
// held and its child hang on a lease, spun is animated, other is in s2, wall only collides, and
// ghost has its collision switched off. Most tests below start from this and change one thing.
Json bodies_state() {
    Json state = trial_state();
    state["document"]["objects"] = json(R"({
      "ball": {"id": "ball", "scene_id": "s1", "components": {"physics": {"body_type": "dynamic"}}},
      "held": {"id": "held", "scene_id": "s1", "components": {"physics": {"body_type": "dynamic"}}},
      "held_child": {"id": "held_child", "parent_id": "held", "components": {"physics": {"body_type": "dynamic"}}},
      "loose": {"id": "loose", "components": {"physics": {"body_type": "dynamic"}}},
      "other": {"id": "other", "scene_id": "s2", "components": {"physics": {"body_type": "dynamic"}}},
      "wall": {"id": "wall", "scene_id": "s1", "components": {"collision": {}}},
      "ghost": {"id": "ghost", "scene_id": "s1", "components": {"collision": {"enabled": false}}},
      "spun": {"id": "spun", "scene_id": "s1", "components": {"physics": {"body_type": "dynamic"}}}
    })");
    // The hold lease has no end time, while l_gone ends at 1000, so the time passed to
    // physics_bodies decides whether ball is pinned.
    state["leases"] = json(R"({
      "l_hold": {"lifetime": "hold", "mode": "grab", "object_ids": ["held"]},
      "l_gone": {"expires_at": 1000, "mode": "grab", "object_ids": ["ball"]}
    })");
    // An animation applies to the object named by its key unless it has a target_object_id. anim_2
    // names ball but is not playing, so it pins nothing.
    state["animations"] = json(R"({"spun": {"clip": "x"}, "anim_2": {"playing": false, "target_object_id": "ball"}})");
    return state;
}

TEST(PhysicsBodies, PinsFallbackSceneAndColliders) {
    const Json state = bodies_state();
    HostPhysics physics;
    const auto bodies = physics_bodies(physics, state, "s1", 1000, testing::rule_doubles());
    // "held" and its child are pinned by the hold lease, "spun" by its
    // animation; the timed lease expired at 1000; "loose" falls back to the
    // first scene, s1; "other" is in s2.
    EXPECT_EQ(ids_of_set(bodies->object_ids), "ball,loose");
    // Visibility covers more than the moving bodies: pinned objects and plain colliders count too.
    // ghost is missing because its collision is disabled, and other because it is in s2.
    EXPECT_EQ(ids_of_set(bodies->visibility->ids), "ball,held,held_child,loose,spun,wall");
    // Only these four members are kept for a body, and a missing one is written as null. ball has
    // none of them in this state.
    EXPECT_EQ(testing::compact(bodies->objects.at("ball")),
              R"({"audience":null,"owner":null,"parent_id":null,"transform":null})");
    EXPECT_EQ(bodies->scene_id, "s1");
    // At 999 the timed lease still pins the ball, and the key differs.
    const auto earlier = physics_bodies(physics, state, "s1", 999, testing::rule_doubles());
    EXPECT_EQ(ids_of_set(earlier->object_ids), "loose");
    // The state is the same in both calls and only the time differs, so the revision cannot rest
    // on the state's counter alone.
    EXPECT_NE(earlier->revision, bodies->revision);
    // Without scene presets the active scene is the fallback.
    Json presetless = state;
    // With the presets gone, loose moves from s1 to the active scene s2 and joins other there.
    presetless["document"].erase("scene_presets");
    presetless["active_scene_id"] = "s2";
    // A separate HostPhysics starts with an empty cache, so nothing built for the earlier state
    // can answer.
    HostPhysics fresh;
    EXPECT_EQ(ids_of_set(physics_bodies(fresh, presetless, "s2", 1000, testing::rule_doubles())->object_ids),
              "loose,other");
}

TEST(PhysicsBodies, CarriedObjectsAreNoBodies) {
    Json state = trial_state();
    state["document"]["objects"] = json(R"({
      "item": {"id": "item", "scene_id": "s1"},
      "gem": {"id": "gem", "parent_id": "item", "components": {"physics": {"body_type": "dynamic"}}}
    })");
    state["runtime_objects"] = json(R"({"item": {"item_dropping": true, "item_drop_origin": {}}})");
    HostPhysics physics;
    const auto bodies = physics_bodies(physics, state, "s1", 0, testing::rule_doubles());
    // The dropping item is a body although it has no physics component, while its dynamic child
    // gem moves with it and is not simulated on its own.
    EXPECT_EQ(ids_of_set(bodies->object_ids), "item");
    // gem still counts for visibility: a viewer who may not see it must not receive the item's
    // bodies either.
    EXPECT_EQ(ids_of_set(bodies->visibility->ids), "gem,item");
    EXPECT_EQ(ids_of_set(bodies->item_drops.carried_ids), "gem");
}

TEST(PhysicsBodies, TheCacheKeepsEightScenesAndReusesUnchangedOnes) {
    const Json state = bodies_state();
    HostPhysics physics;
    const auto first = physics_bodies(physics, state, "s1", 1000, testing::rule_doubles());
    // The pointers are compared, not the contents: an unchanged scene must return the very same
    // record, not an equal new one.
    EXPECT_EQ(physics_bodies(physics, state, "s1", 1000, testing::rule_doubles()).get(), first.get());
    // Together with s1 this makes nine scenes, one more than the cache keeps.
    for (int i = 0; i < 8; ++i) physics_bodies(physics, state, "scene_" + std::to_string(i), 1000, testing::rule_doubles());
    // Going past the limit does not drop just the oldest entry: the eight earlier scenes are gone
    // and only the newest, scene_7, is left.
    ASSERT_EQ(physics.body_cache.size(), 1U);
    EXPECT_EQ(physics.body_cache.begin()->first, "scene_7");
    // The record handed out earlier is still whole.
    EXPECT_EQ(ids_of_set(first->object_ids), "ball,loose");
}

// Writes a record out as one text, so that two records can be compared at once and a mismatch
// shows where they differ. The revision is part of it, so records with equal contents but
// different revisions do not match. A field added to the record is compared only if it is added
// here too.
std::string bodies_text(const PhysicsBodies& bodies) {
    Json reduced = Json::object();
    for (const auto& [id, object] : bodies.objects) reduced[id] = object;
    Json visibility = Json::object();
    // A record need not have visibility data; a dash then stands in its place, so that this
    // differs from an empty id set.
    if (bodies.visibility) {
        for (const auto& [id, owner] : bodies.visibility->owners) visibility["owners"][id] = owner;
        for (const auto& object : bodies.visibility->restricted) {
            // The entries are appended in the order they are held, so two records match only if
            // their restricted objects come in the same order.
            visibility["restricted"].push_back(Json::array(
                {object.id, object.record_audience, object.record_owner, object.audience, object.owner}));
        }
        visibility["incomplete"] = bodies.visibility->incomplete;
    }
    return ids_of_set(bodies.object_ids) + " | " +
           (bodies.visibility ? ids_of_set(bodies.visibility->ids) : std::string("-")) + " | " +
           testing::compact(visibility) + " | " +
           ids_of_set(bodies.item_drops.carried_ids) + " | " + testing::compact(reduced) + " | " + bodies.revision;
}

// Bodies taken from the cache after a change are the bodies built afresh,
// whichever input changed: the cache redoes only what a carried object's
// transform changes, and builds anew after anything else.
TEST(PhysicsBodies, TheCachedBodiesAreTheFreshOnesWhateverChanged) {
    // One edit made between the first look and the second. Each is applied to a new state, so the
    // rows do not build on one another and can be reordered.
    struct Change {
        const char* name;
        std::function<void(Json&)> apply;
    };
    const Change changes[] = {
        {"nothing", [](Json&) {}},
        {"a body moves", [](Json& s) { writable_runtime_object(s, "ball")["transform"] = json(R"({"position": [1, 2, 3]})"); }},
        {"a body moves again", [](Json& s) { writable_runtime_object(s, "loose")["transform"]["scale"] = json("[2, 2, 2]"); }},
        {"a body changes scene", [](Json& s) { writable_runtime_object(s, "loose")["scene_id"] = "s2"; }},
        {"a body is deleted", [](Json& s) { writable_runtime_object(s, "loose")["deleted"] = true; }},
        {"a body stops being dynamic",
         [](Json& s) { writable_runtime_object(s, "loose")["components"] = json(R"({"physics": {"body_type": "fixed"}})"); }},
        {"a body is parented", [](Json& s) { writable_runtime_object(s, "ball")["parent_id"] = "held"; }},
        {"a lease pins a body", [](Json& s) { s["leases"]["l_new"] = json(R"({"lifetime": "hold", "object_ids": ["loose"]})"); }},
        {"a lease ends", [](Json& s) { s["leases"].erase("l_hold"); }},
        {"an animation stops", [](Json& s) { s["animations"]["spun"]["playing"] = false; }},
        {"an animation of the ball plays again", [](Json& s) { s["animations"]["anim_2"]["playing"] = true; }},
        {"an animation moves a collider's parent",
         [](Json& s) { s["animations"]["anim_3"] = json(R"({"target_object_id": "held"})"); }},
        {"an animation's frame changes and pins the same", [](Json& s) { s["animations"]["spun"]["time_ms"] = 500; }},
        {"an animation starts on a body",
         [](Json& s) { s["animations"]["slide"] = json(R"({"kind": "transform", "target_object_id": "loose"})"); }},
        {"an animation takes over from a lease above a body",
         [](Json& s) {
             // Both edits fall between the two looks: held loses its lease and gains an animation,
             // so it and its child stay pinned, but for another reason.
             s["leases"].erase("l_hold");
             s["animations"]["lift"] = json(R"({"kind": "transform", "target_object_id": "held"})");
         }},
        {"an item takes a body", [](Json& s) { s["items"]["loose"] = json(R"({"object_ids": ["loose"]})"); }},
        {"an object is spawned",
         [](Json& s) {
             s["runtime_spawned"]["rock"] =
                 json(R"({"id": "rock", "scene_id": "s1", "components": {"physics": {"body_type": "dynamic"}}})");
         }},
        {"the record changes",
         [](Json& s) {
             session_detail::writable_document(s)["objects"]["wall"]["components"]["collision"]["enabled"] = false;
         }},
        {"the active scene changes", [](Json& s) { s["active_scene_id"] = "s2"; }},
        {"an item starts to drop",
         [](Json& s) { writable_runtime_object(s, "ball") = json(R"({"item_dropping": true, "item_drop_origin": {}})"); }},
        // A gimmick's component switch replaces the object's components at
        // run time; the wall's start hidden that way.
        {"a collider shown at run time",
         [](Json& s) { writable_runtime_object(s, "wall")["components"]["visibility"]["render_enabled"] = true; }},
        {"a collider switched off at run time",
         [](Json& s) { writable_runtime_object(s, "wall")["components"]["collision"]["enabled"] = false; }},
        {"a collider's audience narrowed at run time",
         [](Json& s) {
             writable_runtime_object(s, "wall")["components"]["visibility"]["audience"] = json(R"({"scope": "gm"})");
         }},
        {"a collider becomes a body at run time",
         [](Json& s) { writable_runtime_object(s, "wall")["components"]["physics"] = json(R"({"body_type": "dynamic"})"); }},
        {"a body's components replaced at run time",
         [](Json& s) {
             // Assigning the whole components object drops whatever was there, where the rows
             // above change a single component inside it.
             writable_runtime_object(s, "loose")["components"] =
                 json(R"({"physics": {"body_type": "dynamic"}, "visibility": {"render_enabled": false}})");
         }},
    };
    // The first record either handed out and still held (it stays as it
    // was) or held by the cache alone (brought up to date in place).
    for (const bool held : {false, true}) {
        for (const Change& change : changes) {
            const std::string label = std::string(change.name) + (held ? ", the first record held" : "");
            // Built again for each row, and for both values of held, because the row's edit
            // changes it for good.
            Json state = bodies_state();
            // ball, loose and wall have runtime entries from the start, so most rows change an
            // existing entry instead of adding a first one. The runtime components of wall also
            // decide over the authored ones, as the merging tests show.
            state["runtime_objects"] = json(R"({"ball": {"transform": {"position": [0, 0, 0], "scale": [1, 1, 1]}},
                                                "loose": {"transform": {"position": [0, 1, 0], "scale": [1, 1, 1]}},
                                                "wall": {"components": {"collision": {}, "visibility": {"render_enabled": false}}}})");
            HostPhysics physics;
            // At 2000 the timed lease, which ended at 1000, is over, so ball starts as a free body
            // and the hold lease is the only one that still pins.
            auto first = physics_bodies(physics, state, "s1", 2000, testing::rule_doubles());
            ASSERT_NE(first, nullptr) << label;
            // The text is taken before the edit: the record may be released on the next line, and
            // if it is held, this is what it must still read afterwards.
            const std::string first_text = bodies_text(*first);
            if (!held) first.reset();
            change.apply(state);
            // The edits write to the state directly and pass no host operation that would raise
            // the counter. The cache relies on it to notice a change, so it is raised by hand.
            increment_counter(state, "_browser_physics_revision");
            const auto cached = physics_bodies(physics, state, "s1", 2000, testing::rule_doubles());
            // An empty cache forces a full build, which gives the answer that the cached record is
            // measured against.
            HostPhysics fresh_physics;
            const auto fresh = physics_bodies(fresh_physics, state, "s1", 2000, testing::rule_doubles());
            EXPECT_EQ(bodies_text(*cached), bodies_text(*fresh)) << label;
            if (held) {
                // The cache may update a record in place only when no one else holds it; a reader
                // with the earlier one must not see it change.
                EXPECT_EQ(bodies_text(*first), first_text) << label;
            }
        }
    }
}

// What the visibility test found for a viewer is its answer again only
// while what it read holds: the viewer's role and ids, the access list and
// the spawned objects; the bodies' own owners and audiences come with a new
// record. Each change raises the physics revision, as the host does when an
// input of the bodies changes.
TEST(PhysicsBodies, VisibilityIsTheFreshAnswerWhateverChanged) {
    struct Change {
        const char* name;
        std::function<void(Json&)> apply;
        // Both flags are what is expected after the edit. The author is a game master in the
        // fixture and sees nearly everything, hence the default of true.
        bool player_sees;
        bool author_sees = true;
        // Before the first look.
        std::function<void(Json&)> setup = [](Json&) {};
    };
    // Makes an edit that gives the wall an owner and shows it to that owner alone. The owner is
    // captured by value because the parameter ends with this call; the literals passed in live as
    // long as the program.
    const auto owned_wall = [](const char* owner) {
        return [owner](Json& s) {
            Json& wall = session_detail::writable_document(s)["objects"]["wall"];
            wall["owner"] = owner;
            wall["components"]["visibility"] = json(R"({"audience": {"scope": "owner"}})");
        };
    };
    // After the edit come what the player sees, what the author sees, and the setup. Owner scope
    // has no exception for game masters: with the wall owned by player-1, the author sees nothing.
    const Change changes[] = {
        {"nothing", [](Json&) {}, true},
        {"a body moves", [](Json& s) { writable_runtime_object(s, "ball")["transform"] = json(R"({"position": [1, 2, 3]})"); },
         true},
        {"an access rule keeps a collider from players",
         [](Json& s) { s["resource_acl"]["object:wall"] = json(R"({"scope": "gm"})"); }, false},
        {"the player becomes a game master", [](Json& s) { s["participants"]["p_player"]["role"] = "gm"; }, true},
        {"the player becomes a game master past an access rule",
         [](Json& s) { s["participants"]["p_player"]["role"] = "gm"; }, true, true,
         [](Json& s) { s["resource_acl"]["object:wall"] = json(R"({"scope": "gm"})"); }},
        {"the author is made a player past an access rule",
         [](Json& s) { s["participants"]["p_author"]["role"] = "pl"; }, false, false,
         [](Json& s) { s["resource_acl"]["object:wall"] = json(R"({"scope": "gm"})"); }},
        {"the collider is for its owner, the player", owned_wall("player-1"), true, false},
        {"the collider is for its owner, another", owned_wall("someone"), false, false},
        {"a body is spawned for game masters",
         [](Json& s) {
             // One restricted body is enough to hide the whole scene's bodies from the player;
             // there is no partial answer.
             s["runtime_spawned"]["rock"] = json(R"({"id": "rock", "scene_id": "s1",
                 "components": {"physics": {"body_type": "dynamic"}, "visibility": {"audience": {"scope": "gm"}}}})");
         },
         false},
    };
    for (const Change& change : changes) {
        Json state = bodies_state();
        // bodies_state() has only the author, so a second participant is needed whose role does
        // not pass gm scope. The lookups below use the identity_id, player-1, not the participant
        // id.
        state["participants"]["p_player"] = json(R"({"id": "p_player", "identity_id": "player-1", "role": "pl",
                                                     "connected": true, "ready": true, "scene_id": "s1"})");
        // Must run before the first look, so that the answer found there already takes the access
        // rule into account and the edit has something to overturn.
        change.setup(state);
        HostPhysics physics;
        const auto before = physics_bodies(physics, state, "s1", 2000, testing::rule_doubles());
        // Looked at once, as every view does.
        for (const char* identity : {"player-1", "local-author"}) physics_bodies_visible_to(*before, state, identity);
        // Changes to roles and access rules leave the bodies themselves alone, so a kept answer
        // would go unnoticed if it were tied to the bodies only.
        change.apply(state);
        increment_counter(state, "_browser_physics_revision");
        const auto after = physics_bodies(physics, state, "s1", 2000, testing::rule_doubles());
        HostPhysics fresh_physics;
        const auto fresh = physics_bodies(fresh_physics, state, "s1", 2000, testing::rule_doubles());
        for (const auto& [identity, sees] : {std::pair{"player-1", change.player_sees},
                                              std::pair{"local-author", change.author_sees}}) {
            // The fresh record is checked first: if both checks fail, the visibility rule itself
            // gives another answer, and if only the second fails, an answer was kept too long.
            EXPECT_EQ(physics_bodies_visible_to(*fresh, state, identity), sees) << change.name << ", " << identity;
            EXPECT_EQ(physics_bodies_visible_to(*after, state, identity), sees) << change.name << ", " << identity;
        }
    }
}

// Whether a participant may take part, on bodies kept from before the
// change as on bodies built afresh: the objects' own audiences, their
// effective ones, the access entries set since, the owner they are judged
// against.
TEST(PhysicsBodies, VisibilityFollowsAudiencesAndAccessEntries) {
    // Expected answers for the author, who is the GM, and for one player, after a single edit.
    struct Case {
        const char* name;
        std::function<void(Json&)> apply;
        bool author;
        bool player;
    };
    const Case cases[] = {
        {"everything public", [](Json&) {}, true, true},
        {"a collider only the GM sees",
         [](Json& s) {
             // The audience is set in the authored document here, while the next case sets it in a
             // runtime entry; both must reach the visibility test.
             session_detail::writable_document(s)["objects"]["wall"]["components"]["visibility"]["audience"] =
                 json(R"({"scope": "gm"})");
         },
         true, false},
        {"a body shown to its owner by the session",
         [](Json& s) {
             // The owner is an identity id, id_pl, not the participant id p_pl.
             writable_runtime_object(s, "ball")["owner"] = "id_pl";
             // Replaces the components as a whole, so the physics part has to be given again or
             // ball would stop being a body.
             writable_runtime_object(s, "ball")["components"] = json(R"({"physics": {"body_type": "dynamic"},
                 "visibility": {"audience": {"scope": "owner"}}})");
         },
         false, true},
        {"an access entry for the GM on a collider",
         [](Json& s) { s["resource_acl"]["object:wall"] = json(R"({"scope": "gm"})"); }, true, false},
        {"an access entry on an object outside the scene's physics",
         [](Json& s) { s["resource_acl"]["object:other"] = json(R"({"scope": "gm"})"); }, true, true},
        {"an access entry for the owner of a body",
         [](Json& s) {
             // The access entry names no one itself; owner scope is judged against the object's
             // current owner, which comes from the runtime entry here. The player therefore passes
             // and the GM does not.
             writable_runtime_object(s, "loose")["owner"] = "id_pl";
             s["resource_acl"]["object:loose"] = json(R"({"scope": "owner"})");
         },
         false, true},
    };
    for (const Case& c : cases) {
        Json state = bodies_state();
        state["participants"]["p_pl"] =
            json(R"({"id": "p_pl", "identity_id": "id_pl", "role": "player", "connected": true, "ready": true})");
        HostPhysics physics;
        // This call fills the cache before the edit, so the later one meets a record from before
        // it. No one's visibility is asked for yet, unlike in the test above.
        ASSERT_NE(physics_bodies(physics, state, "s1", 2000, testing::rule_doubles()), nullptr) << c.name;
        c.apply(state);
        increment_counter(state, "_browser_physics_revision");
        const auto kept = physics_bodies(physics, state, "s1", 2000, testing::rule_doubles());
        HostPhysics fresh_physics;
        const auto fresh = physics_bodies(fresh_physics, state, "s1", 2000, testing::rule_doubles());
        // The same two questions go to both records, so the kept one may not differ from the fresh
        // one for either viewer.
        for (const auto* bodies : {kept.get(), fresh.get()}) {
            EXPECT_EQ(physics_bodies_visible_to(*bodies, state, "local-author"), c.author) << c.name;
            EXPECT_EQ(physics_bodies_visible_to(*bodies, state, "id_pl"), c.player) << c.name;
        }
    }
}

TEST(PhysicsBodies, VisibilityNeedsEveryObjectAndAParticipant) {
    Json state = bodies_state();
    HostPhysics physics;
    const auto bodies = physics_bodies(physics, state, "s1", 1000, testing::rule_doubles());
    EXPECT_TRUE(physics_bodies_visible_to(*bodies, state, "local-author"));
    EXPECT_FALSE(physics_bodies_visible_to(*bodies, state, "stranger"));
    // With no objects there is nothing to refuse, so any participant passes. Someone who has not
    // joined is still turned away, which shows that membership is checked apart from the objects.
    EXPECT_TRUE(physics_bodies_visible_to(PhysicsBodies{}, state, "local-author"));
    EXPECT_FALSE(physics_bodies_visible_to(PhysicsBodies{}, state, "stranger"));
    // A collider under a parent the list lacks (the scene's preset deletes
    // it) makes the bodies invisible.
    state["document"]["objects"]["base"] = json(R"({"id": "base"})");
    // The authored parent exists, but the preset of s1 deletes it, so the wall stays in the scene
    // with a parent that is not in its object list. Its visibility cannot be settled then, and
    // even the GM is refused.
    state["document"]["objects"]["wall"]["parent_id"] = "base";
    state["document"]["scene_presets"]["s1"]["object_overrides"] = json(R"({"base": {"deleted": true}})");
    // The state was edited without raising the physics revision, so the earlier cache could still
    // answer with the old bodies; a new one cannot.
    HostPhysics again;
    const auto orphaned = physics_bodies(again, state, "s1", 1000, testing::rule_doubles());
    EXPECT_FALSE(physics_bodies_visible_to(*orphaned, state, "local-author"));
}

}  // namespace
}  // namespace corvalen::domain
