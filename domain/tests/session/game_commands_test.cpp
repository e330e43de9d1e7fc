/*
 * Checks apply_game_command, which carries out commands such as session.settings, avatar.set,
 * scene.reorder and interaction.place, by its answers, its refusals and what it writes into the
 * session. The run helper looks up the actor's record and applies one command at a fixed time
 * directly to the given state, and expect_error compares the code and message of a refusal. The
 * command writes as it goes, so a refusal can leave part of its work in the state; the last test
 * shows that admit_operation discards it.
 */
#include "corvalen/domain/game_commands.h"
#include "corvalen/domain/operation_admission.h"

#include <gtest/gtest.h>

#include <array>

#include "automation/automation_fixture.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

constexpr std::int64_t kNow = 5'000'000;

// The actor's record is copied out of the state first, so the command can change that participant
// in the state while the record it was given stays the same. The payload is passed as JSON text
// and defaults to an empty object.
std::expected<Json, DomainError> run(Json& state, std::string_view actor, std::string_view type,
                                     std::string_view payload = "{}") {
    const Json record = participant(state, actor);
    return apply_game_command(state, record, type, json(payload), kNow);
}

// The assertion guards the reading of error(), which is not allowed on a result that holds a
// value. A failed assertion returns from this helper alone, so the calling test goes on with its
// next line.
void expect_error(const std::expected<Json, DomainError>& result, std::string_view code, std::string_view message) {
    ASSERT_FALSE(result.has_value()) << compact(*result);
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
}

TEST(GameCommands, UnknownTypesNameThemselves) {
    // Types are matched whole and with their case. A capital letter, an extra letter, a bare
    // family name, no text and a surplus part all end in the general refusal, which repeats the
    // type as sent.
    for (const char* type : {"participant.Ready", "participant.readyy", "voice", "", "timer.start.x"}) {
        Json state = automation_session();
        expect_error(run(state, "p_gm", type), "unknown_command", std::string("未対応コマンド: ") + type);
    }
}

TEST(GameCommands, SettingsRules) {
    struct Case {
        const char* actor;
        const char* payload;
        const char* code;
        const char* message;
    };
    // The fourth row mixes a voice mode with a game setting. Each kind is accepted when sent by
    // itself, as the commands after the loop show, but not both in one command.
    const Case refusals[] = {
        {"p_pl", R"({"dice_system": "x"})", "not_authorized", "GM権限が必要です"},
        {"p_gm", R"({"spectator_chat": false})", "invalid_command", "観戦者のチャット・通話は常に利用できます"},
        {"p_gm", R"({"show_nameplates": null})", "invalid_value", "頭上の名前の表示はON・OFFで指定してください"},
        {"p_gm", R"({"voice_mode": "group", "dice_system": "x"})", "invalid_command",
         "通話設定とゲーム設定は別々に変更してください"},
        {"p_gm", R"({"voice_mode": "loud"})", "invalid_value", "通話はOFF・距離通話・グループ通話から選択してください"},
    };
    for (const Case& c : refusals) {
        Json state = automation_session();
        expect_error(run(state, c.actor, "session.settings", c.payload), c.code, c.message);
    }

    Json state = automation_session();
    // The dice system is stored as sent, here a number, whereas show_nameplates has to be true or
    // false: the null in the table above is refused.
    auto stored = run(state, "p_gm", "session.settings", R"({"dice_system": 5, "show_nameplates": false})");
    ASSERT_TRUE(stored.has_value());
    // The voice recompute writes the canonical voice mode beside them.
    EXPECT_EQ(compact(*stored), R"({"dice_system":5,"show_nameplates":false,"voice_mode":"off"})");
    auto voice = run(state, "p_gm", "session.settings", R"({"voice_mode": "group"})");
    ASSERT_TRUE(voice.has_value()) << voice.error().message;
    EXPECT_EQ((*voice)["voice_mode"], "group");
    // The voice command went to the same state, so this shows that it leaves the settings stored
    // before it in place.
    EXPECT_EQ(state["settings"]["dice_system"], 5);

    Json bare = automation_session();
    // An empty payload is no error. Nothing is set by the sender, yet the answer still holds the
    // voice mode.
    auto nothing = run(bare, "p_gm", "session.settings", "{}");
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(compact(*nothing), R"({"voice_mode":"off"})");
}

