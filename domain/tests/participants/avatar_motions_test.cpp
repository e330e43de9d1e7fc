/*
 * Checks the avatar motion rules on JSON session documents built in memory: starting and stopping
 * a playback, reading an avatar, working out played time, pruning, projecting to a viewer, and
 * refusing motion assets in other commands. motion_session() supplies the base state, play() a
 * payload that fits p1, and playing() joins the two into a running playback that the pruning and
 * projection tests then alter. What a play writes under avatar_motion_playbacks,
 * avatar_motion_render_refs and motion_intent_seq stays in that document and is what later calls
 * read. Time is passed in as a number, so no test waits on a clock.
 */
#include "corvalen/domain/avatar_motions.h"

#include <gtest/gtest.h>

#include <limits>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// The time handed to the commands, in milliseconds. A playback started with it stores started_at
// 1000000, so the 1000 ms motion "wave" is over at kNow + 1000.
constexpr std::int64_t kNow = 1'000'000;

// p1 and p2 are in scene s1, p3 is in s2 and has no generations. The motions sit on both sides of
// the accepted limits: 300000 ms may be played, while 300001 ms, 0 ms and an empty hash are
// refused. "wave" belongs to p1's identity i1 and "theirs" to p2's identity i2; the builtin
// motions have no owner.
Json motion_session() {
    return json(R"({"status":"open","state_epoch":3,
      "participants":{
        "p1":{"id":"p1","identity_id":"i1","connected":true,"ready":true,"presence_generation":"g1",
              "motion_target_generation":"t1","avatar":{"asset_id":"vrm1","preset":"vrm"},"scene_id":"s1"},
        "p2":{"id":"p2","identity_id":"i2","connected":true,"ready":true,"presence_generation":"g2",
              "motion_target_generation":"t2","avatar":{"preset":"standard"},"scene_id":"s1"},
        "p3":{"id":"p3","identity_id":"i3","connected":true,"ready":true,"scene_id":"s2","avatar":{"preset":"standard"}}},
      "avatar_motion_sources":{
        "wave":{"owner_identity_id":"i1","duration_ms":1000,"asset_content_hash":"h1"},
        "bow":{"builtin":true,"duration_ms":300000,"asset_content_hash":"h2"},
        "long":{"builtin":true,"duration_ms":300001,"asset_content_hash":"h3"},
        "zero":{"builtin":true,"duration_ms":0,"asset_content_hash":"h4"},
        "nohash":{"builtin":true,"duration_ms":10,"asset_content_hash":""},
        "theirs":{"owner_identity_id":"i2","duration_ms":10,"asset_content_hash":"h5"}}})");
}

// Holds only the id, so the avatar, scene and generations a command compares come from the
// participant record in the state.
const Json kP1 = json(R"({"id":"p1"})");

// A character p1 can possess: placed, not stowed, wearing p1's own VRM.
const Json kPossessable = json(R"({"id":"c1","avatar_asset_id":"vrm1","avatar_config":{"asset_id":"vrm1","preset":"vrm"},
    "avatar_placement":{"position":[0,0,0],"rotation":[0,0,0,1]}})");

// The target text joins the participant's motion_target_generation and presence_generation with a
// colon, so "t1:g1" fits p1 alone. Keep it in step with the fixture, or plays end in
// stale_motion_target before they reach the check under test. Sequence 1 is accepted because the
// fixture stores no earlier motion_intent_seq.
Json play(const char* motion = "wave", std::uint64_t seq = 1) {
    return Json{{"motion_asset_id", motion}, {"motion_target_generation", "t1:g1"}, {"avatar_asset_id", "vrm1"},
                {"intent_seq", seq}, {"loop", false}};
}

struct MotionCommandCase {
    const char* name;
    const char* type;
    // nullptr sends play() unchanged. For motion.play the text is a merge patch over play(), so a
    // row lists only what differs; for other types it is the whole payload.
    const char* payload;
    const char* state_patch;  // merge patch on the session
    DomainError error;
};

