// The author's view asked again: kept from the last ask only while nothing
// the projection reads has changed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/lighting_bake.h"
#include "corvalen/domain/session_projection.h"
#include "corvalen/protocol/json_writer.h"
#include "host_fixture.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using session_detail::writable_runtime_object;

using testing::json;
using testing::kAuthor;
using testing::open_host;
using testing::trial_state;

// Every ask in these tests uses the same time, so a view can differ from the one before only
// through the state or the viewer.
constexpr std::int64_t kSnapshotTime = 10000;
constexpr std::string_view kPlayer = "player-two";

Json two_viewer_state() {
    Json state = trial_state();
    state["participants"]["p_two"] = json(R"({"id": "p_two", "identity_id": "player-two", "display_name": "二",
        "role": "player", "capabilities": [], "connected": true, "ready": true,
        "presence_generation": "presence_2", "connection_id": "c2", "scene_id": "s1"})");
    return state;
}

Json lamp() { return json(R"({"id": "lamp", "kind": "group", "parent_id": "root", "scene_id": "s1"})"); }

// The view without the host's own members, as the projection gives it.
Json projected_part(Json view) {
    // Erasing a member that is absent does nothing, so a view without a bake key passes through
    // too. The view is taken by value, which leaves the caller's own copy with its physics for the
    // check that follows.
    view.erase("lighting_bake_key");
    view.erase("physics");
    return view;
}

// Each case asks three times as the author, applies its change, then asks a fourth time and
// compares the answer with a projection made from scratch. A view kept too long shows up as a
// difference between the two.
TEST(HostSnapshot, AskedAgainGivesTheProjectionOfTheStateAsItIsNow) {
    struct Case {
        const char* name;
        std::function<void(BrowserHost&)> change;
        std::string_view identity;
    };
    const Case cases[] = {
        {"nothing changed", [](BrowserHost&) {}, kAuthor},
        {"a write",
         [](BrowserHost& host) {
             // None of these changes calls mark_host_changed, so the next ask has to notice the
             // write without it.
             writable_host_document(host)["objects"]["lamp"] = lamp();
         },
         kAuthor},
        {"a run-time entry moves an object",
         [](BrowserHost& host) {
             writable_runtime_object(writable_host_state(host), "lamp")["transform"] = Json::object({{"position", {0, 1, 0}}});
         },
         kAuthor},
        {"a write while a reader shares the state",
         [](BrowserHost& host) {
             // The reader lives to the end of the lambda, so the write is made while the state is
             // shared.
             const auto reader = share_host_state(host);
             writable_host_document(host)["objects"]["lamp"] = lamp();
         },
         kAuthor},
        {"a replaced state",
         [](BrowserHost& host) {
             Json state = two_viewer_state();
             state["document"]["objects"]["lamp"] = lamp();
             // A failed ASSERT_TRUE returns from this lambda only, and the loop below still goes
             // on to compare the views.
             ASSERT_TRUE(replace_browser_host_state(host, std::move(state)).has_value());
         },
         kAuthor},
        {"a state put in directly",
         [](BrowserHost& host) {
             // Edits a copy and then swaps the host's pointer, so no host function sees this
             // change go by and only the new pointer can give it away.
             Json state = *host.state;
             state["document"]["objects"]["lamp"] = lamp();
             host.state = std::make_shared<Json>(std::move(state));
         },
         kAuthor},
        {"another viewer", [](BrowserHost&) {}, kPlayer},
    };
    for (const Case& c : cases) {
        BrowserHost host = open_host(two_viewer_state());
        // Three asks: the second keeps the view, the third is given it.
        for (int ask = 0; ask < 3; ++ask) ASSERT_TRUE(host_snapshot(host, kAuthor, kSnapshotTime).has_value()) << c.name;
        c.change(host);
        // In the last case the state is unchanged and only the identity differs: the view kept for
        // the author must not be given to the other viewer.
        const auto view = host_snapshot(host, c.identity, kSnapshotTime);
        ASSERT_TRUE(view.has_value()) << c.name << ": " << view.error().message;
        // Projects the current state directly, which gives a view without bake key and physics;
        // projected_part removes those two from the host's view before the comparison.
        const auto fresh = project_session(*host.state, c.identity);
        ASSERT_TRUE(fresh.has_value()) << c.name;
        EXPECT_EQ(projected_part(*view), *fresh) << c.name;
        EXPECT_TRUE(view->contains("physics")) << c.name;
    }
}

