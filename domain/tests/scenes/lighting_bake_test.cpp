/*
 * Checks which parts of a session's scene enter a lighting bake and how the key that identifies
 * the bake is derived from them. collect_lighting_bake_inputs filters the document's objects,
 * overlaid with run-time state, into planes, boxes, at most one point light and a sun flag, or
 * gives nothing if that is not worth baking. lighting_bake_document writes those inputs with the
 * session and scene ids as exact text, and compute_lighting_bake_key gives a 64-character key that
 * changes with them. The builders produce minimal states in which one object or setting decides
 * the outcome.
 */
#include "corvalen/domain/lighting_bake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// The extra text goes after the components member and so must begin with a comma. It may hold a
// components member of its own, in which case the later one takes effect; the crate and body
// objects further down depend on that.
Json box(const char* extra = "") {
    return json(std::string(R"({"kind":"mesh","components":{"geometry":{"primitive":"box"}})") + extra + "}");
}

// Builds a session with the single scene s1 and no environment, which leaves the sun on. Objects
// without a scene_id count as part of s1, so most tests never name a scene.
Json scene_with(Json objects) {
    Json state = json(R"({"id":"session_1","document":{"scene_presets":{"s1":{"name":"one"}}}})");
    state["document"]["objects"] = std::move(objects);
    return state;
}

// A braced list of pairs that start with a string becomes a JSON object, not an array, so a and b
// are keys here.
Json two_boxes() { return Json{{"a", box()}, {"b", box()}}; }

// Counts planes and boxes but not the light. No inputs at all also gives 0, which the tests use to
// tell a dropped object from a refused bake.
std::size_t primitives(const std::optional<LightingBakeInputs>& inputs) {
    return inputs ? inputs->planes.size() + inputs->boxes.size() : 0;
}