// The row "stale target before bad intent" carries two faults, generation t0 and intent 0.
// Expecting stale_motion_target there pins that the target is compared before the intent is
// validated.
TEST(MotionCommands, RefusalsInOrder) {
    const char* stale = "操作するアバターが変わりました。もう一度選択してください";
    const char* not_owned = "自分のモーションまたは標準モーションを選択してください";
    // The highest accepted intent is 2^53-1, which is 9007199254740991, so the row with
    // 9007199254740992 is one too high. The intent 1.0 is refused although its value is whole,
    // because the JSON parser yields a float for it.
    const MotionCommandCase cases[] = {
        {"unknown type", "motion.pause", R"({})", "{}", {"unknown_command", "不明なモーション操作です"}},
        {"stale target before bad intent", "motion.play", R"({"motion_target_generation":"t0:g1","intent_seq":0})", "{}",
         {"stale_motion_target", stale}},
        {"missing target", "motion.stop", R"({"intent_seq":1})", "{}", {"stale_motion_target", stale}},
        {"intent 0", "motion.stop", R"({"motion_target_generation":"t1:g1","intent_seq":0})", "{}",
         {"invalid_motion_intent", "モーション操作の順序が不正です"}},
        {"intent float", "motion.stop", R"({"motion_target_generation":"t1:g1","intent_seq":1.0})", "{}",
         {"invalid_motion_intent", "モーション操作の順序が不正です"}},
        {"intent negative", "motion.stop", R"({"motion_target_generation":"t1:g1","intent_seq":-4})", "{}",
         {"invalid_motion_intent", "モーション操作の順序が不正です"}},
        {"intent above 2^53-1", "motion.stop", R"({"motion_target_generation":"t1:g1","intent_seq":9007199254740992})", "{}",
         {"invalid_motion_intent", "モーション操作の順序が不正です"}},
        {"session paused", "motion.play", nullptr, R"({"status":"paused"})",
         {"not_authorized", "入室準備が完了するとモーションを再生できます"}},
        {"not ready", "motion.play", nullptr, R"({"participants":{"p1":{"ready":false}}})",
         {"not_authorized", "セッションに参加してから再生してください"}},
        {"teleport pending", "motion.play", nullptr, R"({"participants":{"p1":{"pending_teleport":{}}}})",
         {"not_authorized", "セッションに参加してから再生してください"}},
        {"no avatar", "motion.play", nullptr, R"({"participants":{"p1":{"avatar":{"preset":"none","asset_id":"vrm1"}}}})",
         {"unsupported_motion_avatar", "VRMアバターを選ぶと利用できます"}},
        {"other avatar asset", "motion.play", nullptr, R"({"participants":{"p1":{"avatar":{"asset_id":"vrm2"}}}})",
         {"stale_motion_target", stale}},
        {"possession differs", "motion.play", nullptr, R"({"participants":{"p1":{"possession":{"character_id":"c1"}}}})",
         {"stale_motion_target", stale}},
        {"possessed character gone", "motion.play", R"({"possession_character_id":"gone"})",
         R"({"participants":{"p1":{"possession":{"character_id":"gone"}}}})",
         {"unsupported_motion_avatar", "VRMアバターを選ぶと利用できます"}},
        {"duration 300,001", "motion.play", R"({"motion_asset_id":"long"})", "{}", {"motion_not_owned", not_owned}},
        {"duration 0", "motion.play", R"({"motion_asset_id":"zero"})", "{}", {"motion_not_owned", not_owned}},
        {"empty hash", "motion.play", R"({"motion_asset_id":"nohash"})", "{}", {"motion_not_owned", not_owned}},
        {"another identity's motion", "motion.play", R"({"motion_asset_id":"theirs"})", "{}", {"motion_not_owned", not_owned}},
        {"unknown motion", "motion.play", R"({"motion_asset_id":"nope"})", "{}", {"motion_not_owned", not_owned}},
        {"no motion asset", "motion.play", R"({"motion_asset_id":""})", "{}", {"invalid_command", "motion_asset_idが必要です"}},
    };
    for (const auto& c : cases) {
        Json state = motion_session();
        // c1 exists in every row, so "possession differs" is refused because the payload names no
        // character, not because the character is missing. The "gone" row uses an id that is not
        // in the state.
        state["characters"]["c1"] = kPossessable;
        // A merge patch descends into nested objects, so {"participants":{"p1":{"ready":false}}}
        // flips one field and keeps the rest of p1. The patch "{}" changes nothing.
        state.merge_patch(json(c.state_patch));
        Json payload = play();
        if (c.payload != nullptr) {
            // Replacing the payload for the other types is what lets "missing target" really lack
            // its target; a merge over play() would leave "t1:g1" in place.
            if (std::string_view(c.type) == "motion.play") payload.merge_patch(json(c.payload));
            else payload = json(c.payload);
        }
        // Copied after the row's patch and before the command, so the comparison below shows that
        // a refused command leaves no partial write behind.
        const Json before = state;
        const auto result = apply_motion_command(state, kP1, c.type, payload, kNow);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(state, before) << c.name;
    }
    Json state = motion_session();
    // An actor without an id is refused even though the payload itself is valid for p1.
    EXPECT_EQ(apply_motion_command(state, json("{}"), "motion.play", play(), kNow).error().code, "invalid_command");
}