TEST(GameCommands, PreferencesReplaceWholeSectionsOfTheIdentity) {
    Json state = automation_session();
    // The actor is the participant p_pl, but the preferences are filed under the identity id_pl.
    // The section "other" is not known and is dropped. The chat drafts are stored but left out of
    // the answer, so the two texts compared below differ.
    auto result = run(state, "p_pl", "preferences.update",
                      R"({"audio": {"volume": 0.5}, "chat": {"order": ["a"], "drafts": "x"}, "other": 1})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(compact(state["preferences"]["id_pl"]),
              R"({"audio":{"volume":0.5},"chat":{"drafts":"x","order":["a"]}})");
    EXPECT_EQ(compact(*result), R"({"audio":{"volume":0.5},"chat":{"order":["a"]}})");
}

TEST(GameCommands, AvatarChoice) {
    struct Case {
        const char* payload;
        // Null marks a row that is refused. Otherwise this text has to match both the answer and
        // the avatar kept on the participant.
        const char* stored;
        const char* message;
    };
    // A missing height becomes 1.7, and one outside the range is pulled to its nearer end instead
    // of being refused: 10 becomes 3.0 and 0.1 becomes 0.5. The last three rows are combinations
    // that contradict each other or need a set.
    const Case cases[] = {
        {"{}", R"({"asset_id":null,"height":1.7,"preset":"standard"})", nullptr},
        {R"({"height": 10})", R"({"asset_id":null,"height":3.0,"preset":"standard"})", nullptr},
        {R"({"height": 0.1, "preset": "slim"})", R"({"asset_id":null,"height":0.5,"preset":"slim"})", nullptr},
        {R"({"preset": "none", "asset_id": "a"})", nullptr, "アバターなしの場合は素材を指定できません"},
        {R"({"set_id": "s", "asset_id": "a"})", nullptr, "アバター単体とセットは同時に選択できません"},
        {R"({"motions": {}})", nullptr, "モーション設定にはアバターセットを使用してください"},
    };
    for (const Case& c : cases) {
        Json state = automation_session();
        // An asset id in the older field is planted here, because a successful choice must remove
        // it; otherwise the participant would carry two answers to which avatar is worn.
        state["participants"]["p_pl"]["avatar_asset_id"] = "old";
        auto result = run(state, "p_pl", "avatar.set", c.payload);
        if (c.stored != nullptr) {
            ASSERT_TRUE(result.has_value()) << c.payload;
            EXPECT_EQ(compact(*result), c.stored);
            EXPECT_EQ(compact(state["participants"]["p_pl"]["avatar"]), c.stored);
            EXPECT_FALSE(state["participants"]["p_pl"].contains("avatar_asset_id"));
        } else {
            ASSERT_FALSE(result.has_value()) << c.payload;
            EXPECT_EQ(result.error().message, c.message);
        }
    }
}

