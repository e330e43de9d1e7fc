/*
 * Sends events through trigger_automations and dispatch_automation_event and checks what the
 * matching gimmicks leave in the session: variables, objects, audio, logs and audit. Actions that
 * change state raise further events, which wait in a queue and run in the same dispatch up to a
 * limit on the chain. A failed dispatch keeps the writes made so far in the state it was given,
 * which is why tests that fail on purpose often work on a copy. The last test checks
 * automation_run_context by itself, which derives the rights and message ids of a run from actor
 * and event.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/automation_dispatch.h"
#include "gimmick_world.h"

namespace corvalen::domain {
namespace {

using namespace testing;

constexpr std::int64_t kDispatchNow = 1'700'000'000'000;

// A clock that moves 1 ms each time it is read.
MonotonicClock ticking_clock() {
    // The reading is shared, so copies of the returned clock advance the same time instead of each
    // starting again at zero. The first read gives 1 ms, because the step is added before the
    // value is returned.
    auto reading = std::make_shared<std::chrono::nanoseconds>(0);
    return [reading] { return *reading += std::chrono::milliseconds(1); };
}

// Reduces the log to one word per entry so that tests can compare its order: a script line gives
// its message, any other entry, such as the diagnostic record, gives its event name.
std::vector<std::string> log_kinds(const Json& state) {
    std::vector<std::string> kinds;
    for (const Json& entry : state["automation_logs"]) {
        kinds.push_back(entry.contains("message") && !entry.contains("metrics") ? entry["message"].get<std::string>()
                                                                                 : entry["event"].get<std::string>());
    }
    return kinds;
}

TEST(AutomationDispatch, InteractionRunsAGimmickEndToEnd) {
    Json state = gimmick_session();
    // The predicate reads the event's payload, so the gimmick runs only because the event below
    // carries "lever": "down".
    add_script(state, "near", "event.payload().lever == 'down'", {});
    add_script(state, "say", "emit.log('扉が開く')", {});
    add_gimmick(state, "g_door", "interaction.use", json(R"({
        "condition": {"type": "lua.predicate", "script_id": "near"},
        "script_id": "say",
        "actions": [
            {"type": "state.set", "scope": "session", "key": "door_open", "value": true},
            {"type": "object.set_transform", "target_object_id": "door",
             "transform": {"position": [2, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
            {"type": "object.set_visible", "target_object_id": "door", "visible": false},
            {"type": "audio.play", "channel": "environment", "asset_id": "creak", "volume": 0.5}
        ]})"),
                {"state.set", "object.set_transform", "object.set_visible", "audio.play"});
    // The audio action refers to "creak", so the document needs an audio asset with that id.
    state["document"]["assets"] = json(R"({"creak": {"id": "creak", "kind": "audio"}})");
    const Json event = json(R"({"type": "interaction.use", "object_id": "door", "payload": {"lever": "down"},
                                "source_message_id": "msg_9"})");
    const Json actor = participant(state, "p_gm");

    // No gimmick is requested by id here, which is why requested_ran stays false below although
    // g_door ran.
    auto outcome = dispatch_automation_event(state, actor, event, kDispatchNow, std::nullopt, false, ticking_clock());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->action_count, 4u);
    EXPECT_FALSE(outcome->requested_ran);

    EXPECT_EQ(state["variables"]["session"]["door_open"], true);
    // The moved and hidden door is found under runtime_objects, the live side of the session.
    EXPECT_EQ(state["runtime_objects"]["door"]["transform"]["position"], json("[2, 0, 0]"));
    EXPECT_EQ(state["runtime_objects"]["door"]["components"]["visibility"]["render_enabled"], false);
    EXPECT_EQ(state["audio"]["environment"]["asset_id"], "creak");
    EXPECT_EQ(state["audio"]["environment"]["started_at"], kDispatchNow);

    // The script's log entry, stamped, then the diagnostic record.
    ASSERT_EQ(state["automation_logs"].size(), 2u);
    // The script supplied only the text; time, event type and source message are added by the
    // dispatch from the event being handled.
    const Json& line = state["automation_logs"][0];
    EXPECT_EQ(line["message"], "扉が開く");
    EXPECT_EQ(line["at"], kDispatchNow);
    EXPECT_EQ(line["event"], "interaction.use");
    EXPECT_EQ(line["source_message_id"], "msg_9");
    const Json& diagnostic = state["automation_logs"][1];
    EXPECT_EQ(diagnostic["event"], "automation.diagnostic");
    EXPECT_EQ(diagnostic["trigger"], "interaction.use");
    EXPECT_EQ(diagnostic["source_message_id"], "msg_9");
    EXPECT_EQ(diagnostic["metrics"]["context_count"], 1u);
    // The root event and the "state.changed" its first action raised.
    EXPECT_EQ(diagnostic["metrics"]["work"]["events"], 2u);
    // One call for the predicate "near" and one for the script "say".
    EXPECT_EQ(diagnostic["metrics"]["work"]["lua_calls"], 2u);
    EXPECT_EQ(diagnostic["metrics"]["actions"]["state.set"]["count"], 1u);
    // The clock advances 1 ms per read, so exactly 1.0 means one read before and one after the
    // action. An extra read in between would change this number.
    EXPECT_EQ(diagnostic["metrics"]["actions"]["object.set_visible"]["elapsed_ms"], 1.0);

    ASSERT_EQ(state["audit"].size(), 1u);
    EXPECT_EQ(state["audit"][0]["kind"], "automation.event");
    // The audit entry keeps the event's type only; the payload, object and message id are left
    // out.
    EXPECT_EQ(state["audit"][0]["data"], json(R"({"type": "interaction.use"})"));
    EXPECT_EQ(state["audit"][0]["actor"], "p_gm");
}

// Events raised by the actions of A and B run after both, A's first.
TEST(AutomationDispatch, RaisedEventsRunFirstInFirstOut) {
    Json state = gimmick_session();
    add_gimmick(state, "g_root", "custom.go", json(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "a", "value": 1},
        {"type": "state.set", "scope": "session", "key": "b", "value": 1}]})"),
                {"state.set"});
    // Logs the key that changed, then answers a and b with one more write each, to a2 and b2.
    // Those writes raise events too, but for them the script only logs, and that ends the chain.
    add_script(state, "trace", R"(
        local key = event.payload().key
        emit.log(key)
        if key == 'a' or key == 'b' then
            emit.action({type = 'state.set', scope = 'session', key = key .. '2', value = 1})
        end)",
               {"state.set"});
    add_gimmick(state, "g_trace", "state.changed", json(R"({"script_id": "trace"})"), {"state.set"});

    auto outcome = trigger_automations(state, participant(state, "p_gm"),
                                       json(R"({"type": "custom.go", "source_message_id": "msg_1"})"), kDispatchNow);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // Two actions from g_root plus the two that the script emits for a and b.
    EXPECT_EQ(outcome->action_count, 4u);
    // Had each raised event been followed to its end at once, the order would be a, a2, b, b2.
    EXPECT_EQ(log_kinds(state), (std::vector<std::string>{"a", "b", "a2", "b2", "automation.diagnostic"}));
    // The root's message is stamped on the lines of the raised events too.
    for (const Json& entry : state["automation_logs"]) EXPECT_EQ(entry["source_message_id"], "msg_1");
    EXPECT_EQ(state["automation_logs"][2]["event"], "state.changed");
    // The root event, then one "state.changed" for each of a, b, a2 and b2.
    EXPECT_EQ(state["automation_logs"][4]["metrics"]["work"]["events"], 5u);
    // The record names each gimmick that acted once, the raised events' too.
    EXPECT_EQ(state["automation_logs"][4]["automation_ids"], json(R"(["g_root", "g_trace"])"));
}

// A gimmick of the same event whose condition does not pass did not act,
// and the run's record does not name it.
TEST(AutomationDispatch, RegressionTheRecordNamesOnlyTheGimmicksThatActed) {
    Json state = gimmick_session();
    // A script that is just the expression false serves as a condition that never passes.
    add_script(state, "never", "false", {});
    add_gimmick(state, "g_a_held", "custom.go", json(R"({
        "condition": {"type": "lua.predicate", "script_id": "never"},
        "actions": [{"type": "state.set", "scope": "session", "key": "held", "value": 1}]})"),
                {"state.set"});
    add_gimmick(state, "g_b_rang", "custom.go", json(R"({
        "actions": [{"type": "state.set", "scope": "session", "key": "rang", "value": 1}]})"),
                {"state.set"});
    auto outcome = trigger_automations(state, participant(state, "p_gm"), json(R"({"type": "custom.go"})"), kDispatchNow);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_FALSE(state["variables"]["session"].contains("held"));
    // The diagnostic record is written at the end of the run, so it is the last entry.
    const Json& record = state["automation_logs"].back();
    ASSERT_EQ(record["event"], "automation.diagnostic");
    EXPECT_EQ(record["automation_ids"], json(R"(["g_b_rang"])"));
}

TEST(AutomationDispatch, NoMatchAuditsButWritesNoDiagnostic) {
    Json state = gimmick_session();
    // An event nobody waits for is still audited once, but the log list is not even created.
    auto outcome = trigger_automations(state, participant(state, "p_pl"), json(R"({"type": "custom.none"})"), kDispatchNow);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->action_count, 0u);
    EXPECT_EQ(state["audit"].size(), 1u);
    EXPECT_FALSE(state.contains("automation_logs"));
}

TEST(AutomationDispatch, FailureKeepsEarlierWritesWithoutAuditOrDiagnostic) {
    Json state = gimmick_session();
    add_script(state, "say", "emit.log('before')", {});
    // The first two values are valid and the third, a list, is not, so the failure comes after two
    // writes have already been made.
    add_gimmick(state, "g_bad", "custom.go", json(R"({"script_id": "say", "actions": [
        {"type": "state.set", "scope": "session", "key": "one", "value": 1},
        {"type": "state.set", "scope": "session", "key": "two", "value": 2},
        {"type": "state.set", "scope": "session", "key": "three", "value": [3]}]})"),
                {"state.set"});
    const Json event = json(R"({"type": "custom.go"})");

    Json as_gm = state;
    auto failed = trigger_automations(as_gm, participant(state, "p_gm"), event, kDispatchNow);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (DomainError{"invalid_value", "ギミック「ギミックg_bad」: 実行変数は真偽値・文字列・数値です"}));
    // Nothing is rolled back: one and two stay, and so does the script's line. A caller that wants
    // all or nothing has to run on a copy and drop it on failure.
    EXPECT_EQ(as_gm["variables"]["session"], json(R"({"one": 1, "two": 2})"));
    EXPECT_EQ(log_kinds(as_gm), (std::vector<std::string>{"before"}));
    // The audit entry belongs to a finished dispatch, so a failed one leaves none.
    EXPECT_FALSE(as_gm.contains("audit"));

    // A player gets a general code and message in place of "invalid_value" and the gimmick's name,
    // so details of the gimmick do not reach them.
    Json as_player = state;
    EXPECT_EQ(trigger_automations(as_player, participant(state, "p_pl"), event, kDispatchNow).error(),
              (DomainError{"automation_error", "ギミックを安全に実行できませんでした。GMに確認してください"}));
}

// A failure takes the whole dispatch back: the message names, on its last
// line, every other gimmick of the dispatch that therefore did not run,
// those met so far and those an already raised event would have started.
TEST(AutomationDispatch, FailureNamesTheGimmicksItKeptFromRunning) {
    const Json set_one = json(R"({"actions": [{"type": "state.set", "scope": "session", "key": "one", "value": 1}]})");
    const Json set_bad = json(R"({"actions": [{"type": "state.set", "scope": "session", "key": "bad", "value": [1]}]})");
    // Each case puts its gimmicks on the same event and gives the complete error expected for the
    // acting participant.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Json>> gimmicks;  // id and members, all on "custom.go"
        const char* actor;
        DomainError expected;
    };
    // The failing gimmick leads the message and is left out of the closing list. In the first case
    // a_ring had already acted and c_light had not been reached, yet both are listed, since
    // neither has a lasting effect. When no other gimmick was involved, the last line is absent.
    const std::vector<Case> cases = {
        {"before and after the failing one",
         {{"a_ring", set_one}, {"b_count", set_bad}, {"c_light", set_one}},
         "p_gm",
         {"invalid_value", "ギミック「ギミックb_count」: 実行変数は真偽値・文字列・数値です\n"
                           "この失敗のため実行されなかったギミック: 「ギミックa_ring」「ギミックc_light」"}},
        {"a script that stops",
         {{"a_count", json(R"({"script_id": "stop"})")}, {"b_ring", set_one}},
         "p_gm",
         {"automation_error", "ギミック「ギミックa_count」: runtime error: world-script:1: 鈴がない\n"
                              "この失敗のため実行されなかったギミック: 「ギミックb_ring」"}},
        {"alone", {{"b_count", set_bad}}, "p_gm",
         {"invalid_value", "ギミック「ギミックb_count」: 実行変数は真偽値・文字列・数値です"}},
        {"not shown in detail", {{"a_ring", set_one}, {"b_count", set_bad}}, "p_pl",
         {"automation_error", "ギミックを安全に実行できませんでした。GMに確認してください"}},
    };
    for (const Case& c : cases) {
        Json state = gimmick_session();
        // Added in every case, although only "a script that stops" uses it; a script that no
        // gimmick refers to has no effect on the others.
        add_script(state, "stop", "error('鈴がない')", {});
        for (const auto& [id, members] : c.gimmicks) add_gimmick(state, id, "custom.go", members, {"state.set"});
        auto failed = trigger_automations(state, participant(state, c.actor), json(R"({"type": "custom.go"})"), kDispatchNow);
        ASSERT_FALSE(failed.has_value()) << c.name;
        EXPECT_EQ(failed.error(), c.expected) << c.name;
    }

    // The event the first action raised was still queued: the gimmick it
    // starts is named after those met.
    Json state = gimmick_session();
    add_gimmick(state, "a_ring", "custom.go", set_one, {"state.set"});
    add_gimmick(state, "b_count", "custom.go", set_bad, {"state.set"});
    // Waits for the event raised by a_ring's write. That event is still in the queue when b_count
    // fails, so w_watch never started and can only be found by looking at the queue.
    add_gimmick(state, "w_watch", "state.changed", set_one, {"state.set"});
    auto failed = trigger_automations(state, participant(state, "p_gm"), json(R"({"type": "custom.go"})"), kDispatchNow);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message,
              "ギミック「ギミックb_count」: 実行変数は真偽値・文字列・数値です\n"
              "この失敗のため実行されなかったギミック: 「ギミックa_ring」「ギミックw_watch」");
}

TEST(AutomationDispatch, SceneOfTheEventIsStampedOnActions) {
    Json state = gimmick_session();
    add_gimmick(state, "g", "custom.go", json(R"({"actions": [
        {"type": "state.set", "scope": "scene", "key": "lit", "value": true}]})"),
                {"state.set"});
    // A present "_scene_id" that is no text means no scene, not the actor's.
    Json noscene = state;
    ASSERT_TRUE(trigger_automations(noscene, participant(state, "p_gm"), json(R"({"type": "custom.go", "_scene_id": 5})"),
                                    kDispatchNow));
    Json cellar = state;
    // The GM is not in the cellar as far as the event is concerned; the "_scene_id" member alone
    // decides where a scene variable is written.
    ASSERT_TRUE(trigger_automations(cellar, participant(state, "p_gm"),
                                    json(R"({"type": "custom.go", "_scene_id": "cellar"})"), kDispatchNow));
    EXPECT_EQ(cellar["scene_states"]["cellar"]["variables"]["lit"], true);
    // With 5 as the scene, the write must not end up in the cellar either.
    EXPECT_FALSE(noscene["scene_states"].contains("cellar"));
}

TEST(AutomationDispatch, TargetedRunReportsWhetherItsGimmickRan) {
    Json state = gimmick_session();
    add_gimmick(state, "g_manual", "manual.triggered", json(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "ran", "value": true}]})"),
                {"state.set"});
    // Passing an id narrows the run to that gimmick, and requested_ran tells whether it did run.
    auto ran = dispatch_automation_event(state, participant(state, "p_gm"), json(R"({"type": "manual.triggered"})"),
                                         kDispatchNow, "g_manual", true);
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_TRUE(ran->requested_ran);
    // An id that matches nothing is not an error: the dispatch succeeds, and requested_ran is what
    // tells the caller that nothing happened.
    auto other = dispatch_automation_event(state, participant(state, "p_gm"), json(R"({"type": "manual.triggered"})"),
                                           kDispatchNow, "g_missing", true);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->requested_ran);
}

TEST(AutomationDispatch, AreaEventTeleportNeedsATarget) {
    Json state = gimmick_session();
    add_gimmick(state, "g_area", "area.entered", json(R"({"actions": [{"type": "player.teleport", "scene_id": "hall"}]})"),
                {"player.teleport"});
    // Allows the gimmick the very scene its action names, so the two refusals below are about the
    // target and the position, not about the scene.
    state["document"]["automations"]["g_area"]["capabilities"]["scenes"] = Json::array({"hall"});
    const Json actor = participant(state, "p_gm");
    Json untargeted = state;
    // The payload is empty and the action names no target. The acting GM is not moved as a
    // fallback; the action is refused.
    auto refused = trigger_automations(untargeted, actor, json(R"({"type": "area.entered", "payload": {}})"), kDispatchNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (DomainError{"invalid_target", "ギミック「ギミックg_area」: 物体の範囲イベントでは移動対象を明示してください"}));
    // With a participant in the payload the action reaches the executor,
    // which checks the destination.
    Json targeted = state;
    // The action gives no position, so the complaint about the coordinates shows that the
    // participant from the payload was accepted as the target.
    EXPECT_EQ(trigger_automations(targeted, actor, json(R"({"type": "area.entered", "payload": {"participant_id": "p_pl"}})"),
                                  kDispatchNow)
                  .error()
                  .message,
              "ギミック「ギミックg_area」: 移動先座標が不正です");
}

// A gimmick that counts its own "state.changed" events chains until the
// fifth level would be queued; the raising action's gimmick is named.
TEST(AutomationDispatch, ChainLimitOfRaisedEventsNamesTheRaisingGimmick) {
    Json state = gimmick_session();
    // Its own write to n raises the event it waits for, so it would go on forever without the
    // limit.
    add_gimmick(state, "g_loop", "state.changed", json(R"({"actions": [
        {"type": "state.increment", "scope": "session", "key": "n", "value": 1}]})"),
                {"state.increment"});
    add_gimmick(state, "g_start", "custom.go", json(R"({"actions": [
        {"type": "state.increment", "scope": "session", "key": "n", "value": 1}]})"),
                {"state.increment"});
    Json plain_gm = participant(state, "p_gm");
    // Still gets the detailed message below with "moderator" as the only capability, so the detail
    // does not depend on the right to edit sources.
    plain_gm["capabilities"] = json(R"(["moderator"])");
    Json run = state;
    auto refused = trigger_automations(run, plain_gm, json(R"({"type": "custom.go"})"), kDispatchNow);
    ASSERT_FALSE(refused.has_value());
    // g_start writes n at depth 0 and g_loop at depths 1, 2 and 3. The write at depth 3 would
    // queue depth 4, one past the limit, so g_loop is blamed and g_start, which did act, is listed
    // as taken back.
    EXPECT_EQ(refused.error(),
              (DomainError{"automation_limit",
                           "ギミック「ギミックg_loop」: ギミックの処理上限を超えました（イベントの連鎖段数: 4）\n"
                           "この失敗のため実行されなかったギミック: 「ギミックg_start」"}));
    // Depths 0 to 3 ran their increments before the refusal.
    EXPECT_EQ(run["variables"]["session"]["n"], 4.0);
    // The code "automation_limit" is kept for a player, unlike "invalid_value" above, which became
    // "automation_error"; the message is the general one in both cases.
    EXPECT_EQ(trigger_automations(state, participant(state, "p_pl"), json(R"({"type": "custom.go"})"), kDispatchNow).error(),
              (DomainError{"automation_limit", "ギミックを安全に実行できませんでした。GMに確認してください"}));
}

TEST(AutomationRunContext, SecretReleaseAndSourceMessages) {
    const Json gm = json(R"({"id": "p_gm", "role": "gm"})");
    const Json pl = json(R"({"id": "p_pl", "role": "pl"})");
    struct Case {
        const Json* actor;
        const char* event;
        bool targeted;
        bool secret;
    };
    // For a GM, the events that stand for a deliberate act allow secrets to be released, while a
    // timer or an event without a type does so only when a gimmick is requested by id. A player's
    // interaction does not.
    const Case cases[] = {
        {&gm, R"({"type": "interaction.use"})", false, true},   {&gm, R"({"type": "custom.x"})", false, true},
        {&gm, R"({"type": "chat.label_matched"})", false, true}, {&gm, R"({"type": "scene.activated"})", false, true},
        {&gm, R"({"type": "timer.elapsed"})", false, false},    {&gm, R"({"type": "timer.elapsed"})", true, true},
        {&gm, R"({})", true, true},                             {&gm, R"({})", false, false},
        {&pl, R"({"type": "interaction.use"})", false, false},
    };
    for (const Case& c : cases) {
        const auto target = c.targeted ? std::optional<std::string_view>("g") : std::nullopt;
        EXPECT_EQ(automation_run_context(*c.actor, json(c.event), target, false).secret_release_authorized, c.secret)
            << c.event;
    }
    // The message id inside a dice payload is kept for the diagnostic record only. The run's own
    // source_message_id stays unset, so the two fields cannot be used in place of each other.
    RunContext dice = automation_run_context(gm, json(R"({"type": "dice.resolved", "payload": {"message_id": "m1"}})"),
                                             std::nullopt, false);
    EXPECT_FALSE(dice.source_message_id);
    EXPECT_EQ(dice.diagnostic_source_message_id, "m1");
}

}  // namespace
}  // namespace corvalen::domain