// Two primitives with at least one box are enough under the sun, while a single point light makes
// do with one plane. Two point lights cancel each other out and leave the sun's rule in force.
TEST(LightingBakeInputs, WhatIsEnoughToBake) {
    const Json plane = json(R"({"kind":"mesh","components":{"geometry":{"shape":"plane"}}})");
    const Json light = json(R"({"kind":"light"})");
    struct Case {
        const char* name;
        Json objects;
        bool bakes;
    } cases[] = {
        {"one box alone", Json{{"a", box()}}, false},
        {"box and plane under the sun", Json{{"a", box()}, {"p", plane}}, true},
        {"two planes, no box", Json{{"p", plane}, {"q", plane}}, false},
        {"point light and plane", Json{{"l", light}, {"p", plane}}, true},
        {"two point lights, one box", Json{{"l", light}, {"m", light}, {"a", box()}}, false},
        {"two point lights, two boxes", Json{{"l", light}, {"m", light}, {"a", box()}, {"b", box()}}, true},
        {"a light alone", Json{{"l", light}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_lighting_bake_inputs(scene_with(c.objects), "s1").has_value(), c.bakes) << c.name;

    // Index 5 is the case with two lights and two boxes. It bakes by the sun alone, so the point
    // light must be empty and not simply the first one found.
    const auto two_lights = collect_lighting_bake_inputs(scene_with(cases[5].objects), "s1");
    EXPECT_FALSE(two_lights->point.has_value());

    Json dark = scene_with(Json{{"l", light}, {"p", plane}});
    // An intensity of 0 turns the sun off, so what is still baked here is owed to the point light.
    // Having no settings of its own, the light shows the defaults: a distance of 15 and no shadow.
    dark["document"]["scene_presets"]["s1"]["environment"] = json(R"({"sun_intensity":0})");
    const auto inputs = collect_lighting_bake_inputs(dark, "s1");
    ASSERT_TRUE(inputs.has_value());
    EXPECT_FALSE(inputs->sun);
    ASSERT_TRUE(inputs->point.has_value());
    EXPECT_EQ(inputs->point->distance, 15.0);
    EXPECT_FALSE(inputs->point->shadow);

    // A plane and a box would be enough under the sun, but now there is no source of light left,
    // so nothing is collected.
    dark["document"]["objects"].erase("l");
    dark["document"]["objects"]["b"] = box();
    EXPECT_FALSE(collect_lighting_bake_inputs(dark, "s1").has_value()) << "no sun, no light";
}

// A scene that does not exist, or one restricted by its audience or by an access entry, gives no
// inputs even though its two boxes would do.
TEST(LightingBakeInputs, SceneGates) {
    Json state = scene_with(two_boxes());
    EXPECT_FALSE(collect_lighting_bake_inputs(state, "s2").has_value());
    Json restricted = state;
    restricted["document"]["scene_presets"]["s1"]["audience"] = json(R"({"scope":"gm"})");
    EXPECT_FALSE(collect_lighting_bake_inputs(restricted, "s1").has_value());
    Json acl = state;
    acl["resource_acl"]["scene:s1"] = json(R"({"scope":"participants","participant_ids":[]})");
    EXPECT_FALSE(collect_lighting_bake_inputs(acl, "s1").has_value());
}

// With the sun off and one plane, there are inputs exactly when the object is read as a point
// light, so has_value answers that question directly.
TEST(LightingBakeInputs, PointLightReading) {
    // A type that is not a string counts as if it were absent and leaves a point light, while
    // "spot" is respected and rejected. A light object whose components hold only a model is no
    // point light, although one without any components is.
    const std::pair<const char*, bool> lights[] = {
        {R"({"kind":"light","components":{"light":{"intensity":0}}})", false},
        {R"({"kind":"light","components":{"light":{"type":"spot"}}})", false},
        {R"({"kind":"light","components":{"light":{"type":"point","intensity":2}}})", true},
        {R"({"kind":"light","components":{"light":{"type":7}}})", true},
        {R"({"kind":"light","components":{"model":{"asset_id":"m"}}})", false},
    };
    const Json plane = json(R"({"kind":"mesh","components":{"geometry":{"shape":"plane"}}})");
    for (const auto& [light, is_light] : lights) {
        Json state = scene_with(Json{{"l", json(light)}, {"p", plane}});
        state["document"]["scene_presets"]["s1"]["environment"]["sun_intensity"] = 0.0;
        EXPECT_EQ(collect_lighting_bake_inputs(state, "s1").has_value(), is_light) << light;
    }
    // A negative distance is raised to 0 and not replaced by the default of 15.
    Json state = scene_with(Json{{"l", json(R"({"kind":"light","transform":{"position":[1,2,3]},
                                          "components":{"light":{"distance":-3,"cast_shadow":true}}})")},
                                  {"p", plane}});
    const auto inputs = collect_lighting_bake_inputs(state, "s1");
    ASSERT_TRUE(inputs && inputs->point);
    EXPECT_EQ(inputs->point->distance, 0.0);
    EXPECT_TRUE(inputs->point->shadow);
    EXPECT_EQ(inputs->point->position, (std::array<double, 3>{1.0, 2.0, 3.0}));
}

// One ordinary box stands beside the mesh in question. Alone it is not enough to bake, so the
// count is 2 when the mesh is taken and 0, not 1, when it is left out.
TEST(LightingBakeInputs, WhichMeshesAreBaked) {
    // An empty geometry is a box. An explicit alpha_mode of opaque outweighs an opacity of 0.5,
    // which otherwise marks the mesh as transparent, and primitive outweighs shape. A size may be
    // short, but a wrong type or a zero in it leaves the mesh out.
    struct Case {
        const char* mesh;
        bool baked;
    } cases[] = {
        {R"({"kind":"mesh","components":{"geometry":{},"material":{"parameters":{"alpha_mode":"blend"}}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{},"material":{"opacity":0.5}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{},"material":{"alpha_mode":"opaque","opacity":0.5}}})", true},
        {R"({"kind":"mesh","components":{"geometry":{"shape":"box","asset_id":"m"}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{"primitive":"sphere","shape":"box"}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{"size":[2]}}})", true},
        {R"({"kind":"mesh","components":{"geometry":{"size":[2,"x"]}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{"size":[0,1,1]}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{},"material":{"preset":"toon"}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{},"subsurface":{}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{},"physics":{"body_type":"dynamic"}}})", false},
        {R"({"kind":"mesh","components":{"geometry":{},"interaction":{"grabbable":true}}})", false},
        {R"({"kind":"mesh","visible":false,"components":{"geometry":{}}})", false},
        {R"({"kind":"mesh","scene_id":"s2","components":{"geometry":{}}})", false},
        {R"({"kind":"mesh","scope":{"scene_id":"s1"},"components":{"geometry":{}}})", true},
        {R"({"kind":"mesh","components":{"geometry":{},"visibility":{"audience":{"scope":"gm"}}}})", false},
    };
    for (const auto& c : cases) {
        Json objects = Json{{"a", box()}, {"m", json(c.mesh)}};
        EXPECT_EQ(primitives(collect_lighting_bake_inputs(scene_with(objects), "s1")), c.baked ? 2u : 0u) << c.mesh;
    }
    Json objects = Json{{"a", box()}, {"m", json(R"({"kind":"mesh","components":{"geometry":{"size":[2]}}})")}};
    const auto inputs = collect_lighting_bake_inputs(scene_with(objects), "s1");
    // Missing sizes are filled with 1, so a size of just 2 becomes 2, 1, 1. Index 1 is the mesh
    // because a comes before m in key order.
    EXPECT_EQ(inputs->boxes[1].size, (std::array<double, 3>{2.0, 1.0, 1.0}));
}

// Starts with three boxes so that losing c still leaves the two a bake needs, and the count shows
// exactly what was lost.
TEST(LightingBakeInputs, RunTimeLayersAndDynamicObjects) {
    Json state = scene_with(Json{{"a", box()}, {"b", box()}, {"c", box()}});
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(state, "s1")), 3u);
    state["runtime_objects"]["c"] = json(R"({"components":null})");
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(state, "s1")), 2u) << "null components hide the document's";
    // Each of these marks c as something that may move or is not seen by everybody: an item by key
    // or by its object list, an animation, a lease, a spawned copy, an access entry.
    for (const char* dynamic : {R"({"items":{"c":{}}})", R"({"items":{"i":{"object_ids":["c"]}}})",
                                R"({"animations":{"x":{"target_object_id":"c"}}})", R"({"leases":{"l":{"object_ids":["c"]}}})",
                                R"({"runtime_spawned":{"c":{}}})", R"({"resource_acl":{"object:c":{"scope":"gm"}}})"}) {
        // d hangs under c and has to go with it, so the expected count is 2 out of 4, not 3.
        Json moving = scene_with(Json{{"a", box()}, {"b", box()}, {"c", box()}, {"d", box(R"(,"parent_id":"c")")}});
        // The merge works on top-level keys, and the state has only id and document, so each
        // fragment is added without replacing anything.
        moving.update(json(dynamic));
        EXPECT_EQ(primitives(collect_lighting_bake_inputs(moving, "s1")), 2u) << dynamic;
    }
}

