#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "corvalen/domain/objects.h"
#include "json_fixture.h"
#include "rule_doubles.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::rule_doubles;

// A session state whose document holds `objects`, with the given run-time
// layers.
Json session(const char* objects, const char* spawned = "{}", const char* overrides = "{}") {
    // All three layers are present in what this returns, even if empty. Tests about a missing
    // layer or a missing document therefore write their JSON out in full.
    Json state = Json::object();
    state["document"]["objects"] = json(objects);
    state["runtime_spawned"] = json(spawned);
    state["runtime_objects"] = json(overrides);
    return state;
}

// A bare member without braces, meant to be spliced into a record. The rotation is a quaternion
// with w last, so [0, 0, 0, 1] turns nothing.
constexpr const char* kIdentity = R"("transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// Gives one "id": {...} member; the caller adds the outer braces and commas. The extra text comes
// after the identity transform, so a transform in it repeats the key and the later one counts,
// which is how q gets its place at (0,5,0) in FollowsRunTimeOverrides.
std::string object(const std::string& id, const std::string& extra = "") {
    return "\"" + id + "\": {\"id\": \"" + id + "\", " + kIdentity + (extra.empty() ? "" : ", " + extra) + "}";
}

// The spawned "a" hides the authored one entirely, then the override is laid over it member by
// member: components becomes {"z":3} with x and y gone, while the name, which the override lacks,
// stays "spawned". An override with no record beneath it, like ghost, makes no object.
TEST(ResolveObject, SpawnedRecordsWinAndOverridesReplaceWholeMembers) {
    const Json state = session(
        R"({"a": {"id": "a", "name": "authored", "components": {"x": 1, "y": 2}}})",
        R"({"a": {"id": "a", "name": "spawned", "components": {"x": 1, "y": 2}}})",
        R"({"a": {"components": {"z": 3}}, "ghost": {"name": "override only"}})");
    auto a = resolve_object(state, "a");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(compact(*a), R"({"components":{"z":3},"id":"a","name":"spawned"})");

    auto ghost = resolve_object(state, "ghost");
    ASSERT_FALSE(ghost.has_value());
    EXPECT_EQ(ghost.error(), (DomainError{"not_found", "物体がありません"}));
}

// The flag is read after the override is applied, so an override of false brings back "kept",
// whose record says true, and an override of true removes "live". The text "true" is not the
// boolean and deletes nothing.
TEST(ResolveObject, OnlyTheBooleanTrueDeletes) {
    const Json state = session(R"({
        "gone": {"id": "gone", "deleted": true},
        "kept": {"id": "kept", "deleted": true},
        "text": {"id": "text", "deleted": "true"},
        "live": {"id": "live"}
    })", "{}", R"({"kept": {"deleted": false}, "live": {"deleted": true}})");
    EXPECT_FALSE(resolve_object(state, "gone").has_value());
    EXPECT_TRUE(resolve_object(state, "kept").has_value());
    EXPECT_TRUE(resolve_object(state, "text").has_value());
    EXPECT_FALSE(resolve_object(state, "live").has_value());
}

TEST(ResolveObject, FailsCleanlyOutsideTheDataModel) {
    Json no_objects = json(R"({"document": {}})");
    EXPECT_FALSE(resolve_object(no_objects, "a").has_value());
    // A record that is not an object is reported as not found, and an override for the same id
    // does not turn it into one.
    const Json odd = session(R"({"a": "not a record"})", "{}", R"({"a": {"deleted": false}})");
    EXPECT_EQ(resolve_object(odd, "a").error().code, "not_found");
}

// Compared within a small tolerance, since the quarter turn is given in rounded decimals and its
// cosine need not come out as exactly zero.
void expect_matrix(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "index " << i;
}

