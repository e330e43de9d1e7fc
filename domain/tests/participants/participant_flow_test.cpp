// One participant's way through a session made by create_session_state,
// with the clean-up that follows every admitted operation.
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/character_avatars.h"
#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/scene_activation.h"
#include "corvalen/domain/voice.h"
#include "participant_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::Session;

// Scenes s1 and s2, and a storable box in s1 under the document's root.
Session item_world() {
    // Root and box start from the same transform, and the box then differs in its position only.
    const Json transform = json(R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})");
    Json document = json(R"({"schema_version": 1, "root_object_id": "root",
        "scene_presets": {"s1": {"order": 1}, "s2": {"order": 2}},
        "objects": {"root": {"id": "root", "kind": "group"},
                    "box": {"id": "box", "kind": "mesh", "name": "箱", "parent_id": "root", "scene_id": "s1",
                            "components": {"interaction": {"storable": true}}}}})");
    document["objects"]["root"]["transform"] = transform;
    document["objects"]["box"]["transform"] = transform;
    document["objects"]["box"]["transform"]["position"] = json("[1, 0, 0]");
    Session session{create_session_state("s", "w", "v", "owner", "卓", document)};
    // Replaces the rule doubles that Session starts with. It has to happen before the return,
    // because Flow builds its moderation seams from these rules.
    session.rules = validation_document_rules();
    return session;
}

// The declaration order matters: moderation is built from session.rules, so session must be
// initialised first.
struct Flow {
    Session session = item_world();
    ModerationSeams moderation = default_moderation_seams(session.rules);

    // What operation admission does around a command.
    template <typename Command>
    auto admitted(Command command) {
        // A full copy serves two ends: it is the baseline the motion targets are compared with,
        // and the state put back when the command fails.
        const Json before = session.state;
        auto result = command(session.state);
        if (result) {
            // Possessions are released before the targets are compared, since losing a possession
            // is itself a change that renews a target.
            release_invalid_possessions(session.state, session.rules);
            refresh_motion_targets(BeforeOperation(before), session.state);
            recompute_voice_channels(session.state);
        } else {
            // The command worked on the live state, so anything it wrote before failing is undone
            // here, and none of the clean-up runs.
            session.state = before;
        }
        return result;
    }
};