TEST(MotionCommands, PlayWritesPlaybackRefsAndIntent) {
    Json state = motion_session();
    // One below the highest accepted intent, which leaves exactly one higher number for the last
    // play of this test.
    const auto result = apply_motion_command(state, kP1, "motion.play", play("bow", 9007199254740991ULL - 1), kNow);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::string id = (*result)["playback_id"];
    // The prefix "motion_" takes 7 characters, leaving 32 for the part that tells playbacks apart.
    EXPECT_EQ(id.size(), 39u);
    EXPECT_EQ(id.rfind("motion_", 0), 0u);
    // A copy, so erasing playback_id below does not touch the state that the later steps compare
    // and use.
    Json playback = state["avatar_motion_playbacks"]["p1"];
    EXPECT_EQ(playback["playback_id"], id);
    playback.erase("playback_id");
    // The stored playback is a snapshot: duration and hash come from the source "bow", scene and
    // presence generation from p1, state_epoch from the session, and started_at from kNow. A play
    // that names no possessed character stores null rather than leaving the key out.
    EXPECT_EQ(compact(playback),
              R"({"asset_content_hash":"h2","avatar_asset_id":"vrm1","duration_ms":300000,"elapsed_ms":0,)"
              R"("intent_seq":9007199254740990,"loop":false,"motion_asset_id":"bow","motion_target_generation":"t1:g1",)"
              R"("participant_id":"p1","playing":true,"possession_character_id":null,"presence_generation":"g1",)"
              R"("scene_id":"s1","started_at":1000000,"state_epoch":3})");
    EXPECT_EQ(state["participants"]["p1"]["motion_intent_seq"], 9007199254740990ULL);

    // Replaying the same intent is ignored and writes nothing.
    const Json before = state;
    // The replay names "wave" while "bow" is playing. It is still ignored, so the sequence number
    // alone decides, not the content of the payload.
    const auto replay = apply_motion_command(state, kP1, "motion.play", play("wave", 9007199254740990ULL), kNow);
    EXPECT_EQ(compact(*replay), R"({"ignored":true,"intent_seq":9007199254740990})");
    EXPECT_EQ(state, before);

    // 2^53-1 itself is accepted. The new playback replaces the one under p1, since a participant
    // holds a single entry.
    ASSERT_TRUE(apply_motion_command(state, kP1, "motion.play", play("wave", 9007199254740991ULL), kNow));
    EXPECT_EQ(state["avatar_motion_playbacks"]["p1"]["motion_asset_id"], "wave");
    // Render refs add up: "bow" keeps its entry after "wave" has replaced it as the playback.
    EXPECT_EQ(compact(state["avatar_motion_render_refs"]),
              R"({"p1":{"bow":{"motion_asset_id":"bow","operator_participant_id":"p1","permission":"render_only"},)"
              R"("wave":{"motion_asset_id":"wave","operator_participant_id":"p1","permission":"render_only"}}})");
}