// The view's bake key is the key of the state as it is now: taken from the
// last one worked out only while nothing it reads changed.
TEST(HostSnapshot, TheBakeKeyIsTheKeyOfTheStateAsItIsNow) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        // Leases held from the start.
        Json leases = Json::object();
        // Run-time entries from the start.
        Json runtime = Json::object();
        // Animations playing from the start.
        Json animations = Json::object();
    };
    // The animation is stored under gate but slides box_a, so the object it moves is found through
    // target_object_id and not through the key.
    const Json box_a_sliding = json(R"({"gate": {"target_object_id": "box_a", "started_at": 1}})");
    const Json box_b_held = json(R"({"l1": {"object_ids": ["box_b"]}})");
    const Json crate_held = json(R"({"l2": {"object_ids": ["crate"]}})");
    // Replaces the whole transform with a position on the x axis. The cases hold this lambda by
    // reference, so it has to live as long as they do.
    const auto move = [](Json& s, const char* id, double x) {
        writable_runtime_object(s, id)["transform"] = Json::object({{"position", {x, 0, 0}}});
    };
    // No case says whether the key should change; each requires it to equal the one computed from
    // the final state. The values after the change fill leases, runtime and animations in that
    // order, so a case that needs only animations gives two empty objects first.
    const Case cases[] = {
        {"nothing read", [](Json& s) { s["automation_logs"].push_back(json(R"({"event": "x"})")); }},
        {"a leased box moves, and again, its lease noting the time",
         [&](Json& s) {
             // The loop has already put box_b at 1 under this lease, so this is the second move
             // while it is held.
             move(s, "box_b", 2);
             s["leases"]["l1"]["last_update"] = 5;
         },
         box_b_held},
        {"a lease takes another box",
         [&](Json& s) { s["leases"]["l1"]["object_ids"] = Json::array({"box_a"}); },
         box_b_held},
        {"a box moves beside a leased one",
         [&](Json& s) {
             // Both moves fall between the same two asks. Looking at the leased box alone would
             // leave the move of the free box_a unseen.
             move(s, "box_b", 2);
             move(s, "box_a", 3);
         },
         box_b_held},
        {"a leased box moves as its lease ends",
         [&](Json& s) {
             // The box moves and loses its lease between two asks, so it has to be judged by the
             // leases held now, not by those held when the key was last worked out.
             move(s, "box_b", 2);
             s["leases"].erase("l1");
         },
         box_b_held},
        {"a crate one can grab is grabbed", [](Json& s) { s["leases"]["l2"] = json(R"({"object_ids": ["crate"]})"); }},
        {"a grabbed crate is carried and put down",
         [&](Json& s) {
             move(s, "crate", 2);
             s["leases"].erase("l2");
         },
         crate_held},
        {"a box is leased as a crate is put down",
         [&](Json& s) { s["leases"]["l2"]["object_ids"] = Json::array({"box_a"}); },
         crate_held},
        {"a crate is grabbed beside a leased box",
         [&](Json& s) { s["leases"]["l2"] = json(R"({"object_ids": ["crate"]})"); },
         box_b_held},
        {"a box moves", [](Json& s) { writable_runtime_object(s, "box_a")["transform"] = json(R"({"position": [4, 0, 0]})"); }},
        {"a box is added",
         [](Json& s) {
             session_detail::writable_document(s)["objects"]["box_c"] =
                 json(R"({"id": "box_c", "kind": "mesh", "parent_id": "root", "scene_id": "s1",
                          "components": {"geometry": {"primitive": "box"}}})");
         }},
        {"a box is spawned",
         [](Json& s) {
             s["runtime_spawned"]["box_d"] = json(R"({"id": "box_d", "kind": "mesh", "parent_id": "root",
                                                      "components": {"geometry": {"primitive": "box"}}})");
         }},
        {"an animation moves a box", [](Json& s) { s["animations"]["box_a"] = json(R"({"clip": "spin"})"); }},
        {"an animation that slides a box starts again",
         [&](Json& s) {
             s["animations"]["gate"]["started_at"] = 9;
             move(s, "box_a", 2);
         },
         Json::object(), Json::object(), box_a_sliding},
        {"an animation slides another box", [](Json& s) { s["animations"]["gate"]["target_object_id"] = "box_b"; },
         Json::object(), Json::object(), box_a_sliding},
        {"an animation ends where it slid its box",
         [&](Json& s) {
             // With the animation gone nothing slides box_a any more, so its last place has to be
             // judged like that of a box at rest.
             s["animations"].erase("gate");
             move(s, "box_a", 2);
         },
         Json::object(), Json::object(), box_a_sliding},
        {"a body falls and settles",
         [&](Json& s) {
             // The document makes body dynamic, and the next test shows that the move of such a
             // body leaves the key as it was. Here its entry also gains sleeping.
             move(s, "body", 2);
             writable_runtime_object(s, "body")["sleeping"] = true;
         }},
        {"a body falls beside a box that moves",
         [&](Json& s) {
             // The body's move and the box's come as one change, so passing over the first must
             // not hide the second.
             move(s, "body", 2);
             move(s, "box_a", 3);
         }},
        {"a box under a body moves", [&](Json& s) { move(s, "on_body", 2); }},
        {"a body made static at run time moves", [&](Json& s) { move(s, "body", 2); },
         Json::object(),
         json(R"({"body": {"components": {"geometry": {"primitive": "box"}, "physics": {"body_type": "static"}}}})")},
        {"a body made static at run time is dynamic again",
         [&](Json& s) {
             // The run-time entry began by laying static over the dynamic of the document. Turning
             // it back and moving it in one step means the body has to be judged by its new type.
             writable_runtime_object(s, "body")["components"]["physics"]["body_type"] = "dynamic";
             move(s, "body", 2);
         },
         Json::object(),
         json(R"({"body": {"components": {"geometry": {"primitive": "box"}, "physics": {"body_type": "static"}}}})")},
    };
    for (const Case& c : cases) {
        Json state = two_viewer_state();
        // A third box keeps the scene bakeable while one of the others is
        // leased.
        for (const char* id : {"box_a", "box_b", "box_s"}) {
            state["document"]["objects"][id] = json(R"({"kind": "mesh", "parent_id": "root", "scene_id": "s1",
                                                        "components": {"geometry": {"primitive": "box"}}})");
            state["document"]["objects"][id]["id"] = id;
        }
        state["document"]["objects"]["body"] =
            json(R"({"id": "body", "kind": "mesh", "parent_id": "root", "scene_id": "s1",
                     "components": {"geometry": {"primitive": "box"}, "physics": {"body_type": "dynamic"}}})");
        state["document"]["objects"]["crate"] =
            json(R"({"id": "crate", "kind": "mesh", "parent_id": "root", "scene_id": "s1",
                     "components": {"geometry": {"primitive": "box"}, "interaction": {"grabbable": true}}})");
        state["document"]["objects"]["on_body"] =
            json(R"({"id": "on_body", "kind": "mesh", "parent_id": "body", "scene_id": "s1",
                     "components": {"geometry": {"primitive": "box"}}})");
        state["leases"] = c.leases;
        state["runtime_objects"] = c.runtime;
        if (!c.animations.empty()) state["animations"] = c.animations;
        BrowserHost host = open_host(std::move(state));
        const auto before = host_snapshot(host, kAuthor, kSnapshotTime);
        // A key must exist before the change, or a case could pass without any kept key being put
        // to the test.
        ASSERT_TRUE(before.has_value() && before->contains("lighting_bake_key")) << c.name;
        // A first move gives both boxes their run-time entries: the case
        // changes entries the key was worked out on.
        if (!c.leases.empty() || !c.runtime.empty()) {
            // Cases with neither leases nor run-time entries skip this: runtime_objects starts
            // empty for them, so a move in the case adds the first entry of its object.
            move(writable_host_state(host), "box_a", 0.5);
            move(writable_host_state(host), "box_b", 1);
            move(writable_host_state(host), "body", 0.5);
            mark_host_changed(host);
            // This ask works the key out on the entries just written, which leaves the case's
            // change as the only difference at the last ask.
            ASSERT_TRUE(host_snapshot(host, kAuthor, kSnapshotTime).has_value()) << c.name;
        }
        c.change(writable_host_state(host));
        mark_host_changed(host);
        const auto after = host_snapshot(host, kAuthor, kSnapshotTime);
        ASSERT_TRUE(after.has_value()) << c.name;
        const auto fresh = compute_lighting_bake_key(*host.state, "s1");
        // A view without the member is read as nullopt, so a state that yields no key must also
        // give a view without one.
        EXPECT_EQ(after->contains("lighting_bake_key") ? std::optional<std::string>(after->at("lighting_bake_key"))
                                                       : std::nullopt,
                  fresh)
            << c.name;
    }
}

