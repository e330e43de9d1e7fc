/*
 * Checks who may change or remove whom in a session, and what follows from it. update_member and
 * remove_participant take the acting record, a payload and the moderation seams; a success can
 * also drop the target's leases, take it out of voice channels and ask for its items to be
 * reclaimed. The Members fixture sets up an owner, a second GM and a player, with a lease each for
 * the owner and the player, and counts the reclaims. The last tests cover damaged leases and how
 * capabilities follow from a role and the stored list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/voice.h"
#include "participant_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::Session;

// Counts the reclaims that moderation asks of the item rules.
struct ReclaimCounter {
    int calls = 0;
    // The callback keeps a pointer to this counter, so the counter must outlive the seams and stay
    // in place. It leaves the state alone, which keeps item effects out of these tests.
    ModerationSeams seams() {
        return ModerationSeams{[this](Json&) { ++calls; }};
    }
};

// session has to come first: the ids below are initialised in declaration order and each needs it,
// the joins also changing its state.
struct Members {
    Session session = Session::with_scenes();
    std::string owner = session.owner_id();
    std::string gm = session.join("gm-2", "gm");
    std::string player = session.join("player", "pl");
    ReclaimCounter reclaim;

    Members() {
        // The holders written here are only fillers, replaced on the next lines because
        // participant ids are made at run time.
        session.state["leases"] = json(R"({"l1": {"holder": "x"}, "l2": {"holder": "y"}})");
        session.state["leases"]["l1"]["holder"] = owner;
        session.state["leases"]["l2"]["holder"] = player;
    }
    // Returns a copy, so the actor's record stays as it was while the command changes the state,
    // even when actor and target are the same.
    Json actor(const std::string& id) { return session.participant(id); }
    std::expected<Json, DomainError> update(const std::string& actor_id, const Json& payload) {
        return update_member(session.state, actor(actor_id), payload, reclaim.seams());
    }
    std::expected<Json, DomainError> remove(const std::string& actor_id, const std::string& target, Removal removal) {
        return remove_participant(session.state, actor(actor_id), Json::object({{"participant_id", target}}), removal,
                                  reclaim.seams());
    }
};

TEST(UpdateMember, OwnerDemotesItselfAndComesBackWithoutSourceEditor) {
    Members m;
    // Being the owner is separate from the role: as a pl the owner has no capabilities and cannot
    // kick, yet may still set its own role back.
    ASSERT_TRUE(m.update(m.owner, Json::object({{"participant_id", m.owner}, {"role", "pl"}})).has_value());
    EXPECT_EQ(compact(m.session.participant(m.owner)["capabilities"]), "[]");
    // A role change drops the leases of the participant concerned and no others, so the player's
    // l2 stays.
    EXPECT_FALSE(m.session.state["leases"].contains("l1"));
    EXPECT_TRUE(m.session.state["leases"].contains("l2"));
    const auto kick = m.remove(m.owner, m.player, Removal::Kick);
    ASSERT_FALSE(kick.has_value());
    EXPECT_EQ(kick.error().message, "管理権限が必要です");
    ASSERT_TRUE(m.update(m.owner, Json::object({{"participant_id", m.owner}, {"role", "gm"}})).has_value());
    // Coming back as gm gives the two capabilities of the role; source_editor was lost with the
    // demotion and is not restored.
    EXPECT_EQ(compact(m.session.participant(m.owner)["capabilities"]), R"(["session_editor","moderator"])");
    // One for each of the two role changes; the refused kick asked for none.
    EXPECT_EQ(m.reclaim.calls, 2);
}

TEST(UpdateMember, SameRoleKeepsLeasesAndDisplayNamesAreSanitised) {
    Members m;
    // The role is sent but equals the present one, so it is no change and the player keeps its
    // lease. A name that is not a string becomes the default.
    const auto same = m.update(m.owner, Json::object({{"participant_id", m.player}, {"role", "pl"}, {"display_name", 5}}));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(compact(*same), "{\"participant_id\":\"" + m.player + "\"}");
    EXPECT_TRUE(m.session.state["leases"].contains("l2"));
    EXPECT_EQ(m.session.participant(m.player)["display_name"], "参加者");
}

TEST(UpdateMember, RefusalsTable) {
    Members m;
    // One session serves the whole table, which works because a refusal changes nothing, as the
    // comparison in the loop confirms. An empty capabilities list is refused even from the owner:
    // the key itself is not allowed. The GM asking for the role it already has is refused too, so
    // the ownership check does not depend on a real change.
    const struct {
        const char* name;
        std::string actor;
        Json payload;
        const char* code;
        const char* message;
    } cases[] = {
        {"capabilities in a payload", m.owner, Json::object({{"participant_id", m.player}, {"capabilities", Json::array()}}),
         "invalid_command", "追加権限は指定できません。役割から決まります"},
        {"no participant_id", m.owner, json(R"({"participant_id": ""})"), "invalid_command", "participant_idが必要です"},
        {"unknown target", m.owner, json(R"({"participant_id": "nobody"})"), "not_found", "参加者がありません"},
        {"non-owner updates another", m.gm, Json::object({{"participant_id", m.player}, {"display_name", "x"}}),
         "not_authorized", "参加者を更新できません"},
        {"non-owner changes its own role", m.gm, Json::object({{"participant_id", m.gm}, {"role", "gm"}}),
         "not_authorized", "セッションの所有者だけが役割を管理できます"},
        {"owner sets an unknown role", m.owner, Json::object({{"participant_id", m.player}, {"role", "admin"}}),
         "invalid_role", "不正な役割です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = compact(m.session.state);
        const auto result = m.update(c.actor, c.payload);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(compact(m.session.state), before);
    }
    EXPECT_EQ(m.reclaim.calls, 0);
    // A participant who is not the owner may still rename itself.
    ASSERT_TRUE(m.update(m.gm, Json::object({{"participant_id", m.gm}, {"display_name", "副GM"}})).has_value());
    EXPECT_EQ(m.session.participant(m.gm)["display_name"], "副GM");
}

TEST(RemoveParticipant, KickBanAndTheOwner) {
    Members m;
    m.session.state["settings"]["voice_mode"] = "group";
    // The player and the GM share a group channel, so the kick can be seen to take out one and
    // leave the other.
    m.session.state["voice_channels"] = Json::object(
        {{"voice_a", Json::object({{"id", "voice_a"}, {"kind", "group"}, {"name", "卓"},
                                   {"participant_ids", Json::array({m.player, m.gm})}})}});
    const auto owner = m.remove(m.gm, m.owner, Removal::Kick);
    ASSERT_FALSE(owner.has_value());
    EXPECT_EQ(owner.error().message, "セッションの所有者は除外できません");
    const auto missing = m.remove(m.gm, "nobody", Removal::Kick);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "not_found");

    ASSERT_TRUE(m.remove(m.gm, m.player, Removal::Kick).has_value());
    // A reference to the live record, not a snapshot.
    const Json& kicked = m.session.participant(m.player);
    EXPECT_EQ(kicked["removed"], true);
    EXPECT_EQ(kicked["connected"], false);
    // A kick writes no banned key at all, not even a false one.
    EXPECT_FALSE(kicked.contains("banned"));
    EXPECT_EQ(kicked["voice_channel"], "proximity");
    EXPECT_EQ(compact(m.session.state["voice_channels"]["voice_a"]["participant_ids"]), "[\"" + m.gm + "\"]");
    EXPECT_FALSE(m.session.state["leases"].contains("l2"));
    // Kicking twice succeeds again.
    const auto again = m.remove(m.gm, m.player, Removal::Kick);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["participant_id"], m.player);
    // A GM may ban another GM, itself included.
    ASSERT_TRUE(m.remove(m.gm, m.gm, Removal::Ban).has_value());
    EXPECT_EQ(m.session.participant(m.gm)["banned"], true);
    EXPECT_EQ(m.session.participant(m.gm)["removed"], true);
    // The first kick, the repeated kick and the ban make three; the two refusals above add
    // nothing.
    EXPECT_EQ(m.reclaim.calls, 3);
    // The ban is found through the identity "gm-2", so joining again under another name is
    // refused.
    const auto refused = join_participant(m.session.state, "gm-2", "x", "gm");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "banned");
}

TEST(RemoveParticipant, LeasesThatAreNotAnObjectAreSkipped) {
    Members m;
    // Leases of the wrong type must neither stop a ban nor be repaired by it.
    m.session.state["leases"] = "broken";
    ASSERT_TRUE(m.remove(m.gm, m.player, Removal::Ban).has_value());
    EXPECT_EQ(m.session.state["leases"], "broken");
    m.session.state["leases"] = json("[1]");
    // False means that nothing had to change; a lease list that is an array does not count as a
    // change.
    EXPECT_FALSE(normalize_participant_capabilities(m.session.state));
}

TEST(Capabilities, NormaliseAndHas) {
    // a lacks the two gm capabilities and c has no list, so both are corrected; b and d are
    // already right, and e is not a record and is passed over.
    Json state = json(R"({"participants": {
        "a": {"role": "gm", "capabilities": ["source_editor"]},
        "b": {"role": "gm", "capabilities": ["session_editor", "moderator", "source_editor"]},
        "c": {"role": "pl"},
        "d": {"role": "spectator", "capabilities": []}, "e": 3},
        "leases": {"1": {"holder": "a"}, "2": {"holder": "c"}, "3": {"holder": "d"}, "4": 5}})");
    EXPECT_TRUE(normalize_participant_capabilities(state));
    EXPECT_EQ(compact(state["participants"]["a"]["capabilities"]), R"(["session_editor","moderator","source_editor"])");
    EXPECT_EQ(compact(state["participants"]["c"]["capabilities"]), "[]");
    // Only holders whose capabilities were corrected lose their leases, here a and c. d's lease
    // stays, and so does entry 4, which is not an object.
    EXPECT_EQ(compact(state["leases"]), R"({"3":{"holder":"d"},"4":5})");
    // A second run finds nothing left to correct.
    EXPECT_FALSE(normalize_participant_capabilities(state));

    // moderator comes from the role and not from the stored list: a gm with an empty list has it,
    // a pl who lists it does not. source_editor is the opposite for a gm and must be in the list.
    // An unknown role has not even export, which a spectator has.
    const struct {
        const char* record;
        const char* capability;
        bool has;
    } cases[] = {
        {R"({"role": "spectator"})", "export", true},
        {R"({"role": "admin"})", "export", false},
        {R"({"role": "gm", "capabilities": []})", "moderator", true},
        {R"({"role": "pl", "capabilities": ["moderator"]})", "moderator", false},
        {R"({"role": "gm", "capabilities": ["source_editor"]})", "source_editor", true},
        {R"({"role": "gm"})", "source_editor", false},
        {R"({"role": "gm"})", "anything", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(participant_has_capability(json(c.record), c.capability), c.has) << c.record << " " << c.capability;
    }
}

}  // namespace
}  // namespace corvalen::domain