TEST(MotionCommands, StandardAvatarPlaysWithoutAsset) {
    Json state = motion_session();
    // avatar_asset_id is left out because p2 wears the standard avatar, which has no asset. The
    // motion is builtin, so p2 needs no ownership of it.
    Json payload{{"motion_asset_id", "bow"}, {"motion_target_generation", "t2:g2"}, {"intent_seq", 1}};
    ASSERT_TRUE(apply_motion_command(state, json(R"({"id":"p2"})"), "motion.play", payload, kNow));
    EXPECT_TRUE(state["avatar_motion_playbacks"]["p2"]["avatar_asset_id"].is_null());
}

TEST(MotionCommands, Stop) {
    struct Case {
        const char* name;
        // "current" is a marker that the loop swaps for the id returned by the play, as that id is
        // known only at run time.
        const char* playback_id;  // nullptr: absent
        const char* answer;
        bool removed;
    } cases[] = {
        {"without playback_id", nullptr, R"({"intent_seq":5,"stopped":true})", true},
        {"with the current playback_id", "current", R"({"intent_seq":5,"stopped":true})", true},
        {"with another playback_id", "motion_other", R"({"intent_seq":5,"stopped":false})", false},
    };
    for (const auto& c : cases) {
        Json state = motion_session();
        // The play uses intent 4 so that the stop can follow with 5; a stop with an equal number
        // would be ignored as a replay.
        const auto started = apply_motion_command(state, kP1, "motion.play", play("wave", 4), kNow);
        ASSERT_TRUE(started.has_value());
        Json stop{{"motion_target_generation", "t1:g1"}, {"intent_seq", 5}};
        if (c.playback_id != nullptr)
            stop["playback_id"] = std::string_view(c.playback_id) == "current" ? (*started)["playback_id"] : Json(c.playback_id);
        const auto result = apply_motion_command(state, kP1, "motion.stop", stop, kNow);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(compact(*result), c.answer) << c.name;
        EXPECT_EQ(state["avatar_motion_playbacks"].contains("p1"), !c.removed) << c.name;
        // The intent is used up even when the stop named another playback and removed nothing, so
        // sending the same number again cannot take effect.
        EXPECT_EQ(state["participants"]["p1"]["motion_intent_seq"], 5) << c.name;
        // Stopping ends the playback but does not withdraw the render ref.
        EXPECT_TRUE(state["avatar_motion_render_refs"]["p1"].contains("wave")) << c.name;
        // The second, identical stop is answered as ignored, not as stopped, in all three rows.
        EXPECT_EQ(compact(*apply_motion_command(state, kP1, "motion.stop", stop, kNow)), R"({"ignored":true,"intent_seq":5})");
    }
    // Nothing playing: a stop naming no playback still reports stopped.
    Json state = motion_session();
    const auto result = apply_motion_command(state, kP1, "motion.stop", json(R"({"motion_target_generation":"t1:g1","intent_seq":1})"), kNow);
    EXPECT_EQ(compact(*result), R"({"intent_seq":1,"stopped":true})");
}

// p9 has no record to read generations from, so the target that matches is the bare colon with
// both halves empty. The stop succeeds, but its intent is not stored, because storing it would
// create a participant.
TEST(MotionCommands, StopOfAParticipantWithoutRecordCreatesNone) {
    Json state = motion_session();
    const auto result =
        apply_motion_command(state, json(R"({"id":"p9"})"), "motion.stop", json(R"({"motion_target_generation":":","intent_seq":1})"), kNow);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(state["participants"].contains("p9"));
}

