/*
 * Checks the small rule functions that turn loose JSON records into typed answers: who acts, who
 * owns an item, who may see it, what an object is and which error a refusal gives. No session is
 * built; each case parses a short literal and looks at the result. The cases fix how malformed
 * input is treated, which differs by function: a bad id is an error, while an unknown role or an
 * odd mark falls back to a plain default.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/item_rules.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// Only the id is required. A role in other letters ("GM") or no role at all still gives an actor,
// with RoleCode::None.
TEST(ReadItemActor, RoleByExactBytesAndANonEmptyId) {
    struct Case {
        const char* record;
        RoleCode role;
        // True for an object, even an empty one. Null and the string "soon" do not count as a
        // pending teleport.
        bool pending;
    };
    const std::vector<Case> cases = {
        {R"({"id": "p", "role": "gm"})", RoleCode::Gm, false},
        {R"({"id": "p", "role": "pl", "pending_teleport": {}})", RoleCode::Pl, true},
        {R"({"id": "p", "role": "spectator", "pending_teleport": null})", RoleCode::Spectator, false},
        {R"({"id": "p", "role": "GM", "pending_teleport": "soon"})", RoleCode::None, false},
        {R"({"id": "p"})", RoleCode::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const auto actor = read_item_actor(json(c.record));
        ASSERT_TRUE(actor);
        EXPECT_EQ(actor->id, "p");
        EXPECT_EQ(actor->role, c.role);
        EXPECT_EQ(actor->pending_teleport, c.pending);
    }
    const DomainError invalid = domain_error("invalid_item_state", "アイテムの参加者IDが不正です");
    // Empty, not a string, missing, or no object at all: the four end in the same error.
    for (const char* record : {R"({"id": ""})", R"({"id": 5})", "{}", "null"}) {
        EXPECT_EQ(read_item_actor(json(record)).error(), invalid) << record;
    }
}

TEST(ItemOwnerId, RecordsWithAndWithoutOwner) {
    // The * opens the result and leaves the optional inside. A value that is not an object means
    // there is no record and so no owner, which is a valid answer; an object without a usable
    // owner id is an error.
    EXPECT_EQ(*item_owner_id(json("null")), std::nullopt);
    EXPECT_EQ(*item_owner_id(json("[]")), std::nullopt);
    EXPECT_EQ(*item_owner_id(json(R"({"owner_participant_id": "p"})")), std::optional<std::string>("p"));
    for (const char* record : {R"({"owner_participant_id": ""})", R"({"owner_participant_id": 1})", "{}"}) {
        EXPECT_EQ(item_owner_id(json(record)).error().code, "invalid_item_state") << record;
    }
}

TEST(ItemActorStatus, FirstMatchWins) {
    EXPECT_EQ(item_actor_status(json("null")), ItemActorStatus::NoRecord);
    EXPECT_EQ(item_actor_status(json(R"({"banned": true, "removed": true})")), ItemActorStatus::Banned);
    // Only a real true counts as banned. The string "yes" is passed over, so the next check,
    // removed, decides. With both set to true, banned comes first.
    EXPECT_EQ(item_actor_status(json(R"({"banned": "yes", "removed": true})")), ItemActorStatus::Removed);
    EXPECT_EQ(item_actor_status(json(R"({"role": "spectator"})")), ItemActorStatus::Spectator);
    // An unknown or missing role does not cost anyone their items; of the roles, spectator is the
    // one singled out.
    EXPECT_EQ(item_actor_status(json(R"({"role": "other"})")), ItemActorStatus::MayKeepItems);
    EXPECT_EQ(item_actor_status(json("{}")), ItemActorStatus::MayKeepItems);
    EXPECT_TRUE(item_owner_gone(json("null")));
    EXPECT_FALSE(item_owner_gone(json(R"({"role": "pl"})")));
}

TEST(ItemVisibleTo, OwnersAndGms) {
    const Json gm = json(R"({"id": "g", "role": "gm"})");
    const Json player = json(R"({"id": "p", "role": "pl"})");
    const Json own = json(R"({"owner_participant_id": "p"})");
    EXPECT_TRUE(item_visible_to(own, gm));
    EXPECT_TRUE(item_visible_to(own, player));
    EXPECT_FALSE(item_visible_to(own, json(R"({"id": "q", "role": "pl"})")));
    // The GM role does not help an actor without an id, and a record with an empty owner is hidden
    // even from a GM. With no record at all, the GM sees the item and the player does not.
    EXPECT_FALSE(item_visible_to(own, json(R"({"role": "gm"})")));
    EXPECT_FALSE(item_visible_to(json(R"({"owner_participant_id": ""})"), gm));
    EXPECT_TRUE(item_visible_to(json("null"), gm));
    EXPECT_FALSE(item_visible_to(json("null"), player));
}

TEST(ObjectRecoveryFlags, Marks) {
    EXPECT_EQ(object_recovery_flags(json(R"({"kind": "spawn"})"), false).kind, RecoveryKind::Spawn);
    EXPECT_EQ(object_recovery_flags(json(R"({"kind": "character_entity"})"), false).kind, RecoveryKind::CharacterBody);
    // The kind is matched by exact bytes, and a component set to null counts as absent.
    EXPECT_FALSE(object_recovery_flags(json(R"({"kind": "Spawn", "components": {"character": null}})"), false).any());
    EXPECT_TRUE(object_recovery_flags(json(R"({"components": {"character": {}}})"), false).character);
    // Any value other than null marks the component as present, even 0.
    EXPECT_TRUE(object_recovery_flags(json(R"({"components": {"character_entity": 0}})"), false).character_body);
    EXPECT_FALSE(object_recovery_flags(json(R"({"components": [1]})"), false).any());
    // Being the root is told by the caller, not read from the object, so it holds even for a
    // record that is just the number 7.
    const ObjectRecoveryFlags root = object_recovery_flags(json("7"), true);
    EXPECT_TRUE(root.root);
    EXPECT_TRUE(root.any());
}

TEST(ItemHolderView, NonEmptyHolderOnly) {
    EXPECT_EQ(item_holder_view(json(R"({"holder": "p"})"), true, false).holder, std::optional<std::string>("p"));
    // An empty holder is the same as none, so later code need not compare against an empty id.
    EXPECT_EQ(item_holder_view(json(R"({"holder": ""})"), false, false).holder, std::nullopt);
    const ItemHolderView view = item_holder_view(json("null"), false, true);
    EXPECT_EQ(view.holder, std::nullopt);
    EXPECT_TRUE(view.second);
}

// Participants read these texts, so a changed word should show up here. The errors are compared
// whole, code and message together.
TEST(ItemRefusal, Texts) {
    const std::vector<std::pair<ItemRefusal, const char*>> table = {
        {ItemRefusal::Spectator, "観戦者は状態変更できません"},
        {ItemRefusal::PendingTeleport, "移動が完了してからアイテムを操作してください"},
        {ItemRefusal::AlreadyStored, "収納中のアイテムです。先に取り出してください"},
        {ItemRefusal::NotStorable, "このオブジェクトは収納できません"},
        {ItemRefusal::SpawnOrCharacter, "開始地点やキャラクターはアイテムとして収納できません"},
        {ItemRefusal::NotFreeOrHidden, "このオブジェクトを収納する権限がありません"},
        {ItemRefusal::OutOfReach, "アイテムの近くで操作してください（3m以内）"},
        {ItemRefusal::LeasedByOther, "他の参加者がこのオブジェクトを操作しています"},
        {ItemRefusal::NotOwnItem, "自分のアイテムだけを取り出せます"},
        {ItemRefusal::BrokenRecord, "アイテムの収納状態が不正です"},
        {ItemRefusal::HiddenItemObject, "このアイテムを取り出す権限がありません"},
        {ItemRefusal::GmRequired, "GM権限が必要です"},
    };
    for (const auto& [refusal, message] : table) {
        EXPECT_EQ(item_refusal(refusal), domain_error("FORBIDDEN", message));
    }
    // The expected errors are built with FORBIDDEN, but the finished error carries not_authorized,
    // the code that the command tests compare against.
    EXPECT_EQ(item_refusal(ItemRefusal::OutOfReach).code, "not_authorized");
}

}  // namespace
}  // namespace corvalen::domain