TEST(GameCommands, ServerMute) {
    Json state = automation_session();
    // Without a muted field the command mutes. Lifting the mute takes an explicit false, as the
    // next command sends.
    auto muted = run(state, "p_gm", "voice.mute", R"({"participant_id": "p_pl"})");
    ASSERT_TRUE(muted.has_value());
    EXPECT_EQ(compact(*muted), R"({"participant_id":"p_pl"})");
    EXPECT_EQ(state["participants"]["p_pl"]["server_muted"], true);
    ASSERT_TRUE(run(state, "p_gm", "voice.mute", R"({"participant_id": "p_pl", "muted": false})"));
    EXPECT_EQ(state["participants"]["p_pl"]["server_muted"], false);
    expect_error(run(state, "p_gm", "voice.mute", R"({"participant_id": "nobody"})"), "not_found",
                 "参加者がありません");
    // The number 1 is not taken as true: the field has to be a JSON boolean.
    expect_error(run(state, "p_gm", "voice.mute", R"({"participant_id": "p_pl", "muted": 1})"), "invalid_value",
                 "音声停止はtrue/falseで指定してください");
    // The role decides even when the target is the actor, so a player cannot use this command on
    // themselves.
    expect_error(run(state, "p_pl", "voice.mute", R"({"participant_id": "p_pl"})"), "not_authorized",
                 "GM権限が必要です");
}

TEST(GameCommands, ReadyInAnOpenSessionLeavesTheClockAlone) {
    Json state = automation_session();
    // Getting ready does more than set the flag: it also places the participant's body in the
    // scene, which the position below shows.
    auto ready = run(state, "p_pl", "participant.ready");
    ASSERT_TRUE(ready.has_value()) << ready.error().message;
    EXPECT_EQ(compact(*ready), R"({"ready":true})");
    EXPECT_EQ(state["participants"]["p_pl"]["ready"], true);
    // No spawn point in the scene: the default one.
    EXPECT_EQ(compact(state["participants"]["p_pl"]["body_position"]), "[0,0,2]");
    EXPECT_EQ(state["status"], "open");
    // The session was already open, so nothing is resumed and no clock entry is made.
    EXPECT_FALSE(state.contains("game_clock"));
}

TEST(GameCommands, ReadyInAPausedSessionResumesIt) {
    Json state = automation_session();
    state["status"] = "paused";
    // The session needs a stored pause here: the resume has to remove paused_at and put the
    // command's own time, 5000000, in as resumed_at.
    state["game_clock"] = json(R"({"paused_at": 1})");
    ASSERT_TRUE(run(state, "p_pl", "participant.ready"));
    EXPECT_EQ(state["status"], "open");
    EXPECT_EQ(compact(state["game_clock"]), R"({"resumed_at":5000000})");
}