TEST(LightingBakeInputs, ParentChains) {
    // Only the parent p varies. a and b are baked whatever happens to it, which makes 3 mean that
    // c was kept and 2 that it was dropped.
    const auto with_parent = [](const char* parent) {
        return scene_with(Json{{"a", box()}, {"b", box()}, {"c", box(R"(,"parent_id":"p")")}, {"p", json(parent)}});
    };
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(with_parent(R"({"kind":"group"})"), "s1")), 3u);
    // A static mesh is only as static as what carries it, so a parent that is hidden, deleted,
    // grabbable, animated, in another scene or not of an accepted kind takes its child out.
    for (const char* parent : {R"({"kind":"group","visible":false})", R"({"kind":"group","deleted":true})",
                               R"({"kind":"group","components":{"interaction":{"grabbable":true}}})",
                               R"({"kind":"group","components":{"animation":{}}})", R"({"kind":"group","scene_id":"s2"})",
                               R"({"kind":"model"})"})
        EXPECT_EQ(primitives(collect_lighting_bake_inputs(with_parent(parent), "s1")), 2u) << parent;
    Json orphan = scene_with(Json{{"a", box()}, {"b", box()}, {"c", box(R"(,"parent_id":"nobody")")}});
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(orphan, "s1")), 2u);

    // c and d are each other's parent. The walk up has to end, and neither box is taken.
    Json cycle = scene_with(Json{{"a", box()}, {"b", box()}, {"c", box(R"(,"parent_id":"d")")}, {"d", box(R"(,"parent_id":"c")")}});
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(cycle, "s1")), 2u);

    // Each level scales the volume by 0.001 cubed, or 1e-9. Three levels, g1, g2 and the box
    // itself, multiply to 1e-27, which is too close to zero to be baked, though no single scale is
    // zero.
    const char* shrink = R"({"kind":"group","transform":{"scale":[0.001,0.001,0.001]}})";
    Json degenerate = scene_with(Json{{"a", box()}, {"b", box()}, {"g1", json(shrink)},
                                      {"g2", json(R"({"kind":"group","parent_id":"g1","transform":{"scale":[0.001,0.001,0.001]}})")},
                                      {"z", box(R"(,"parent_id":"g2","transform":{"scale":[0.001,0.001,0.001]})")}});
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(degenerate, "s1")), 2u) << "determinant 1e-27";
}

