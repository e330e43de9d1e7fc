/*
 * Exercises character possession against a JSON session state: commands that possess and release,
 * the remembered return point, the sweep that ends possessions that no longer hold, the avatar
 * shown for a player, and body poses that carry the possessed character along. Tests build a fresh
 * fixture, bend the state by hand where needed, call a domain function and compare compact JSON
 * text. Possessing leaves a pending teleport, and so does releasing while the player is connected
 * and ready. Pose updates are refused while one is pending, so a test that wants to move the body
 * must acknowledge it first.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/character_avatars.h"
#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/possession.h"
#include "participant_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::Session;

// A ready player in s1 at [1, 0, 1] facing half around, owning two placed
// characters "k" and "l" in s1.
struct Possession {
    // Must stay the first member: members are initialised in declaration order, and player's
    // initialiser calls into session.
    Session session = Session::with_scenes();
    std::string player = session.enter("pl-1", "pl", "[1, 0, 1]", "[0, 1, 0, 0]");

    Possession() {
        // Only "l" has an avatar_config, so the avatar tests meet both a stored configuration and
        // one that has to be built from the asset id alone.
        session.state["characters"] = json(R"({
            "k": {"owner": "pl-1", "avatar_asset_id": "k.vrm",
                  "avatar_placement": {"position": [5, 0, 5], "rotation": [0, 0, 0, 1], "scene_id": "s1"}},
            "l": {"owner": "pl-1", "avatar_asset_id": "l.vrm", "avatar_config": {"asset_id": "l.vrm", "preset": "tall"},
                  "avatar_placement": {"position": [7, 0, 7], "rotation": [0, 0, 0, 1], "scene_id": "s1"}}})");
        // The player starts out holding a lease, so an empty leases object afterwards proves that
        // possessing or releasing dropped it.
        session.state["leases"] = Json::object({{"held", Json::object({{"holder", player}})}});
    }
    // Looks the record up on every call and returns a reference, so edits made through it land in
    // session.state.
    Json& record() { return session.participant(player); }
    // Sends a command with the player as the actor. An empty character leaves character_id out of
    // the payload altogether, which is the form the release tests use.
    std::expected<Json, DomainError> command(std::string_view type, std::string_view character = "") {
        Json payload = Json::object();
        if (!character.empty()) payload["character_id"] = character;
        return apply_character_avatar_command(session.state, record(), type, payload, session.rules);
    }
    // The client acknowledges the teleport: the body takes its pose.
    void arrive() {
        const Json teleport = record()["pending_teleport"];
        record()["body_position"] = teleport["position"];
        record()["body_rotation"] = teleport["rotation"];
        // Dropping the key completes the acknowledgement. While it is present,
        // set_participant_body_pose returns false and the body stays put.
        record().erase("pending_teleport");
    }
};

// Takes one player through possess k, repeat, move, switch to l and release. The return point is
// recorded on the first possess and outlives the switch, so the release leads back to [1,0,1] and
// not to where k was walked.
TEST(PossessCharacter, PossessSwitchAndReleaseToTheFirstReturnPoint) {
    Possession p;
    const auto possessed = p.command("character.possess", "k");
    ASSERT_TRUE(possessed.has_value()) << possessed.error().message;
    EXPECT_EQ(compact(p.record()["possession"]),
              R"({"character_id":"k","return_position":[1,0,1],"return_rotation":[0,1,0,0],"return_scene_id":"s1"})");
    const Json teleport = p.record()["pending_teleport"];
    EXPECT_EQ(compact((*possessed)["pending_teleport"]), compact(teleport));
    EXPECT_EQ(teleport["reason"], "character_possess");
    EXPECT_EQ(compact(teleport["position"]), "[5,0,5]");
    // A search limited to index 0 makes this a prefix test; the rest of the event id is left open.
    EXPECT_EQ(teleport["event_id"].get<std::string>().rfind("teleport_", 0), 0u);
    EXPECT_TRUE(p.session.state["leases"].empty());
    // The body is not moved by the possess itself.
    EXPECT_EQ(compact(p.record()["body_position"]), "[1,0,1]");

    p.arrive();
    // Possessing it again changes nothing.
    const std::string before = compact(p.session.state);
    const auto same = p.command("character.possess", "k");
    ASSERT_TRUE(same.has_value());
    // A repeat answers without a pending_teleport. Comparing the whole state also shows that the
    // return point was not overwritten with the pose the body has now.
    EXPECT_EQ(compact(*same), R"({"character_id":"k"})");
    EXPECT_EQ(compact(p.session.state), before);

    // The body moves; the possessed character follows, keeping its scene.
    EXPECT_TRUE(set_participant_body_pose(p.session.state, p.player, json(R"({"position": [6, 0, 6]})")));
    EXPECT_EQ(compact(p.session.character("k")["avatar_placement"]),
              R"({"position":[6,0,6],"rotation":[0,0,0,1],"scene_id":"s1"})");

    ASSERT_TRUE(p.command("character.possess", "l").has_value());
    EXPECT_EQ(p.record()["possession"]["character_id"], "l");
    // The body stood at [6,0,6] when the switch came, so a return point taken afresh would show up
    // here.
    EXPECT_EQ(compact(p.record()["possession"]["return_position"]), "[1,0,1]");
    p.arrive();
    const auto released = p.command("character.release");
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ((*released)["released"], true);
    EXPECT_EQ(compact((*released)["pending_teleport"]["position"]), "[1,0,1]");
    EXPECT_EQ((*released)["pending_teleport"]["reason"], "character_release");
    EXPECT_TRUE(p.record()["possession"].is_null());
    EXPECT_TRUE(p.record().contains("possession"));
    // Release differs from possess: the stored body is put at the return pose at once, although a
    // teleport is issued as well.
    EXPECT_EQ(compact(p.record()["body_position"]), "[1,0,1]");
    EXPECT_EQ(compact(p.record()["body_rotation"]), "[0,1,0,0]");
    EXPECT_EQ(p.record()["scene_id"], "s1");
    // The character left behind stays where it was; only the player's body goes back.
    EXPECT_EQ(compact(p.session.character("l")["avatar_placement"]["position"]), "[7,0,7]");
}

// Calls release_possession directly on a handwritten possession, so the return point can be stale
// or malformed. In the first two rows the pose falls back to [0,0,2]. The scene is judged
// separately: the missing "gone" is replaced by s1, while the second row keeps its valid s2
// although its position and rotation are unusable.
TEST(ReleasePossession, ReturnPointsTable) {
    const struct {
        const char* name;
        const char* possession;
        const char* record;  // merged over the player's record
        const char* position;
        const char* rotation;
        // JSON text including its quotes, so that a null scene can be told from a scene id.
        const char* scene;
        // Whether a teleport is left for the client. It is false as soon as the player is not
        // connected or not ready, since the body is then placed without one.
        bool pending;
    } cases[] = {
        {"deleted return scene goes to the active scene's spawn point",
         R"({"character_id": "k", "return_position": [3, 3, 3], "return_rotation": [0, 0, 0, 1], "return_scene_id": "gone"})",
         "{}", "[0,0,2]", "[0,0,0,1]", R"("s1")", true},
        {"unusable return point", R"({"character_id": "k", "return_position": "x", "return_rotation": 4, "return_scene_id": "s2"})",
         "{}", "[0,0,2]", "[0,0,0,1]", R"("s2")", true},
        {"offline release is placed directly",
         R"({"character_id": "k", "return_position": [2, 0, 2], "return_rotation": [0, 1, 0, 0], "return_scene_id": "s1"})",
         R"({"connected": false})", "[2,0,2]", "[0,1,0,0]", R"("s1")", false},
        {"connected but not ready counts as offline",
         R"({"character_id": "k", "return_position": [2, 0, 2], "return_rotation": [0, 0, 0, 1], "return_scene_id": null})",
         R"({"ready": false})", "[2,0,2]", "[0,0,0,1]", "null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Possession p;
        p.record().merge_patch(json(c.record));
        // Assigned after the merge and not merged itself: a merge patch treats null as a deletion,
        // which would lose the null return_scene_id of the last row.
        p.record()["possession"] = json(c.possession);
        // Taken before the release, which must replace the value in every row, with or without a
        // teleport.
        const std::string presence = p.record().value("presence_generation", "");
        EXPECT_TRUE(release_possession(p.session.state, p.player, p.session.rules));
        EXPECT_EQ(compact(p.record()["body_position"]), c.position);
        EXPECT_EQ(compact(p.record()["body_rotation"]), c.rotation);
        EXPECT_EQ(compact(p.record()["scene_id"]), c.scene);
        EXPECT_NE(p.record()["presence_generation"], presence);
        EXPECT_EQ(p.record().contains("pending_teleport"), c.pending);
        EXPECT_TRUE(p.session.state["leases"].empty());
    }
    Possession none;
    const std::string before = compact(none.session.state);
    // With nothing possessed the function returns false and leaves the state unchanged. The
    // command below still succeeds and reports released as false, so a superfluous release is no
    // error.
    EXPECT_FALSE(release_possession(none.session.state, none.player, none.session.rules));
    EXPECT_EQ(compact(none.session.state), before);
    const auto answer = none.command("character.release");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(compact(*answer), R"({"pending_teleport":null,"released":false})");
}

// The return position is null, so the release turns to the spawn object of s1. Its x of 200000 is
// out of range, which leads to the default [0,0,2] for both the body and the teleport.
TEST(ReleasePossession, SpawnPointOutOfBoundsFallsBackToTheDefaultPosition) {
    Possession p;
    p.session.state["document"]["objects"] = json(R"({"sp": {"id": "sp", "kind": "spawn", "scene_id": "s1",
        "transform": {"position": [200000, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}})");
    p.record()["possession"] = json(R"({"character_id": "k", "return_position": null, "return_scene_id": "s1"})");
    EXPECT_TRUE(release_possession(p.session.state, p.player, p.session.rules));
    EXPECT_EQ(compact(p.record()["body_position"]), "[0,0,2]");
    // The default is stored with integers, so it serialises as 2 and not as 2.0.
    EXPECT_TRUE(p.record()["body_position"][2].is_number_integer());
    EXPECT_EQ(compact(p.record()["pending_teleport"]["position"]), "[0,0,2]");
}

// Each row starts from a valid possession of k, changes at most one thing and expects the sweep to
// keep or end it. Losing readiness keeps the possession, while losing the connection ends it, so
// the two flags must not be treated alike here.
TEST(ReleaseInvalidPossessions, Table) {
    const struct {
        const char* name;
        // A null in these patches deletes the member, which is how rows remove the character, its
        // placement or the scene preset.
        const char* state;        // merged over the state
        const char* participant;  // merged over the possessor
        bool released;
    } cases[] = {
        {"valid", "{}", "{}", false},
        {"connected but not ready keeps it", "{}", R"({"ready": false})", false},
        {"disconnected", "{}", R"({"connected": false})", true},
        {"spectator", "{}", R"({"role": "spectator"})", true},
        {"removed", "{}", R"({"removed": true})", true},
        {"banned", "{}", R"({"banned": true})", true},
        {"not the owner any more", R"({"characters": {"k": {"owner": "someone"}}})", "{}", true},
        {"archived session", R"({"status": "archived"})", "{}", true},
        {"closed session", R"({"status": "closed"})", "{}", true},
        {"stowed", R"({"characters": {"k": {"stowed": true}}})", "{}", true},
        {"avatar lost", R"({"characters": {"k": {"avatar_asset_id": ""}}})", "{}", true},
        {"placement lost", R"({"characters": {"k": {"avatar_placement": null}}})", "{}", true},
        {"character deleted", R"({"characters": {"k": null}})", "{}", true},
        {"scene preset deleted", R"({"document": {"scene_presets": {"s1": null}}})", "{}", true},
        {"possessor in another scene", "{}", R"({"scene_id": "s2"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Possession p;
        ASSERT_TRUE(p.command("character.possess", "k").has_value());
        // Settles the possession first, so that no row runs with a teleport still pending.
        p.arrive();
        p.session.state.merge_patch(json(c.state));
        p.record().merge_patch(json(c.participant));
        release_invalid_possessions(p.session.state, p.session.rules);
        EXPECT_EQ(p.record()["possession"].is_null(), c.released);
    }
    // Stowed characters and those without avatar lose the key altogether.
    Possession p;
    p.session.character("k")["stowed"] = true;
    // An asset id that is not a string counts as having no avatar.
    p.session.character("l")["avatar_asset_id"] = 3;
    // "m" has an avatar and is not stowed, so its null placement must survive: the sweep erases
    // the key only for the two reasons set up above.
    p.session.state["characters"]["m"] = json(R"({"avatar_asset_id": "m", "avatar_placement": null})");
    release_invalid_possessions(p.session.state, p.session.rules);
    EXPECT_FALSE(p.session.character("k").contains("avatar_placement"));
    EXPECT_FALSE(p.session.character("l").contains("avatar_placement"));
    EXPECT_TRUE(p.session.character("m").contains("avatar_placement"));
}

// Follows one record from its own avatar to k's, to l's and on to an unusable one. A possession
// takes precedence over the player's own avatar even when the character cannot be shown: a stowed
// character gives the "none" placeholder, not a return to "own".
TEST(EffectiveAvatar, OwnPossessedAndUnusable) {
    Possession p;
    p.record()["avatar"] = json(R"({"asset_id": "own"})");
    EXPECT_EQ(compact(effective_avatar_value(p.session.state, p.record())), R"({"asset_id":"own"})");
    EXPECT_EQ(compact(effective_avatar_value(p.session.state, json("{}"))), "null");
    p.record()["possession"] = json(R"({"character_id": "k"})");
    const Json standard = effective_avatar_value(p.session.state, p.record());
    // Without an avatar_config the value is built from the asset id plus a standard preset and
    // height. For l, below, the stored configuration comes back as it is.
    EXPECT_EQ(compact(standard), R"({"asset_id":"k.vrm","height":1.7,"preset":"standard"})");
    EXPECT_TRUE(standard["height"].is_number_float());
    p.record()["possession"]["character_id"] = "l";
    EXPECT_EQ(compact(effective_avatar_value(p.session.state, p.record())), R"({"asset_id":"l.vrm","preset":"tall"})");
    const Json viewer = json(R"({"identity_id": "pl-2", "role": "pl"})");
    // Another player's view names only the character. Once l is stowed the projection becomes
    // null, whereas effective_avatar_value gives the placeholder.
    EXPECT_EQ(compact(project_effective_avatar(p.session.state, p.record(), viewer)), R"({"character_id":"l"})");
    p.session.character("l")["stowed"] = true;
    EXPECT_EQ(compact(effective_avatar_value(p.session.state, p.record())), R"({"asset_id":null,"preset":"none"})");
    EXPECT_EQ(compact(project_effective_avatar(p.session.state, p.record(), viewer)), "null");
    EXPECT_EQ(compact(project_effective_avatar(p.session.state, json("{}"), viewer)), "null");
}

// Every row starts at position [1,0,1] and rotation [0,1,0,0]. A pose is taken whole or not at
// all: the rotation of length 1.0247 is refused and its valid position [2,0,1] goes with it, while
// length 1.005 is accepted and stored without being normalised. A missing or null rotation keeps
// the old one.
TEST(SetParticipantBodyPose, Table) {
    const struct {
        const char* pose;
        const char* stored_position;
        const char* stored_rotation;
        // True only if something was stored. Replacing 1 by 1.0 counts as a change, so the
        // comparison distinguishes number types and not just values.
        bool changed;
    } cases[] = {
        {R"({"position": [1, 0, 1]})", "[1,0,1]", "[0,1,0,0]", false},
        {R"({"position": [1.0, 0, 1]})", "[1.0,0,1]", "[0,1,0,0]", true},
        {R"({"position": [2, 0, 1], "rotation": null})", "[2,0,1]", "[0,1,0,0]", true},
        {R"({"position": [1, 0, 1], "rotation": [0, 0, 0, 1.005]})", "[1,0,1]", "[0,0,0,1.005]", true},
        {R"({"position": [100000, 0, 1]})", "[1,0,1]", "[0,1,0,0]", false},
        {R"({"position": [2, 0, 1], "rotation": [0, 0, 0, 1.0247]})", "[1,0,1]", "[0,1,0,0]", false},
        {R"([1, 0, 1])", "[1,0,1]", "[0,1,0,0]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pose);
        Possession p;
        EXPECT_EQ(set_participant_body_pose(p.session.state, p.player, json(c.pose)), c.changed);
        EXPECT_EQ(compact(p.record()["body_position"]), c.stored_position);
        EXPECT_EQ(compact(p.record()["body_rotation"]), c.stored_rotation);
    }
    Possession pending;
    // The presence of the key is enough to block poses; this teleport has no position at all.
    pending.record()["pending_teleport"] = json(R"({"event_id": "e"})");
    EXPECT_FALSE(set_participant_body_pose(pending.session.state, pending.player, json(R"({"position": [3, 3, 3]})")));
    EXPECT_EQ(compact(pending.record()["body_position"]), "[1,0,1]");
    // An unknown participant gives false and no exception.
    EXPECT_FALSE(set_participant_body_pose(pending.session.state, "nobody", json(R"({"position": [3, 3, 3]})")));
}

// Uses the two callbacks in the order release, then cue removal. The release also works here
// without arrive(), with the possess teleport still pending.
TEST(ParticipantMoveSeams, ReleaseThenRemoveFromCues) {
    Possession p;
    ASSERT_TRUE(p.command("character.possess", "k").has_value());
    // Recipients are keyed by participant id. The cue with a list and the bare 5 have the wrong
    // shape and must pass through untouched.
    p.session.state["performance_cues"] = Json::array(
        {Json::object({{"recipients", Json::object({{p.player, true}, {"other", true}})}}), json(R"({"recipients": []})"), 5});
    // The rules are supplied once here; the callbacks then need only the state and the
    // participant.
    const ParticipantMoveSeams seams = participant_move_seams(p.session.rules);
    EXPECT_TRUE(seams.release_possession(p.session.state, p.player));
    seams.remove_cue_recipient(p.session.state, p.player);
    EXPECT_EQ(compact(p.session.state["performance_cues"]), R"([{"recipients":{"other":true}},{"recipients":[]},5])");
    // The possession is already gone, so a second release has nothing to do and says so.
    EXPECT_FALSE(seams.release_possession(p.session.state, p.player));
}

}  // namespace
}  // namespace corvalen::domain