TEST(GameCommands, SceneReorder) {
    auto session = [] {
        Json state = automation_session();
        // The audience of the hidden scene lists nobody, so the GM does not see it either. A
        // reorder therefore has to leave it out, and a list that names it is refused further down.
        state["document"]["scene_presets"] = json(R"({"a": {"id": "a", "order": 0}, "b": {"id": "b", "order": 1},
            "hidden": {"id": "hidden", "order": 2, "audience": {"scope": "participants", "participant_ids": []}},
            "c": {"id": "c", "order": 3}})");
        state["document"]["initial_scene_id"] = "a";
        return state;
    };
    Json state = session();
    // The visible scenes hold the places 0, 1 and 3. The new list fills these in turn, so c gets
    // 0, a gets 1 and b gets 3.
    auto moved = run(state, "p_gm", "scene.reorder", R"({"expected_revision": 0, "scene_ids": ["c", "a", "b"]})");
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(compact(*moved), R"({"scene_order_revision":1})");
    // Taken after the command as a reference into the state, so it shows the new places.
    const Json& presets = state["document"]["scene_presets"];
    EXPECT_EQ(presets["c"]["order"], 0);
    EXPECT_EQ(presets["a"]["order"], 1);
    // The hidden scene keeps its place between them.
    EXPECT_EQ(presets["hidden"]["order"], 2);
    EXPECT_EQ(presets["b"]["order"], 3);
    // The first scene of the list also becomes the initial one. It was a and is now c, and this
    // change has a revision of its own.
    EXPECT_EQ(state["document"]["initial_scene_id"], "c");
    EXPECT_EQ(state["entity_revisions"]["document:initial_scene_id"], 1);

    // The same order again still counts, but leaves the first scene.
    auto same = run(state, "p_gm", "scene.reorder", R"({"expected_revision": 1, "scene_ids": ["c", "a", "b"]})");
    ASSERT_TRUE(same.has_value());
    // Scene a keeps place 1 but its revision still goes to 2. The initial scene was c already, so
    // its revision stays at 1.
    EXPECT_EQ(state["entity_revisions"]["scene:a"], 2);
    EXPECT_EQ(state["entity_revisions"]["document:initial_scene_id"], 1);
    EXPECT_EQ(state["authoring_revision"], 2);

    struct Case {
        const char* payload;
        const char* code;
        const char* message;
    };
    // Two reorders have brought the revision to 2, which the rows have to send to get as far as
    // the checks on the list. 2.0 is a conflict although it equals 2, because an integer is
    // required. A repeated scene and a hidden one get the same message, so the answer does not
    // tell that a hidden scene exists.
    const Case refusals[] = {
        {R"({"expected_revision": 2.0, "scene_ids": ["c", "a", "b"]})", "conflict",
         "シーンが変更されました。最新の一覧で並べ直してください"},
        {R"({"expected_revision": 2})", "invalid_scenes", "シーン一覧を指定してください"},
        {R"({"expected_revision": 2, "scene_ids": ["c", 1, "b"]})", "invalid_scenes", "シーンIDが不正です"},
        {R"({"expected_revision": 2, "scene_ids": ["c", "c", "b"]})", "invalid_scenes",
         "表示中のすべてのシーンを重複なく指定してください"},
        {R"({"expected_revision": 2, "scene_ids": ["c", "a", "b", "hidden"]})", "invalid_scenes",
         "表示中のすべてのシーンを重複なく指定してください"},
    };
    // The rows share one state. This works because a refusal leaves the revision at 2; if one
    // raised it, the rows after it would end in a conflict.
    for (const Case& c : refusals) expect_error(run(state, "p_gm", "scene.reorder", c.payload), c.code, c.message);
    // The player is refused for their role before the empty list is looked at.
    expect_error(run(state, "p_pl", "scene.reorder", R"({"expected_revision": 2, "scene_ids": []})"),
                 "not_authorized", "GM権限が必要です");
}

TEST(GameCommands, ReturnToSpawnWithoutSpawnPointsUsesTheDefault) {
    Json state = automation_session();
    auto result = run(state, "p_pl", "player.return_to_spawn");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The answer announces a pending teleport with its target. The position is the same default
    // point, [0,0,2], that participant.ready uses in a scene without spawn points.
    const Json& pending = (*result)["pending_teleport"];
    EXPECT_EQ(compact(pending["position"]), "[0,0,2]");
    // The teleport normalises the rotation it is given.
    EXPECT_EQ(compact(pending["rotation"]), "[0.0,0.0,0.0,1.0]");
}

// A throwable ball and a socket in the hall; the player holds the ball.
Json placing_session() {
    Json state = automation_session();
    // The rock can be grabbed but neither thrown nor used, which makes it the counterpart to the
    // ball in the tests of velocity and use. It is also a mesh, so it serves as a target that is
    // no socket.
    state["document"]["objects"] = json(R"({
        "ball": {"id": "ball", "kind": "mesh", "scene_id": "hall",
                 "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                 "components": {"interaction": {"grabbable": true, "throwable": true, "usable": true}}},
        "rock": {"id": "rock", "kind": "mesh", "scene_id": "hall",
                 "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                 "components": {"interaction": {"grabbable": true}}},
        "slot": {"id": "slot", "kind": "socket", "scene_id": "hall",
                 "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}
    })");
    // One lease covers both objects, so the player may place either of them. The placing commands
    // repeat its token and generation.
    state["leases"] = json(R"({"L": {"expires_at": null, "generation": 1, "holder": "p_pl", "lifetime": "hold",
        "mode": "grab", "object_ids": ["ball", "rock"], "resource_ids": [], "token": "L"}})");
    return state;
}