TEST(WorldMatrix, ComposesTranslationRotationAndScaleUnderTheParent) {
    const double h = std::sqrt(0.5);
    Json state = session(R"({
        "parent": {"id": "parent", "transform": {"position": [10, 0, 0], "rotation": [0, 0, 0, 1], "scale": [2, 2, 2]}},
        "child": {"id": "child", "parent_id": "parent",
                  "transform": {"position": [1, 2, 3], "rotation": [0, 0, 0.7071067811865476, 0.7071067811865476], "scale": [1, 1, 3]}}
    })");
    auto child = compute_object_world_matrix(state, "child", 0, rule_doubles());
    ASSERT_TRUE(child.has_value()) << child.error().message;
    // Parent: translate (10,0,0), scale 2. Child: a quarter turn about z,
    // z scaled by 3, at (1,2,3).
    const double c = 1 - 2 * h * h;
    // For the rotation (0, 0, h, h) the cosine is 1 - 2*h*h and the sine 2*h*h. With h*h = 0.5
    // they are 0 and 1 up to rounding, the quarter turn.
    const double s = 2 * h * h;
    // Columns come first to last. The parent's scale 2 multiplies the child's axes, so z has 2*3 =
    // 6, and also its position: x is 10 + 2*1 = 12, y is 2*2 = 4 and z is 2*3 = 6.
    expect_matrix(*child, Matrix4{2 * c, 2 * s, 0, 0, -2 * s, 2 * c, 0, 0, 0, 0, 6, 0, 12, 4, 6, 1});

    auto parent = compute_object_world_matrix(state, "parent", 0, rule_doubles());
    ASSERT_TRUE(parent.has_value());
    expect_matrix(*parent, Matrix4{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1});
}

TEST(WorldMatrix, FollowsRunTimeOverrides) {
    // The document puts c under p, the override under q, and p itself is moved to (9,9,9). The y
    // of 5 and x of 0 for c can thus only come from q; following the authored parent would give 9
    // for both.
    Json state = session(("{" + object("p") + ", " + object("q", R"("transform": {"position": [0, 5, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})") +
                          ", " + object("c", R"("parent_id": "p")") + "}").c_str(),
                         "{}", R"({"c": {"parent_id": "q"}, "p": {"transform": {"position": [9, 9, 9], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}})");
    auto child = compute_object_world_matrix(state, "c", 0, rule_doubles());
    ASSERT_TRUE(child.has_value());
    // Elements 12 to 14 of the column-major matrix are the translation.
    EXPECT_EQ((*child)[12], 0.0);
    EXPECT_EQ((*child)[13], 5.0);
    auto moved = compute_object_world_matrix(state, "p", 0, rule_doubles());
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ((*moved)[12], 9.0);
}

// A chain o0 <- o1 <- ... <- o{n}: object o{n} has n ancestors.
Json chain(int ancestors) {
    std::string objects = "{" + object("o0");
    // Makes ancestors + 1 objects, because o0 is the root and is not counted among the parents
    // added here.
    for (int i = 1; i <= ancestors; ++i) {
        objects += ", " + object("o" + std::to_string(i), "\"parent_id\": \"o" + std::to_string(i - 1) + "\"");
    }
    objects += "}";
    return session(objects.c_str());
}

TEST(WorldMatrix, AcceptsExactly128Ancestors) {
    const DocumentRules rules = rule_doubles();
    EXPECT_TRUE(compute_object_world_matrix(chain(128), "o128", 0, rules).has_value());
    auto deep = compute_object_world_matrix(chain(129), "o129", 0, rules);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), (DomainError{"invalid_hierarchy", "物体の階層が深すぎます"}));
    // The third argument is a depth already used up. Starting at 128, the single parent of o1 is
    // one step too many, just like the 129th ancestor above.
    EXPECT_FALSE(compute_object_world_matrix(chain(1), "o1", 128, rules).has_value());
}

// A cycle gets the same error as a chain that is too deep, whether an object is its own parent or
// two name each other. A fault further up reaches the caller unchanged: the last case asks for
// "a", but the message is the one that b's transform hands to the rule double through fail_with.
TEST(WorldMatrix, RefusesCyclesMissingParentsAndBadTransforms) {
    const DocumentRules rules = rule_doubles();
    struct Case {
        std::string objects;
        DomainError error;
    };
    const Case cases[] = {
        {"{" + object("a", R"("parent_id": "a")") + "}", {"invalid_hierarchy", "物体の階層が深すぎます"}},
        {"{" + object("a", R"("parent_id": "b")") + ", " + object("b", R"("parent_id": "a")") + "}",
         {"invalid_hierarchy", "物体の階層が深すぎます"}},
        {"{" + object("a", R"("parent_id": "nobody")") + "}", {"not_found", "物体がありません"}},
        {R"({"a": {"id": "a"}})", {"invalid_transform", "transform.positionが必要です"}},
        {"{" + object("a", R"("parent_id": "b")") + R"(, "b": {"id": "b", "transform": {"fail_with": "不正なtransform.scale"}}})",
         {"invalid_transform", "不正なtransform.scale"}},
    };
    for (const auto& c : cases) {
        auto result = compute_object_world_matrix(session(c.objects.c_str()), "a", 0, rules);
        ASSERT_FALSE(result.has_value()) << c.objects;
        EXPECT_EQ(result.error(), c.error) << c.objects;
    }
    // A parent deleted by an override counts as missing; the child does not become a root.
    Json deleted_parent = session(("{" + object("a", R"("parent_id": "b")") + ", " + object("b") + "}").c_str(),
                                  "{}", R"({"b": {"deleted": true}})");
    EXPECT_EQ(compute_object_world_matrix(deleted_parent, "a", 0, rules).error().code, "not_found");
}