// A run-time change the bake takes (a box a gimmick hides) works the key out
// again while the bodies' entries are kept as they were: each key after it,
// a body's move the bake passes over and the box shown again, is the key of
// the state as it is then.
TEST(HostSnapshot, TheBakeKeyFollowsAnEntryItTakesAndTheMovesAfterIt) {
    Json state = two_viewer_state();
    for (const char* id : {"box_a", "box_b"}) {
        state["document"]["objects"][id] = json(R"({"kind": "mesh", "parent_id": "root", "scene_id": "s1",
                                                    "components": {"geometry": {"primitive": "box"}}})");
        state["document"]["objects"][id]["id"] = id;
    }
    state["document"]["objects"]["body"] =
        json(R"({"id": "body", "kind": "mesh", "parent_id": "root", "scene_id": "s1",
                 "components": {"geometry": {"primitive": "box"}, "physics": {"body_type": "dynamic"}}})");
    // The body has a run-time entry from the start, so its move in the second step changes an
    // entry instead of adding one.
    state["runtime_objects"] = json(R"({"body": {"transform": {"position": [0, 1, 0]}}})");
    BrowserHost host = open_host(std::move(state));
    // Marks the host changed and asks again on each call. ASSERT cannot be used in a lambda that
    // returns a value, so a failed view is noted by EXPECT and tested once more before it is read.
    const auto key = [&] {
        mark_host_changed(host);
        const auto view = host_snapshot(host, kAuthor, kSnapshotTime);
        EXPECT_TRUE(view.has_value());
        return view && view->contains("lighting_bake_key") ? std::optional<std::string>(view->at("lighting_bake_key"))
                                                             : std::nullopt;
    };
    const auto shown = key();
    ASSERT_TRUE(shown.has_value());
    const struct {
        const char* name;
        std::function<void(Json&)> change;
    } steps[] = {
        {"the box hidden", [](Json& s) { writable_runtime_object(s, "box_a")["visible"] = false; }},
        {"the body moves",
         [](Json& s) { writable_runtime_object(s, "body")["transform"] = json(R"({"position": [0, 0.5, 0]})"); }},
        {"the box shown again", [](Json& s) { writable_runtime_object(s, "box_a")["visible"] = true; }},
    };
    std::vector<std::optional<std::string>> keys;
    for (const auto& step : steps) {
        step.change(writable_host_state(host));
        keys.push_back(key());
        // The key is compared after every step, since an error in the entries kept from one step
        // might show only in the next.
        EXPECT_EQ(keys.back(), compute_lighting_bake_key(*host.state, "s1")) << step.name;
    }
    // The box hidden is another bake; the body's move is not.
    EXPECT_NE(keys[0], shown);
    EXPECT_EQ(keys[1], keys[0]);
}