// Without a motion_target_generation the participant's id takes its place, so the expected target
// becomes "p1:g1". The presence half is unaffected.
TEST(MotionCommands, TargetTextWithoutGeneration) {
    Json state = motion_session();
    state["participants"]["p1"].erase("motion_target_generation");
    Json stop = json(R"({"motion_target_generation":"p1:g1","intent_seq":1})");
    EXPECT_TRUE(apply_motion_command(state, kP1, "motion.stop", stop, kNow));
}

// An asset_id without a preset is enough to be usable, and the standard preset needs none. An
// empty or non-string asset_id makes the avatar unusable instead of counting as absent, and preset
// "none" wins over an asset_id that is present.
TEST(MotionAvatar, Reading) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"preset":"none","asset_id":"a"})", "unsupported"},
        {R"({"asset_id":"a"})", "a"},
        {R"({"asset_id":""})", "unsupported"},
        {R"({"preset":"standard"})", "standard"},
        {R"({"preset":"standard","asset_id":5})", "unsupported"},
        {R"({"preset":"toon"})", "unsupported"},
        {"null", "unsupported"},
    };
    for (const auto& [avatar, expected] : cases) {
        const MotionAvatar result = motion_avatar_asset(json(avatar));
        // Folds the result into one word for the table: usable is tested first, and a usable
        // avatar without an asset id reads as "standard".
        const std::string text = !result.usable ? "unsupported" : result.asset_id.value_or("standard");
        EXPECT_EQ(text, expected) << avatar;
    }
}

// A state where p1 plays "wave" (1000 ms) started at kNow.
Json playing() {
    Json state = motion_session();
    // EXPECT is needed here because the fatal ASSERT macros return without a value and do not
    // compile in a function that returns Json.
    EXPECT_TRUE(apply_motion_command(state, kP1, "motion.play", play(), kNow));
    return state;
}