// Only text names a parent. Null and the number 3 are passed over, and the object is placed as a
// root instead of failing with not_found.
TEST(WorldMatrix, NonTextParentsMakeRoots) {
    Json state = session(("{" + object("a", R"("parent_id": null)") + ", " + object("b", R"("parent_id": 3)") + "}").c_str());
    EXPECT_TRUE(compute_object_world_matrix(state, "a", 0, rule_doubles()).has_value());
    EXPECT_TRUE(compute_object_world_matrix(state, "b", 0, rule_doubles()).has_value());
}

// In translate * scale the scale acts first and the offset stays (5,6,7). In scale * translate the
// offset is scaled as well: 5*2 = 10, 6*3 = 18, 7*4 = 28.
TEST(MatrixProduct, IsColumnMajorWithTheLeftFactorApplyingLast) {
    const Matrix4 translate{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const Matrix4 scale{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    EXPECT_EQ(multiply_matrix4(translate, scale), (Matrix4{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}));
    EXPECT_EQ(multiply_matrix4(scale, translate), (Matrix4{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 18, 28, 1}));
    EXPECT_EQ(mul_dmat4(scale, translate), multiply_matrix4(scale, translate));
    // Small whole numbers are exact in float, so these products can be compared for equality. All
    // sixteen elements differ, so a transposed or shifted result would show.
    const Matrix4f a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Matrix4f identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(mul_mat4(a, identity), a);
    EXPECT_EQ(mul_mat4(identity, a), a);
    // Row 0 of a times column 0 of a: 1*1 + 5*2 + 9*3 + 13*4.
    EXPECT_EQ(mul_mat4(a, a)[0], 90.0f);
}

// The result holds the starting id itself but nothing above it, so root is not in it. An id the
// document lacks yields just itself, a numeric parent is ignored, and two objects that name each
// other end the search with each listed once.
TEST(CollectSubtreeIds, FindsDescendantsInLaterPasses) {
    const Json document = json(R"({"objects": {
        "a_child": {"parent_id": "m_parent"},
        "b_grandchild": {"parent_id": "a_child"},
        "m_parent": {"parent_id": "root"},
        "other": {"parent_id": 5},
        "loop1": {"parent_id": "loop2"},
        "loop2": {"parent_id": "loop1"}
    }})");
    EXPECT_EQ(collect_subtree_ids(document, "m_parent"),
              (IdSet{"a_child", "b_grandchild", "m_parent"}));
    EXPECT_EQ(collect_subtree_ids(document, "unknown"), (IdSet{"unknown"}));
    EXPECT_EQ(collect_subtree_ids(document, "loop1"), (IdSet{"loop1", "loop2"}));
}

// An item's own id counts as well as the objects it lists, and item_2 shows that the list may be
// missing. The number 2 in the list does not match the id "2", and a state without items has no
// item objects.
TEST(IsItemObject, MatchesItemIdsAndTheirObjects) {
    const Json state = json(R"({"items": {"item_1": {"object_ids": ["o1", 2, "o2"]}, "item_2": {}}})");
    for (const char* id : {"item_1", "item_2", "o1", "o2"}) EXPECT_TRUE(is_item_object(state, id)) << id;
    for (const char* id : {"2", "o3"}) EXPECT_FALSE(is_item_object(state, id)) << id;
    EXPECT_FALSE(is_item_object(json("{}"), "o1"));
}

TEST(DocumentWithSpawnedObjects, AppliesEveryRunTimeLayer) {
    Json state = session(R"({"a": {"id": "a"}, "b": {"id": "b"}, "c": {"id": "c", "name": "authored"}})",
                         R"({"c": {"id": "c", "name": "spawned"}, "s": {"id": "s"}})",
                         R"({"b": {"deleted": true}, "s": {"name": "moved"}})");
    state["document"]["schema_version"] = "1.0.0";
    // The effective document is a separate value: b is left out as deleted, c is the spawned
    // record, s takes its name from the override, and members beside objects, such as
    // schema_version, are carried along.
    const Json effective = document_with_spawned_objects(state);
    EXPECT_EQ(compact(effective),
              R"({"objects":{"a":{"id":"a"},"c":{"id":"c","name":"spawned"},"s":{"id":"s","name":"moved"}},"schema_version":"1.0.0"})");
    // The state itself is untouched.
    EXPECT_TRUE(state["document"]["objects"].contains("b"));
    // With no document there is nothing to lay the layers on, and the answer is null instead of an
    // empty document.
    EXPECT_TRUE(document_with_spawned_objects(json("{}")).is_null());
}

