/*
 * Drives teleports, effects, animations, cut-ins, presentations and dice requests through the
 * action executor and the presentation commands, then reads the records they leave in the session.
 * Each test starts from a fresh session, acts as a named participant at a fixed time and checks
 * the JSON changed in place. Two entry paths are kept apart: actions from the runtime may carry
 * context keys that start with an underscore, while those keys have no effect when a client
 * command brings them. Stopping an entry either starts its fade or removes it, and for effects it
 * also clears matching performance cues.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/presentations.h"
#include "gimmick_world.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::gimmick_session;
using testing::json;
using testing::participant;

constexpr std::int64_t kHandoffNow = 2'000'000;

// A hook that succeeds and touches nothing, so no state change seen in these tests comes from
// starting a scene.
SceneStartHook no_scene_start() {
    return [](Json&, const Json&, const Json&, std::int64_t, bool) -> std::expected<void, DomainError> { return {}; };
}

std::expected<std::vector<Json>, DomainError> run(Json& state, std::string_view action, std::string_view actor = "p_gm") {
    // A copy of the participant, which stays as it was while the action changes the state.
    const Json who = participant(state, actor);
    return execute_action(state, who, json(action), kHandoffNow, no_scene_start());
}

TEST(TeleportAction, RotationAndPositionTable) {
    struct Case {
        const char* action;
        const char* rotation;  // compact, or the error message
        bool ok;
    };
    // A rotation is four numbers and is scaled to length one: [0, 0, 0, 2] has length 2 and
    // becomes [0, 0, 0, 1]. All zeros have no direction to scale and are refused. An explicit null
    // is refused as well, although leaving the member out is allowed.
    const Case cases[] = {
        {R"({"type": "player.teleport", "position": [1, 2, 3], "rotation": [0, 0, 0, 2]})", "[0.0,0.0,0.0,1.0]", true},
        {R"({"type": "player.teleport", "position": [1, 2, 3], "rotation": [0, 0, 0, 0]})", "移動先の向きが不正です", false},
        {R"({"type": "player.teleport", "position": [1, 2, 3], "rotation": null})", "移動先の向きが不正です", false},
        {R"({"type": "player.teleport", "position": [1, 2, 3], "rotation": [0, 0, 1]})", "移動先の向きが不正です", false},
        {R"({"type": "player.teleport", "position": [1, 2, 3, 4]})", "移動先座標が不正です", false},
        {R"({"type": "player.teleport", "position": [1, "2", 3]})", "移動先座標が不正です", false},
        {R"({"type": "player.teleport", "position": [1, 2, 3], "participant_id": "p_nobody"})", "移動対象がいません", false},
    };
    for (const Case& c : cases) {
        Json state = gimmick_session();
        const Json before = state;
        auto result = run(state, c.action);
        ASSERT_EQ(result.has_value(), c.ok) << c.action;
        if (!c.ok) {
            EXPECT_EQ(result.error().message, c.rotation) << c.action;
            // A refused teleport must leave the whole session equal to its copy, not merely lack a
            // pending teleport.
            EXPECT_EQ(state, before) << c.action;
            continue;
        }
        EXPECT_EQ(compact(state["participants"]["p_gm"]["pending_teleport"]["rotation"]), c.rotation);
    }
}

TEST(TeleportAction, RecordAndCues) {
    Json state = gimmick_session();
    state["performance_cues"] = json(R"([{"recipients": {"p_pl": "hall", "p_gm": "hall"}}])");
    ASSERT_TRUE(run(state, R"({"type": "player.teleport", "position": [1, 2, 3], "participant_id": "p_pl",
                              "fade": false})"));
    // Copied because the second teleport replaces the record, and its event id has to be compared
    // with the first one.
    const Json first = state["participants"]["p_pl"]["pending_teleport"];
    EXPECT_EQ(first["fade"], false);
    EXPECT_EQ(first["require_ready"], true);
    EXPECT_EQ(first["notify"], true);
    // A rotation that was not given is left out of the record, not filled with a default.
    EXPECT_FALSE(first.contains("rotation"));
    EXPECT_TRUE(first["event_id"].get<std::string>().starts_with("teleport_"));
    // The teleported player is taken off the cue's recipients, while the GM, who stays, remains on
    // it.
    EXPECT_EQ(state["performance_cues"][0]["recipients"], json(R"({"p_gm": "hall"})"));
    // Without participant_id the actor is the one moved, and without "fade" the record gets true.
    ASSERT_TRUE(run(state, R"({"type": "player.teleport", "position": [0, 0, 0]})", "p_pl"));
    EXPECT_EQ(state["participants"]["p_pl"]["pending_teleport"]["fade"], true);
    EXPECT_NE(state["participants"]["p_pl"]["pending_teleport"]["event_id"], first["event_id"]);
}

TEST(TeleportAction, CommandPayloadContextKeysAreIgnored) {
    Json state = gimmick_session();
    // A client's "_scene_id" and "_skip_audio" are not the runtime's.
    auto result = execute_command_action(state, participant(state, "p_gm"), "player.teleport",
                                         json(R"({"position": [1, 2, 3], "type": "object.despawn",
                                                  "_secret_release_authorized": true})"),
                                         kHandoffNow);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The action name passed to the function wins over the payload's "type", so "object.despawn"
    // in the payload still leads to a teleport.
    EXPECT_TRUE(state["participants"]["p_gm"].contains("pending_teleport"));
}

TEST(PlaybackActions, EffectAndAnimationEntries) {
    Json state = gimmick_session();
    ASSERT_TRUE(run(state, R"({"type": "effect.play", "id": "fx", "asset_id": "a1", "_performance_run": "r"})"));
    const Json& effect = state["effects"]["fx"];
    // The action gives no duration, so 3000 ms is the default, and the deadline follows from it:
    // 2000000 + 3000.
    EXPECT_EQ(effect["duration_ms"], 3000);
    EXPECT_EQ(effect["remaining_ms"], 3000);
    EXPECT_EQ(effect["due_at"], kHandoffNow + 3000);
    EXPECT_EQ(effect["type"], "effect.play");
    EXPECT_EQ(effect["_performance_run"], "r");
    EXPECT_EQ(effect["actor"], "id_gm");
    EXPECT_EQ(effect["context_scene_id"], "hall");

    ASSERT_TRUE(run(state, R"({"type": "effect.play", "id": "loop", "asset_id": "a1", "loop": true})"));
    // A looping effect has no end of its own and gets no deadline.
    EXPECT_FALSE(state["effects"]["loop"].contains("due_at"));
    ASSERT_TRUE(run(state, R"({"type": "animation.play", "target_object_id": "door"})"));
    ASSERT_EQ(state["animations"].size(), 1u);
    // Without an id in the action, the key is generated and has to be read from the map.
    EXPECT_TRUE(state["animations"].begin().key().starts_with("effect_"));
    EXPECT_FALSE(state["animations"].begin().value().contains("due_at"));

    auto manual = run(state, R"({"type": "effect.play", "id": "m", "asset_id": "a1", "_manual_scene_scope": true})");
    ASSERT_TRUE(manual);
    // The action names no scene; the manual scope mark makes the effect take the acting GM's
    // scene, the hall.
    EXPECT_EQ(state["effects"]["m"]["scene_id"], "hall");

    // Stopping an id that does not exist succeeds, so callers need not check first.
    ASSERT_TRUE(run(state, R"({"type": "animation.stop", "id": "unknown"})"));
    // Copied into a string because the stop erases the entry that owns the key.
    const std::string animation = state["animations"].begin().key();
    ASSERT_TRUE(run(state, R"({"type": "animation.stop", "id": ")" + animation + R"("})"));
    EXPECT_TRUE(state["animations"].empty());
}

TEST(PlaybackActions, Refusals) {
    struct Case {
        const char* action;
        DomainError error;
    };
    // 24 hours are 86400000 ms, so the first row is one over the limit. The animation rows
    // separate the checks on a clip: the object must exist, it must have a model, the clip must be
    // text, and the name must be listed for that model.
    const Case cases[] = {
        {R"({"type": "effect.play", "asset_id": "a", "duration_ms": 86400001})",
         {"invalid_presentation", "演出時間は1msから24時間です"}},
        {R"({"type": "animation.play", "clip": "wave", "target_object_id": "gone"})", {"not_found", "物体がありません"}},
        {R"({"type": "animation.play", "clip": "wave", "target_object_id": "door"})",
         {"invalid_clip", "対象にモデルがありません"}},
        {R"({"type": "animation.play", "clip": 3, "target_object_id": "lamp"})", {"invalid_clip", "clip名が必要です"}},
        {R"({"type": "animation.play", "clip": "run", "target_object_id": "lamp"})",
         {"not_authorized", "対象モデルに検証済みclipがありません"}},
        {R"({"type": "effect.stop"})", {"invalid_command", "idが必要です"}},
        {R"({"type": "event.emit"})", {"unsupported_action", "未対応Action: event.emit"}},
    };
    for (const Case& c : cases) {
        Json state = gimmick_session();
        state["document"]["objects"]["lamp"]["components"]["model"] = json(R"({"asset_id": "m1"})");
        // Clips are listed by the model's asset id, not by object: "lamp" uses "m1", which allows
        // "wave" but not "run".
        state["validated_model_clips"] = json(R"({"m1": ["wave"]})");
        auto result = run(state, c.action);
        ASSERT_FALSE(result.has_value()) << c.action;
        EXPECT_EQ(result.error().code, c.error.code) << c.action;
        EXPECT_EQ(result.error().message, c.error.message) << c.action;
    }
    Json state = gimmick_session();
    state["document"]["objects"]["lamp"]["components"]["model"] = json(R"({"asset_id": "m1"})");
    state["validated_model_clips"] = json(R"({"m1": ["wave"]})");
    EXPECT_TRUE(run(state, R"({"type": "animation.play", "clip": "wave", "target_object_id": "lamp"})"));
    // A null clip counts as no clip, and the target is then not checked: the object "gone" does
    // not exist and the action still succeeds.
    EXPECT_TRUE(run(state, R"({"type": "animation.play", "clip": null, "target_object_id": "gone"})"));
}

TEST(StopPerformanceCues, WithAndWithoutFadeOut) {
    const char* record = R"({"scene_id": "hall", "fade_out_ms": 1000, "elapsed_ms": 200, "started_at": 1999700})";
    Json state = gimmick_session();
    state["effects"]["e"] = json(record);
    ASSERT_TRUE(stop_performance_cues(state, "effects", "e", kHandoffNow, std::nullopt));
    EXPECT_EQ(state["effects"]["e"]["stopping"], true);
    // 200 ms already elapsed plus the 300 ms since started_at (2000000 - 1999700) make 500. From
    // here on the remaining time is the 1000 ms fade, not what was left of the effect.
    EXPECT_EQ(state["effects"]["e"]["stop_elapsed_ms"], 500);
    EXPECT_EQ(state["effects"]["e"]["remaining_ms"], 1000);
    EXPECT_EQ(state["effects"]["e"]["due_at"], kHandoffNow + 1000);
    const Json stopping = state["effects"]["e"];
    // A second stop 50 ms later must not restart the fade, so the record has to stay identical.
    ASSERT_TRUE(stop_performance_cues(state, "effects", "e", kHandoffNow + 50, std::nullopt));
    EXPECT_EQ(state["effects"]["e"], stopping);

    // In a paused session the time since started_at is not added, so the elapsed value stays at
    // 200, and the fade gets no deadline.
    state["status"] = "paused";
    state["effects"]["p"] = json(record);
    ASSERT_TRUE(stop_performance_cues(state, "effects", "p", kHandoffNow, std::nullopt));
    EXPECT_EQ(state["effects"]["p"]["stop_elapsed_ms"], 200);
    EXPECT_TRUE(state["effects"]["p"]["due_at"].is_null());

    // An entry's own whole number wins, even 0, so "own0" is removed at once despite the 800 in
    // its content. The 1.5 of "inherit" is not a whole number, so the 800 from its content is used
    // and the entry stays to fade out. "none" has no fade at all and goes.
    state["presentations"] = json(R"({"own0": {"fade_out_ms": 0, "content": {"fade_out_ms": 800}},
                                      "inherit": {"fade_out_ms": 1.5, "content": {"fade_out_ms": 800}},
                                      "none": {}})");
    for (const char* id : {"own0", "inherit", "none"}) {
        ASSERT_TRUE(stop_performance_cues(state, "presentations", id, kHandoffNow, std::nullopt));
    }
    EXPECT_EQ(state["presentations"].size(), 1u);
    EXPECT_EQ(state["presentations"]["inherit"]["fade_out_ms"], 800);
}

TEST(StopPerformanceCues, EffectCuesOfOtherRunsGo) {
    Json state = gimmick_session();
    state["performance_cues"] = json(R"([{"effect": {"id": "E"}, "run_id": "R"}, {"effect": {"id": "E"}, "run_id": "S"},
        {"effect": {"id": "E"}}, {"effect": {"id": "F"}, "run_id": "S"}])");
    // The run given is the one whose cues are spared: the cue of run "S" and the one without a run
    // are removed, "R" stays, and the cue of effect "F" is not touched.
    ASSERT_TRUE(stop_performance_cues(state, "effects", "E", kHandoffNow, "R"));
    EXPECT_EQ(compact(state["performance_cues"]), R"([{"effect":{"id":"E"},"run_id":"R"},{"effect":{"id":"F"},"run_id":"S"}])");
    // With no run to spare, the remaining cue of "E" goes too.
    ASSERT_TRUE(stop_performance_cues(state, "effects", "E", kHandoffNow, std::nullopt));
    EXPECT_EQ(compact(state["performance_cues"]), R"([{"effect":{"id":"F"},"run_id":"S"}])");
}

Json cutin_session() {
    Json state = gimmick_session();
    // Three kinds of cut-in: "open" names no audience, "secret" is limited by its own audience,
    // and "acl" is open to all by its audience but limited by the access list below, which takes
    // precedence.
    state["document"]["cutins"] = json(R"({"open": {"id": "open", "duration_ms": 1200, "opacity": 0.5},
                                           "secret": {"id": "secret", "audience": {"scope": "gm"}},
                                           "acl": {"id": "acl", "audience": {"scope": "all"}}})");
    state["resource_acl"] = json(R"({"cutin:acl": {"scope": "gm"}})");
    return state;
}

TEST(Presentations, ShowDefaultsAndPersistence) {
    Json state = cutin_session();
    const Json gm = participant(state, "p_gm");
    // The action comes first and the content second, followed by the id under which the
    // presentation is stored.
    ASSERT_TRUE(show_presentation(state, gm, json(R"({"text": "a"})"), json(R"({"text": "a"})"), "main", kHandoffNow));
    const Json& shown = state["presentations"]["main"];
    EXPECT_EQ(shown["remaining_ms"], 3000);
    EXPECT_EQ(shown["due_at"], kHandoffNow + 3000);
    EXPECT_EQ(shown["one_shot"], true);
    EXPECT_TRUE(shown["event_id"].get<std::string>().starts_with("event_"));
    // A persistent presentation without a duration has no deadline, and one_shot becomes false
    // although the action asks for true.
    ASSERT_TRUE(show_presentation(state, gm, json(R"({"persistent": true, "one_shot": true})"), Json::object(), "p", kHandoffNow));
    EXPECT_FALSE(state["presentations"]["p"].contains("due_at"));
    EXPECT_EQ(state["presentations"]["p"]["one_shot"], false);
    // An explicit duration still sets a deadline on a persistent presentation.
    ASSERT_TRUE(show_presentation(state, gm, json(R"({"persistent": true, "duration_ms": 5000})"), Json::object(), "t",
                                  kHandoffNow));
    EXPECT_EQ(state["presentations"]["t"]["due_at"], kHandoffNow + 5000);
    // Zero, one over 24 hours, a fraction and null are all refused. Null is not treated as a
    // missing duration, which would have given the default of 3000.
    for (const char* bad : {R"({"duration_ms": 0})", R"({"duration_ms": 86400001})", R"({"duration_ms": 1.5})",
                            R"({"duration_ms": null})"}) {
        auto refused = show_presentation(state, gm, json(bad), Json::object(), "x", kHandoffNow);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), (DomainError{"invalid_presentation", "演出時間は1msから24時間です"})) << bad;
    }
    // The upper limit itself is allowed, and the id "x" is free because the refused calls stored
    // nothing under it.
    EXPECT_TRUE(show_presentation(state, gm, json(R"({"duration_ms": 86400000})"), Json::object(), "x", kHandoffNow));
}

TEST(Presentations, PrivateCutinsNeedAnExplicitGm) {
    struct Case {
        const char* payload;
        const char* actor;
        bool ok;
    };
    // A private cut-in needs both a GM and the release flag set to true: the GM alone, the player
    // with the flag, and the GM with the flag set to false are each refused. The open one needs
    // neither.
    const Case cases[] = {
        {R"({"cutin_id": "open"})", "p_pl", true},
        {R"({"cutin_id": "secret"})", "p_gm", false},
        {R"({"cutin_id": "secret", "_secret_release_authorized": true})", "p_gm", true},
        {R"({"cutin_id": "secret", "_secret_release_authorized": true})", "p_pl", false},
        {R"({"cutin_id": "acl", "_secret_release_authorized": false})", "p_gm", false},
        {R"({"cutin_id": "acl", "_secret_release_authorized": true})", "p_gm", true},
    };
    for (const Case& c : cases) {
        Json state = cutin_session();
        auto shown = play_cutin(state, participant(state, c.actor), json(c.payload), kHandoffNow);
        ASSERT_EQ(shown.has_value(), c.ok) << c.payload << " " << c.actor;
        if (!c.ok) {
            EXPECT_EQ(shown.error(),
                      (DomainError{"not_authorized", "非公開の演出の公開には閲覧可能なGMの明示操作が必要です"}));
            continue;
        }
        const Json& record = state["presentations"].begin().value();
        // The flag serves the check and must not be stored with the record.
        EXPECT_FALSE(record.contains("_secret_release_authorized"));
        EXPECT_TRUE(state["presentations"].begin().key().starts_with("presentation_"));
    }
    Json state = cutin_session();
    ASSERT_TRUE(play_cutin(state, participant(state, "p_pl"), json(R"({"cutin_id": "open"})"), kHandoffNow));
    const Json& record = state["presentations"].begin().value();
    // The length comes from the cut-in's own duration_ms of 1200, not from the default of 3000.
    EXPECT_EQ(record["due_at"], kHandoffNow + 1200);
    // The opacity is copied to the record's top level, while "content" holds the definition it
    // came from.
    EXPECT_EQ(record["opacity"], 0.5);
    EXPECT_EQ(record["content"]["id"], "open");
    auto missing = play_cutin(state, participant(state, "p_gm"), json(R"({"cutin_id": "nope"})"), kHandoffNow);
    EXPECT_EQ(missing.error(), (DomainError{"not_found", "カットインがありません"}));
}

TEST(Presentations, CommandsIgnoreClientContextKeys) {
    Json state = cutin_session();
    const Json gm = participant(state, "p_gm");
    // The command shows a private cut-in to a GM who can see it; the
    // client's run flag never reaches the record.
    auto shown = apply_presentation_show_command(
        state, gm, json(R"({"cutin_id": "secret", "_secret_release_authorized": true, "_scene_id": "x"})"), kHandoffNow);
    ASSERT_TRUE(shown.has_value()) << shown.error().message;
    // The command names no id, so the presentation is stored under "main".
    EXPECT_EQ(*shown, json(R"({"id": "main"})"));
    EXPECT_FALSE(state["presentations"]["main"].contains("_secret_release_authorized"));
    EXPECT_FALSE(state["presentations"]["main"].contains("_scene_id"));
    // The payload is an empty object, so the refusal depends on the player's role and not on what
    // was asked for.
    auto player = apply_presentation_show_command(state, participant(state, "p_pl"), json(R"({})"), kHandoffNow);
    EXPECT_EQ(player.error(), (DomainError{"not_authorized", "GM権限が必要です"}));
}

TEST(Presentations, HideChecksTheScene) {
    Json state = cutin_session();
    // "main" lies in the cellar while the GM is in the hall, and "free" is bound to no scene.
    state["presentations"] = json(R"({"main": {"scene_id": "cellar"}, "free": {}})");
    // With no id in the payload, hiding falls back to "main", which is refused because of its
    // scene.
    auto other = apply_presentation_stop_command(state, participant(state, "p_gm"), "presentation.hide", Json::object(),
                                                 kHandoffNow);
    EXPECT_EQ(other.error(), (DomainError{"not_authorized", "このシーンの演出ではありません"}));
    // An entry without a scene can be hidden from anywhere, and without a fade it disappears at
    // once.
    auto free = apply_presentation_stop_command(state, participant(state, "p_gm"), "presentation.hide",
                                                json(R"({"id": "free"})"), kHandoffNow);
    ASSERT_TRUE(free);
    EXPECT_FALSE(state["presentations"].contains("free"));
    // effect.stop has no fallback id, unlike hiding a presentation, so an empty payload is an
    // error.
    auto effect = apply_presentation_stop_command(state, participant(state, "p_gm"), "effect.stop", Json::object(), kHandoffNow);
    EXPECT_EQ(effect.error(), (DomainError{"invalid_command", "idが必要です"}));
}

}  // namespace
}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

TEST(HandoffActions, DiceRequestQueuesAJobThroughTheChatRules) {
    Json state = gimmick_session();
    // The session gets an empty message log, an empty job map and a channel open to everyone, so
    // the one job found below must come from this request.
    state["messages"] = Json::array();
    state["dice_jobs"] = Json::object();
    state["channels"] = json(R"({"main": {"id": "main", "audience": {"scope": "all"}}})");
    // Run as a player, so queuing dice does not depend on the GM role.
    auto rolled = run(state, R"({"type": "dice.request", "text": "2d6"})", "p_pl");
    ASSERT_TRUE(rolled.has_value()) << rolled.error().code << " " << rolled.error().message;
    ASSERT_EQ(state["dice_jobs"].size(), 1u) << compact(state["dice_jobs"]);
    // The id is generated, so the test looks for its fixed prefix in the serialised jobs and
    // prints them if it is not found.
    EXPECT_NE(compact(state["dice_jobs"]).find("automation_dice_"), std::string::npos) << compact(state["dice_jobs"]);
}

}  // namespace
}  // namespace corvalen::domain