// Played time is the stored elapsed time plus the time since started_at, which counts as 0 when
// paused or when now is earlier. The running row gives 50 + (400 - 100) = 350. Sums and
// differences beyond 64 bits stop at the limits, where plain signed arithmetic would be undefined.
// The rows have duration 0, so the result is not cut at the duration.
TEST(MotionPlaybacks, Timing) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        MotionPlaybackTiming timing;
        std::int64_t now;
        std::int64_t played;
    } cases[] = {
        {"running", {100, 50, 0, false}, 400, 350},
        {"now before started_at", {500, 50, 0, false}, 400, 50},
        {"paused", {std::nullopt, 70, 0, false}, 400, 70},
        {"saturates above", {kMin, 10, 0, false}, kMax, kMax},
        {"saturates below", {kMax, kMin, 0, false}, kMax, kMin},
        {"elapsed saturates", {0, kMax, 0, false}, 10, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(played_motion_time(c.timing, c.now), c.played) << c.name;

    // Unusable values fall back instead of failing: 1.5 is no integer and leaves started_at empty,
    // 18446744073709551615 does not fit a signed 64-bit number and reads as 0, and the text "9"
    // also reads as 0.
    const auto timing = read_motion_playback_timing(json(R"({"started_at":1.5,"elapsed_ms":18446744073709551615,"duration_ms":"9","loop":true})"));
    EXPECT_FALSE(timing.started_at.has_value());
    EXPECT_EQ(timing.elapsed_ms, 0);
    EXPECT_EQ(timing.duration_ms, 0);
    EXPECT_TRUE(timing.loop);
}

// A playback ends once its played time reaches its duration, so with 1000 ms it stays at kNow +
// 999 and goes at kNow + 1000. It also goes when the participant, scene, target, avatar or source
// hash no longer matches what it was started with. A changed source duration alone does not end
// it.
TEST(MotionPlaybacks, Pruning) {
    struct Case {
        const char* name;
        // null in a merge patch deletes the key, so the paused rows have no started_at at all and
        // "participant gone" loses the whole p1 record.
        const char* patch;
        std::int64_t now;
        bool pruned;
    } cases[] = {
        {"still playing", "{}", kNow + 999, false},
        {"played its duration", "{}", kNow + 1000, true},
        {"looping never ends by time", R"({"avatar_motion_playbacks":{"p1":{"loop":true}}})", kNow + 10'000'000, false},
        {"paused before its end", R"({"avatar_motion_playbacks":{"p1":{"started_at":null,"elapsed_ms":999}}})", kNow + 5000, false},
        {"paused at its end", R"({"avatar_motion_playbacks":{"p1":{"started_at":null,"elapsed_ms":1000}}})", kNow, true},
        {"now before started_at", "{}", kNow - 5000, false},
        {"duration 0", R"({"avatar_motion_playbacks":{"p1":{"duration_ms":0}}})", kNow, true},
        {"disconnected", R"({"participants":{"p1":{"connected":false}}})", kNow, true},
        {"banned", R"({"participants":{"p1":{"banned":true}}})", kNow, true},
        {"scene changed", R"({"participants":{"p1":{"scene_id":"s2"}}})", kNow, true},
        {"target renewed", R"({"participants":{"p1":{"motion_target_generation":"t9"}}})", kNow, true},
        {"source content changed", R"({"avatar_motion_sources":{"wave":{"asset_content_hash":"h9"}}})", kNow, true},
        {"source duration changed", R"({"avatar_motion_sources":{"wave":{"duration_ms":5}}})", kNow, false},
        {"avatar changed", R"({"participants":{"p1":{"avatar":{"asset_id":"vrm2"}}}})", kNow, true},
        {"participant gone", R"({"participants":{"p1":null}})", kNow, true},
    };
    for (const auto& c : cases) {
        Json state = playing();
        state.merge_patch(json(c.patch));
        // Asked before pruning, since pruning changes the state. The two must agree, or a caller
        // relying on the query would skip a needed prune or run a useless one.
        EXPECT_EQ(motion_playbacks_need_prune(state, c.now), c.pruned) << c.name;
        EXPECT_EQ(prune_motion_playbacks(state, c.now), c.pruned) << c.name;
        EXPECT_EQ(state["avatar_motion_playbacks"].contains("p1"), !c.pruned) << c.name;
        // As with a stop, pruning leaves the render refs alone.
        EXPECT_TRUE(state["avatar_motion_render_refs"]["p1"].contains("wave")) << c.name;
    }
    Json empty = motion_session();
    EXPECT_FALSE(prune_motion_playbacks(empty, kNow));
    // Pruning a session that never had playbacks must not add an empty object, which would count
    // as a change to the state.
    EXPECT_FALSE(empty.contains("avatar_motion_playbacks"));
}

TEST(MotionPlaybacks, ProjectionPerViewer) {
    Json state = playing();
    state["characters"]["c1"] = kPossessable;
    state["participants"]["p1"]["possession"] = json(R"({"character_id":"c1"})");
    // playing() started without a possessed character, so the participant and the playback are
    // both set by hand to name c1 and agree with each other.
    state["avatar_motion_playbacks"]["p1"]["possession_character_id"] = "c1";
    // "bow" is builtin, while "wave" belongs to i1 and not to p3's identity i3. The last check of
    // this test expects only "bow" to come through.
    state["avatar_motion_render_refs"]["p3"] = json(R"({"bow":{"motion_asset_id":"bow"},"wave":{"motion_asset_id":"wave"}})");

    Json own = json(R"({"keep":1})");
    // The projection writes its two keys into the object it is given and keeps the others, such as
    // "keep". The refs of p3, who is in another scene, are not shown to p1.
    project_motion_playbacks(state, state["participants"]["p1"], own);
    EXPECT_EQ(own["keep"], 1);
    EXPECT_EQ(own["avatar_motion_playbacks"]["p1"]["possession_character_id"], "c1");
    EXPECT_EQ(compact(own["avatar_motion_render_refs"]),
              R"({"p1":{"wave":{"motion_asset_id":"wave","operator_participant_id":"p1","permission":"render_only"}}})");

    // A possessed character a playback can run on is placed and not stowed,
    // so every viewer may see it.
    Json other;
    project_motion_playbacks(state, state["participants"]["p2"], other);
    EXPECT_EQ(other["avatar_motion_playbacks"]["p1"]["possession_character_id"], "c1");

    // Once the character is gone the playback no longer runs, for nobody.
    state["characters"].erase("c1");
    Json after;
    // Nothing has pruned the playback, so it is still stored in the state; the projection itself
    // leaves it out.
    project_motion_playbacks(state, state["participants"]["p2"], after);
    EXPECT_EQ(compact(after["avatar_motion_playbacks"]), "{}");

    // The playbacks key is overwritten, not merged, so a leftover entry cannot survive in a
    // viewer's copy.
    Json elsewhere = json(R"({"avatar_motion_playbacks":{"stale":1}})");
    project_motion_playbacks(state, state["participants"]["p3"], elsewhere);
    EXPECT_EQ(compact(elsewhere["avatar_motion_playbacks"]), "{}");
    EXPECT_EQ(compact(elsewhere["avatar_motion_render_refs"]), R"({"p3":{"bow":{"motion_asset_id":"bow"}}})");
}

// The walk goes through nested objects and arrays and looks at keys that end in asset_id or
// asset_ids, and at image markup with the asset scheme in text. A value counts only if it names an
// entry of avatar_motion_sources, so "unknown" passes, as does "wave" under the key "list". A
// plain link to the same asset passes too.
TEST(MotionAssetGuard, RefusesMotionSourcesOutsideMotionPlay) {
    const Json state = motion_session();
    const struct {
        const char* type;
        const char* payload;
        bool refused;
    } cases[] = {
        {"motion.play", R"({"motion_asset_id":"wave"})", false},
        {"edit.batch", R"({"ops":[{"value":{"motion_asset_id":"wave"}}]})", true},
        {"edit.batch", R"({"image_asset_id":"bow"})", true},
        {"edit.batch", R"({"asset_id":"wave"})", true},
        {"edit.batch", R"({"_asset_id":"wave"})", true},
        {"edit.batch", R"({"x_asset_idx":"wave"})", false},
        {"edit.batch", R"({"asset_id":{"asset_id":"wave"}})", true},
        {"edit.batch", R"({"asset_id":"unknown"})", false},
        {"handout.update", R"({"changes":{"body":"![](asset://wave) "}})", true},
        {"handout.update", R"({"changes":{"body":"[link](asset://wave) "}})", false},
        {"handout.update", R"({"changes":{"body":"![](wave) "}})", false},
        {"edit.batch", R"({"asset_ids":["x","wave"]})", true},
        {"edit.batch", R"({"dependency_asset_ids":[{"asset_id":"bow"}]})", true},
        {"edit.batch", R"({"list":["wave"]})", false},
        {"edit.batch", R"("wave")", false},
    };
    for (const auto& c : cases) {
        const auto result = check_motion_asset_use(state, c.type, json(c.payload));
        // The payload labels a failure because the command types repeat across rows.
        EXPECT_EQ(!result.has_value(), c.refused) << c.payload;
        if (!result) {
            EXPECT_EQ(result.error(),
                      (DomainError{"invalid_motion_reference", "モーション素材はモーションの再生から使用してください"}));
        }
    }
    Json without = state;
    // An array in place of the sources object means there are no motion sources, so a payload
    // refused in the table is now accepted.
    without["avatar_motion_sources"] = json("[]");
    EXPECT_TRUE(check_motion_asset_use(without, "edit.batch", json(R"({"asset_id":"wave"})")));
}

}  // namespace
}  // namespace corvalen::domain