TEST(HostSnapshot, AViewAskedAgainIsTheHostsOwnCopy) {
    BrowserHost host = open_host();
    // Two asks come first so that the next one is answered from the kept view, as in the first
    // test.
    for (int ask = 0; ask < 2; ++ask) ASSERT_TRUE(host_snapshot(host, kAuthor, kSnapshotTime).has_value());
    auto first = host_snapshot(host, kAuthor, kSnapshotTime);
    ASSERT_TRUE(first.has_value());
    // What a caller does to its answer never reaches the next one.
    (*first)["objects"]["lamp"] = lamp();
    const auto second = host_snapshot(host, kAuthor, kSnapshotTime);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->at("objects").contains("lamp"));
}

// Turns the view into text, so that what it shows can be compared before and after the host's
// writes.
std::string written_view(const ProjectedView& projected) {
    JsonWriter writer;
    write_projected_view(writer, projected);
    return writer.take();
}

// A view handed out with its log left in the host's state stays what it
// was for as long as its holder keeps it, whatever the host writes: pushes
// that move the log's storage and changes to the entries it showed reach
// only the host's next view.
TEST(HostSnapshot, AViewKeptAcrossWritesStillWritesWhatItShowed) {
    struct Case {
        const char* name;
        int asks_before;
    };
    // With no asks before, the held view is newly projected. After two, the third ask is answered
    // from the kept projection. Both have to keep their log.
    const Case cases[] = {{"a new projection", 0}, {"the kept projection", 2}};
    for (const Case& c : cases) {
        Json state = trial_state();
        state["automation_logs"] = Json::array();
        for (int i = 0; i < 3; ++i) state["automation_logs"].push_back(Json::object({{"event", "e"}, {"n", i}}));
        BrowserHost host = open_host(std::move(state));
        for (int ask = 0; ask < c.asks_before; ++ask) ASSERT_TRUE(host_snapshot(host, kAuthor, kSnapshotTime).has_value());
        // The log stays in the state that held->source points to, and that pointer is what a check
        // below compares with the host's.
        const auto held = host_snapshot_in_place(host, kAuthor, kSnapshotTime);
        ASSERT_TRUE(held.has_value()) << c.name;
        ASSERT_EQ(held->log.size(), 3U) << c.name;
        const std::string before = written_view(*held);

        Json& writable = writable_host_state(host);
        // 64 pushes take the log from 3 entries to 67, more than enough to move its storage. The
        // write after them changes entry 0, which the held view shows.
        for (int i = 3; i < 67; ++i) writable["automation_logs"].push_back(Json::object({{"event", "e"}, {"n", i}}));
        writable["automation_logs"][0]["n"] = "changed";

        EXPECT_EQ(written_view(*held), before) << c.name;
        // The writes went to another state than the one the held view refers to.
        EXPECT_NE(host.state.get(), held->source.get()) << c.name;
        const auto next = host_snapshot(host, kAuthor, kSnapshotTime);
        ASSERT_TRUE(next.has_value()) << c.name;
        ASSERT_EQ(next->at("automation_logs").size(), 67U) << c.name;
        // The view lists the log newest first: entry 66 is at the front and the changed entry 0 at
        // the back.
        EXPECT_EQ(next->at("automation_logs").front()["n"], 66) << c.name;
        EXPECT_EQ(next->at("automation_logs").back()["n"], "changed") << c.name;
    }
}

}  // namespace
}  // namespace corvalen::domain