// What a cache of per-object results may take in by redoing the objects
// named, and what makes it start again.
TEST(MovedRuntimeEntries, NamesTheEntriesThatPlaceNothingNew) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        const char* moved;  // nullptr: none, start again
    };
    // The moving members here are transform, velocity, angular_velocity and sleeping. What decides
    // is which members differ, not which are present: an unchanged owner beside a new transform
    // still leaves "a" in the list, while an owner added beside an unchanged transform gives no
    // list. Entries that come or go are judged by the members they hold.
    const Case cases[] = {
        {"nothing changed", R"({"a": {"transform": {"position": [1, 2, 3]}}})",
         R"({"a": {"transform": {"position": [1, 2, 3]}}})", "[]"},
        {"a carried object", R"({"a": {"transform": {"position": [1, 2, 3]}}, "b": {}})",
         R"({"a": {"transform": {"position": [1, 2, 4]}}, "b": {}})", R"(["a"])"},
        {"a physics report", R"({"a": {"angular_velocity": [0, 0, 0], "sleeping": true, "velocity": [0, 0, 0]}})",
         R"({"a": {"angular_velocity": [0, 1, 0], "sleeping": false, "velocity": [1, 0, 0]}})", R"(["a"])"},
        {"an entry written for the first time", R"({"c": {}})", R"({"a": {"velocity": [0, 0, 0]}, "c": {}})", R"(["a"])"},
        {"an entry gone", R"({"a": {"sleeping": true}, "c": {}})", R"({"c": {}})", R"(["a"])"},
        {"a moved entry beside an unchanged placing member", R"({"a": {"owner": "p", "transform": {}}})",
         R"({"a": {"owner": "p", "transform": {"position": [0, 1, 0]}}})", R"(["a"])"},
        {"a new entry that places", R"({})", R"({"a": {"parent_id": "p"}})", nullptr},
        {"an entry gone that placed", R"({"a": {"deleted": true}})", R"({})", nullptr},
        {"a placing member changed", R"({"a": {"scene_id": "s1"}})", R"({"a": {"scene_id": "s2"}})", nullptr},
        {"a placing member added", R"({"a": {"transform": {}}})", R"({"a": {"owner": "p", "transform": {}}})",
         nullptr},
        // A member no rule writes yet may place or show the object: only
        // the moving members are taken in object by object.
        {"a member not known", R"({"a": {"glow": 1}})", R"({"a": {"glow": 2}})", nullptr},
        {"an entry that is no object", R"({})", R"({"a": 1})", nullptr},
    };
    // Every member a rule writes into a run-time entry besides the moving
    // ones starts the caches again.
    for (const char* member : {"components", "deleted", "id", "item_drop_origin", "item_dropping", "kind", "name",
                               "owner", "parent_id", "scene_id", "visible"}) {
        // Goes from an empty entry to one holding just this member. The value 1 is not of the type
        // most of these members have, so the name alone must rule the entry out.
        EXPECT_FALSE(moved_runtime_entries(json(R"({"a": {}})"), Json::object({{"a", Json::object({{member, 1}})}}))
                         .has_value())
            << member;
    }
    for (const Case& c : cases) {
        const auto moved = moved_runtime_entries(json(c.before), json(c.after));
        if (c.moved == nullptr) {
            EXPECT_FALSE(moved.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(moved.has_value()) << c.name;
        Json names = Json::array();
        for (const std::string& id : *moved) names.push_back(id);
        EXPECT_EQ(compact(names), compact(json(c.moved))) << c.name;
    }
    // Null in place of the layer gives no list, even against an empty layer; it is not read as "no
    // entries".
    EXPECT_FALSE(moved_runtime_entries(json("null"), json("{}")).has_value());
}

// Every entry that differs, each told apart by whether it only moved: a
// cache that knows what it reads of an object takes in the others too.
TEST(ChangedRuntimeEntries, NamesEveryChangedEntryAndWhetherItOnlyMoved) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        const char* changed;  // [[id, moved alone]...]; nullptr: none
    };
    // Where the moved list above gives up, as for a new entry with a parent_id, this one still
    // names the entry and marks it false. Only an entry that is no object leaves it without an
    // answer.
    const Case cases[] = {
        {"nothing changed", R"({"a": {"visible": true}})", R"({"a": {"visible": true}})", "[]"},
        {"a carried object", R"({"a": {"transform": {}}, "b": {}})", R"({"a": {"transform": {"position": [1]}}, "b": {}})",
         R"([["a", true]])"},
        {"a component switched and a body moved",
         R"({"a": {"components": {"visibility": {"render_enabled": false}}}, "b": {"sleeping": false}})",
         R"({"a": {"components": {"visibility": {"render_enabled": true}}}, "b": {"sleeping": true}})",
         R"([["a", false], ["b", true]])"},
        {"an entry that places written for the first time", R"({})", R"({"a": {"parent_id": "p"}})", R"([["a", false]])"},
        {"an entry gone", R"({"a": {"deleted": true}, "c": {}})", R"({"c": {}})", R"([["a", false]])"},
        {"an entry that is no object", R"({})", R"({"a": 1})", nullptr},
    };
    for (const Case& c : cases) {
        for (const bool among : {false, true}) {
            const std::string label = std::string(c.name) + (among ? " (among the ids written)" : "");
            // The ids are handed over out of order, with "a" twice and some that neither layer
            // holds. The answer must match the full comparison even so: in order of id, each once,
            // and without ids that did not change.
            const auto changed = among ? changed_runtime_entries_among(json(c.before), json(c.after), {"c", "b", "a", "a"})
                                       : changed_runtime_entries(json(c.before), json(c.after));
            if (c.changed == nullptr) {
                EXPECT_FALSE(changed.has_value()) << label;
                continue;
            }
            ASSERT_TRUE(changed.has_value()) << label;
            Json named = Json::array();
            for (const ChangedRuntimeEntry& entry : *changed) named.push_back(Json::array({entry.id, entry.moved_alone}));
            EXPECT_EQ(compact(named), compact(json(c.changed))) << label;
        }
    }
    EXPECT_FALSE(changed_runtime_entries(json("null"), json("{}")).has_value());
}

