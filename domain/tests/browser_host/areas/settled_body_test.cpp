// A body the author's browser simulates, reported to the host as the page
// reports it, in a trigger area 12 m from the author: one that falls in and
// settles raises one "area.entered" however many reports, ticks, views and
// new generations of the physics follow (every animation that starts or
// ends gives the bodies a new revision, and the page wins the authority
// back with a ready report and hears its bodies again); one that really
// leaves and comes back raises its exit and a new entry.

#include <gtest/gtest.h>

#include <string>

#include "browser_host/host_fixture.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/host_physics.h"

namespace corvalen::domain {
namespace {

using testing::json;
using testing::kAuthor;

constexpr std::int64_t kStart = 10'000;

Json settling_state() {
    Json state = testing::trial_state();
    state["participants"]["p_author"]["body_position"] = json("[12, 0, 4]");
    state["participants"]["p_author"]["body_rotation"] = json("[0, 0, 0, 1]");
    Json& objects = state["document"]["objects"];
    objects["zone"] = json(R"({"id": "zone", "kind": "trigger", "scene_id": "s1",
        "transform": {"position": [0, 1.25, -8], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
        "components": {"collision": {"shape": "box", "size": [4, 2.5, 2], "is_trigger": true}}})");
    objects["ball"] = testing::dynamic_object("ball", "s1", 6.0);
    objects["ball"]["components"]["collision"] = json(R"({"shape": "sphere", "radius": 0.25})");
    objects["lamp"] = json(R"({"id": "lamp", "kind": "mesh", "scene_id": "s1",
        "transform": {"position": [5, 1, 5], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    state["document"]["automations"]["count"] = json(R"({"id": "count", "title": "帯に入った",
        "trigger": {"type": "area.entered", "object_id": "zone"},
        "actions": [{"type": "state.increment", "scope": "session", "key": "zone", "value": 1}],
        "capabilities": {"actions": ["state.increment"], "objects": []}})");
    return state;
}

// The page's side: the authority it holds and the reports it sends.
class Page {
public:
    explicit Page(BrowserHost& host) : host_(host) {}

    std::int64_t now = kStart;
    int generations = 0;

    // A ready report for the bodies as they are now, when the page is not
    // the authority: a new revision of the bodies took it away.
    void keep_authority() {
        const auto bodies = physics_bodies(host_.physics, *host_.state, "s1", now, host_.rules);
        const auto held = host_.physics.authorities.find("s1");
        if (held != host_.physics.authorities.end() && held->second.bodies_revision == bodies->revision) return;
        const Json ready{{"ready", true}, {"revision", bodies->revision}, {"scene_id", "s1"}, {"state_epoch", 1}};
        ASSERT_TRUE(host_physics_ready(host_, kAuthor, ready, now).has_value());
        ASSERT_TRUE(host_.physics.authorities.contains("s1"));
        if (host_.physics.authorities.at("s1").generation != generation_) {
            generation_ = host_.physics.authorities.at("s1").generation;
            sequence_ = 0;
            ++generations;
        }
    }

    // The ball at (x, y, z), then a tick and the author's view, as the
    // page's loop sends them.
    void report(double x, double y, double z, bool sleeping) {
        now += 100;
        keep_authority();
        Json entry = json(R"({"transform": {"rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                              "velocity": [0, 0, 0], "angular_velocity": [0, 0, 0]})");
        entry["transform"]["position"] = Json::array({x, y, z});
        entry["sleeping"] = sleeping;
        const auto bodies = physics_bodies(host_.physics, *host_.state, "s1", now, host_.rules);
        const Json update{{"generation", generation_},
                          {"objects", {{"ball", std::move(entry)}}},
                          {"revision", bodies->revision},
                          {"scene_id", "s1"},
                          {"sequence", ++sequence_},
                          {"state_epoch", 1}};
        ASSERT_TRUE(host_physics_update(host_, kAuthor, update, now).has_value());
        ASSERT_TRUE(host_tick(host_, now).has_value());
        ASSERT_TRUE(host_snapshot(host_, kAuthor, now).has_value());
    }

    // An animation of the lamp starts or ends: a new revision of the bodies.
    void animate_lamp(bool on) {
        const Json before = snapshot_physics_inputs(*host_.state);
        Json& state = writable_host_state(host_);
        if (on) {
            state["animations"]["spin"] = json(R"({"kind": "transform", "target_object_id": "lamp",
                "from": {"position": [5, 1, 5], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                "to": {"position": [5, 2, 5], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                "duration_ms": 86400000, "started_at": 0})");
        } else {
            state["animations"].erase("spin");
        }
        // As a gimmick's run would: the revision follows the animations.
        bump_physics_revision_if_changed(state, before);
        mark_host_changed(host_);
        now += 100;
        ASSERT_TRUE(host_tick(host_, now).has_value());
    }

    int entries() const {
        const Json& count = (*host_.state)["variables"]["session"]["zone"];
        return count.is_number() ? static_cast<int>(count.get<double>()) : 0;
    }

private:
    BrowserHost& host_;
    std::string generation_;
    std::uint64_t sequence_ = 0;
};

TEST(SettledBody, ABodyThatSettlesInAnAreaEntersOnceAndAgainOnlyWhenItComesBack) {
    BrowserHost host = testing::open_host(settling_state());
    Page page(host);
    ASSERT_TRUE(host_tick(host, page.now).has_value());
    // It falls from 6 m into the area, 2.5 m high, and comes to rest there.
    for (const double y : {6.0, 4.8, 3.5, 2.3, 1.1, 0.3, 0.25}) page.report(0.4, y, -8.3, false);
    EXPECT_EQ(page.entries(), 1);
    // Settled: asleep, its pose reported again and again under the
    // generations that every animation of the lamp brings.
    for (int round = 0; round < 6; ++round) {
        page.animate_lamp(round % 2 == 0);
        for (int i = 0; i < 3; ++i) page.report(0.4, 0.25, -8.3, true);
    }
    EXPECT_EQ(page.entries(), 1);
    EXPECT_GE(page.generations, 7) << "every animation brought a new generation";
    // Pushed out of the area and back in: one more entry.
    page.report(0.4, 0.25, -5.0, false);
    page.report(0.4, 0.25, -5.0, true);
    EXPECT_EQ(page.entries(), 1);
    page.report(0.4, 0.25, -8.3, false);
    page.report(0.4, 0.25, -8.3, true);
    EXPECT_EQ(page.entries(), 2);
}

}  // namespace
}  // namespace corvalen::domain
