#include <gtest/gtest.h>

#include <variant>

#include "browser_host/areas/area_fixture.h"
#include "corvalen/domain/areas/area_physics.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {
namespace {

using namespace testing;
using runtime_core::Ball;
using runtime_core::Box;
using runtime_core::Capsule;

Json area_world() {
    Json state = area_session();
    add_box_area(state, "a", 0, 1, 0);
    add_participant(state, "p1", "local-author", 0, 0, 0);
    return state;
}

TEST(StepAreaPhysics, EvaluatesOnlyWhenTheSignatureChanged) {
    Json state = area_world();
    EXPECT_TRUE(step_area_physics(state, kAreaNow));
    // Membership changed: no signature yet, so the next tick looks again.
    EXPECT_EQ(state["_physics_area_signatures"]["shared"], nullptr);
    EXPECT_FALSE(step_area_physics(state, kAreaNow + 10));
    const Json signature = state["_physics_area_signatures"]["shared"];
    ASSERT_TRUE(signature.is_string());
    EXPECT_EQ(signature, area_signature(state, effective_objects(state, std::nullopt)));

    // Settled: a later tick finds the signature and evaluates nothing, even
    // with the record damaged behind its back.
    state["area_membership"]["shared"]["members"]["a"] = Json::object();
    const Json before = state;
    EXPECT_FALSE(step_area_physics(state, kAreaNow + 60000));
    EXPECT_EQ(state, before);
}

TEST(StepAreaPhysics, TheSignatureIsTheDigestOfItsInput) {
    Json state = area_world();
    state["leases"]["l"] = json(R"({"holder": "p1", "expires_at": 5})");
    const ObjectList objects = effective_objects(state, std::nullopt);
    Json input{{"browser", 1},
               {"epoch", state["state_epoch"]},
               {"leases", state["leases"]},
               {"participants", state["participants"]},
               {"rules", state["document"]["automations"]}};
    input["objects"] = Json::object();
    for (const auto& [id, object] : objects) input["objects"][id] = object;
    EXPECT_EQ(area_signature(state, objects), json_sha256(input));
    state.erase("state_epoch");
    input["epoch"] = nullptr;
    EXPECT_EQ(area_signature(state, objects), json_sha256(input));
}

TEST(StepAreaPhysics, SkipsWhatHasNoAreasOrNobodyToTest) {
    struct Case {
        const char* name;
        void (*change)(Json&);
    };
    const Case cases[] = {
        {"paused", [](Json& s) { s["status"] = "paused"; }},
        {"no areas", [](Json& s) { s["document"]["objects"] = Json::object(); }},
        {"nobody", [](Json& s) { s["participants"] = Json::object(); }},
        {"only the banned", [](Json& s) { s["participants"]["p1"]["banned"] = true; }},
        {"areas in another scene", [](Json& s) { s["document"]["objects"]["a"]["scene_id"] = "cellar"; }},
    };
    for (const auto& c : cases) {
        Json state = area_world();
        c.change(state);
        const Json before = state;
        EXPECT_FALSE(step_area_physics(state, kAreaNow)) << c.name;
        EXPECT_EQ(state, before) << c.name;
    }
}

TEST(StepAreaPhysics, ScenesAreEvaluatedOncePerSceneOfItsParticipants) {
    Json state = area_world();
    state["active_scene_id"] = "hall";
    add_participant(state, "p2", "id2", 0, 0, 0);
    state["participants"]["p1"]["scene_id"] = nullptr;  // no scene, despite the active one
    state["document"]["objects"]["a"]["scene_id"] = "hall";
    add_box_area(state, "shared_area", 0, 1, 0);
    ASSERT_TRUE(step_area_physics(state, kAreaNow));
    EXPECT_EQ(state["area_membership"]["shared"]["members"],
              json(R"({"shared_area": {"participant:p1": {"identity": "local-author", "payload": {"participant_id": "p1"}}}})"));
    EXPECT_EQ(state["area_membership"]["scene:hall"]["members"]["a"].size(), 1u);
    EXPECT_TRUE(state["area_membership"]["scene:hall"]["members"]["a"].contains("participant:p2"));
    EXPECT_EQ(state["area_membership"]["scene:hall"]["generations"], json(R"({"p2": "gen_1"})"));
}

TEST(StepAreaPhysics, DiagnosticsReplacePhysicsDiagnostics) {
    Json state = area_world();
    state["physics_diagnostics"] = json(R"({"old": 1})");
    // An area automation whose action cannot run fails its event.
    state["document"]["automations"]["on_enter"] =
        json(R"({"id": "on_enter", "trigger": {"type": "area.entered", "object_id": "a"},
                 "actions": [{"type": "no.such_action"}]})");
    EXPECT_TRUE(step_area_physics(state, kAreaNow));
    ASSERT_TRUE(state["physics_diagnostics"].contains("area:a:participant:p1"));
    EXPECT_FALSE(state["physics_diagnostics"].contains("old"));
    EXPECT_TRUE(state["area_membership"]["shared"]["members"]["a"].contains("participant:p1"));
}

const AreaBody& body_of(const AreaColliderSet& set, const char* id) { return set.bodies.at(id); }

TEST(BuildAreaColliders, ShapesFollowCollisionSizeRadiusAndScale) {
    const AreaObjectMap objects{
        {"ball", json(R"({"transform": {"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [2, 1, 3]},
                          "components": {"collision": {"shape": "sphere", "radius": 0.5}}})")},
        {"ball2", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": {"shape": "sphere", "size": [2, 2, 2]}}})")},
        {"short", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": {"shape": "capsule", "size": [1, 1, 1], "radius": 0.5}}})")},
        {"tall", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                          "components": {"collision": {"shape": "capsule", "size": [1, 3, 1], "radius": 0.5}}})")},
        {"plain", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": true}})")},
        {"sized", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": true, "geometry": {"size": [4, 2, 6]}}})")},
        {"off", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                         "components": {"collision": {"enabled": false}}})")},
        {"mesh", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                          "components": {"collision": {"shape": "mesh"}}})")},
        {"loop1", json(R"({"parent_id": "loop2", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                           "components": {"collision": true}})")},
        {"loop2", json(R"({"parent_id": "loop1", "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})")},
        {"none", json(R"({"transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})")},
    };
    const AreaColliderSet set = build_area_colliders(objects);
    EXPECT_EQ(set.bodies.size(), 6u);
    EXPECT_FLOAT_EQ(std::get<Ball>(body_of(set, "ball").shape).radius, 1.5f);
    EXPECT_EQ(body_of(set, "ball").pose.position, (Vec3f{1, 2, 3}));
    EXPECT_FLOAT_EQ(std::get<Ball>(body_of(set, "ball2").shape).radius, 1.0f);
    EXPECT_FLOAT_EQ(std::get<Capsule>(body_of(set, "short").shape).b[1], 0.01f);
    EXPECT_FLOAT_EQ(std::get<Capsule>(body_of(set, "tall").shape).b[1], 1.0f);
    EXPECT_EQ(std::get<Box>(body_of(set, "plain").shape).half_extents, (Vec3f{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(std::get<Box>(body_of(set, "sized").shape).half_extents, (Vec3f{2, 1, 3}));
    for (const char* skipped : {"off", "mesh", "loop1", "loop2", "none"}) {
        EXPECT_FALSE(set.bodies.contains(skipped)) << skipped;
    }
}

}  // namespace
}  // namespace corvalen::domain