// An object read through its run-time entry at the paths a cache reads,
// with one entry and with another: an entry's member over the record's,
// and an entry's "components" in place of the record's whole.
TEST(RuntimeEntriesAgreeOn, ReadsThePathsThroughTheEntryOverTheRecord) {
    // A dot steps into a nested object. A path that leads nowhere is allowed: the record has no
    // audience, and two readings that both lack it agree.
    constexpr std::array<std::string_view, 3> paths = {"components.physics", "parent_id", "components.visibility.audience"};
    const Json record = json(R"({"parent_id": "root", "components": {"physics": {"body_type": "static"}, "visibility": {}}})");
    struct Case {
        const char* name;
        const char* was;
        const char* now;
        bool agree;
    };
    // Only the values at the paths count, so render_enabled may switch freely. An entry's
    // components hide the record's as a whole: {"visibility": {}} alone loses the physics that {}
    // still reads from the record, and the two disagree. Naming "root" again changes nothing,
    // because the record already says it. The number 1 and 1.0 differ, so the comparison is
    // stricter than one by numeric value.
    const Case cases[] = {
        {"a banner first shown: the record's components copied with one switched", R"({})",
         R"({"components": {"physics": {"body_type": "static"}, "visibility": {"render_enabled": true}}})", true},
        {"shown again", R"({"components": {"physics": {"body_type": "static"}, "visibility": {"render_enabled": false}}})",
         R"({"components": {"physics": {"body_type": "static"}, "visibility": {"render_enabled": true}}})", true},
        {"another member moved", R"({"transform": {}})", R"({"transform": {"position": [1, 0, 0]}})", true},
        {"the record's parent named again", R"({})", R"({"parent_id": "root"})", true},
        {"the body type switched", R"({})", R"({"components": {"physics": {"body_type": "dynamic"}, "visibility": {}}})",
         false},
        {"the components replaced without the body", R"({})", R"({"components": {"visibility": {}}})", false},
        {"the audience narrowed", R"({})",
         R"({"components": {"physics": {"body_type": "static"}, "visibility": {"audience": {"scope": "gm"}}}})", false},
        {"moved under another", R"({})", R"({"parent_id": "p"})", false},
        {"1 is not 1.0", R"({"parent_id": 1})", R"({"parent_id": 1.0})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime_entries_agree_on(record, json(c.was), json(c.now), paths), c.agree) << c.name;
    }
}

}  // namespace
}  // namespace corvalen::domain
