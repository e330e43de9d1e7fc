/*
 * Follows a scene change through the functions that can cause it: the GM's entry command, the
 * scene.activate action, a request from chat and a step of a timeline. Activation comes first,
 * then the scene's enter actions are shown, and a "scene.activated" event lets gimmicks react. A
 * failure after the activation leaves the state partly changed, so callers need to work on a copy.
 * The hooks passed in by the tests record their calls, and time moves by the values given to each
 * tick.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/scene_transition.h"
#include "gimmick_world.h"

namespace corvalen::domain {
namespace {

using testing::add_gimmick;
using testing::compact;
using testing::gimmick_session;
using testing::json;
using testing::participant;

constexpr std::int64_t kNow = 3'000'000;

// The cellar shows two cut-ins when it starts; a gimmick on its activation
// sets a scene variable.
Json cellar_session() {
    Json state = gimmick_session();
    state["document"]["cutins"] = json(R"({"welcome": {"id": "welcome"}, "secret": {"id": "secret",
                                           "audience": {"scope": "gm"}}})");
    // The first action names a different scene in _scene_id, which must be overwritten with the
    // scene being started.
    state["document"]["scene_presets"]["cellar"]["enter_actions"] = json(R"([
        {"type": "presentation.show", "id": "first", "text": "ようこそ", "_scene_id": "elsewhere"},
        {"type": "presentation.show", "id": "second", "cutin_id": "welcome"}])");
    // This variable shows whether the activation event was really dispatched to gimmicks and not
    // merely built.
    add_gimmick(state, "entered", "scene.activated",
                json(R"({"actions": [{"type": "state.set", "scope": "session", "key": "entered", "value": true}]})"),
                {"state.set"});
    return state;
}

TEST(SceneActivatedEvent, SkipAudioTable) {
    struct Case {
        const char* request;
        const char* event;
    };
    // Either spelling of the flag is enough: the second request says skip_audio false but
    // _skip_audio true, and the event skips audio. An empty request gives a null scene_id in both
    // places instead of leaving the keys out.
    const Case cases[] = {
        {R"({"scene_id": "s", "skip_audio": true})",
         R"({"_scene_id":"s","_skip_audio":true,"payload":{"scene_id":"s"},"type":"scene.activated"})"},
        {R"({"scene_id": "s", "skip_audio": false, "_skip_audio": true})",
         R"({"_scene_id":"s","_skip_audio":true,"payload":{"scene_id":"s"},"type":"scene.activated"})"},
        {R"({})", R"({"_scene_id":null,"_skip_audio":false,"payload":{"scene_id":null},"type":"scene.activated"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(compact(scene_activated_event(json(c.request))), c.event) << c.request;
}

TEST(StartScene, EnterActionsAreStampedAndStopAtTheFirstNonPresentation) {
    Json state = cellar_session();
    // A claims a release for itself that the call below does not grant, B is not a presentation,
    // and C would be valid but comes after B.
    state["document"]["scene_presets"]["cellar"]["enter_actions"] = json(R"([
        {"type": "presentation.show", "id": "A", "_secret_release_authorized": true},
        {"type": "object.set_visible", "id": "B"},
        {"type": "presentation.show", "id": "C"}])");
    std::vector<Json> shown;
    // The runner records its action and succeeds each time, so an error from start_scene cannot
    // come from here.
    const EnterActionRunner runner = [&](Json&, const Json& action) -> std::expected<void, DomainError> {
        shown.push_back(action);
        return {};
    };
    // The false is the release flag. It is stamped over the value that A carries, as checked
    // below.
    auto started = start_scene(state, json(R"({"scene_id": "cellar", "skip_audio": true})"), false, runner);
    EXPECT_EQ(started.error(), (DomainError{"not_authorized", "シーン開始には提示Actionを指定してください"}));
    // The actions are checked one at a time as they run: A has already been shown when B is
    // refused, and C is not reached.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["_secret_release_authorized"], false);
    EXPECT_EQ(shown[0]["_skip_audio"], true);
    EXPECT_EQ(shown[0]["_scene_id"], "cellar");

    // The runner keeps appending to the same list, so it is emptied before the next start.
    shown.clear();
    // The hall has nothing to show on entry, so its start succeeds without a call to the runner.
    EXPECT_TRUE(start_scene(state, json(R"({"scene_id": "hall"})"), true, runner));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(start_scene(state, Json::object(), true, runner).error(),
              (DomainError{"invalid_command", "scene_idが必要です"}));
}

TEST(SceneEntry, CommandMovesShowsAndRaises) {
    Json state = cellar_session();
    auto result = run_scene_entry_automations(state, participant(state, "p_gm"), json(R"({"scene_id": "cellar"})"), kNow);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["scene_entry"], true);
    EXPECT_EQ(state["active_scene_id"], "cellar");
    EXPECT_EQ(state["presentations"]["first"]["text"], "ようこそ");
    // The "elsewhere" given in the enter action has been replaced by the scene that was entered.
    EXPECT_EQ(state["presentations"]["first"]["_scene_id"], "cellar");
    EXPECT_EQ(state["presentations"]["second"]["content"]["id"], "welcome");
    // The command also ran the gimmick on the activation event, and the last log entry names that
    // event as its trigger.
    EXPECT_EQ(state["variables"]["session"]["entered"], true);
    EXPECT_EQ(state["automation_logs"].back()["trigger"], "scene.activated");
}

TEST(SceneEntry, RefusalsAndAHalfDoneStartIsTheCallersToDiscard) {
    Json state = cellar_session();
    auto player = run_scene_entry_automations(state, participant(state, "p_pl"), json(R"({"scene_id": "cellar"})"), kNow);
    EXPECT_EQ(player.error(), (DomainError{"not_authorized", "GM権限が必要です"}));
    // With an empty participant list the scene is closed to the GM as well, so having the role is
    // not enough to enter.
    state["resource_acl"]["scene:cellar"] = json(R"({"scope": "participants", "participant_ids": []})");
    state["document"]["scene_presets"]["cellar"]["id"] = "cellar";
    auto hidden = run_scene_entry_automations(state, participant(state, "p_gm"), json(R"({"scene_id": "cellar"})"), kNow);
    EXPECT_EQ(hidden.error(), (DomainError{"not_authorized", "このシーンを利用できません"}));

    // A private cut-in among the enter actions. A client's payload cannot
    // withhold (or grant) the release: the command's GM who can see the
    // cut-in releases it.
    state = cellar_session();
    // The private cut-in goes into the second action, so the first one has already been shown by
    // the time a release is refused.
    state["document"]["scene_presets"]["cellar"]["enter_actions"][1]["cutin_id"] = "secret";
    state["participants"]["p_gm"]["capabilities"] = json(R"(["source_editor"])");
    // Both runs below work on copies, which keeps this state as the common starting point and lets
    // the end of the test check that it was not touched.
    Json copy = state;
    auto released = run_scene_entry_automations(
        copy, participant(copy, "p_gm"), json(R"({"scene_id": "cellar", "_secret_release_authorized": false})"), kNow);
    ASSERT_TRUE(released.has_value()) << released.error().message;

    // A GM who cannot see it: the start fails after the activation.
    Json player_copy = state;
    // The player is made a gm to pass the role check, so that the refusal comes from the cut-in's
    // audience.
    player_copy["participants"]["p_pl"]["role"] = "gm";
    // source_editor is needed to read the full message checked below; a gm without it would get
    // the generic text.
    player_copy["participants"]["p_pl"]["capabilities"] = json(R"(["source_editor"])");
    // Under this audience the promoted player cannot see the cut-in and so cannot release it.
    player_copy["document"]["cutins"]["secret"]["audience"] = json(R"({"scope": "owner"})");
    auto unseen = run_scene_entry_automations(player_copy, participant(player_copy, "p_pl"),
                                              json(R"({"scene_id": "cellar"})"), kNow);
    ASSERT_FALSE(unseen.has_value());
    // The enter action belongs to no gimmick, so the report uses the label シーン開始 in place of a
    // gimmick's title.
    EXPECT_EQ(unseen.error().message,
              "ギミック「シーン開始」: 非公開の演出の公開には閲覧可能なGMの明示操作が必要です");
    // The activation and the first enter action stayed in the copy: the
    // caller that refuses the command drops it, and its own state is as it was.
    EXPECT_EQ(player_copy["active_scene_id"], "cellar");
    EXPECT_TRUE(player_copy["presentations"].contains("first"));
    EXPECT_EQ(state["active_scene_id"], "hall");
}

TEST(SceneActivateAction, GmOnlyAndRaisesTheEvent) {
    Json state = cellar_session();
    std::vector<std::string> started;
    // The hook notes the scene and adds " release" when the release flag is set, so a single
    // string shows both.
    const SceneStartHook hook = [&](Json&, const Json&, const Json& request, std::int64_t, bool release)
        -> std::expected<void, DomainError> {
        started.push_back(request["scene_id"].get<std::string>() + (release ? " release" : ""));
        return {};
    };
    // The refusal comes before the hook is called: the list checked at the end holds just the GM's
    // entry.
    auto player = execute_action(state, participant(state, "p_pl"), json(R"({"type": "scene.activate",
                                                                             "scene_id": "cellar"})"),
                                 kNow, hook);
    EXPECT_EQ(player.error(), (DomainError{"not_authorized", "GM権限が必要です"}));
    // Here the action's own _secret_release_authorized reaches the hook as the release flag,
    // whereas the entry command above ignores the one in its payload.
    auto events = execute_action(state, participant(state, "p_gm"),
                                 json(R"({"type": "scene.activate", "scene_id": "cellar",
                                          "_secret_release_authorized": true})"),
                                 kNow, hook);
    ASSERT_TRUE(events.has_value()) << events.error().message;
    // The event is returned to the caller and has not been dispatched by execute_action itself.
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0]["type"], "scene.activated");
    EXPECT_EQ(started, std::vector<std::string>{"cellar release"});

    // A scene start that fails keeps the activation.
    const SceneStartHook failing = [](Json&, const Json&, const Json&, std::int64_t, bool)
        -> std::expected<void, DomainError> { return std::unexpected(DomainError{"x", "y"}); };
    // A new session is used because the first one already has the cellar active, which would make
    // the last check meaningless.
    Json again = cellar_session();
    auto failed = execute_action(again, participant(again, "p_gm"),
                                 json(R"({"type": "scene.activate", "scene_id": "cellar"})"), kNow, failing);
    EXPECT_EQ(failed.error(), (DomainError{"x", "y"}));
    EXPECT_EQ(again["active_scene_id"], "cellar");
}

TEST(SceneRequestHook, ChatSceneRequests) {
    Json state = cellar_session();
    // The hook adds its events to this list, which the test reads after each call.
    std::vector<Json> raised;
    int starts = 0;
    SceneRequestHook hook(state, participant(state, "p_gm"), kNow,
                          [&](Json&, const Json&, const Json&, std::int64_t, bool) -> std::expected<void, DomainError> {
                              ++starts;
                              return {};
                          },
                          raised);
    // Entering a new scene starts it once and raises one event.
    auto entered = hook.enter_scene("cellar");
    ASSERT_TRUE(entered.has_value());
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(raised.size(), 1u);
    // Entering the scene that is already active succeeds, but it reports no change and raises no
    // second event.
    auto again = hook.enter_scene("cellar");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["changed"], false);
    EXPECT_EQ(raised.size(), 1u);
    // The event is only added to the list, and the call answers with null because no result exists
    // yet.
    EXPECT_TRUE(hook.dispatch_event(json(R"({"type": "chat.label_matched"})"))->is_null());
    EXPECT_EQ(raised.size(), 2u);
}

// A gimmick starts a timeline whose steps play an effect, show a cut-in,
// activate a scene and set a variable, each at its time on successive
// ticks; its viewers get the cues.
TEST(TimelineShow, StepsRunAtTheirTimesWithCues) {
    Json state = cellar_session();
    // The steps are spaced 1000 ms apart so that each tick below can be tied to one of them.
    add_gimmick(state, "show", "custom.start",
                json(R"({"actions": [{"type": "timeline.start", "id": "show", "steps": [
                    {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "spark", "duration_ms": 800}},
                    {"at_ms": 1000, "sync_with_previous_effect": true,
                     "action": {"type": "presentation.show", "id": "cut", "cutin_id": "welcome"}},
                    {"at_ms": 2000, "action": {"type": "scene.activate", "scene_id": "cellar"}},
                    {"at_ms": 3000, "action": {"type": "state.set", "scope": "session", "key": "done", "value": 1}}
                ]}]})"),
                {"timeline.start", "effect.play", "presentation.show", "scene.activate", "state.set"});
    const Json gm = participant(state, "p_gm");
    // The trigger stores the timeline but runs none of its steps; even the step at 0 waits for the
    // first tick.
    ASSERT_TRUE(trigger_automations(state, gm, json(R"({"type": "custom.start", "payload": {}})"), kNow));
    ASSERT_TRUE(state["timelines"].contains("show")) << compact(state["automation_logs"]);

    ASSERT_TRUE(advance_automation_tick(state, kNow, PerformanceHold::No));
    ASSERT_EQ(state["effects"].size(), 1u) << compact(state["automation_logs"]);
    const Json& effect = state["effects"].begin().value();
    EXPECT_TRUE(effect["event_id"].get<std::string>().ends_with(".0"));
    ASSERT_EQ(state["performance_cues"].size(), 1u);
    // The cue notes the scene each participant is in when it is made. Both are still in the hall,
    // since the cellar is activated two steps later.
    EXPECT_EQ(state["performance_cues"][0]["recipients"], json(R"({"p_gm": "hall", "p_pl": "hall"})"));
    EXPECT_EQ(state["performance_cues"][0]["next_at_ms"], 1000);
    // The timeline is now due at its start plus the at_ms of the next step.
    EXPECT_EQ(state["timelines"]["show"]["due_at"], kNow + 1000);

    // One millisecond early the cut-in must not appear, and the key for presentations does not
    // exist yet.
    ASSERT_TRUE(advance_automation_tick(state, kNow + 999, PerformanceHold::No));
    EXPECT_FALSE(state.contains("presentations"));
    ASSERT_TRUE(advance_automation_tick(state, kNow + 1000, PerformanceHold::No));
    EXPECT_EQ(state["presentations"]["cut"]["content"]["id"], "welcome");

    // This one tick activates the scene, shows its enter actions and runs the gimmick on the
    // activation event, but leaves the step at 3000 alone.
    ASSERT_TRUE(advance_automation_tick(state, kNow + 2000, PerformanceHold::No));
    EXPECT_EQ(state["active_scene_id"], "cellar");
    EXPECT_TRUE(state["presentations"].contains("first"));       // enter actions shown
    EXPECT_EQ(state["variables"]["session"]["entered"], true);  // "scene.activated" ran
    EXPECT_FALSE(state["variables"]["session"].contains("done"));

    ASSERT_TRUE(advance_automation_tick(state, kNow + 3000, PerformanceHold::No));
    EXPECT_EQ(state["variables"]["session"]["done"], 1);
    EXPECT_FALSE(state["timelines"].contains("show"));  // completed and pruned
}

}  // namespace
}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

TEST(TimelineShow, HeldPerformancesWaitForTheRelease) {
    Json state = cellar_session();
    // The second step is synchronised with the effect before it, so holding the effect has to hold
    // this step too.
    add_gimmick(state, "show", "custom.start",
                json(R"({"actions": [{"type": "timeline.start", "id": "show", "steps": [
                    {"at_ms": 0, "action": {"type": "effect.play", "asset_id": "spark", "duration_ms": 800}},
                    {"at_ms": 1000, "sync_with_previous_effect": true,
                     "action": {"type": "state.set", "scope": "session", "key": "after", "value": 1}}]}]})"),
                {"timeline.start", "effect.play", "state.set"});
    ASSERT_TRUE(trigger_automations(state, participant(state, "p_gm"), json(R"({"type": "custom.start", "payload": {}})"),
                                    kNow));
    // With the hold on, the effect step still runs and makes its cue, but the timeline is marked
    // as pending instead of moving on.
    ASSERT_TRUE(advance_automation_tick(state, kNow, PerformanceHold::Yes));
    EXPECT_EQ(state["timelines"]["show"]["_performance_pending"], true);
    EXPECT_EQ(state["performance_cues"][0]["retain_ms"], 31000);
    // The second step would have been due at kNow + 1000. Five seconds in it still has not run,
    // and no variables have been created.
    ASSERT_TRUE(advance_automation_tick(state, kNow + 5000, PerformanceHold::Yes));
    EXPECT_FALSE(state.contains("variables"));

    // The release restarts the count from this moment: the gap of 1000 ms is kept, so the next
    // step is due at kNow + 5000 + 1000 and not at once.
    ASSERT_TRUE(advance_automation_tick(state, kNow + 5000, PerformanceHold::No));
    EXPECT_FALSE(state["timelines"]["show"].contains("_performance_pending"));
    EXPECT_EQ(state["timelines"]["show"]["due_at"], kNow + 6000);
    // The cue's lifetime also counts from the release, using the 31000 ms stored in retain_ms
    // while it was held.
    EXPECT_EQ(state["performance_cues"][0]["expires_at"], kNow + 5000 + 31000);
    // The held step runs at its shifted time, which shows that the hold delayed it and did not
    // drop it.
    ASSERT_TRUE(advance_automation_tick(state, kNow + 6000, PerformanceHold::No));
    EXPECT_EQ(state["variables"]["session"]["after"], 1);
}

}  // namespace
}  // namespace corvalen::domain