TEST(LightingBakeInputs, DepthCountsFromEachObject) {
    // A chain of 70 groups: "n00" is the root, "n69" the deepest. Boxes under
    // n69 are too deep; a box under n10 is not, even though the walk from the
    // deep box passed n10 first.
    Json objects = Json::object();
    for (int i = 0; i < 70; ++i) {
        char id[8];
        // Zero padding keeps all ids three characters long, which fits the buffer, and makes their
        // text order the same as their numeric order.
        std::snprintf(id, sizeof id, "n%02d", i);
        Json group = json(R"({"kind":"group"})");
        if (i > 0) {
            char parent[8];
            std::snprintf(parent, sizeof parent, "n%02d", i - 1);
            group["parent_id"] = parent;
        }
        objects[id] = group;
    }
    // The box under n69 has 70 groups above it, the one under n10 has 11. The name a_deep sorts
    // first, so the deep walk is over before b_shallow is looked at.
    objects["a_deep"] = box(R"(,"parent_id":"n69")");
    objects["b_shallow"] = box(R"(,"parent_id":"n10")");
    objects["c"] = box();
    const auto inputs = collect_lighting_bake_inputs(scene_with(objects), "s1");
    ASSERT_TRUE(inputs.has_value());
    // Has to stop the test on a wrong count, as the next line indexes into the list. The two
    // expected boxes are b_shallow and c.
    ASSERT_EQ(inputs->boxes.size(), 2u);
    EXPECT_EQ(inputs->boxes[0].id, "b_shallow");
}

TEST(LightingBakeInputs, AtMostSixtyFourPrimitives) {
    Json objects = Json::object();
    // Counting from 100 gives the ids equal length, and box_999 below cannot collide with box_100
    // to box_163.
    for (int i = 0; i < 64; ++i) objects["box_" + std::to_string(100 + i)] = box();
    EXPECT_EQ(primitives(collect_lighting_bake_inputs(scene_with(objects), "s1")), 64u);
    objects["box_999"] = box();
    // A 65th primitive is not cut off the list: the whole scene goes without a bake.
    EXPECT_FALSE(collect_lighting_bake_inputs(scene_with(objects), "s1").has_value());
}

