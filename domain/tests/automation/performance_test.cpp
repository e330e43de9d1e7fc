/*
 * Checks how a timeline run's steps are grouped by time and how a group turns into deadlines,
 * effects and cues. find_performance_group reads a run at a step index; the group it yields is
 * used by annotate_performance_action to stamp actions and by run_performance_timeline to rewrite
 * timelines, effects and performance_cues in the shared JSON state. Entries written on hold carry
 * no deadline until advance_performance_clock releases them, and expire_performance_cues later
 * drops cues that have run out. BeforeOperation wraps an earlier session, against which arrivals
 * and carried recipients are worked out.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "automation_fixture.h"
#include "corvalen/domain/performance.h"

namespace corvalen::domain {
namespace {

using testing::automation_session;
using testing::json;

constexpr std::int64_t kNow = 1'000'000;
// Upper end of the time type, used to drive a deadline sum past what it can hold.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The run id "r" returns in the group and in generated ids such as "r.12". Tests pass the step
// index to find_performance_group themselves, so next_index stays 0 here.
Json run_with_steps(std::string_view steps) {
    Json run = json(R"({"run_id": "r", "next_index": 0})");
    run["steps"] = json(steps);
    return run;
}

// A group covers the steps that share the time of the step at `index`, and exists when one of
// them, or the step right after them, is synchronised. In the first row steps 0 and 1 share time
// 0, so the count is 2, and the synchronised step at 1000 gives next_at_ms. In the second row the
// step is synchronised itself, but the plain step at 500 gives no next time.
TEST(PerformanceGroup, SameTimeGroupTable) {
    struct Case {
        const char* name;
        const char* steps;
        std::size_t index;
        bool grouped;
        std::size_t count;
        std::optional<std::int64_t> next_at_ms;
    };
    const Case cases[] = {
        {"0, 0, 1000 synchronised", R"([{"at_ms": 0}, {"at_ms": 0}, {"at_ms": 1000, "sync_with_previous_effect": true}])",
         0, true, 2, 1000},
        {"0 synchronised, 500", R"([{"at_ms": 0, "sync_with_previous_effect": true}, {"at_ms": 500}])", 0, true, 1,
         std::nullopt},
        {"0, 1000 plain", R"([{"at_ms": 0}, {"at_ms": 1000}])", 0, false, 0, std::nullopt},
        {"last step synchronised", R"([{"at_ms": 0}, {"at_ms": 700, "sync_with_previous_effect": true},
                                       {"at_ms": 700}])",
         1, true, 2, std::nullopt},
        {"at_ms 1.5 is no time", R"([{"at_ms": 0}, {"at_ms": 1.5, "sync_with_previous_effect": true}])", 0, false, 0,
         std::nullopt},
        {"sync must be true itself", R"([{"at_ms": 0}, {"at_ms": 9, "sync_with_previous_effect": 1}])", 0, false, 0,
         std::nullopt},
        {"index past the end", R"([{"at_ms": 0, "sync_with_previous_effect": true}])", 1, false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const Json run = run_with_steps(c.steps);
        const auto group = find_performance_group(run, c.index);
        ASSERT_EQ(group.has_value(), c.grouped) << c.name;
        // Rows without a group hold filler in count and next_at_ms, which must not be compared.
        if (!group) continue;
        EXPECT_EQ(group->count, c.count) << c.name;
        EXPECT_EQ(group->next_at_ms, c.next_at_ms) << c.name;
        EXPECT_EQ(group->index, c.index) << c.name;
        EXPECT_EQ(group->run_id, "r") << c.name;
    }
}

// The count starts at the front of the span, so the caller has to pass steps sorted by time that
// begin with the time asked for. Of 100 steps the first 37 are at 5; skipping them leaves 100 - 37
// = 63 at 9. A span cut to one step gives 1 even though more equal steps follow in the full list.
TEST(PerformanceGroup, CountIsABinarySearchOverSortedSteps) {
    Json steps = Json::array();
    for (int i = 0; i < 100; ++i) steps.push_back(Json::object({{"at_ms", i < 37 ? 5 : 9}}));
    // A reference to the array inside `steps`, so the spans below view its storage; adding to
    // `steps` after this point could leave them dangling.
    const auto& list = steps.get_ref<const Json::array_t&>();
    EXPECT_EQ(count_same_time_steps(list, 5), 37u);
    EXPECT_EQ(count_same_time_steps(std::span<const Json>(list).subspan(37), 9), 63u);
    EXPECT_EQ(count_same_time_steps(std::span<const Json>(list).first(1), 5), 1u);
}

// Both activations belong to the group at 0. The later one decides the scene, so "b" replaces "a".
TEST(PerformanceGroup, SceneOfTheLastSceneActivate) {
    const Json run = run_with_steps(R"([{"at_ms": 0, "action": {"type": "scene.activate", "scene_id": "a"}},
        {"at_ms": 0, "action": {"type": "scene.activate", "scene_id": "b"}},
        {"at_ms": 5, "sync_with_previous_effect": true}])");
    EXPECT_EQ(find_performance_group(run, 0)->scene_id, std::optional<std::string>("b"));
}

TEST(PerformanceGroup, AnnotatesEffectActions) {
    const Json run = run_with_steps(R"([{"at_ms": 0}, {"at_ms": 0, "action": {"type": "scene.activate",
        "scene_id": "cellar"}}, {"at_ms": 1, "sync_with_previous_effect": true}])");
    const auto group = find_performance_group(run, 0);
    ASSERT_TRUE(group);
    struct Case {
        const char* action;
        const char* annotated;
    };
    // An effect.play with a text asset id gets the event id "r.12", made of run id and step index,
    // even over an existing "old". Its id is filled when null but "own" is kept, and the group's
    // scene "cellar" fills in when the action names none. A stop gets just the run mark, while a
    // play with a numeric asset id and a state.set stay as they were.
    const Case cases[] = {
        {R"({"type": "effect.play", "asset_id": "fx", "id": null, "event_id": "old"})",
         R"({"type": "effect.play", "asset_id": "fx", "id": "r.12", "event_id": "r.12", "scene_id": "cellar",
             "_performance_run": "r"})"},
        {R"({"type": "effect.play", "asset_id": "fx", "id": "own", "scene_id": "hall"})",
         R"({"type": "effect.play", "asset_id": "fx", "id": "own", "event_id": "r.12", "scene_id": "hall",
             "_performance_run": "r"})"},
        {R"({"type": "effect.play", "asset_id": 4})", R"({"type": "effect.play", "asset_id": 4})"},
        {R"({"type": "effect.stop", "id": "e"})", R"({"type": "effect.stop", "id": "e", "_performance_run": "r"})"},
        {R"({"type": "state.set"})", R"({"type": "state.set"})"},
    };
    for (const Case& c : cases) {
        Json action = json(c.action);
        // The step index 12 is passed separately and need not lie inside the group, which here
        // covers steps 0 and 1.
        annotate_performance_action(*group, action, 12);
        EXPECT_EQ(action, json(c.annotated)) << c.action;
    }
}

// A state after a group of run "r" under timeline "tl": steps at 0 (an
// effect "fx1" of 2000 ms and one of 5000 ms), then a synchronised step at
// 3000.
Json after_group() {
    Json state = automation_session();
    // next_index 2 means that both steps at 0 have already been carried out and the synchronised
    // one is still to come.
    state["timelines"] = json(R"({"tl": {"run_id": "r", "scene_id": null, "next_index": 2, "steps": [
        {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "a", "id": "e1"}},
        {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "a"}},
        {"at_ms": 3000, "sync_with_previous_effect": true, "action": {"type": "state.set"}}]}})");
    state["timeline_receipts"] = json(R"({"r": {"next_index": 2, "terminated": false}})");
    // The second step names no id, so its effect is stored under the generated "r.1", run id and
    // step index; the first keeps "e1" as its key but has "r.0" as event id.
    state["effects"] = json(R"({
        "e1": {"id": "e1", "event_id": "r.0", "asset_id": "a", "duration_ms": 2000, "remaining_ms": 2000},
        "r.1": {"id": "r.1", "event_id": "r.1", "asset_id": "a", "duration_ms": 5000, "remaining_ms": 5000}})");
    return state;
}

TEST(RunPerformanceTimeline, RetimesTheRunAndWritesEffectCues) {
    Json state = after_group();
    const Json before = automation_session();
    // A copy, so the group is found in a run that the call below does not rewrite.
    const Json run = state["timelines"]["tl"];
    // Index 0 is where the finished group starts; the run's own next_index already points past it.
    const auto group = find_performance_group(run, 0);
    ASSERT_TRUE(group);
    run_performance_timeline(*group, BeforeOperation(before), state, "tl", kNow, PerformanceHold::No);

    const Json& retimed = state["timelines"]["tl"];
    EXPECT_EQ(retimed["elapsed_ms"], 0);
    // Time left until the next synchronised step: 3000 - 0.
    EXPECT_EQ(retimed["remaining_ms"], 3000);
    EXPECT_EQ(retimed["started_at"], kNow);
    EXPECT_EQ(retimed["due_at"], kNow + 3000);
    // The effect's deadline comes from its own 5000 ms, not from the 3000 ms the timeline waits.
    EXPECT_EQ(state["effects"]["r.1"]["due_at"], kNow + 5000);

    const Json& cues = state["performance_cues"];
    ASSERT_EQ(cues.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cues[i]["step_index"], i);
        EXPECT_EQ(cues[i]["expires_at"], kNow + 35000);  // max(5000, 3000) + 30000
        EXPECT_EQ(cues[i]["next_at_ms"], 3000);
        // Recipients map a participant id to the scene that participant is in.
        EXPECT_EQ(cues[i]["recipients"], json(R"({"p_gm": "hall", "p_pl": "hall"})"));
        EXPECT_EQ(cues[i]["timeline_id"], "tl");
        EXPECT_EQ(cues[i]["epoch"], "epoch_1");
    }
    EXPECT_EQ(cues[0]["effect"]["id"], "e1");
}

// With a hold, the run and the cues get null deadlines and keep their lengths instead: a cue
// stores 35000 in retain_ms, the same span that would otherwise be added to the current time.
// Releasing the hold turns these lengths into times and removes the marks.
TEST(RunPerformanceTimeline, HoldsRunEffectsAndCues) {
    Json state = after_group();
    const auto group = find_performance_group(Json(state["timelines"]["tl"]), 0);
    const Json run = state["timelines"]["tl"];
    const Json session_before = automation_session();
    run_performance_timeline(*find_performance_group(run, 0), BeforeOperation(session_before), state, "tl", kNow,
                             PerformanceHold::Yes);
    EXPECT_EQ(state["timelines"]["tl"]["_performance_pending"], true);
    EXPECT_TRUE(state["timelines"]["tl"]["due_at"].is_null());
    EXPECT_EQ(state["effects"]["e1"]["_performance_timeline"], "tl");
    for (const Json& cue : state["performance_cues"]) {
        EXPECT_EQ(cue["retain_ms"], 35000);
        EXPECT_TRUE(cue["expires_at"].is_null());
    }
    EXPECT_TRUE(has_pending_performance(state));
    // Released 7 ms after the group ran, so the expected deadlines show that waiting is counted
    // from the release: the timeline is due at kNow + 7 + 3000, not kNow + 3000.
    ASSERT_TRUE(advance_performance_clock(state, kNow + 7));
    EXPECT_EQ(state["timelines"]["tl"]["due_at"], kNow + 7 + 3000);
    EXPECT_FALSE(state["effects"]["e1"].contains("_performance_timeline"));
    EXPECT_EQ(state["performance_cues"][0]["expires_at"], kNow + 7 + 35000);
    EXPECT_FALSE(state["performance_cues"][0].contains("retain_ms"));
    EXPECT_FALSE(has_pending_performance(state));
}

TEST(RunPerformanceTimeline, EarlierCuesAreStoppedAndShareTheRetention) {
    Json state = after_group();
    // The effects from the helper are cleared so that their 5000 ms cannot take part in the
    // retention.
    state["effects"] = Json::object();
    // The group at 3000 stops e0 of an earlier group (fade 90000 counts as
    // 60000) and an earlier cue asks to stay 50000.
    state["timelines"]["tl"]["steps"] = json(R"([
        {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "a", "id": "e0"}},
        {"at_ms": 3000, "sync_with_previous_effect": true, "action": {"type": "effect.stop", "id": "e0"}}])");
    state["performance_cues"] = json(R"([
        {"run_id": "r", "timeline_id": "tl", "at_ms": 0, "step_index": 0, "epoch": "epoch_1", "expires_at": 1,
         "recipients": {"p_gm": "hall"}, "effect": {"id": "e0", "fade_out_ms": 90000}},
        {"run_id": "other", "timeline_id": "x", "at_ms": 0, "step_index": 0, "epoch": "epoch_1",
         "retain_ms": 50000, "recipients": {"p_gm": "hall"}}])");
    const Json before = state;
    const Json run = state["timelines"]["tl"];
    // Step 1 is alone at 3000 and forms a group through its own synchronised flag.
    const auto group = find_performance_group(run, 1);
    ASSERT_TRUE(group);
    run_performance_timeline(*group, BeforeOperation(before), state, "tl", kNow, PerformanceHold::No);
    const Json& cues = state["performance_cues"];
    // Still two cues: the group's one action is a stop, which adds no cue of its own.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0]["effect"]["stopping"], true);
    // Distance on the timeline between the cue at 0 and the group at 3000.
    EXPECT_EQ(cues[0]["effect"]["stop_elapsed_ms"], 3000);
    // The capped fade of 60000 plus 30000 makes 90000, which replaces the old expires_at of 1.
    EXPECT_EQ(cues[0]["expires_at"], kNow + 90000);
    EXPECT_EQ(cues[0]["recipients"], json(R"({"p_gm": "hall"})"));
    EXPECT_EQ(cues[1]["retain_ms"], 50000);  // another run's cue is left alone
}

TEST(RunPerformanceTimeline, ATerminatedRunChangesNothing) {
    Json state = after_group();
    // The receipt carries the termination, not the timeline entry, which still looks like a live
    // run.
    state["timeline_receipts"]["r"]["terminated"] = true;
    const Json before = state;
    const Json run = state["timelines"]["tl"];
    const Json session_before = automation_session();
    run_performance_timeline(*find_performance_group(run, 0), BeforeOperation(session_before), state, "tl", kNow,
                             PerformanceHold::No);
    // Comparing the whole state shows that the timeline is not retimed and that no cue is written.
    EXPECT_EQ(state, before);
}

TEST(RunPerformanceTimeline, CueListKeepsTheNewest256) {
    Json state = after_group();
    Json cues = Json::array();
    // 298 old cues and the group's two new ones make 300, so the oldest 300 - 256 = 44, numbered 0
    // to 43, are dropped. The first one left is number 44 and the last is the cue of step 1.
    for (int i = 0; i < 298; ++i) {
        cues.push_back(Json::object({{"n", i}, {"recipients", Json::object({{"p_gm", "hall"}})}}));
    }
    state["performance_cues"] = cues;
    const Json run = state["timelines"]["tl"];
    const Json session_before = automation_session();
    run_performance_timeline(*find_performance_group(run, 0), BeforeOperation(session_before), state, "tl", kNow,
                             PerformanceHold::No);
    ASSERT_EQ(state["performance_cues"].size(), 256u);
    EXPECT_EQ(state["performance_cues"][0]["n"], 44);
    EXPECT_EQ(state["performance_cues"][255]["step_index"], 1);
}

// An arrival is a participant known before the operation whose scene changed or who got a new
// teleport. p_pl moved to the cellar and p_gm has a fresh teleport id, so both are listed; p_new
// is absent from the earlier session and p_gone did not move, so neither is.
TEST(PerformanceCues, ArrivalsAndCarriedRecipients) {
    Json before = automation_session();
    before["participants"]["p_gone"] = json(R"({"id": "p_gone", "scene_id": "hall", "connected": false})");
    Json state = before;
    state["participants"]["p_pl"]["scene_id"] = "cellar";
    state["participants"]["p_gm"]["pending_teleport"] = json(R"({"event_id": "teleport_b"})");
    state["participants"]["p_new"] = json(R"({"id": "p_new", "scene_id": "hall"})");
    EXPECT_EQ(collect_arrivals(state, BeforeOperation(before)), json(R"({
        "p_gm": {"scene_id": "hall", "teleport_id": "teleport_b"},
        "p_pl": {"scene_id": "cellar", "teleport_id": null}})"));
    before["participants"]["p_gm"]["pending_teleport"] = json(R"({"event_id": "teleport_b"})");
    // With the same teleport id on both sides nothing is new, and p_gm is no longer an arrival.
    EXPECT_FALSE(collect_arrivals(state, BeforeOperation(before)).contains("p_gm"));

    const Json earlier = json(R"({"recipients": {"p_gm": "hall", "p_pl": "hall", "p_gone": "hall"}})");
    // Carrying starts from the earlier cue's recipients and gives them their present scenes: p_pl
    // turns from "hall" into "cellar". p_gone is dropped as disconnected, and p_new is not added,
    // since the earlier cue did not name it.
    EXPECT_EQ(carry_cue_recipients(earlier, BeforeOperation(before), state), json(R"({"p_gm": "hall", "p_pl": "cellar"})"));
}

// Every earlier cue of a group is carried with one carrier: a cue whose
// recipients are already the carried ones keeps its object, any other gets
// the carried ones, and an effect that names no owner, audience or source
// message is judged as an empty one unless an access list is in use.
TEST(PerformanceCues, CarrierKeepsOrReplacesTheCueRecipients) {
    struct Case {
        const char* label;
        const char* effect;  // nullptr: the earlier cue has none
        const char* held;    // the cue's recipients; nullptr: none
        bool acl;            // "effects:e" is GM-only in resource_acl
        const char* expected;
        // True when the recipients object must survive as it is, which is checked by address and
        // not just by value.
        bool untouched;
    };
    const Case cases[] = {
        {"the same recipients", R"({"id": "e"})", R"({"p_gm": "hall", "p_pl": "cellar"})", false,
         R"({"p_gm": "hall", "p_pl": "cellar"})", true},
        {"no effect", nullptr, R"({"p_gm": "hall", "p_pl": "cellar"})", false,
         R"({"p_gm": "hall", "p_pl": "cellar"})", true},
        {"a scene that differs", R"({"id": "e"})", R"({"p_gm": "hall", "p_pl": null})", false,
         R"({"p_gm": "hall", "p_pl": "cellar"})", false},
        {"one more", R"({"id": "e"})", R"({"p_gm": "hall", "p_pl": "cellar", "p_zz": "hall"})", false,
         R"({"p_gm": "hall", "p_pl": "cellar"})", false},
        {"one fewer", R"({"id": "e"})", R"({"p_gm": "hall"})", false, R"({"p_gm": "hall", "p_pl": "cellar"})",
         false},
        {"not an object", R"({"id": "e"})", R"("odd")", false, R"({"p_gm": "hall", "p_pl": "cellar"})", false},
        {"none yet", R"({"id": "e"})", nullptr, false, R"({"p_gm": "hall", "p_pl": "cellar"})", false},
        {"an audience", R"({"id": "e", "audience": {"scope": "gm"}})", R"({"p_gm": "hall", "p_pl": "cellar"})",
         false, R"({"p_gm": "hall"})", false},
        {"a source message no one sees", R"({"id": "e", "source_message_id": "m_gone"})",
         R"({"p_gm": "hall"})", false, R"({})", false},
        {"an access list", R"({"id": "e"})", R"({"p_gm": "hall", "p_pl": "cellar"})", true, R"({"p_gm": "hall"})",
         false},
        {"an effect that is no object", R"("odd")", R"({"p_gm": "hall", "p_pl": "cellar"})", false,
         R"({"p_gm": "hall", "p_pl": "cellar"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Json before = automation_session();
        Json state = before;
        // The earlier cue still has p_pl in the hall, so the "cellar" in the expected recipients
        // can only come from the current state.
        state["participants"]["p_pl"]["scene_id"] = "cellar";
        state["messages"] = Json::array();
        // The effect itself names no audience in this row; the access list alone narrows the
        // recipients to the GM.
        if (c.acl) state["resource_acl"]["effects:e"] = json(R"({"scope": "gm"})");
        Json earlier = json(R"({"recipients": {"p_gm": "hall", "p_pl": "hall"}})");
        if (c.effect != nullptr) earlier["effect"] = json(c.effect);
        Json cue = json(R"({"run_id": "r"})");
        if (c.held != nullptr) cue["recipients"] = json(c.held);
        // Remembers where the first recipient is stored, since an equal but rebuilt object would
        // pass a comparison by value. For a cue without recipients, operator[] adds a null member
        // here, so the carrier then sees null and not a missing key.
        const Json* first = cue["recipients"].is_object() && !cue["recipients"].empty()
                                ? &cue["recipients"].begin().value()
                                : nullptr;
        const CueRecipientCarrier carrier(BeforeOperation(before), state);
        carrier.carry_into(earlier, cue);
        EXPECT_EQ(cue["recipients"], json(c.expected));
        // The one-shot function has to agree with the reusable carrier on every row.
        EXPECT_EQ(carry_cue_recipients(earlier, BeforeOperation(before), state), json(c.expected));
        if (c.untouched) {
            EXPECT_EQ(&cue["recipients"].begin().value(), first);
        }
    }
}

// An effect with a scene reaches the connected participants in that scene; one without reaches
// connected participants anywhere, with null for p_none, who has no scene. p_off is left out for
// its false "connected", while p_cellar lacks that member and still counts. A source message that
// cannot be found leaves nobody.
TEST(PerformanceCues, EffectRecipients) {
    Json state = automation_session();
    state["participants"]["p_off"] = json(R"({"id": "p_off", "scene_id": "hall", "connected": false})");
    state["participants"]["p_cellar"] = json(R"({"id": "p_cellar", "scene_id": "cellar"})");
    state["participants"]["p_none"] = json(R"({"id": "p_none", "scene_id": null})");
    struct Case {
        const char* effect;
        const char* recipients;
    };
    const Case cases[] = {
        {R"({"id": "e", "scene_id": "hall"})", R"({"p_gm": "hall", "p_pl": "hall"})"},
        {R"({"id": "e"})", R"({"p_cellar": "cellar", "p_gm": "hall", "p_none": null, "p_pl": "hall"})"},
        {R"({"id": "e", "scene_id": "hall", "audience": {"scope": "gm"}})", R"({"p_gm": "hall"})"},
        {R"({"id": "e", "source_message_id": "m_missing"})", R"({})"},
    };
    for (const Case& c : cases) {
        const auto result = effect_cue_recipients(state, json(c.effect));
        EXPECT_EQ(result.recipients, json(c.recipients)) << c.effect;
    }
    const auto view = effect_cue_recipients(state, json(R"({"id": "e", "owner": null, "_secret": 1, "asset_id": "a"})"));
    // The view drops the member that starts with an underscore but keeps "owner" although it is
    // null.
    EXPECT_EQ(view.view, json(R"({"id": "e", "owner": null, "asset_id": "a"})"));
}

TEST(PerformanceCues, RetentionSaturates) {
    Json cue = Json::object();
    // kMax - 10 + 30000 does not fit the type, so the deadline stops at kMax; a plain signed
    // addition would be undefined behaviour.
    apply_cue_retention(cue, 30000, kMax - 10, PerformanceHold::No);
    EXPECT_EQ(cue["expires_at"], kMax);
    // A cue that already carries retain_ms is still held and keeps its 5 when 30000 is offered
    // without a hold.
    cue["retain_ms"] = 5;
    apply_cue_retention(cue, 30000, 0, PerformanceHold::No);
    EXPECT_EQ(cue["retain_ms"], 5);
}

TEST(PerformanceClock, CueExpiry) {
    struct Case {
        const char* cue;
        bool expired;
    };
    // The limit is inclusive: with the time at 1000000, a cue expiring at 1000000 is gone and one
    // at 1000001 stays. A cue from another epoch, one with no recipients and a value that is no
    // object go whatever the time, while a held cue with a null deadline stays.
    const Case cases[] = {
        {R"({"epoch": "epoch_0", "expires_at": 9000000, "recipients": {"p_gm": "hall"}})", true},
        {R"({"epoch": "epoch_1", "expires_at": 1000000, "recipients": {"p_gm": "hall"}})", true},
        {R"({"epoch": "epoch_1", "expires_at": 1000001, "recipients": {"p_gm": "hall"}})", false},
        {R"({"epoch": "epoch_1", "retain_ms": 30000, "expires_at": null, "recipients": {"p_gm": "hall"}})", false},
        {R"({"epoch": "epoch_1", "expires_at": 9000000, "recipients": {}})", true},
        {R"(7)", true},
    };
    for (const Case& c : cases) {
        Json state = automation_session();
        // The second cue is a control that must survive each row: it has the current epoch, a
        // recipient and no deadline. That is why an expired row leaves one cue, not zero.
        state["performance_cues"] = Json::array({json(c.cue), json(R"({"epoch": "epoch_1", "recipients": {"a": null}})")});
        // Asked before the expiry call, which removes the cue that the answer is about.
        EXPECT_EQ(any_cue_expired(state, kNow), c.expired) << c.cue;
        EXPECT_EQ(expire_performance_cues(state, kNow), c.expired) << c.cue;
        EXPECT_EQ(state["performance_cues"].size(), c.expired ? 1u : 2u) << c.cue;
    }
    Json state = automation_session();
    state["performance_cues"] = json(R"([{"epoch": "epoch_1", "recipients": {"p_pl": "hall"}}])");
    EXPECT_FALSE(any_cue_expired(state, kNow));
    // Taking out the last recipient is enough to make a cue expire, even though it has no
    // deadline.
    remove_cue_recipient(state, "p_pl");
    EXPECT_TRUE(any_cue_expired(state, kNow));
}

TEST(PerformanceClock, ReleaseOfHeldEntries) {
    Json state = automation_session();
    // Both effects are held with the same remaining time and differ in their scene: people stand
    // in the hall and nobody in the cellar.
    state["effects"] = json(R"({
        "here": {"scene_id": "hall", "remaining_ms": 5000, "_performance_pending": true, "_performance_timeline": "t"},
        "empty": {"scene_id": "cellar", "remaining_ms": 5000, "_performance_pending": true}})");
    state["performance_cues"] = json(R"([
        {"retain_ms": 30000, "effect": {"duration_ms": 800}},
        {"retain_ms": 30000, "effect": {"started_at": 5, "duration_ms": 800}}])");
    state["status"] = "paused";
    // A paused session releases nothing, so the same entries are still on hold for the second
    // call.
    EXPECT_FALSE(advance_performance_clock(state, kNow));
    state["status"] = "open";
    ASSERT_TRUE(advance_performance_clock(state, kNow));
    EXPECT_EQ(state["effects"]["here"], json(R"({"scene_id": "hall", "remaining_ms": 5000, "started_at": 1000000,
                                                 "due_at": 1005000})"));
    // The hold marks go in the empty scene too, but the start and the deadline stay null, so the
    // effect does not run down there.
    EXPECT_EQ(state["effects"]["empty"], json(R"({"scene_id": "cellar", "remaining_ms": 5000, "started_at": null,
                                                  "due_at": null})"));
    // The cue ends at 1000000 + 30000 and its effect at 1000000 + 800, two separate deadlines
    // counted from the same release.
    EXPECT_EQ(state["performance_cues"][0], json(R"({"expires_at": 1030000, "effect": {"duration_ms": 800,
                                                     "started_at": 1000000, "due_at": 1000800}})"));
    // This effect already had a start time, so the release neither restarts it nor adds a
    // deadline.
    EXPECT_EQ(state["performance_cues"][1]["effect"], json(R"({"started_at": 5, "duration_ms": 800})"));
}

}  // namespace
}  // namespace corvalen::domain