TEST(ParticipantFlow, JoinPromotePlacePossessMoveReleaseAndBan) {
    Flow f;
    const std::string owner = f.session.owner_id();
    EXPECT_EQ(f.session.participant(owner)["voice_channel"], "proximity");
    const auto joined = join_participant(f.session.state, "pl-1", "プレイヤー", "spectator");
    ASSERT_TRUE(joined.has_value());
    const std::string player = (*joined)["id"];
    EXPECT_EQ((*joined)["scene_id"], "s1");

    // s is f.session.state itself, so the actor passed here is the live record inside the state
    // being changed, not a copy.
    ASSERT_TRUE(f.admitted([&](Json& s) {
        return update_member(s, f.session.participant(owner), Json::object({{"participant_id", player}, {"role", "pl"}}),
                             f.moderation);
    }));
    EXPECT_EQ(f.session.participant(player)["role"], "pl");

    // The character's owner is the identity id "pl-1", not the participant id the join returned.
    // It is written straight into the state, outside any command.
    f.session.state["characters"]["hero"] = json(R"({"id": "hero", "owner": "pl-1", "avatar_asset_id": "hero.vrm"})");
    f.session.participant(player)["ready"] = true;
    const auto command = [&](std::string_view type, const Json& payload) {
        return f.admitted([&](Json& s) {
            return apply_character_avatar_command(s, f.session.participant(player), type, payload, f.session.rules);
        });
    };
    ASSERT_TRUE(command("character.avatar.place",
                        json(R"({"character_id": "hero", "body": {"position": [2, 0, 2], "rotation": [0, 0, 0, 1]}})")));
    // With the identity rotation the avatar lands 1.5 from the body along negative z: 2 - 1.5 =
    // 0.5. The computed x and z are reals, hence 2.0, while y keeps the integer it was given.
    EXPECT_EQ(compact(f.session.character("hero")["avatar_placement"]),
              R"({"position":[2.0,0,0.5],"rotation":[0,0,0,1],"scene_id":"s1"})");

    // Copied as a string, because the possession below writes a new generation into the same
    // record.
    const std::string target = f.session.participant(player)["motion_target_generation"];
    ASSERT_TRUE(command("character.possess", json(R"({"character_id": "hero"})")));
    EXPECT_NE(f.session.participant(player)["motion_target_generation"], target);
    // hero was stored with an asset id only; the height and the preset are filled in when the
    // effective avatar is read.
    EXPECT_EQ(compact(effective_avatar_value(f.session.state, f.session.participant(player))),
              R"({"asset_id":"hero.vrm","height":1.7,"preset":"standard"})");
    // Possessing leaves a pending teleport on the record, and accepting it must name the event_id
    // found there.
    const std::string event = f.session.participant(player)["pending_teleport"]["event_id"];
    ASSERT_TRUE(f.admitted([&](Json& s) {
        return accept_pending_teleport(s, f.session.participant(player), Json::object({{"event_id", event}}));
    }));

    // Moving with its pose carries the character along.
    ASSERT_TRUE(command("character.avatar.stow", json(R"({"character_id": "ghost", "body": {"position": [3, 0, 3], "rotation": [0, 1, 0, 0]}})"))
                    .error()
                    .message.starts_with("このキャラクター"));
    // The refused stow carried a body pose of its own, yet hero has not moved from where it was
    // placed.
    EXPECT_EQ(compact(f.session.character("hero")["avatar_placement"]["position"]), "[2.0,0,0.5]");
    // admitted tests whether the result holds a value, not what the value is, so a false inside
    // this expected would still count as success.
    ASSERT_TRUE(f.admitted([&](Json& s) -> std::expected<bool, DomainError> {
        return set_participant_body_pose(s, player, json(R"({"position": [3, 0, 3], "rotation": [0, 1, 0, 0]})"));
    }));
    // While possessed, the character takes the body's pose as it is, without the 1.5 offset used
    // when it was placed.
    EXPECT_EQ(compact(f.session.character("hero")["avatar_placement"]),
              R"({"position":[3,0,3],"rotation":[0,1,0,0],"scene_id":"s1"})");

    const auto released = command("character.release", json("{}"));
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ((*released)["released"], true);
    // Release parts the two: the body goes back to [2, 0, 2], the position given with the placing,
    // and hero stays at [3, 0, 3], where it was last moved.
    EXPECT_EQ(compact(f.session.participant(player)["body_position"]), "[2,0,2]");
    EXPECT_EQ(compact(f.session.character("hero")["avatar_placement"]["position"]), "[3,0,3]");

    // Release sends the participant back through a second pending teleport, with its own event_id
    // to accept.
    const std::string back = f.session.participant(player)["pending_teleport"]["event_id"];
    ASSERT_TRUE(f.admitted([&](Json& s) {
        return accept_pending_teleport(s, f.session.participant(player), Json::object({{"event_id", back}}));
    }));

    // The player stores the box; banning the player puts it back.
    const auto stored = f.admitted([&](Json& s) {
        return apply_item_command(s, f.session.participant(player), "item.store", json(R"({"object_id": "box"})"), 1000,
                                  f.session.rules);
    });
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(f.session.state["items"]["box"]["owner_participant_id"], player);
    ASSERT_TRUE(f.admitted([&](Json& s) {
        return remove_participant(s, f.session.participant(owner), Json::object({{"participant_id", player}}),
                                  Removal::Ban, f.moderation);
    }));
    // Both the item record and the box's standing as an item must go, or the box would not be an
    // ordinary scene object again. The moderation seams passed to the ban do this.
    EXPECT_FALSE(f.session.state["items"].contains("box"));
    EXPECT_FALSE(is_item_object(f.session.state, "box"));
    EXPECT_EQ(f.session.participant(player)["banned"], true);
    EXPECT_EQ(f.session.participant(player)["connected"], false);
    // The banned record stays in the state, and the new join is matched to it by identity, so
    // asking under another name does not help.
    const auto again = join_participant(f.session.state, "pl-1", "x", "pl");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "このセッションには参加できません");
}

}  // namespace
}  // namespace corvalen::domain