TEST(LightingBakeMatrix, ComposeAndDeterminant) {
    runtime_core::Transform t;
    t.position = {1.0, 2.0, 3.0};
    t.scale = {2.0, 3.0, 4.0};
    // The matrix is stored column by column, so the translation stands in elements 12 to 14 and
    // the scales on the diagonal. With no rotation the determinant is 2 * 3 * 4 = 24.
    EXPECT_EQ(compose_trs_matrix(t), (Matrix4{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}));
    EXPECT_DOUBLE_EQ(matrix_determinant(compose_trs_matrix(t)), 24.0);
    // Rows of a general matrix, given column by column.
    const Matrix4 m{2, 0.5, 1, 0, 1, 3, 0, 1, 0, 1, 4, 0.25, 3, 0, 2, 1};
    // The bottom row is not 0, 0, 0, 1 here, so all four rows count. The upper 3 by 3 part alone
    // would give 23.
    EXPECT_DOUBLE_EQ(matrix_determinant(m), 29.5);
    Matrix4 bad = m;
    // Element 3 is in the bottom row of the first column, which shows that the check covers
    // entries a plain transform leaves at zero.
    bad[3] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(matrix_is_finite(bad));
}

// The text feeds the key, so each byte of it matters: field order, number format and escapes. A
// change in any of them would give unchanged scenes new keys.
TEST(LightingBakeKey, DocumentIsWrittenFieldByField) {
    LightingBakeInputs inputs;
    // The values sit on both sides of the switch in notation: 0.00001 is written out, while
    // 0.000001 becomes 1e-6. The matrix starts as all zeros.
    inputs.boxes.push_back({"b\"1", {}, {2.0, 0.00001, 0.000001}});
    // Negative zero equals zero in a comparison but is written as -0.0, so it counts as a
    // different input.
    inputs.boxes[0].world[0] = -0.0;
    inputs.boxes[0].world[15] = 1e16;
    inputs.point = BakePointLight{"l\x01\x7f", {0.25, 12345.0, -1.5e-7}, 15.0, true};
    inputs.sun = false;
    EXPECT_EQ(lighting_bake_document(inputs, "", "s\"\\\n1"),
              "[\"direct-visibility-rgba-v2\",16,\"\",\"s\\\"\\\\\\n1\",{\"planes\":[],\"boxes\":[{\"id\":\"b\\\"1\","
              "\"world\":[-0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1e16],\"size\":[2.0,0.00001,1e-6]}],"
              "\"point\":{\"id\":\"l\\u0001\x7f\",\"position\":[0.25,12345.0,-1.5e-7],\"distance\":15.0,\"shadow\":true},"
              "\"sun\":false}]");
    // Without a point light the field stays in place as null, so the text has the same fields
    // either way.
    inputs.point.reset();
    EXPECT_NE(lighting_bake_document(inputs, "", "s").find("\"point\":null,\"sun\":false}]"), std::string::npos);
}

TEST(LightingBakeKey, KeyChangesWithEveryInput) {
    const Json state = scene_with(two_boxes());
    const auto key = compute_lighting_bake_key(state, "s1");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 64u);
    // No inputs means no key, so a missing key also tells a caller that there is nothing to bake.
    EXPECT_FALSE(compute_lighting_bake_key(scene_with(Json{{"a", box()}}), "s1").has_value());

    // Changes to data the bake does not read, such as the chat or a group with nothing under it,
    // must not make an existing bake look outdated.
    Json unread = state;
    unread["chat"] = json(R"([1,2])");
    unread["document"]["objects"]["x"] = json(R"({"kind":"group"})");
    EXPECT_EQ(compute_lighting_bake_key(unread, "s1"), key);

    Json no_id = state;
    no_id.erase("id");
    Json numeric_id = state;
    numeric_id["id"] = 5;
    const auto empty_id = compute_lighting_bake_key(no_id, "s1");
    ASSERT_TRUE(empty_id.has_value());
    EXPECT_NE(empty_id, key);
    // An id that is not a string reads like a missing one: both give the key of an empty session
    // id.
    EXPECT_EQ(compute_lighting_bake_key(numeric_id, "s1"), empty_id);

    // The sign survives from the JSON text through the matrix into the key, although the box has
    // not moved.
    Json negative_zero = state;
    negative_zero["document"]["objects"]["a"]["transform"] = json(R"({"position":[-0.0,0,0]})");
    EXPECT_NE(compute_lighting_bake_key(negative_zero, "s1"), key);

    // The added scenes hold the same two boxes, since those name no scene. The keys can therefore
    // differ only through the scene id, including one that needs escaping.
    Json quoted = state;
    quoted["document"]["scene_presets"]["s\"1"] = json("{}");
    Json plain = state;
    plain["document"]["scene_presets"]["s1x"] = json("{}");
    EXPECT_NE(compute_lighting_bake_key(quoted, "s\"1"), compute_lighting_bake_key(plain, "s1x"));
    EXPECT_NE(compute_lighting_bake_key(quoted, "s\"1"), key);
}

