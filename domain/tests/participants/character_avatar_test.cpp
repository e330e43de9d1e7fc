/*
 * Runs avatar place, stow and possess commands against an in-memory session and compares the
 * resulting JSON, or the refusal, as text. The fixture supplies the state, the command helpers
 * write into it, and the assertions read the placement, the participant's body and the entity
 * revision back out. Table rows that run commands build a fixture of their own, while a test that
 * issues several commands on one fixture depends on their order, since each reads what the last
 * one left. Pose validation, the control check and the possessor lookup are called directly,
 * without a command.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/character_avatars.h"
#include "corvalen/domain/possession.h"
#include "participant_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::Session;

// A session in scene s1 with a ready player "pl-1" who owns the character
// "hero" (with an avatar), another player's character "other", and a GM.
struct Avatars {
    // Has to stay ahead of the two ids: members are initialised in declaration order, and both ids
    // come from calling enter on this session.
    Session session = Session::with_scenes();
    std::string player = session.enter("pl-1");
    std::string gm = session.enter("gm-1", "gm");

    // "plain" has no avatar id, which the missing-avatar refusal needs, and "other" belongs to an
    // id that the fixture never enters, so no test actor here owns it.
    Avatars() {
        session.state["characters"] = json(R"({
            "hero": {"id": "hero", "owner": "pl-1", "avatar_asset_id": "asset.vrm"},
            "other": {"id": "other", "owner": "pl-2", "avatar_asset_id": "asset.vrm"},
            "plain": {"id": "plain", "owner": "pl-1"}})");
    }
    // Looks the participant up again on each call, so a test can edit the record between two
    // commands and the next command sees the edit.
    std::expected<Json, DomainError> run(const std::string& actor, std::string_view type, const Json& payload) {
        return apply_character_avatar_command(session.state, session.participant(actor), type, payload, session.rules);
    }
    // Parses the extra members first and sets the character id afterwards, so an id inside them
    // would be overwritten. The default of "{}" sends no pose, which is what makes the command
    // work one out.
    std::expected<Json, DomainError> place(const std::string& actor, std::string_view character,
                                           std::string_view extra = "{}") {
        Json payload = json(extra);
        payload["character_id"] = character;
        return run(actor, "character.avatar.place", payload);
    }
    const Json& placement(const std::string& character) { return session.character(character)["avatar_placement"]; }
};

// Sends each value through both validators, so a row also proves that a position is no rotation
// and the reverse. The coordinate bound is exclusive on both sides: 99999.9 passes, 100000 and
// -100000 do not. A quaternion may stray a little from unit length: a lone last component of
// 1.0099 passes, 1.02 fails.
TEST(PoseRules, Table) {
    const struct {
        const char* value;
        bool position;
        bool rotation;
    } cases[] = {
        {"[99999.9, 0, 0]", true, false},
        {"[100000, 0, 0]", false, false},
        {"[-100000, 0, 0]", false, false},
        {"[1, 2]", false, false},
        {R"([1, "1", 2])", false, false},
        {"[0, 0, 0, 1.0099]", false, true},
        {"[0, 0, 0, 1.02]", false, false},
        {"[0, 0, 0, 1]", false, true},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_position(json(c.value)), c.position) << c.value;
        EXPECT_EQ(valid_rotation(json(c.value)), c.rotation) << c.value;
    }
    const Json vec = json("[0.5, -1, 2e3]");
    // Compares addresses: on success the caller gets its own value back, not a converted copy, and
    // a null pointer stands for every failure, a null argument included.
    EXPECT_EQ(as_finite_vec3(&vec), &vec);
    for (const char* bad : {"[1, 2]", "[1, 2, 3, 4]", R"([1, "2", 3])"}) {
        const Json value = json(bad);
        EXPECT_EQ(as_finite_vec3(&value), nullptr) << bad;
    }
    EXPECT_EQ(as_finite_vec3(nullptr), nullptr);
    EXPECT_EQ(compact(identity_rotation()), "[0,0,0,1]");
    // The number type matters because a double would print as 1.0 and change the placements that
    // other tests compare as text.
    EXPECT_TRUE(identity_rotation()[3].is_number_integer());
}

TEST(CharacterAvatarStatus, Fields) {
    const CharacterAvatarStatus none = character_avatar_status(json("3"));
    EXPECT_FALSE(none.exists || none.stowed || none.has_avatar || none.placed || none.placement_scene_id);
    // Having the keys is not enough: an empty avatar id counts as no avatar, and a placement whose
    // rotation is null counts as not placed.
    const Json unplaced = json(R"({"avatar_asset_id": "", "avatar_placement": {"position": [0, 0, 0], "rotation": null}})");
    const CharacterAvatarStatus s = character_avatar_status(unplaced);
    EXPECT_TRUE(s.exists);
    EXPECT_FALSE(s.has_avatar);
    EXPECT_FALSE(s.placed);
}

// With no position given, the avatar lands 1.5 along the body's own negative z axis. In the second
// row the half turn about y points that axis to positive z, so z becomes 3 + 1.5 = 4.5. Height is
// carried over unchanged, which is why y prints as the integer 2 while the computed x prints as
// 1.0.
TEST(PlaceCharacterAvatar, DefaultPositionInFrontOfTheBody) {
    const struct {
        const char* body_position;
        const char* body_rotation;
        const char* placed_position;
    } cases[] = {
        {"[0, 0, 0]", "[0, 0, 0, 1]", "[0.0,0,-1.5]"},
        {"[1, 2, 3]", "[0, 1, 0, 0]", "[1.0,2,4.5]"},
        {"[1.5, 2.5, 3]", "[0, 0, 0, 1]", "[1.5,2.5,1.5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body_rotation);
        Avatars a;
        a.session.participant(a.player)["body_position"] = json(c.body_position);
        a.session.participant(a.player)["body_rotation"] = json(c.body_rotation);
        const auto placed = a.place(a.player, "hero");
        ASSERT_TRUE(placed.has_value()) << placed.error().message;
        EXPECT_EQ(compact(*placed), R"({"character_id":"hero"})");
        EXPECT_EQ(compact(a.placement("hero")["position"]), c.placed_position);
        // The avatar takes over the body's rotation, so it faces the same way as the player who
        // placed it.
        EXPECT_EQ(compact(a.placement("hero")["rotation"]), compact(json(c.body_rotation)));
        EXPECT_EQ(a.placement("hero")["scene_id"], "s1");
        // The fixture's record has no "stowed" member, so this shows that placing writes false
        // explicitly.
        EXPECT_EQ(a.session.character("hero")["stowed"], false);
        // Holds for each row only because each row starts from a new fixture; a shared one would
        // count upwards.
        EXPECT_EQ(compact(a.session.state["entity_revisions"]["character:hero"]), "1");
    }
}

TEST(PlaceCharacterAvatar, GivenPoseAndRefusals) {
    Avatars a;
    // A given pose is stored as sent: the integers stay integers, unlike the computed default
    // above.
    ASSERT_TRUE(a.place(a.player, "hero", R"({"position": [1, 2, 3], "rotation": [0, 0, 1, 0]})").has_value());
    EXPECT_EQ(compact(a.placement("hero")), R"({"position":[1,2,3],"rotation":[0,0,1,0],"scene_id":"s1"})");
    const struct {
        const char* extra;
        const char* message;
    } refusals[] = {
        {R"({"rotation": null})", "向きが不正です"},
        {R"({"position": null})", "配置先の座標が不正です"},
        {R"({"position": [100000, 0, 0]})", "配置先の座標が不正です"},
    };
    // A member that is present but null is refused, whereas a missing one falls back to the body's
    // pose. Code that treats the two alike would break the first two rows.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.extra);
        Avatars fresh;
        // Taken before the command, so the comparison at the end catches a half-written placement
        // or a raised revision as well.
        const std::string before = compact(fresh.session.state);
        const auto refused = fresh.place(fresh.player, "hero", r.extra);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, r.message);
        EXPECT_EQ(compact(fresh.session.state), before);
    }
}

TEST(PlaceCharacterAvatar, SpawnPointFallback) {
    Avatars a;
    // A string and a null are both unusable as a pose, and the command treats them as no pose at
    // all instead of refusing.
    a.session.participant(a.player)["body_position"] = "lost";
    a.session.participant(a.player)["body_rotation"] = nullptr;
    ASSERT_TRUE(a.place(a.player, "hero").has_value());
    // The default spawn point [0, 0, 2]; 1.5 in front of it with no turn.
    EXPECT_EQ(compact(a.placement("hero")), R"({"position":[0.0,0,0.5],"rotation":[0,0,0,1],"scene_id":"s1"})");

    // A spawn point that cannot be resolved refuses even with a position given.
    Avatars b;
    b.session.participant(b.player)["body_position"] = nullptr;
    // Two far offsets add up past the largest double.
    b.session.state["document"]["objects"] = json(R"({
        "far": {"id": "far", "transform": {"position": [1e308, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        "sp": {"id": "sp", "kind": "spawn", "scene_id": "s1", "parent_id": "far",
               "transform": {"position": [1e308, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}})");
    // Ties the scene to "sp", whose position is resolved through its parent "far". Each offset of
    // 1e308 is a finite double and parses; only their sum is infinite.
    b.session.state["document"]["scene_presets"]["s1"]["spawn_object_id"] = "sp";
    const auto refused = b.place(b.player, "hero", R"({"position": [0, 0, 0]})");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (DomainError{"not_authorized", "開始地点の座標が不正です"}));
}

// Each row pins one refusal and its wording. An unknown role such as "admin" gets the spectator's
// answer, and a character that does not exist is reported as one that may not be viewed. Only the
// empty character id yields invalid_command.
TEST(CharacterAvatarCommand, RefusalsInOrder) {
    const struct {
        const char* name;
        const char* type;
        const char* character;
        const char* setup;  // merged over the player's record
        const char* code;
        const char* message;
    } cases[] = {
        {"spectator places", "character.avatar.place", "hero", R"({"role": "spectator"})", "not_authorized", "観戦者は状態変更できません"},
        {"no role stows", "character.avatar.stow", "hero", R"({"role": "admin"})", "not_authorized", "観戦者は状態変更できません"},
        {"missing character", "character.possess", "ghost", "{}", "not_authorized", "このキャラクターを閲覧できません"},
        {"another owner's", "character.avatar.place", "other", "{}", "not_authorized", "このキャラクターを操作できません"},
        {"not ready", "character.avatar.place", "hero", R"({"ready": false})", "not_authorized", "入室してから操作してください"},
        {"teleport pending", "character.avatar.place", "hero", R"({"pending_teleport": {"event_id": "e"}})", "not_authorized", "移動が完了してから操作してください"},
        {"no avatar", "character.avatar.place", "plain", "{}", "not_authorized", "アバターを設定してください"},
        {"possess unplaced", "character.possess", "hero", "{}", "not_authorized", "先にキャラクターを空間に出してください"},
        {"possess without character id", "character.possess", "", "{}", "invalid_command", "character_idが必要です"},
        {"bad body", "character.possess", "hero", "{}", "not_authorized", "身体の座標が不正です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Avatars a;
        // A merge patch replaces just the members it names, so "{}" leaves the participant as
        // entered and ready.
        a.session.participant(a.player).merge_patch(json(c.setup));
        Json payload = Json::object({{"character_id", c.character}});
        // Selected by the row's name, because the setup column reaches the participant and not the
        // payload. If the row is renamed without this line, no body is sent and the unplaced
        // "hero" gives the placement refusal instead. The body is faulty for having a position
        // without a rotation.
        if (std::string_view(c.name) == "bad body") payload["body"] = json(R"({"position": [0, 0, 0]})");
        const std::string before = compact(a.session.state);
        const auto refused = a.run(a.player, c.type, payload);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, c.code);
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_EQ(compact(a.session.state), before);
    }
}

// The one case here where a refusal does change the state: the pose sent along is written to the
// participant before the placement check fails. Code that calls the command must not take a
// refusal to mean that nothing was stored.
TEST(CharacterAvatarCommand, BodyPoseIsKeptWhenALaterCheckRefuses) {
    Avatars a;
    const auto refused = a.run(a.player, "character.possess",
                               json(R"({"character_id": "hero", "body": {"position": [4, 5, 6], "rotation": [0, 1, 0, 0], "tracked": true}})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "先にキャラクターを空間に出してください");
    EXPECT_EQ(compact(a.session.participant(a.player)["body_position"]), "[4,5,6]");
    // The place reads the pose just stored: 1.5 behind the turned body.
    ASSERT_TRUE(a.run(a.player, "character.avatar.place",
                      json(R"({"character_id": "hero", "body": {"position": [1, 0, 1], "rotation": [0, 1, 0, 0]}})")));
    // Taken from the new z of 1: 1 + 1.5 = 2.5. Had the earlier pose at z 6 been used, the result
    // would be 7.5.
    EXPECT_EQ(compact(a.placement("hero")["position"]), "[1.0,0,2.5]");
    // While a teleport is pending the body is not moved.
    a.session.participant(a.player)["pending_teleport"] = json(R"({"event_id": "e"})");
    (void)a.run(a.player, "character.avatar.stow", json(R"({"character_id": "hero", "body": {"position": [9, 9, 9], "rotation": [0, 0, 0, 1]}})"));
    // The stow's own outcome is not looked at. The pose is still the one sent with the place, not
    // [9,9,9].
    EXPECT_EQ(compact(a.session.participant(a.player)["body_position"]), "[1,0,1]");
}

TEST(CharacterAvatarCommand, PlacingAPossessedCharacterAndStowing) {
    Avatars a;
    ASSERT_TRUE(a.place(a.player, "hero").has_value());
    ASSERT_TRUE(a.run(a.player, "character.possess", json(R"({"character_id": "hero"})")).has_value());
    // Leaves possession as the only thing that can affect the next steps. Erasing an absent key
    // does nothing, so this works whether or not a teleport was waiting.
    a.session.participant(a.player).erase("pending_teleport");
    // Sent by the GM, so the refusal comes from the character being in use and not from missing
    // rights.
    const auto again = a.place(a.gm, "hero");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "操作中のキャラクターは配置し直せません");
    // The GM may stow any character: the possessor is released first.
    ASSERT_TRUE(a.run(a.gm, "character.avatar.stow", json(R"({"character_id": "hero"})")).has_value());
    EXPECT_TRUE(a.placement("hero").is_null());
    EXPECT_TRUE(a.session.participant(a.player)["possession"].is_null());
    // The first place made it 1; the possess, the refused place and the stow together add just one
    // more.
    EXPECT_EQ(compact(a.session.state["entity_revisions"]["character:hero"]), "2");
}

TEST(CheckCharacterControl, OrderOfTheChecks) {
    // Filled by position, so the values follow the order in which the struct declares its fields.
    // Swapping two flags there would still compile.
    CharacterAvatarStatus placed{true, false, true, true, "s1"};
    // Takes connected before ready, while the struct below is filled with ready before connected.
    // Mind both orders when adding a row.
    const auto context = [&](bool connected, bool ready, bool teleport, CharacterAvatarStatus character,
                             std::optional<std::string_view> scene = "s1") {
        return CharacterControlContext{scene, "p", RoleCode::Pl, ready, connected, teleport, character};
    };
    using R = CharacterControlRefusal;
    CharacterAvatarStatus stowed_without_avatar{true, true, false, false, std::nullopt};
    CharacterAvatarStatus missing{};
    // Claims an avatar although the character does not exist. Without the flag, the avatar check
    // would answer first and NotPlaced would never be reached.
    missing.has_avatar = true;
    CharacterAvatarStatus sceneless = placed;
    sceneless.placement_scene_id = std::nullopt;
    // Rows that break several rules at once fix the precedence. The second is neither connected
    // nor ready and also moving, yet yields NotEntered; the fourth lacks both avatar and placement
    // and yields NoAvatar.
    const struct {
        CharacterControlContext context;
        PossessorRelation possessor;
        R refusal;
    } refusals[] = {
        {context(true, false, false, placed), PossessorRelation::None, R::NotEntered},
        {context(false, false, true, placed), PossessorRelation::None, R::NotEntered},
        {context(true, true, true, placed), PossessorRelation::None, R::Moving},
        {context(true, true, false, stowed_without_avatar), PossessorRelation::None, R::NoAvatar},
        {context(true, true, false, missing), PossessorRelation::None, R::NotPlaced},
        {context(true, true, false, placed, "s2"), PossessorRelation::None, R::OtherScene},
        {context(true, true, false, sceneless), PossessorRelation::None, R::OtherScene},
        {context(true, true, false, placed), PossessorRelation::Other, R::InUse},
    };
    for (const auto& r : refusals) {
        const auto outcome = check_character_control(r.context, r.possessor, false);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), r.refusal);
    }
    // Possession already held by the actor is a success with nothing to change, not a refusal.
    const auto own = check_character_control(context(true, true, false, placed), PossessorRelation::Actor, true);
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(own->change_needed);
    EXPECT_TRUE(own->actor_possesses);
    // Two absent scenes count as the same scene, whereas an absence on one side only gives
    // OtherScene in the table above.
    const auto none = check_character_control(context(true, true, false, sceneless, std::nullopt), PossessorRelation::None, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->change_needed);
    // Has a code of its own, so it can be told apart from the many not_authorized refusals without
    // reading the message.
    EXPECT_EQ(character_control_refusal_error(R::InUse), (DomainError{"character_in_use", "このキャラクターは他の参加者が操作しています"}));
}

TEST(FindPossessor, SmallestIdWins) {
    // "b" is written first, yet "a" is expected, so the order in the text does not count. The
    // number under "z" must be passed over without failing.
    const Json state = json(R"({"participants": {"b": {"possession": {"character_id": "c"}}, "a": {"possession": {"character_id": "c"}}, "z": 1}})");
    EXPECT_EQ(find_possessor(state, "c"), std::optional<std::string_view>("a"));
    EXPECT_EQ(find_possessor(state, "d"), std::nullopt);
    // Participants of the wrong type are treated like having none.
    EXPECT_EQ(find_possessor(json(R"({"participants": []})"), "c"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::domain
