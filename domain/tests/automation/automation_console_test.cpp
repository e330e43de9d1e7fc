/*
 * Feeds single events to automation_console and checks the answer it gives an author: the changes
 * the event would cause, the logs and an ok flag. The session passed in must come out unchanged,
 * whether the run succeeds or is refused. Refusals come at two levels: a caller without the needed
 * rights gets an error result, while an event whose run fails gets a normal answer with ok false
 * and the error inside it.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/automation_console.h"
#include "gimmick_world.h"

namespace corvalen::domain {
namespace {

using namespace testing;

constexpr std::int64_t kConsoleNow = 1'700'000'000'000;

// Builds a session where using the door runs one gimmick with a script and two actions, so a
// single event yields a log line, an object change and a variable change. The variable count
// starts as the integer 1 and is set to 1.0, which makes the change one of number type only.
Json console_state() {
    Json state = gimmick_session();
    add_script(state, "say", "emit.log('開いた')", {});
    add_gimmick(state, "g_door", "interaction.use", json(R"({"script_id": "say", "actions": [
        {"type": "object.set_visible", "target_object_id": "door", "visible": false},
        {"type": "state.set", "scope": "session", "key": "count", "value": 1.0}]})"),
                {"object.set_visible", "state.set"});
    state["variables"] = json(R"({"session": {"count": 1}})");
    return state;
}

const Json kUse = json(R"({"type": "interaction.use", "object_id": "door"})");

TEST(AutomationConsole, OnlyAGmHoldingSourceEditorMayUseIt) {
    Json state = console_state();
    EXPECT_EQ(automation_console(state, "id_pl", kUse, kConsoleNow).error(),
              domain_error("FORBIDDEN", "制作編集権限が必要です"));
    // The caller is given as "id_gm" while the rights are read from participant "p_gm". Replacing
    // the list leaves the role as it was, so this refusal comes from the missing capability alone,
    // and its message differs from the one a player gets.
    state["participants"]["p_gm"]["capabilities"] = json(R"(["session_editor", "moderator"])");
    EXPECT_EQ(automation_console(state, "id_gm", kUse, kConsoleNow).error(),
              domain_error("FORBIDDEN", "制作ソースの読取権限が必要です"));
    EXPECT_EQ(automation_console(state, "nobody", kUse, kConsoleNow).error().code, "not_member");
}

TEST(AutomationConsole, AnswersTheChangesOfTheViewAndLeavesTheStateAlone) {
    Json state = console_state();
    const Json before = state;
    auto answer = automation_console(state, "id_gm", kUse, kConsoleNow);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // The console reports what would happen; comparing the compact text also catches a number that
    // changed its type, such as 1 turning into 1.0.
    EXPECT_EQ(compact(state), compact(before));
    EXPECT_EQ(answer->at("ok"), true);
    EXPECT_EQ(answer->at("pending_dice_count"), 0);
    const Json& changes = answer->at("changes");
    // Exactly two entries, the door and the variables: the log lines the run wrote are answered
    // under "logs" and do not count as changes.
    ASSERT_EQ(changes.size(), 2U) << compact(changes);
    EXPECT_EQ(changes[0]["collection"], "objects");
    EXPECT_EQ(changes[0]["id"], "door");
    EXPECT_EQ(changes[0]["after"]["components"]["visibility"]["render_enabled"], false);
    // The integer 1 and the float 1.0 differ.
    EXPECT_EQ(compact(changes[1]), R"({"after":{"session":{"count":1.0}},"before":{"session":{"count":1}},)"
                                   R"("collection":"state","id":"variables"})");
    // The run's log entries, newest first.
    const Json& logs = answer->at("logs");
    // The diagnostic record is written after the script's line, so with the newest first it is
    // entry 0, recognised by its metrics.
    ASSERT_FALSE(logs.empty());
    EXPECT_TRUE(logs[0].contains("metrics"));
}

TEST(AutomationConsole, RefusedEventsAnswerOkFalse) {
    Json state = console_state();
    // Both g_bad and g_door answer this event. The list [3] is not a value a variable may hold, so
    // g_bad fails, and the error also names g_door as not having run.
    add_gimmick(state, "g_bad", "interaction.use", json(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "three", "value": [3]}]})"),
                {"state.set"});
    const Json before = state;
    auto answer = automation_console(state, "id_gm", kUse, kConsoleNow);
    // The call itself succeeds even though the run failed; code that looks only at has_value would
    // miss the refusal and has to read "ok" as well.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(compact(state), compact(before));
    EXPECT_EQ(compact(*answer),
              R"({"changes":[],"error":{"code":"invalid_value","message":"ギミック「ギミックg_bad」: )"
              R"(実行変数は真偽値・文字列・数値です\nこの失敗のため実行されなかったギミック: 「ギミックg_door」"},)"
              R"("logs":[],"ok":false})");
    // A manual run without an automation id is refused by the run.
    Json fresh = console_state();
    // Uses a session without g_bad, so the missing automation id is the only reason left for the
    // refusal.
    auto manual = automation_console(fresh, "id_gm", json(R"({"type": "manual.triggered"})"), kConsoleNow);
    ASSERT_TRUE(manual.has_value());
    EXPECT_EQ(manual->at("ok"), false);
}

// "manual.triggered" runs the named manual gimmick through the manual run,
// confirmed by the console; its refusals answer ok false.
TEST(AutomationConsole, AManualEventRunsTheNamedGimmickConfirmed) {
    Json state = console_state();
    add_gimmick(state, "g_manual", "manual.triggered", json(R"({"scene_id": "hall", "confirm_before_run": true,
        "actions": [{"type": "state.set", "scope": "session", "key": "manual", "value": true}]})"),
                {"state.set"});
    const Json before = state;
    auto answer = automation_console(
        state, "id_gm", json(R"({"type": "manual.triggered", "payload": {"automation_id": "g_manual"}})"), kConsoleNow);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->at("ok"), true) << compact(*answer);
    // Only g_manual answers this event; g_door waits for "interaction.use" and stays out of the
    // changes.
    const Json& variables = answer->at("changes").back();
    EXPECT_EQ(variables["id"], "variables");
    EXPECT_EQ(variables["after"]["session"]["manual"], true);
    EXPECT_TRUE(json_equal(state, before));

    // The gimmick g_door exists but has another trigger, so naming it in a manual event is refused
    // instead of running it.
    auto unknown = automation_console(
        state, "id_gm", json(R"({"type": "manual.triggered", "payload": {"automation_id": "g_door"}})"), kConsoleNow);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(compact(*unknown),
              R"({"changes":[],"error":{"code":"not_authorized","message":"この手動の仕掛けを実行できません"},)"
              R"("logs":[],"ok":false})");
}

TEST(AutomationConsole, ReservedTopLevelMembersDoNotReachTheRun) {
    Json state = console_state();
    add_gimmick(state, "g_other", "interaction.use", json(R"({"actions": [
        {"type": "state.set", "scope": "session", "key": "other", "value": true}]})"),
                {"state.set"});
    // "_automation_id" would limit the run to one gimmick; stripped, both run.
    Json event = kUse;
    event["_automation_id"] = "g_door";
    auto answer = automation_console(state, "id_gm", event, kConsoleNow);
    ASSERT_TRUE(answer.has_value());
    const Json& variables = answer->at("changes").back();
    EXPECT_EQ(variables["id"], "variables");
    // This value is set by g_other alone, so it would be missing if the marker in the event had
    // narrowed the run to g_door.
    EXPECT_EQ(variables["after"]["session"]["other"], true);
}

TEST(AutomationConsole, ANeutralRunReportsNothing) {
    Json state = console_state();
    // No gimmick waits for this event. Finding nothing to run is a success with empty lists, and
    // the answer has no "error" member at all.
    auto answer = automation_console(state, "id_gm", json(R"({"type": "timer.elapsed", "timer_id": "t"})"), kConsoleNow);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(compact(*answer), R"({"changes":[],"logs":[],"ok":true,"pending_dice_count":0})");
}

// An event that is not an object cannot carry the run's markers: it is
// refused as an event, never thrown on. Null is an event without members.
TEST(AutomationConsole, AnEventThatIsNotAnObjectIsRefused) {
    Json state = console_state();
    // One sample or more for each JSON kind other than object and null: arrays with and without
    // elements, text, both number forms and a boolean.
    for (const char* event : {"[]", "[1, 2]", "\"interaction.use\"", "5", "1.5", "true"}) {
        auto answer = automation_console(state, "id_gm", json(event), kConsoleNow);
        ASSERT_TRUE(answer.has_value()) << event;
        EXPECT_EQ(compact(*answer), R"({"changes":[],"error":{"code":"invalid_command",)"
                                    R"("message":"イベントはオブジェクトで指定してください"},"logs":[],"ok":false})")
            << event;
    }
    auto empty = automation_console(state, "id_gm", Json(nullptr), kConsoleNow);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(compact(*empty), R"({"changes":[],"logs":[],"ok":true,"pending_dice_count":0})");
}

// The author tries an event where a participant meeting it would stand:
// in the one scene of the gimmicks it starts, else in the scene of its
// object, else where the author is. The script reads the scene's own
// variable there.
TEST(AutomationConsole, TheEventRunsInTheSceneItsGimmicksBelongTo) {
    struct Case {
        const char* what;
        const char* event;
        const char* gimmicks;  // id -> scene_id (null: none)
        const char* logged;
    };
    const Case cases[] = {
        {"the gimmick's scene", R"({"type": "custom.ring"})", R"({"g_a": "cellar"})", "地下"},
        {"the object's scene", R"({"type": "interaction.use", "object_id": "crate"})", R"({"g_a": null})", "地下"},
        {"the scene the gimmicks share", R"({"type": "custom.ring"})", R"({"g_a": "cellar", "g_b": "cellar"})", "地下"},
        {"gimmicks of two scenes", R"({"type": "custom.ring"})", R"({"g_a": "cellar", "g_b": "hall"})", "広間"},
        {"no scene at all", R"({"type": "custom.ring"})", R"({"g_a": null})", "広間"},
    };
    for (const Case& c : cases) {
        Json state = gimmick_session();
        // The crate is moved to the cellar while the author stays in the hall, so the scene of the
        // object and that of the author give different names in the log.
        state["document"]["objects"]["crate"]["scene_id"] = "cellar";
        state["document"]["scene_presets"]["hall"]["variables"] = json(R"({"name": "広間"})");
        state["document"]["scene_presets"]["cellar"]["variables"] = json(R"({"name": "地下"})");
        // The live scene variables hold the hall's name. A run that moved to the cellar but kept
        // reading these would log 広間 where 地下 is expected.
        state["variables"] = json(R"({"scene": {"name": "広間"}})");
        add_script(state, "where", "emit.log(state.get('scene', 'name'))", {});
        const Json event = json(c.event);
        const Json gimmicks = json(c.gimmicks);
        for (const auto& [id, scene] : gimmicks.items()) {
            Json extra = json(R"({"script_id": "where", "actions": []})");
            // A null in the table leaves the member out altogether, which is how a gimmick without
            // a scene is expressed here.
            if (!scene.is_null()) extra["scene_id"] = scene;
            add_gimmick(state, id, event["type"].get<std::string>(), std::move(extra), {});
            // Set after add_gimmick, since the automation's entry has to be there before its
            // trigger can be extended.
            if (event.contains("object_id")) state["document"]["automations"][id]["trigger"]["object_id"] = "crate";
        }
        const Json before = state;
        auto answer = automation_console(state, "id_gm", event, kConsoleNow);
        ASSERT_TRUE(answer.has_value()) << c.what << ": " << answer.error().message;
        ASSERT_EQ(answer->at("ok"), true) << c.what << ": " << compact(*answer);
        Json logged = Json::array();
        // Keeps only the lines written by scripts; the run's diagnostic record is in the same list
        // and has no script_id.
        for (const Json& entry : answer->at("logs")) {
            if (entry.contains("script_id")) logged.push_back(entry["message"]);
        }
        // Each gimmick logs once, so the counts must agree. Without this check an empty list would
        // pass the loop below without comparing anything.
        EXPECT_EQ(logged.size(), gimmicks.size()) << c.what;
        for (const Json& message : logged) EXPECT_EQ(message, Json(c.logged)) << c.what;
        // Nothing of the session moved: the author stands in the hall still.
        EXPECT_EQ(compact(state), compact(before)) << c.what;
    }
}

}  // namespace
}  // namespace corvalen::domain