TEST(GameCommands, PlacingAThrowableObject) {
    struct Case {
        const char* payload;
        const char* velocity;
    };
    // A speed of 30 along one axis is cut to 15, and [1, 2, 2] passes with its values unchanged.
    // The rock is not throwable, so the same 30 ends as zero instead of being refused.
    const Case cases[] = {
        {R"({"object_id": "ball", "token": "L", "generation": 1, "velocity": [30, 0, 0]})", "[15.0,0.0,0.0]"},
        {R"({"object_id": "ball", "token": "L", "generation": 1, "velocity": [1, 2, 2]})", "[1.0,2.0,2.0]"},
        {R"({"object_id": "rock", "token": "L", "generation": 1, "velocity": [30, 0, 0]})", "[0.0,0.0,0.0]"},
    };
    for (const Case& c : cases) {
        Json state = placing_session();
        auto placed = run(state, "p_pl", "interaction.place", c.payload);
        ASSERT_TRUE(placed.has_value()) << c.payload << ": " << placed.error().message;
        const std::string id = json(c.payload)["object_id"];
        EXPECT_EQ(compact(state["runtime_objects"][id]["velocity"]), c.velocity);
        // Holds for the rock too: an object put down without speed still starts awake.
        EXPECT_EQ(state["runtime_objects"][id]["sleeping"], false);
    }
    // Two components instead of three are an error, while a velocity that is too high is merely
    // reduced.
    Json state = placing_session();
    expect_error(run(state, "p_pl", "interaction.place",
                     R"({"object_id": "ball", "token": "L", "generation": 1, "velocity": [1, 2]})"),
                 "invalid_velocity", "速度が不正です");
    // The GM role does not help here: placing depends on holding the object, and the lease belongs
    // to the player.
    expect_error(run(state, "p_gm", "interaction.place", R"({"object_id": "ball", "token": "L", "generation": 1})"),
                 "not_authorized", "物体を保持している人だけが配置できます");
}

TEST(GameCommands, PlacingIntoASocketAndUsing) {
    Json state = placing_session();
    auto placed =
        run(state, "p_pl", "interaction.place", R"({"object_id": "ball", "token": "L", "generation": 1, "socket_id": "slot"})");
    ASSERT_TRUE(placed.has_value()) << placed.error().message;
    EXPECT_EQ(state["runtime_objects"]["ball"]["parent_id"], "slot");
    // The payload gives no velocity, and the ball rests in the socket. The text has integer zeros,
    // unlike the 0.0 of the velocities worked out in the throwing test, so the comparison depends
    // on that form.
    EXPECT_EQ(compact(state["runtime_objects"]["ball"]["velocity"]), "[0,0,0]");

    Json used = placing_session();
    // The ball is held by the player: the GM cannot use it.
    expect_error(run(used, "p_gm", "interaction.use", R"({"object_id": "ball"})"), "conflict",
                 "他の参加者が物体を操作しています");
    // A lease blocks other participants but not its holder.
    EXPECT_TRUE(run(used, "p_pl", "interaction.use", R"({"object_id": "ball"})").has_value());
    // Holding the rock is not enough: its interaction component lacks usable.
    expect_error(run(used, "p_pl", "interaction.use", R"({"object_id": "rock"})"), "not_authorized",
                 "使用できない物体です");
    // The ball is held by the player, yet the spectator is told about their role and not about the
    // conflict that the GM met. The role is therefore checked before the lease.
    used["participants"]["p_spec"] = json(R"({"id": "p_spec", "identity_id": "s", "role": "spectator"})");
    expect_error(run(used, "p_spec", "interaction.use", R"({"object_id": "ball"})"), "not_authorized",
                 "観戦者は状態変更できません");
}