// An object the bake never takes, whatever the session does with it: a
// lease on it (a crate grabbed) leaves the key as it was; on any other, the
// lease takes it out of the bake.
TEST(LightingBakeKey, ObjectsNeverTakenWhateverTheSessionDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        // The expected answer for all ids together: one bakeable object among them is enough to
        // make it false.
        bool never_taken;
        // Whether a lease on them leaves the key as it was.
        bool key_kept;
    };
    // a, b, s and kept_static are the ones baked. Leasing any one of them leaves three, so a key
    // still exists and the comparison is between two real keys.
    Json state = scene_with(Json{{"a", box()},
                                 {"b", box()},
                                 {"s", box()},
                                 {"crate", box(R"(,"components":{"geometry":{"primitive":"box"},"interaction":{"grabbable":true}})")},
                                 {"on_crate", box(R"(,"parent_id":"crate")")},
                                 {"body", box(R"(,"components":{"geometry":{"primitive":"box"},"physics":{"body_type":"dynamic"}})")},
                                 {"grabbed_at_run_time", box()},
                                 {"kept_static", box(R"(,"components":{"geometry":{"primitive":"box"},"physics":{"body_type":"static"}})")}});
    // The document's record is a plain box, so the answer for it has to come from the run-time
    // layer.
    state["runtime_objects"]["grabbed_at_run_time"] =
        json(R"({"components":{"geometry":{"primitive":"box"},"interaction":{"grabbable":true}}})");
    state["runtime_spawned"]["spawned"] = box();
    // An empty list is true because nothing in it can be baked, and so is an id unknown to the
    // document. Wherever never_taken is true the key is kept; the reverse does not hold, as the
    // box under the crate shows.
    const Case cases[] = {
        {"nothing named", {}, true, true},
        {"a crate one can grab", {"crate"}, true, true},
        {"one made grabbable at run time", {"grabbed_at_run_time"}, true, true},
        {"a body that is not static", {"body"}, true, true},
        {"a spawned object", {"spawned"}, true, true},
        {"an object outside the document", {"gone"}, true, true},
        {"a box", {"a"}, false, false},
        {"a static body", {"kept_static"}, false, false},
        // Never baked, as its parent is not, but what places it alone does
        // not say so.
        {"a box under a crate", {"on_crate"}, false, true},
        {"a crate and a box", {"crate", "b"}, false, false},
    };
    const auto key = compute_lighting_bake_key(state, "s1");
    ASSERT_TRUE(key.has_value());
    for (const Case& c : cases) {
        EXPECT_EQ(lighting_bake_never_takes(state, c.ids), c.never_taken) << c.name;
        Json leased = state;
        // The array is set explicitly so that the case without ids still has a lease with an empty
        // list, not a null one.
        leased["leases"]["l1"]["object_ids"] = Json::array();
        for (const std::string& id : c.ids) leased["leases"]["l1"]["object_ids"].push_back(id);
        // Recomputing the key with a real lease checks the quick answer against the collection
        // itself.
        EXPECT_EQ(compute_lighting_bake_key(leased, "s1") == key, c.key_kept) << c.name;
    }
}

}  // namespace
}  // namespace corvalen::domain
