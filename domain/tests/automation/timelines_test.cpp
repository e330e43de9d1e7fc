/*
 * Follows a timeline from its start, through its timed steps, to completion, stop or failure.
 * start_timeline checks the starter and the gimmick, then stores a run under timelines and a
 * receipt under timeline_receipts, tied together by run_id. advance_timelines carries out due
 * steps and moves next_index in both; the receipt wins when they disagree. A stop or a failed step
 * marks the receipt terminated. Tests pass the session time in directly, and the budget tests also
 * supply a clock stepped by hand. The last tests cover the automation tick and the dispatch of
 * single actions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/timeline.h"
#include "corvalen/domain/timeline_driver.h"
#include "gimmick_world.h"

namespace corvalen::domain {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// DomainError and not in the unnamed one below. Without it a failed comparison would print the
// error as raw bytes.
void PrintTo(const DomainError& error, std::ostream* out) { *out << error.code << " " << error.message; }

namespace {

using testing::add_gimmick;
using testing::gimmick_session;
using testing::json;
using testing::participant;

constexpr std::int64_t kTimelineNow = 1'000'000;

// A session whose gimmick "g" may start timelines and set variables.
Json timeline_session() {
    Json state = gimmick_session();
    // object.despawn and state.increment are left undeclared on purpose: one test needs the first
    // refused, and another adds the second itself.
    add_gimmick(state, "g", "custom.go", Json::object(), {"timeline.start", "state.set", "event.emit"});
    state["document"]["automations"]["g"]["capabilities"]["scenes"] = json(R"(["hall", "cellar"])");
    return state;
}

// Builds a start request for gimmick "g". The extra members are written last, so they can replace
// any default, which is how the refusal cases set a bad id or a null _automation_id.
Json start_action(std::string_view steps, std::string_view extra = "{}") {
    Json action = json(R"({"type": "timeline.start", "id": "tl", "_automation_id": "g"})");
    action["steps"] = json(steps);
    // Kept in a named variable because items() only refers to the object; looping over a temporary
    // would leave that reference dangling.
    const Json members = json(extra);
    for (const auto& [key, value] : members.items()) action[key] = value;
    return action;
}

constexpr const char* kSetStep = R"({"type": "state.set", "scope": "session", "key": "k", "value": 1})";

// Makes one step for each time, all writing key "k" with values counting up from 1. After
// set_steps({0, 0, 500}) a k of 2 means the second step was the last to run.
std::string set_steps(std::initializer_list<int> times) {
    std::string steps = "[";
    int value = 1;
    for (int at : times) {
        if (steps.size() > 1) steps += ",";
        steps += R"({"at_ms": )" + std::to_string(at) +
                 R"(, "action": {"type": "state.set", "scope": "session", "key": "k", "value": )" +
                 std::to_string(value++) + "}}";
    }
    return steps + "]";
}

Json started(std::string_view steps, std::string_view actor = "p_gm", std::string_view extra = "{}") {
    Json state = timeline_session();
    const Json who = participant(state, actor);
    auto id = start_timeline(state, who, start_action(steps, extra), kTimelineNow);
    // EXPECT is used because ASSERT needs a function returning void. A failed start is reported
    // here, and the state is still returned.
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().code + " " + id.error().message);
    return state;
}

// A monotonic clock the test steps by hand.
struct SteppedClock {
    std::chrono::nanoseconds now{0};
    std::chrono::nanoseconds step{0};
    // Each reading first moves the time on by step, so a zero step freezes it. The returned
    // function keeps a pointer to this object, which must outlive it.
    MonotonicClock clock() {
        return [this] {
            now += step;
            return now;
        };
    }
};

TEST(StartTimeline, WritesTheRunAndItsReceipt) {
    Json state = started(R"([{"at_ms": 250, "action": {"type": "state.set", "scope": "session", "key": "k",
                            "value": 1, "_scene_id": "x"}}])",
                        "p_gm", R"({"_secret_release_authorized": true, "_manual_scene_scope": true})");
    const Json& run = state["timelines"]["tl"];
    EXPECT_EQ(run["id"], "tl");
    EXPECT_EQ(run["actor"], "id_gm");
    EXPECT_EQ(run["actor_role"], "gm");
    EXPECT_EQ(run["automation_id"], "g");
    // The first due time is the start plus the first step's at_ms, 1000000 + 250, and remaining_ms
    // holds the same 250.
    EXPECT_EQ(run["due_at"], kTimelineNow + 250);
    EXPECT_EQ(run["started_at"], kTimelineNow);
    EXPECT_EQ(run["remaining_ms"], 250);
    EXPECT_EQ(run["scene_id"], "hall");  // manual scope: the context scene
    EXPECT_EQ(run["secret_release_authorized"], true);
    EXPECT_EQ(run["audience"], json(R"({"include_gm": false, "scope": "all"})"));
    // The step came in with its own _scene_id, which is dropped when the run is stored, so a step
    // cannot pick its scene that way.
    EXPECT_FALSE(run["steps"][0]["action"].contains("_scene_id"));
    const std::string run_id = run["run_id"];
    EXPECT_TRUE(run_id.starts_with("timeline_run_"));
    // The receipt is stored under the generated run_id, not under the timeline id, so a later run
    // that reuses "tl" gets a receipt of its own.
    EXPECT_EQ(state["timeline_receipts"][run_id], json(R"({"next_index": 0, "terminated": false})"));
}

TEST(StartTimeline, Refusals) {
    struct Case {
        const char* name;
        std::string steps;
        std::string extra;
        const char* actor;
        // An empty message means that only the code is compared for that case.
        DomainError error;
    };
    const std::string one = set_steps({0});
    const std::vector<Case> cases = {
        {"no gimmick", one, R"({"_automation_id": null})", "p_gm", {"invalid_timeline", "開始元のギミックが必要です"}},
        {"unknown gimmick", one, R"({"_automation_id": "nope"})", "p_gm",
         {"not_authorized", "timelineの仕掛けが失効しています"}},
        {"steps not a timeline", "null", "{}", "p_gm", {"not_authorized", ""}},
        {"long id", one, R"({"id": ")" + std::string(161, 'a') + R"("})", "p_gm",
         {"invalid_id", "timeline IDは1〜160bytesです"}},
        {"empty id", one, R"({"id": ""})", "p_gm", {"invalid_id", "timeline IDは1〜160bytesです"}},
    };
    for (const Case& c : cases) {
        Json state = timeline_session();
        const Json before = state;
        auto result = start_timeline(state, participant(state, c.actor), start_action(c.steps, c.extra), kTimelineNow);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().code, c.error.code) << c.name;
        if (!c.error.message.empty()) {
            EXPECT_EQ(result.error().message, c.error.message) << c.name;
        }
        // A refused start must leave the whole state equal to the copy, with no half-written run
        // or receipt.
        EXPECT_EQ(state, before) << c.name;
    }
    Json state = timeline_session();
    // The request itself is valid and would succeed for another role, so only the spectator role
    // can cause this refusal.
    state["participants"]["p_pl"]["role"] = "spectator";
    auto spectator = start_timeline(state, participant(state, "p_pl"), start_action(one), kTimelineNow);
    EXPECT_EQ(spectator.error(), (DomainError{"not_authorized", "観戦者は状態変更できません"}));
}

TEST(StartTimeline, IdOfExactly160BytesAndRunningLimits) {
    Json state = timeline_session();
    const Json gm = participant(state, "p_gm");
    // 160 bytes is the longest id allowed; the refusal table covers 161.
    ASSERT_TRUE(start_timeline(state, gm, start_action(set_steps({0}), R"({"id": ")" + std::string(160, 'a') + R"("})"),
                               kTimelineNow));
    auto again = start_timeline(state, gm, start_action(set_steps({0}), R"({"id": ")" + std::string(160, 'a') + R"("})"),
                                kTimelineNow);
    EXPECT_EQ(again.error(), (DomainError{"conflict", "同じtimelineが実行中です"}));
    // A completed run stays in the map but no longer blocks its id, so the next start replaces it.
    state["timelines"][std::string(160, 'a')]["completed"] = true;
    EXPECT_TRUE(start_timeline(state, gm, start_action(set_steps({0}), R"({"id": ")" + std::string(160, 'a') + R"("})"),
                               kTimelineNow));
    // The string "no" is not the literal true, so these 127 fillers count as running. With the run
    // above they make 128, and the next start is refused.
    for (int i = 1; i < 128; ++i) state["timelines"]["r" + std::to_string(i)] = json(R"({"completed": "no"})");
    auto full = start_timeline(state, gm, start_action(set_steps({0})), kTimelineNow);
    EXPECT_EQ(full.error(), (DomainError{"limit_exceeded", "実行中timelineは128件までです"}));
}

TEST(TimelineGimmick, RevokedRightsStopTheRun) {
    struct Case {
        const char* name;
        // Each edit takes away one right or breaks one limit on a session that is otherwise valid,
        // so the expected error belongs to that edit alone.
        void (*edit)(Json&);
        DomainError error;
    };
    const std::vector<Case> cases = {
        {"disabled", [](Json& s) { s["document"]["automations"]["g"]["enabled"] = false; },
         {"not_authorized", "timelineの仕掛けが失効しています"}},
        {"no timeline.start",
         [](Json& s) { s["document"]["automations"]["g"]["capabilities"]["actions"] = json(R"(["state.set"])"); },
         {"not_authorized", "timeline開始権が失効しています"}},
        {"step not declared",
         [](Json& s) { s["document"]["automations"]["g"]["capabilities"]["actions"] = json(R"(["timeline.start"])"); },
         {"not_authorized", ""}},
        {"manual gimmick, player",
         [](Json& s) { s["document"]["automations"]["g"]["trigger"] = json(R"({"type": "manual.triggered"})"); },
         {"not_authorized", "GM権限が必要です"}},
        {"trigger object deleted",
         [](Json& s) {
             // The gimmick points at an object that is marked deleted but still in the map, and
             // that counts as not found.
             s["document"]["automations"]["g"]["trigger"]["object_id"] = "door";
             s["runtime_objects"]["door"]["deleted"] = true;
         },
         {"not_found", "物体がありません"}},
        {"too many actions",
         [](Json& s) {
             Json actions = Json::array();
             // 129 actions are one more than the limit. The player used here gets a general
             // message that asks them to tell the GM.
             for (int i = 0; i < 129; ++i) actions.push_back(json(kSetStep));
             s["document"]["automations"]["g"]["actions"] = actions;
         },
         {"automation_limit", "ギミックを安全に実行できませんでした。GMに確認してください"}},
    };
    for (const Case& c : cases) {
        Json state = timeline_session();
        c.edit(state);
        Json action = json(kSetStep);
        // The check is made as a player. That is why the manual trigger case demands GM rights
        // while a custom trigger passes.
        auto checked = check_timeline_gimmick(state, participant(state, "p_pl"), action, "g");
        ASSERT_FALSE(checked.has_value()) << c.name;
        EXPECT_EQ(checked.error().code, c.error.code) << c.name;
        if (!c.error.message.empty()) {
            EXPECT_EQ(checked.error().message, c.error.message) << c.name;
        }
    }
    Json state = timeline_session();
    // Here "yes" is not the literal false, so the gimmick still counts as enabled, and exactly 128
    // actions are still within the limit.
    state["document"]["automations"]["g"]["enabled"] = "yes";
    Json actions = Json::array();
    for (int i = 0; i < 128; ++i) actions.push_back(json(kSetStep));
    state["document"]["automations"]["g"]["actions"] = actions;
    EXPECT_TRUE(check_timeline_gimmick(state, participant(state, "p_pl"), json(kSetStep), "g"));
    actions.push_back(json(kSetStep));
    // The state holds its own copy of the list, so it has to be assigned again after the push.
    state["document"]["automations"]["g"]["actions"] = actions;
    // A GM sees the title and the limit where a player gets the general text. The 130 characters
    // are cut to 120 in the message.
    state["document"]["automations"]["g"]["title"] = std::string(130, 'x');
    auto gm = check_timeline_gimmick(state, participant(state, "p_gm"), json(kSetStep), "g");
    EXPECT_EQ(gm.error().message, "ギミック「" + std::string(120, 'x') + "」: ギミックの処理上限を超えました（実行する処理数: 128）");
}

TEST(StopTimeline, RemovesTheRunAndTerminatesItsReceipt) {
    Json state = started(set_steps({100}));
    const std::string run_id = state["timelines"]["tl"]["run_id"];
    // Cues and effects that name the stopped timeline go away with it. Those of another timeline,
    // or with no timeline at all, must stay.
    state["performance_cues"] = json(R"([{"timeline_id": "tl"}, {"timeline_id": "other"}])");
    state["effects"] = json(R"({"held": {"_performance_timeline": "tl"}, "released": {"id": "released"}})");
    auto answer = apply_timeline_stop_command(state, participant(state, "p_gm"), json(R"({"id": "tl"})"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, json(R"({"stopped": true})"));
    EXPECT_FALSE(state["timelines"].contains("tl"));
    EXPECT_EQ(state["timeline_receipts"][run_id]["terminated"], true);
    EXPECT_EQ(state["performance_cues"], json(R"([{"timeline_id": "other"}])"));
    EXPECT_EQ(state["effects"], json(R"({"released": {"id": "released"}})"));
    // Stopping an id that is not running counts as success, so a repeated stop does no harm.
    EXPECT_TRUE(stop_timeline(state, "missing"));
    auto player = apply_timeline_stop_command(state, participant(state, "p_pl"), json(R"({"id": "tl"})"));
    EXPECT_EQ(player.error(), (DomainError{"not_authorized", "GM権限が必要です"}));
}

TEST(TimelineDriver, RunsDueStepsOnSuccessiveTicksAndCompletes) {
    Json state = started(set_steps({0, 0, 500}));
    const std::string run_id = state["timelines"]["tl"]["run_id"];
    // Both steps at time 0 run in this one pass, leaving k at 2 and next_index at 2. The next due
    // time is counted from the start of the run, 1000000 + 500.
    auto first = advance_timelines(state, kTimelineNow, PerformanceHold::No);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, ChangeLevel::StateSteps);
    EXPECT_EQ(state["variables"]["session"]["k"], 2);
    EXPECT_EQ(state["timelines"]["tl"]["next_index"], 2);
    EXPECT_EQ(state["timelines"]["tl"]["due_at"], kTimelineNow + 500);
    EXPECT_EQ(state["timeline_receipts"][run_id]["next_index"], 2);

    // One millisecond early nothing happens; at exactly 500 the last step runs.
    EXPECT_EQ(*advance_timelines(state, kTimelineNow + 499, PerformanceHold::No), ChangeLevel::Unchanged);
    EXPECT_EQ(*advance_timelines(state, kTimelineNow + 500, PerformanceHold::No), ChangeLevel::StateSteps);
    EXPECT_EQ(state["variables"]["session"]["k"], 3);
    // A finished run is marked completed and stays in the map; the pass does not erase it.
    EXPECT_EQ(state["timelines"]["tl"]["completed"], true);
}

TEST(TimelineDriver, ReceiptsLeadTheRun) {
    Json state = started(set_steps({0, 10, 20, 30, 40, 50, 60}));
    const std::string run_id = state["timelines"]["tl"]["run_id"];
    // The receipt says five steps are done while the run still says none. The driver must take the
    // receipt's index, or steps 0 to 4 would run a second time.
    state["timeline_receipts"][run_id]["next_index"] = 5;
    ASSERT_TRUE(advance_timelines(state, kTimelineNow, PerformanceHold::No));
    EXPECT_EQ(state["timelines"]["tl"]["next_index"], 5);
    // No variable was written, so the steps were skipped and not replayed. The run now waits for
    // step 5, due at 50.
    EXPECT_FALSE(state.contains("variables"));
    EXPECT_EQ(state["timelines"]["tl"]["due_at"], kTimelineNow + 50);

    // At 100 the steps for 50 and 60 would both be due, but a terminated receipt closes the run
    // without running them. This is not a failure, so no log entry is written.
    state["timeline_receipts"][run_id]["terminated"] = true;
    EXPECT_EQ(*advance_timelines(state, kTimelineNow + 100, PerformanceHold::No), ChangeLevel::Changed);
    EXPECT_EQ(state["timelines"]["tl"]["completed"], true);
    EXPECT_FALSE(state.contains("automation_logs"));
}

TEST(TimelineDriver, HeldRunsRunNoStep) {
    // Each edit sets up one reason to hold a run whose only step is already due. A null due_at is
    // how a paused run looks.
    const std::vector<std::pair<const char*, void (*)(Json&)>> holds = {
        {"performance pending", [](Json& s) { s["timelines"]["tl"]["_performance_pending"] = true; }},
        {"other epoch", [](Json& s) { s["timelines"]["tl"]["epoch"] = "epoch_0"; }},
        {"empty scene", [](Json& s) { s["timelines"]["tl"]["scene_id"] = "cellar"; }},
        {"paused", [](Json& s) { s["timelines"]["tl"]["due_at"] = nullptr; }},
    };
    for (const auto& [name, hold] : holds) {
        Json state = started(set_steps({0}));
        hold(state);
        const Json before = state;
        // The attention check and the pass have to agree: a held run needs no attention, and the
        // pass leaves the whole state as it was.
        EXPECT_FALSE(timeline_run_needs_attention(state, kTimelineNow, state["timelines"]["tl"])) << name;
        EXPECT_EQ(*advance_timelines(state, kTimelineNow, PerformanceHold::No), ChangeLevel::Unchanged) << name;
        EXPECT_EQ(state, before) << name;
    }
}

TEST(TimelineDriver, AFailingSecondStepLeavesNoTrace) {
    // The second step of the group names an undeclared action: the first
    // step's variable must not survive.
    Json state = started(set_steps({0, 0, 1000}));
    // The stored steps are edited after the start: the second step of the
    // group names an action the gimmick never declared.
    Json& steps = state["timelines"]["tl"]["steps"];
    // object.despawn is missing from the gimmick's declared actions, so this step fails when it is
    // reached.
    steps[1]["action"] = json(R"({"type": "object.despawn", "target_object_id": "crate"})");
    steps[2]["sync_with_previous_effect"] = true;
    const std::string run_id = state["timelines"]["tl"]["run_id"];
    EXPECT_EQ(*advance_timelines(state, kTimelineNow, PerformanceHold::No), ChangeLevel::Changed);
    // The first step had already set "k" when the second failed, so its write has to be rolled
    // back along with it.
    EXPECT_FALSE(state.contains("variables"));
    EXPECT_EQ(state["timelines"]["tl"]["completed"], true);
    EXPECT_EQ(state["timeline_receipts"][run_id]["terminated"], true);
    const Json& log = state["automation_logs"].back();
    EXPECT_EQ(log["event"], "timeline.failed");
    // The entry names the step that failed, index 1, even though the work of step 0 was undone as
    // well.
    EXPECT_EQ(log["step_index"], 1);
    EXPECT_EQ(log["timeline_id"], "tl");
    EXPECT_EQ(log["code"], "not_authorized");
    EXPECT_TRUE(log["message"].get<std::string>().starts_with("宣言されていないAction: ")) << log;
    EXPECT_EQ(log["at"], kTimelineNow);
    // Failure details are logged for the GM only.
    EXPECT_EQ(log["audience"], json(R"({"scope": "gm"})"));
}

TEST(TimelineDriver, ADemotedStarterFailsTheNextStep) {
    Json state = started(set_steps({0, 100}));
    ASSERT_TRUE(advance_timelines(state, kTimelineNow, PerformanceHold::No));
    // The run still stores actor_role "gm" from its start, but rights are checked again against
    // the current participant, so the demotion takes effect at the next step.
    state["participants"]["p_gm"]["role"] = "pl";
    // The failed step does not fail the pass: the call still succeeds, and the error goes to the
    // log.
    ASSERT_TRUE(advance_timelines(state, kTimelineNow + 100, PerformanceHold::No));
    // The first step ran while the starter was still a GM, so its value 1 stays.
    EXPECT_EQ(state["variables"]["session"]["k"], 1);
    const Json& log = state["automation_logs"].back();
    EXPECT_EQ(log["message"], "開始者のGM権限が失効しています");
    EXPECT_EQ(log["code"], "not_authorized");
    EXPECT_EQ(log["step_index"], 1);
}

TEST(TimelineDriver, StepBudgetLeavesThe129thForTheNextTick) {
    Json state = started(set_steps({0}));
    // 129 due steps in one run of synchronised-free same-time steps would be
    // one group; use one run of 129 steps at time 0 instead (no performance
    // group: each step is its own group).
    Json steps = Json::array();
    for (int i = 0; i < 129; ++i) {
        // An increment makes n count the steps that really ran, where a plain set could hide a
        // skipped or repeated one.
        steps.push_back(json(R"({"at_ms": 0, "action": {"type": "state.increment", "scope": "session", "key": "n",
                                 "value": 1}})"));
    }
    state["timelines"]["tl"]["steps"] = steps;
    // Steps are checked against the declared actions when they run, so the new action has to be
    // declared here.
    state["document"]["automations"]["g"]["capabilities"]["actions"].push_back("state.increment");
    // With a zero step no time passes, so only the step budget can end the pass.
    SteppedClock frozen;
    ASSERT_TRUE(advance_timelines(state, kTimelineNow, PerformanceHold::No, frozen.clock()));
    EXPECT_EQ(state["timelines"]["tl"]["next_index"], 128);
    EXPECT_EQ(state["variables"]["session"]["n"], 128);
    // The session time is unchanged. The 129th step was already due and had only been held back by
    // the budget.
    ASSERT_TRUE(advance_timelines(state, kTimelineNow, PerformanceHold::No, frozen.clock()));
    EXPECT_EQ(state["variables"]["session"]["n"], 129);
    EXPECT_EQ(state["timelines"]["tl"]["completed"], true);
}

TEST(TimelineDriver, PassStopsAfterItsTimeBudget) {
    Json state = timeline_session();
    const Json gm = participant(state, "p_gm");
    for (const char* id : {"a", "b"}) {
        ASSERT_TRUE(start_timeline(state, gm, start_action(set_steps({0}), std::string(R"({"id": ")") + id + R"("})"),
                                   kTimelineNow));
    }
    SteppedClock clock;
    // Every reading of the clock costs 30 ms, so the pass uses up its time without any real
    // waiting.
    clock.step = std::chrono::milliseconds(30);
    ASSERT_TRUE(advance_timelines(state, kTimelineNow, PerformanceHold::No, clock.clock()));
    // Run "a" still gets its step although the clock moves on, so a slow pass makes progress. "b"
    // is cut off before its step and stays open.
    EXPECT_EQ(state["timelines"]["a"]["completed"], true);
    EXPECT_FALSE(state["timelines"]["b"].contains("completed"));
}

TEST(TimelineDriver, ARunWithoutRunIdFailsThePass) {
    Json state = timeline_session();
    // A run without a run_id cannot be matched to a receipt, so the pass returns an error instead
    // of logging a failed step.
    state["timelines"]["bad"] = json(R"({"next_index": 0})");
    auto pass = advance_timelines(state, kTimelineNow, PerformanceHold::No);
    EXPECT_EQ(pass.error(), (DomainError{"invalid_command", "run_idが必要です"}));
    // The check has to report such a run as needing attention, otherwise the error would stay
    // hidden.
    EXPECT_TRUE(timeline_run_needs_attention(state, kTimelineNow, state["timelines"]["bad"]));
}

TEST(TimelineDriver, StepsGetTheRunsContextKeys) {
    // An event.emit step raises a custom event whose gimmick records the
    // scene it ran in.
    Json state = started(R"([{"at_ms": 0, "action": {"type": "event.emit", "event": {"type": "custom.ping"}}}])",
                         "p_gm", R"({"scene_id": "hall"})");
    add_gimmick(state, "h", "custom.ping",
                json(R"({"actions": [{"type": "state.set", "scope": "scene", "key": "pinged", "value": true}]})"),
                {"state.set"});
    // The step only emits an event, but a gimmick runs in response, so the pass reports Changed
    // and not StateSteps.
    EXPECT_EQ(*advance_timelines(state, kTimelineNow, PerformanceHold::No), ChangeLevel::Changed);
    // Gimmick "h" writes to scene scope without naming a scene, so the value reaches the hall only
    // if the run's scene is handed on through the event.
    EXPECT_EQ(active_scene_variables(state, "hall")["pinged"], true) << state.dump();
    const Json& diagnostic = state["automation_logs"].back();
    EXPECT_EQ(diagnostic["trigger"], "timeline.step");
}

TEST(TimelineDriver, TickRunsThePass) {
    Json state = started(set_steps({0, 100}));
    // The general tick must reach the timeline pass too. At this time only the step at 0 is due,
    // so k ends at 1 and the step at 100 waits.
    auto level = advance_automation_tick(state, kTimelineNow, PerformanceHold::No);
    ASSERT_TRUE(level.has_value()) << level.error().message;
    EXPECT_EQ(*level, ChangeLevel::StateSteps);
    EXPECT_EQ(state["variables"]["session"]["k"], 1);
    EXPECT_EQ(state["state_revision"], 5);
}

}  // namespace
}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

TEST(TimelineStepDispatch, EventEmitAndLevels) {
    Json state = timeline_session();
    const Json gm = participant(state, "p_gm");
    int hooked = 0;
    // Counts how often the dispatcher calls the hook, to show that a refused action never gets
    // that far.
    const ActionHook hook = [&](Json&) { ++hooked; };

    // scene.activated is a built-in event, and an action may not emit it even for a GM. The
    // refusal leaves no log entry behind.
    auto builtin = dispatch_automation_action(state, gm, json(R"({"type": "event.emit",
                                                                  "event": {"type": "scene.activated"}})"),
                                              kTimelineNow, hook);
    EXPECT_EQ(builtin.error(), (DomainError{"not_authorized", "組込みイベントを発行できません"}));
    EXPECT_FALSE(state.contains("automation_logs"));
    EXPECT_EQ(hooked, 0);

    // A "state.set" whose "state.changed" runs no gimmick stays at level 1.
    auto quiet = dispatch_automation_action(state, gm, json(kSetStep), kTimelineNow, hook);
    EXPECT_EQ(*quiet, ChangeLevel::StateSteps);
    EXPECT_EQ(hooked, 1);

    // From here on a gimmick listens for state.changed, so the same kind of action now sets off
    // more work and its level rises from StateSteps to Changed.
    add_gimmick(state, "watch", "state.changed",
                json(R"({"actions": [{"type": "state.set", "scope": "session", "key": "seen", "value": true}]})"),
                {"state.set"});
    auto loud = dispatch_automation_action(
        state, gm, json(R"({"type": "state.set", "scope": "session", "key": "k", "value": 7})"), kTimelineNow, hook);
    EXPECT_EQ(*loud, ChangeLevel::Changed);
    EXPECT_EQ(state["variables"]["session"]["seen"], true);

    // The action lacks its target. The GM's error message starts with a gimmick title so the
    // failing gimmick can be found.
    auto failed = dispatch_automation_action(state, gm, json(R"({"type": "object.despawn"})"), kTimelineNow, hook);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "ギミック「シーン開始」: target_object_idが必要です");
}

}  // namespace
}  // namespace corvalen::domain