// Regression: a placed object took an identity transform under the socket,
// so a small key grew to the socket's size. It now sits at the socket's
// origin, turned as the socket is, and keeps its size in the world.
TEST(GameCommands, PlacingIntoASocketKeepsTheObjectsSize) {
    struct Case {
        const char* name;
        const char* ball;    // the ball's transform
        const char* parent;  // the ball's parent, "" for none
        const char* slot;    // the socket's transform
        // The scale expected in the stored transform, which is relative to the socket: the ball's
        // size in the world divided by the socket's.
        std::array<double, 3> scale;
    };
    // In the second row 0.3 in the world under a socket of 2 needs 0.3 / 2 = 0.15. In the last row
    // the parent doubles the ball to 0.3 * 2 = 0.6 in the world, which a socket of 1 keeps as 0.6.
    // The third socket is turned a quarter about the y axis; since the ball turns with it, its
    // three uneven sizes stay on their own axes and do not change places.
    const Case cases[] = {
        {"a small ball into a socket of scale 1",
         R"({"position": [3, 1, 0], "rotation": [0, 0, 0, 1], "scale": [0.3, 0.3, 0.3]})", "",
         R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})", {0.3, 0.3, 0.3}},
        {"into a socket twice as large",
         R"({"position": [3, 1, 0], "rotation": [0, 0, 0, 1], "scale": [0.3, 0.3, 0.3]})", "",
         R"({"position": [1, 0, 2], "rotation": [0, 0, 0, 1], "scale": [2, 2, 2]})", {0.15, 0.15, 0.15}},
        {"an uneven ball into a turned socket",
         R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [0.3, 0.5, 0.7]})", "",
         R"({"position": [0, 0, 0], "rotation": [0, 0.7071067811865476, 0, 0.7071067811865476], "scale": [1, 1, 1]})",
         {0.3, 0.5, 0.7}},
        {"a ball under a parent of scale 2",
         R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [0.3, 0.3, 0.3]})", "rock",
         R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})", {0.6, 0.6, 0.6}},
    };
    for (const Case& c : cases) {
        Json state = placing_session();
        state["document"]["objects"]["ball"]["transform"] = json(c.ball);
        state["document"]["objects"]["slot"]["transform"] = json(c.slot);
        // The parent is enlarged as well as linked, since a parent of scale 1 would give the same
        // result whether or not its scale is taken into account.
        if (*c.parent != '\0') {
            state["document"]["objects"]["ball"]["parent_id"] = c.parent;
            state["document"]["objects"][c.parent]["transform"]["scale"] = json("[2, 2, 2]");
        }
        auto placed = run(state, "p_pl", "interaction.place",
                          R"({"object_id": "ball", "token": "L", "generation": 1, "socket_id": "slot"})");
        ASSERT_TRUE(placed.has_value()) << c.name << ": " << placed.error().message;
        // This transform is relative to the socket, so a zero position and an identity rotation
        // mean the ball sits exactly on it. That holds wherever the ball was before, such as at
        // [3, 1, 0], and wherever the socket stands.
        const Json& transform = state["runtime_objects"]["ball"]["transform"];
        EXPECT_EQ(compact(transform["position"]), "[0.0,0.0,0.0]") << c.name;
        EXPECT_EQ(compact(transform["rotation"]), "[0.0,0.0,0.0,1.0]") << c.name;
        // The size is asserted first because the loop below reads three elements by index.
        ASSERT_EQ(transform["scale"].size(), 3u) << c.name << ": " << compact(transform);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // The scale comes from floating-point products and quotients, so it is compared within
            // 1e-9 and not as text like the position.
            EXPECT_NEAR(transform["scale"][axis].get<double>(), c.scale[axis], 1e-9) << c.name << " axis " << axis;
        }
    }
}

