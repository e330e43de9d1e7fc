/*
 * Drives advance_automation_tick over small JSON sessions and checks three things: the ChangeLevel
 * it returns, the state it leaves, and the events it hands on. Recorder wraps the tick and
 * replaces some of its services with recording ones; a test may replace more before it ticks. A
 * tick first does a quick check, and a due or completed entry leads to the full pass, which the
 * tests recognise by the performance clock being advanced. A pass that changes something raises
 * state_revision by one, from 4 to 5, while a refused pass leaves the state as it was. The last
 * tests call the event and log helpers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation_fixture.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/session_timers.h"

namespace corvalen::domain {
namespace {

using testing::automation_session;
using testing::compact;
using testing::json;
using testing::participant;

// Stand-ins that record what the tick asked of them.
struct Recorder {
    std::vector<std::string> dispatched;  // "{actor identity} {type} {payload id}"
    int performance_advances = 0;
    int motion_checks = 0;
    // Starts from the real services, so whatever the constructor or a test does not replace, such
    // as pruning playbacks or advancing timelines, runs the domain's own rules.
    AutomationTickServices services = default_automation_tick_services();

    // The functions stored here capture this, so a Recorder has to stay where it was built: those
    // in a copy would go on counting into the first object.
    Recorder() {
        services.dispatch_automation_event = [this](Json&, const Json& who, const Json& event,
                                                    std::int64_t) -> std::expected<void, DomainError> {
            // The actor arrives as a participant record, not as an identity string, so the tick
            // has already matched the entry's actor to a participant by the time this runs.
            dispatched.push_back(who["identity_id"].get<std::string>() + " " + event["type"].get<std::string>() + " " +
                                 event["payload"]["id"].get<std::string>());
            return {};
        };
        services.advance_performance_clock = [this](Json&, std::int64_t) {
            ++performance_advances;
            // False reports that the clock changed nothing, so a full pass can be counted here and
            // the tick still come out as Unchanged.
            return false;
        };
        services.motion_playbacks_need_prune = [this](const Json&, std::int64_t) {
            ++motion_checks;
            return false;
        };
    }

    // The services are passed anew on each call, so a test can replace one between two ticks of
    // the same Recorder.
    std::expected<ChangeLevel, DomainError> tick(Json& state, std::int64_t now,
                                                  PerformanceHold hold = PerformanceHold::No) {
        return advance_automation_tick(state, now, hold, services);
    }
};

// Replaces the whole member under the key, so the entries given are the only ones there, and the
// rest of the session keeps its fixture values.
Json session_with(std::string_view key, std::string_view entries) {
    Json state = automation_session();
    state[std::string(key)] = json(entries);
    return state;
}

// The quick check reads a few early-sorting fields of each entry; other
// fields around them, before or after in key order, must not hide them.
TEST(AutomationTick, QuickCheckReadsTheFieldsWhateverSurroundsThem) {
    struct Case {
        const char* key;
        const char* entries;
        // Whether the entry must start the full pass, read afterwards from the count of
        // performance advances.
        bool full_pass;
    };
    // Each due_at lies after the tick's time of 100, so a full pass can come only from a flag that
    // is true. The extra names sort around the flag: "0", "A", "_a" and "aa" come before
    // "completed", and "cz" falls between it and "due_at". "completed_" and
    // "_performance_pendingx" merely begin like a flag and must not count as one.
    const Case cases[] = {
        {"timers", R"({"t":{"0":1,"A":1,"_a":1,"aa":1,"completed":true,"due_at":500,"remaining_ms":1}})", true},
        {"animations", R"({"a":{"B":1,"completed":true,"cz":1,"due_at":999,"zz":1}})", true},
        {"animations", R"({"a":{"completed":false,"completed_":true,"due_at":999}})", false},
        {"effects", R"({"e":{"A":1,"_a":1,"_performance_pending":true,"due_at":999}})", true},
        {"effects", R"({"e":{"_performance_pending":false,"due_at":999}})", false},
        {"effects", R"({"e":{"_performance_pendingx":true,"due_at":999}})", false},
    };
    for (const Case& c : cases) {
        Json state = session_with(c.key, c.entries);
        Recorder recorder;
        ASSERT_TRUE(recorder.tick(state, 100).has_value()) << c.entries;
        EXPECT_EQ(recorder.performance_advances, c.full_pass ? 1 : 0) << c.entries;
    }
}

// The status has to be exactly "open": "OPEN" and the empty string count as closed too. The timer
// was due at 1, so at 100 it would fire in an open session.
TEST(AutomationTick, ClosedSessionIsNotTouched) {
    for (const char* status : {"paused", "archived", "OPEN", ""}) {
        Json state = session_with("timers", R"({"t":{"due_at":1,"remaining_ms":1}})");
        state["status"] = status;
        // Copied after the status is set, so the comparison covers only what the tick does.
        const Json before = state;
        Recorder recorder;
        recorder.services.motion_playbacks_need_prune = [](const Json&, std::int64_t) {
            ADD_FAILURE() << "a closed session's playbacks are not looked at";
            return true;
        };
        EXPECT_EQ(recorder.tick(state, 100).value(), ChangeLevel::Unchanged);
        EXPECT_EQ(state, before);
    }
}

// Each entry has its own reason to wait. "later" is due at 500, after 100. The two "cellar"
// entries are past due, but neither participant stands in that scene. Animation "b" has a float as
// due_at, which does not count as a due time, and "c" is not an object.
TEST(AutomationTick, NothingDueLeavesTheStateAlone) {
    Json state = session_with("timers", R"({"later":{"due_at":500,"remaining_ms":400},
        "empty_scene":{"due_at":1,"remaining_ms":1,"scene_id":"cellar"}})");
    state["animations"] = json(R"({"a":{"due_at":1,"scene_id":"cellar"},"b":{"due_at":1.0},"c":5})");
    const Json before = state;
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 100).value(), ChangeLevel::Unchanged);
    EXPECT_EQ(state, before);
    EXPECT_EQ(recorder.performance_advances, 0) << "the full pass did not run";
    // Playbacks are checked even when no entry is due, because their end is not recorded in the
    // collections the quick check reads.
    EXPECT_EQ(recorder.motion_checks, 1);
}

TEST(AutomationTick, EndedMotionPlaybackAloneIsPrunedInPlace) {
    Json state = automation_session();
    Recorder recorder;
    // The check and the pruning are separate services, so both are replaced: the first asks for
    // the work, the second does it and reports a change.
    recorder.services.motion_playbacks_need_prune = [](const Json&, std::int64_t) { return true; };
    recorder.services.prune_motion_playbacks = [](Json& s, std::int64_t) {
        s["avatar_motion_playbacks"] = Json::object();
        return true;
    };
    EXPECT_EQ(recorder.tick(state, 100).value(), ChangeLevel::Changed);
    EXPECT_EQ(state["state_revision"], 5);
    // Pruning is committed with its own revision step, without the full pass being run for it.
    EXPECT_EQ(recorder.performance_advances, 0);
}

// The default services are the motion rules' own: a playback of a
// participant who has left ends and is removed, the others' records stay.
TEST(AutomationTick, DefaultServicesPruneThePlaybackOfADepartedParticipant) {
    Json state = automation_session();
    // The playback runs from 1 for 1000 ms and so is not over at 100; it goes because "p_gone" is
    // not among the participants. The second tick finds nothing left to prune and reports
    // Unchanged.
    state["avatar_motion_playbacks"] = json(R"({"p_gone":{"motion_asset_id":"wave","started_at":1,"duration_ms":1000}})");
    const Json participants = state["participants"];
    EXPECT_EQ(advance_automation_tick(state, 100, PerformanceHold::No).value(), ChangeLevel::Changed);
    EXPECT_EQ(compact(state["avatar_motion_playbacks"]), "{}");
    EXPECT_EQ(state["state_revision"], 5);
    EXPECT_EQ(state["participants"], participants);
    EXPECT_EQ(advance_automation_tick(state, 200, PerformanceHold::No).value(), ChangeLevel::Unchanged);
}

// Order follows the id and not the due time: timer_a, due at 100, fires before timer_b, due at 90,
// and the animation comes last although it was due at 50. A due time equal to now counts as due,
// so timer_a fires at 100 while timer_c, due at 101, stays. An entry without an actor acts as the
// session's owner, "id_gm".
TEST(AutomationTick, DueTimersFireInIdOrderBeforeAnimations) {
    Json state = session_with("timers", R"({
        "timer_b": {"due_at": 90, "remaining_ms": 10, "actor": "id_pl", "scene_id": "hall"},
        "timer_a": {"due_at": 100, "remaining_ms": 10, "scene_id": null},
        "timer_c": {"due_at": 101, "remaining_ms": 10}})");
    state["animations"] = json(R"({"anim": {"due_at": 50, "kind": "clip", "actor": "id_pl"}})");
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 100).value(), ChangeLevel::Changed);
    EXPECT_EQ(recorder.dispatched, (std::vector<std::string>{"id_gm timer.elapsed timer_a", "id_pl timer.elapsed timer_b",
                                                             "id_pl animation.finished anim"}));
    EXPECT_EQ(compact(state["timers"]), R"({"timer_c":{"due_at":101,"remaining_ms":10}})");
    EXPECT_TRUE(state["animations"].empty());
    // Three events in one tick still make a single revision step.
    EXPECT_EQ(state["state_revision"], 5);
}

// The session's state_epoch is "epoch_1". Entries stamped "epoch_0" are finished and removed like
// the others but raise nothing, while "u" carries the current epoch and fires.
TEST(AutomationTick, OlderEpochCompletesWithoutAnEvent) {
    Json state = session_with("timers", R"({"t":{"due_at":10,"remaining_ms":10,"epoch":"epoch_0"},
        "u":{"due_at":10,"remaining_ms":10,"epoch":"epoch_1"}})");
    state["animations"] = json(R"({"a":{"due_at":10,"epoch":"epoch_0"}})");
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 10).value(), ChangeLevel::Changed);
    EXPECT_EQ(recorder.dispatched, std::vector<std::string>{"id_gm timer.elapsed u"});
    EXPECT_TRUE(state["timers"].empty());
    EXPECT_TRUE(state["animations"].empty());
}

// Both kinds are removed once due, with no event handed on. The scene rule still holds for them:
// "q" is due at the same moment but stays, as nobody is in "cellar".
TEST(AutomationTick, EffectsAndPresentationsCompleteSilently) {
    Json state = session_with("effects", R"({"e":{"due_at":10}})");
    state["presentations"] = json(R"({"p":{"due_at":10,"scene_id":"hall"},"q":{"due_at":10,"scene_id":"cellar"}})");
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 10).value(), ChangeLevel::Changed);
    EXPECT_TRUE(recorder.dispatched.empty());
    EXPECT_TRUE(state["effects"].empty());
    EXPECT_EQ(compact(state["presentations"]), R"({"q":{"due_at":10,"scene_id":"cellar"}})");
}

TEST(AutomationTick, FailingGimmickLeavesOnlyItsLogEntry) {
    Json state = session_with("timers", R"({"t":{"due_at":10,"remaining_ms":10}})");
    state["automation_logs"] = Json::array();
    // Fills the log to its limit with 0 to 499, so the failure's entry has to push out the oldest
    // one and the front becomes 1.
    for (int i = 0; i < 500; ++i) state["automation_logs"].push_back(i);
    Recorder recorder;
    // Writes before it fails, to show that a failed dispatch takes its own changes back. The tick
    // itself still succeeds and the timer is removed, so the same event is not raised again on the
    // next tick.
    recorder.services.dispatch_automation_event = [](Json& trial, const Json&, const Json&,
                                                     std::int64_t) -> std::expected<void, DomainError> {
        trial["variables"] = "changed by the gimmick";
        return std::unexpected(domain_error("AUTOMATION_ERROR", "ギミックが失敗しました"));
    };
    EXPECT_EQ(recorder.tick(state, 12).value(), ChangeLevel::Changed);
    EXPECT_TRUE(state["timers"].empty());
    EXPECT_FALSE(state.contains("variables"));
    const Json& logs = state["automation_logs"];
    EXPECT_EQ(logs.size(), 500u);
    EXPECT_EQ(logs.front(), 1);
    EXPECT_EQ(compact(logs.back()),
              R"({"at":12,"code":"automation_error","event":"timer.elapsed","message":"ギミックが失敗しました"})");
}

// Covers both ways an actor can be missing: "id_gone" matches no participant, and "id_pl" belongs
// to one marked as removed. The timers are still used up, which makes the tick Changed, and the
// drop leaves no log entry.
TEST(AutomationTick, EventOfADepartedActorIsDropped) {
    Json state = session_with("timers", R"({"t":{"due_at":10,"remaining_ms":10,"actor":"id_gone"}})");
    state["participants"]["p_pl"]["removed"] = true;
    state["timers"]["u"] = json(R"({"due_at":10,"remaining_ms":10,"actor":"id_pl"})");
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 10).value(), ChangeLevel::Changed);
    EXPECT_TRUE(recorder.dispatched.empty());
    EXPECT_FALSE(state.contains("automation_logs"));
}

// "ghost" is still in the document but marked deleted in runtime_objects, so its end transform is
// not written and it gets no entity revision. Its animation finishes all the same and raises its
// event, ahead of "kept" by id order.
TEST(AutomationTick, TransformAnimationWritesItsEndTransform) {
    Json state = session_with("animations", R"({
        "kept": {"due_at": 5, "kind": "transform", "target_object_id": "lamp", "to": {"position": [1, 2, 3]}},
        "gone": {"due_at": 5, "kind": "transform", "target_object_id": "ghost", "to": {"position": [0, 0, 0]}}})");
    state["document"]["objects"] = json(R"({"lamp":{"id":"lamp"},"ghost":{"id":"ghost"}})");
    state["runtime_objects"] = json(R"({"ghost":{"deleted":true}})");
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 5).value(), ChangeLevel::Changed);
    EXPECT_EQ(compact(state["runtime_objects"]), R"({"ghost":{"deleted":true},"lamp":{"transform":{"position":[1,2,3]}}})");
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"object:lamp":1})");
    EXPECT_EQ(recorder.dispatched, (std::vector<std::string>{"id_gm animation.finished gone",
                                                             "id_gm animation.finished kept"}));
}

TEST(AutomationTick, TransformAnimationWithoutTargetFailsTheTick) {
    Json state = session_with("animations", R"({"a":{"due_at":5,"kind":"transform"}})");
    // A due timer stands beside the faulty animation to show that the error refuses the whole
    // pass: the timer is still there afterwards, not completed or removed.
    state["timers"] = json(R"({"t":{"due_at":1,"remaining_ms":1}})");
    const Json before = state;
    Recorder recorder;
    const auto result = recorder.tick(state, 5);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DomainError{"invalid_command", "target_object_idが必要です"}));
    EXPECT_EQ(state, before);
}

TEST(AutomationTick, UnreadableTimerIsSkippedAndReported) {
    // Alone, a broken record does not start a full pass.
    Json state = session_with("timers", R"({"bad":{"due_at":5,"remaining_ms":-1}})");
    const Json before = state;
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 10).value(), ChangeLevel::Unchanged);
    EXPECT_EQ(state, before);
    // Beside a due timer it is reported once per pass and left as it is.
    state["timers"]["good"] = json(R"({"due_at":5,"remaining_ms":5})");
    // Unreadable in another way: "paused" is present but null. The valid timer "good" is what
    // starts the full pass, and it fires in spite of its two neighbours.
    state["timers"]["odd"] = json(R"({"due_at":5,"remaining_ms":5,"paused":null})");
    EXPECT_EQ(recorder.tick(state, 10).value(), ChangeLevel::Changed);
    EXPECT_EQ(recorder.dispatched, std::vector<std::string>{"id_gm timer.elapsed good"});
    EXPECT_EQ(compact(state["timers"]),
              R"({"bad":{"due_at":5,"remaining_ms":-1},"odd":{"due_at":5,"paused":null,"remaining_ms":5}})");
    EXPECT_EQ(compact(state["automation_logs"]),
              R"([{"at":10,"code":"invalid_timer","message":"タイマーの状態が不正です","timer_id":"bad"},)"
              R"({"at":10,"code":"invalid_timer","message":"タイマーの状態が不正です","timer_id":"odd"}])");
    // Commands that read the record still refuse it.
    const auto pause = apply_timer_command(state, participant(state, "p_gm"), "timer.pause",
                                           json(R"({"timer_id":"bad"})"), 10);
    EXPECT_EQ(pause.error(), domain_error("INVALID_TIMER", "タイマーの状態が不正です"));
}

// Goes through what a pass can report. With a performance pending, a hold keeps the clock from
// advancing. Without the hold the full pass runs, but as nothing changes the result is Unchanged
// and the revision stays at 4.
TEST(AutomationTick, PerformanceAndTimelineLevels) {
    Recorder held;
    held.services.has_pending_performance = [](const Json&) { return true; };
    Json state = automation_session();
    EXPECT_EQ(held.tick(state, 10, PerformanceHold::Yes).value(), ChangeLevel::Unchanged);
    EXPECT_EQ(held.performance_advances, 0);
    EXPECT_EQ(held.tick(state, 10, PerformanceHold::No).value(), ChangeLevel::Unchanged);
    EXPECT_EQ(held.performance_advances, 1);
    EXPECT_EQ(state, automation_session());

    Recorder timeline;
    state["timelines"] = json(R"({"run":{"due_at":10}})");
    timeline.services.timeline_run_needs_attention = [](const Json&, std::int64_t, const Json& run) {
        return run.contains("due_at");
    };
    // The timeline's StateSteps level must come back as the result of the whole tick and not be
    // lowered to Changed, while the revision still rises by one.
    timeline.services.advance_timelines = [](Json& s, std::int64_t, PerformanceHold) -> std::expected<ChangeLevel, DomainError> {
        s["variables"] = json(R"({"door":"open"})");
        return ChangeLevel::StateSteps;
    };
    EXPECT_EQ(timeline.tick(state, 10).value(), ChangeLevel::StateSteps);
    EXPECT_EQ(state["state_revision"], 5);
    EXPECT_EQ(state["variables"]["door"], "open");

    // Writes and then fails, so the state matches its earlier copy only if the pass drops what the
    // timelines wrote. Unlike a failing gimmick, a failing timeline refuses the tick.
    timeline.services.advance_timelines = [](Json& s, std::int64_t, PerformanceHold) -> std::expected<ChangeLevel, DomainError> {
        s["variables"] = nullptr;
        return std::unexpected(domain_error("AUTOMATION_LIMIT", "上限です"));
    };
    const Json before = state;
    EXPECT_EQ(timeline.tick(state, 10).error().code, "automation_limit");
    EXPECT_EQ(state, before);
}

// The refresh gets two views. The one from before the operation holds the timer as it was, and the
// working one holds it already marked completed but not yet removed, which places this step
// between completing entries and pruning them. What it writes into the working state is committed
// with the pass.
TEST(AutomationTick, MotionTargetsSeeTheStateBeforeTheTick) {
    Json state = session_with("timers", R"({"t":{"due_at":1,"remaining_ms":1}})");
    Recorder recorder;
    recorder.services.refresh_motion_targets = [](const BeforeOperation& before, Json& working) {
        EXPECT_TRUE(member_or_null(before, "timers").contains("t"));
        EXPECT_TRUE(working["timers"]["t"]["completed"].get<bool>());
        working["refreshed"] = true;
    };
    EXPECT_EQ(recorder.tick(state, 1).value(), ChangeLevel::Changed);
    EXPECT_TRUE(state["refreshed"].get<bool>());
}

// A rule of the pass that reaches a held member another way than through
// the guarded accessors meets its marker: a write into it throws, a value
// put in its place or its place emptied is found at the commit. Either way
// the pass is refused with an internal error and the state is as it was;
// the world document is never replaced behind the loan's back.
TEST(AutomationTick, ARuleThatMisusesAHeldMemberHasThePassRefused) {
    struct Case {
        const char* name;
        void (*misuse)(Json& working);
    };
    const Case cases[] = {
        {"a write into the document's place", [](Json& w) { w["document"]["scene_presets"]["deck"] = Json::object(); }},
        {"the document replaced", [](Json& w) { w["document"] = Json::object(); }},
        {"the document removed", [](Json& w) { w.erase("document"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The due timer is needed to start a full pass; without it the refresh, and the misuse
        // inside it, would not be reached.
        Json state = session_with("timers", R"({"t":{"due_at":1,"remaining_ms":1}})");
        const std::string before = compact(state);
        Recorder recorder;
        recorder.services.refresh_motion_targets = [&c](const BeforeOperation&, Json& working) { c.misuse(working); };
        const auto ticked = recorder.tick(state, 1);
        ASSERT_FALSE(ticked.has_value());
        EXPECT_EQ(ticked.error().code, "internal_error");
        EXPECT_EQ(ticked.error().message, "内部エラーのため操作を受け付けませんでした。状態は変わっていません。");
        EXPECT_EQ(compact(state), before);
    }
}

// A timer started through the GM's command fires on the tick, raises
// "timer.elapsed" and is gone after that same tick.
TEST(AutomationTick, StartedTimerFiresAndIsPruned) {
    Json state = automation_session();
    // Started at 5000 for 1000 ms, the timer is due at 6000: the tick at 5999 leaves it alone and
    // the one at 6000 fires it.
    const auto started = apply_timer_command(state, participant(state, "p_gm"), "timer.start",
                                             json(R"({"duration_ms":1000,"scene_id":"hall"})"), 5000);
    ASSERT_TRUE(started);
    const std::string id = (*started)["timer_id"];
    Recorder recorder;
    EXPECT_EQ(recorder.tick(state, 5999).value(), ChangeLevel::Unchanged);
    EXPECT_EQ(recorder.tick(state, 6000).value(), ChangeLevel::Changed);
    EXPECT_EQ(recorder.dispatched, std::vector<std::string>{"id_gm timer.elapsed " + id});
    EXPECT_TRUE(state["timers"].empty());
}

TEST(AutomationEvents, EventFormFromItsSource) {
    struct Case {
        const char* source;
        const char* event;
        const char* actor;
    };
    // A scene_id that is not null is carried over as it is, even the number 4; a null one gives
    // way to context_scene_id, and if that is null too, _scene_id is null. With neither key,
    // _scene_id is left out. An actor is taken when it is a string, the empty one included; the
    // number 7 falls back to the given default. A source that is not an object gives the bare
    // event.
    const Case cases[] = {
        {R"({"scene_id":"hall","actor":"id_pl"})", R"({"_scene_id":"hall","object_id":null,"payload":{"id":"x"},"type":"t"})", "id_pl"},
        {R"({"scene_id":null,"context_scene_id":"cellar"})", R"({"_scene_id":"cellar","object_id":null,"payload":{"id":"x"},"type":"t"})", "id_owner"},
        {R"({"scene_id":null,"context_scene_id":null})", R"({"_scene_id":null,"object_id":null,"payload":{"id":"x"},"type":"t"})", "id_owner"},
        {R"({"scene_id":4,"actor":""})", R"({"_scene_id":4,"object_id":null,"payload":{"id":"x"},"type":"t"})", ""},
        {R"({"target_object_id":{"a":1},"actor":7})", R"({"object_id":{"a":1},"payload":{"id":"x"},"type":"t"})", "id_owner"},
        {"[1]", R"({"object_id":null,"payload":{"id":"x"},"type":"t"})", "id_owner"},
    };
    for (const auto& c : cases) {
        const auto pending = emit_automation_event(json(c.source), "x", "t", Json("id_owner"));
        EXPECT_EQ(compact(pending.event), c.event) << c.source;
        EXPECT_EQ(pending.actor, c.actor) << c.source;
    }
}

TEST(AutomationEvents, LogKeepsTheNewest) {
    // A value that is not a list is replaced by a new list instead of failing the append.
    Json state = json(R"({"automation_logs":"not a list"})");
    append_automation_log(state, json(R"({"n":0})"));
    EXPECT_EQ(compact(state["automation_logs"]), R"([{"n":0}])");
    // With the first entry this makes 601, so the oldest 101 go and 101 to 600 remain.
    for (int i = 1; i <= 600; ++i) append_automation_log(state, Json(i));
    EXPECT_EQ(state["automation_logs"].size(), kMaxAutomationLogEntries);
    EXPECT_EQ(state["automation_logs"].front(), 101);
    EXPECT_EQ(state["automation_logs"].back(), 600);
}

}  // namespace
}  // namespace corvalen::domain
