/*
 * Drives host_tick over small hand-built trial states and checks what each tick leaves in the
 * host: the state, the cache, the physics revision and the time of the next receipt sweep. A test
 * builds a Json state, wraps it with host_of and passes the time in itself, so no result depends
 * on a real clock. Several tests tick the same host more than once, and the order of those ticks
 * matters because each starts from the state the last one left. The state is read through
 * host.state after each tick, since a tick may put a new copy there.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "browser_host/areas/area_fixture.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/host_tick.h"

namespace corvalen::domain {
namespace {

using namespace testing;

constexpr std::int64_t kMaxTick = std::numeric_limits<std::int64_t>::max();

BrowserHost host_of(Json state) {
    BrowserHost host;
    host.state = std::make_shared<Json>(std::move(state));
    // The lowest possible time makes the sweep due on the first tick, whatever time that tick is
    // given.
    host.next_receipt_sweep_at = std::numeric_limits<std::int64_t>::min();
    host.rules = validation_document_rules();
    return host;
}

// A trial play of one box area, 2 m wide, whose underside is 1.2 m up.
Json overhead_world() {
    Json state = area_session();
    // The height given is the centre's: 1.2 for the underside plus 1 for half the box, so 2.2.
    add_box_area(state, "gate", 0, 1.2 + 1, 0);
    add_area_automation(state, "on_enter", "area.entered", "gate");
    add_participant(state, "p1", "local-author", 0, 0, 0);
    return state;
}

// The epoch and generation tie a sample to one presence of the participant. A sample of another
// generation is not used, whatever its stance.
Json sample(const char* stance) {
    return Json{{"_state_epoch", 1}, {"_presence_generation", "gen_1"}, {"stance", stance}};
}

// The automation's run shows as a session variable named after it. The pointer lookup falls back
// to null while no variables exist, so asking before the first entry adds nothing to the state.
bool entered(const BrowserHost& host) {
    const Json session = host.state->value(Json::json_pointer("/variables/session"), Json());
    return session.is_object() && session.contains("on_enter");
}

TEST(HostTick, LendsTheStanceForTheAreasOnly) {
    BrowserHost host = host_of(overhead_world());
    host.presence_samples["p1"] = sample("crouching");
    auto changed = host_tick(host, kAreaNow);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_FALSE(entered(host)) << "crouching under the area";
    EXPECT_FALSE((*host.state)["participants"]["p1"].contains("_stance"));

    host.presence_samples["p1"] = sample("standing");
    changed = host_tick(host, kAreaNow + 100);
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(entered(host));
    EXPECT_FALSE((*host.state)["participants"]["p1"].contains("_stance"));

    // An outdated sample lends nothing: standing again.
    host.presence_samples["p1"] = sample("crouching");
    // Had the crouching sample still counted, the participant would have dropped below the 1.2 m
    // underside and the member list would be empty.
    host.presence_samples["p1"]["_presence_generation"] = "gen_0";
    ASSERT_TRUE(host_tick(host, kAreaNow + 200).has_value());
    EXPECT_FALSE((*host.state)["area_membership"]["shared"]["members"]["gate"].empty());
    EXPECT_FALSE((*host.state)["participants"]["p1"].contains("_stance"));
}

TEST(HostTick, AQuietTickChangesNothingAndKeepsTheCache) {
    BrowserHost host = host_of(overhead_world());
    ASSERT_TRUE(host_tick(host, kAreaNow).has_value());
    ASSERT_TRUE(host_tick(host, kAreaNow + 1).has_value());  // the area settles
    // Set after the two settling ticks, so that the quiet tick alone decides whether the entry
    // survives.
    host.lighting_bake_keys["hall"] = "key";
    const Json before = *host.state;
    const auto changed = host_tick(host, kAreaNow + 2);
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(*changed);
    EXPECT_EQ(*host.state, before);
    EXPECT_EQ(host.lighting_bake_keys.size(), 1u);
}

TEST(HostTick, SweepsReceiptsAtMostOnceAMinute) {
    BrowserHost host = host_of(area_session());
    ASSERT_TRUE(host_tick(host, kAreaNow).has_value());
    EXPECT_EQ(host.next_receipt_sweep_at, kAreaNow + 60000);
    // One millisecond before the sweep is due the time stays put; at 60000 it moves on to 120000,
    // counted from that tick.
    ASSERT_TRUE(host_tick(host, kAreaNow + 59999).has_value());
    EXPECT_EQ(host.next_receipt_sweep_at, kAreaNow + 60000);
    ASSERT_TRUE(host_tick(host, kAreaNow + 60000).has_value());
    EXPECT_EQ(host.next_receipt_sweep_at, kAreaNow + 120000);

    // Adding a minute here would overflow the signed 64-bit time, so the next sweep is held at the
    // maximum, also when a second tick comes at that same time.
    ASSERT_TRUE(host_tick(host, kMaxTick).has_value());
    EXPECT_EQ(host.next_receipt_sweep_at, kMaxTick);
    ASSERT_TRUE(host_tick(host, kMaxTick).has_value());
    EXPECT_EQ(host.next_receipt_sweep_at, kMaxTick);
}

TEST(HostTick, AFailedAutomationTickStillRaisesThePhysicsRevision) {
    Json state = overhead_world();
    // At 1.5 m the body is above the underside, so the first tick already raises the entry.
    state["participants"]["p1"]["body_position"] = json("[0, 1.5, 0]");
    // Entering moves the lamp: a physics input (its entity revision) changes.
    state["document"]["objects"]["lamp"] = Json{{"id", "lamp"}, {"kind", "mesh"}, {"transform", transform_at(5, 0, 0)}};
    Json& on_enter = state["document"]["automations"]["on_enter"];
    on_enter["actions"] = json(R"([{"type": "object.set_transform", "target_object_id": "lamp",
        "transform": {"position": [6, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}])");
    on_enter["capabilities"] = json(R"({"actions": ["object.set_transform"], "objects": ["lamp"]})");
    // A finished transform animation without a target fails the automation tick.
    state["animations"]["broken"] = json(R"({"kind": "transform", "due_at": 0})");
    BrowserHost host = host_of(state);

    const auto changed = host_tick(host, kAreaNow);
    // The area event runs before the animation that fails, and the error does not roll its change
    // back. The lamp has gone from x 5 to 6, so the revision has to be raised on the way out of a
    // failed tick as well.
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message, "target_object_idが必要です");
    // The area event's change stays, and the revision follows it.
    EXPECT_EQ((*host.state)["runtime_objects"]["lamp"]["transform"]["position"], json("[6, 0, 0]"));
    EXPECT_EQ((*host.state)["_browser_physics_revision"], 1);
    EXPECT_FALSE((*host.state)["participants"]["p1"].contains("_stance"));
}

TEST(HostTick, ASharedStateIsCopiedBeforeTheFirstChange) {
    BrowserHost host = host_of(overhead_world());
    // The reader is a second owner of the same Json, while the copy below it is separate. A tick
    // that wrote in place would make the two differ.
    const std::shared_ptr<const Json> reader = host.state;
    const Json before = *reader;
    ASSERT_TRUE(host_tick(host, kAreaNow).has_value());
    EXPECT_EQ(*reader, before);
    EXPECT_NE(*host.state, before);
}

}  // namespace
}  // namespace corvalen::domain