TEST(GameCommands, EffectPresentationAndTimelineRefusals) {
    struct Case {
        const char* actor;
        const char* type;
        const char* payload;
        const char* code;
        const char* message;
    };
    // The player's presentation.show names no cut-in, yet the refusal is about the role, so the
    // role is checked first. The "secret" cut-in exists but its audience is empty; it gets the
    // same answer as a missing one, so the GM does not learn of it.
    const Case cases[] = {
        {"p_pl", "effect.stop", R"({"id": "fx"})", "not_authorized", "GM権限が必要です"},
        {"p_gm", "effect.stop", "{}", "invalid_command", "idが必要です"},
        {"p_gm", "effect.stop", R"({"id": "fx"})", "not_authorized", "このシーンの演出ではありません"},
        {"p_pl", "presentation.show", "{}", "not_authorized", "GM権限が必要です"},
        {"p_gm", "presentation.show", R"({"cutin_id": "missing"})", "not_found", "カットインがありません"},
        {"p_gm", "presentation.show", R"({"cutin_id": "secret"})", "not_found", "カットインがありません"},
        {"p_gm", "presentation.hide", R"({"id": "fx"})", "not_authorized", "このシーンの演出ではありません"},
        {"p_pl", "action.timeline.stop", R"({"id": "t"})", "not_authorized", "GM権限が必要です"},
        {"p_gm", "action.timeline.stop", "{}", "invalid_command", "idが必要です"},
    };
    for (const Case& c : cases) {
        Json state = automation_session();
        // The effect and the presentation share an id and lie in the cellar. Both are found and
        // then refused because of their scene, which is a different answer from the one for a
        // missing entry.
        state["effects"]["fx"] = json(R"({"id": "fx", "scene_id": "cellar"})");
        state["presentations"]["fx"] = json(R"({"id": "fx", "scene_id": "cellar"})");
        state["document"]["cutins"]["secret"] =
            json(R"({"id": "secret", "audience": {"scope": "participants", "participant_ids": []}})");
        expect_error(run(state, c.actor, c.type, c.payload), c.code, c.message);
    }
    Json state = automation_session();
    // The counterpart to the refused rows: for the GM a known timeline is stopped.
    state["timelines"]["t"] = json(R"({"id": "t", "run_id": "run_t"})");
    auto stopped = run(state, "p_gm", "action.timeline.stop", R"({"id": "t"})");
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(compact(*stopped), R"({"stopped":true})");
}

TEST(GameCommands, PartialWritesOfAFailedPlacementAreDropped) {
    Json state = placing_session();
    // Capabilities as admission keeps them, so that it keeps the lease.
    state["participants"]["p_pl"]["capabilities"] = Json::array();
    state["participants"]["p_gm"]["capabilities"] = json(R"(["session_editor", "moderator"])");
    // The placement writes the ball's velocity before it finds that the
    // target is no socket; admission keeps none of it.
    Json command = json(R"({"operation_id": "place", "expected_epoch": "epoch_1", "type": "interaction.place",
        "payload": {"object_id": "ball", "token": "L", "generation": 1, "velocity": [1, 0, 0], "socket_id": "rock"}})");
    // Compared as a whole after the refusal, so it would reveal a leftover velocity as well as a
    // change to the lease or the revision.
    const std::string before = compact(state);
    // Admission is given the identity id_pl and the whole command with its operation id and epoch,
    // where run takes the participant id and a bare payload.
    auto refused = admit_operation(state, "id_pl", command, kNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "対象はsocketではありません");
    EXPECT_EQ(compact(state), before);

    // The counter-check: the same payload applied without admission is refused too, but leaves the
    // velocity in the state. Without it the comparison above would also pass if the placement
    // wrote nothing before failing. Code that calls apply_game_command directly has to discard the
    // state itself after a refusal.
    Json direct = placing_session();
    ASSERT_FALSE(run(direct, "p_pl", "interaction.place", compact(command["payload"])).has_value());
    EXPECT_TRUE(direct["runtime_objects"]["ball"].contains("velocity"));
}

}  // namespace
}  // namespace corvalen::domain::testing
