/*
 * Pins how domain commands are gated: who counts as a member, which roles may do what, and which
 * command types a session admits in each status. Most tests are tables whose rows run through one
 * loop, so a new case is a new row, and the streamed input names the row that failed. The inputs
 * are small JSON texts, many malformed on purpose, because the functions read loosely typed state
 * and have to answer with a refusal or a fallback. Error codes and Japanese messages are compared
 * whole, so rewording one fails here.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/permissions.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Lookup goes by identity_id, not by participant id, and one identity may own several records.
TEST(FindParticipant, SkipsRemovedAndBannedRecords) {
    const Json state = json(R"({"participants": {
        "p1": {"id": "p1", "identity_id": "u", "banned": true},
        "p2": {"id": "p2", "identity_id": "u", "removed": "true"},
        "p3": {"id": "p3", "identity_id": "u"},
        "q1": {"id": "q1", "identity_id": "v", "removed": true, "banned": false},
        "r1": {"id": "r1", "identity_id": 7}
    }})");
    auto found = find_participant(state, "u");
    ASSERT_TRUE(found.has_value());
    // p1 is banned. The removed flag of p2 is the text "true", not the boolean, so p2 still counts
    // and is found ahead of p3.
    EXPECT_EQ((**found)["id"], "p2");

    // The one record of "v" is removed, and banned being false does not bring it back; "w" has no
    // record; "7" must not match the number 7 in r1.
    for (const char* identity : {"v", "w", "7"}) {
        auto missing = find_participant(state, identity);
        ASSERT_FALSE(missing.has_value()) << identity;
        EXPECT_EQ(missing.error(), (DomainError{"not_member", "このセッションへの参加が必要です"}));
    }
    // A participants member of the wrong type, or none at all, gives an error like an unknown
    // identity.
    EXPECT_FALSE(find_participant(json(R"({"participants": []})"), "u").has_value());
    EXPECT_FALSE(find_participant(json("{}"), "u").has_value());
}

TEST(RoleChecks, CompareRolesExactly) {
    struct Case {
        const char* participant;
        bool gm;
        bool state_change;
    };
    // State changes need exactly "gm" or "pl", so an unknown, null or missing role is refused just
    // as a spectator is. The last row is a bare JSON string instead of a record.
    const Case cases[] = {
        {R"({"role": "gm"})", true, true},
        {R"({"role": "pl"})", false, true},
        {R"({"role": "spectator"})", false, false},
        {R"({"role": "GM"})", false, false},
        {R"({"role": null})", false, false},
        {R"({})", false, false},
        {R"("gm")", false, false},
    };
    for (const auto& c : cases) {
        const Json participant = json(c.participant);
        EXPECT_EQ(is_gm_participant(participant), c.gm) << c.participant;
        EXPECT_EQ(require_gm(participant).has_value(), c.gm) << c.participant;
        EXPECT_EQ(require_authoring_edit(participant).has_value(), c.gm) << c.participant;
        EXPECT_EQ(require_state_change(participant).has_value(), c.state_change) << c.participant;
    }
    const Json spectator = json(R"({"role": "spectator"})");
    // The three checks share one error code and differ only in the message.
    EXPECT_EQ(require_gm(spectator).error(), (DomainError{"not_authorized", "GM権限が必要です"}));
    EXPECT_EQ(require_authoring_edit(spectator).error(),
              (DomainError{"not_authorized", "制作編集権限が必要です"}));
    EXPECT_EQ(require_state_change(spectator).error(),
              (DomainError{"not_authorized", "観戦者は状態変更できません"}));
}

TEST(SessionStatus, ClassifiesByExactText) {
    EXPECT_EQ(session_status(json(R"({"status": "open"})")), SessionStatus::Open);
    EXPECT_EQ(session_status(json(R"({"status": "paused"})")), SessionStatus::Paused);
    EXPECT_EQ(session_status(json(R"({"status": "archived"})")), SessionStatus::Archived);
    // Unknown text, different case, a number and a missing member all fall back to Other.
    EXPECT_EQ(session_status(json(R"({"status": "closed"})")), SessionStatus::Other);
    EXPECT_EQ(session_status(json(R"({"status": "Open"})")), SessionStatus::Other);
    EXPECT_EQ(session_status(json(R"({"status": 1})")), SessionStatus::Other);
    EXPECT_EQ(session_status(json("{}")), SessionStatus::Other);
}

TEST(StatusGate, AdmitsByCommandGroupAndStatus) {
    enum Outcome { Admit, NotOpen, Archived };
    struct Case {
        const char* type;
        Outcome open, paused, archived, other;
    };
    // Rows run from the most lenient group to the strictest: admitted in every status, refused
    // only when archived, refused also in an unknown status, and admitted only when open. The last
    // two rows guard the matching: "chat" without its dot and "avatar.set2" both land in the
    // strictest group.
    const Case cases[] = {
        {"participant.leave", Admit, Admit, Admit, Admit},
        {"motion.stop", Admit, Admit, Admit, Admit},
        {"preferences.update", Admit, Admit, Admit, Admit},
        {"participant.ready", Admit, Admit, Archived, Admit},
        {"participant.kick", Admit, Admit, Archived, Admit},
        {"member.set_role", Admit, Admit, Archived, Admit},
        {"chat.send", Admit, Admit, Archived, NotOpen},
        {"voice.mute", Admit, Admit, Archived, NotOpen},
        {"channel.create", Admit, Admit, Archived, NotOpen},
        {"edit.batch", Admit, Admit, Archived, NotOpen},
        {"lease.acquire", Admit, Admit, Archived, NotOpen},
        {"avatar.set", Admit, Admit, Archived, NotOpen},
        {"character.avatar.place", Admit, Admit, Archived, NotOpen},
        {"dice.request", Admit, NotOpen, Archived, NotOpen},
        {"item.store", Admit, NotOpen, Archived, NotOpen},
        {"scene.activate", Admit, NotOpen, Archived, NotOpen},
        {"motion.play", Admit, NotOpen, Archived, NotOpen},
        {"chat", Admit, NotOpen, Archived, NotOpen},
        {"avatar.set2", Admit, NotOpen, Archived, NotOpen},
    };
    // Folds a result into one Outcome. An admission must also carry the operation id and command
    // type it was asked for; a refusal other than ArchivedSession reads as NotOpen.
    auto outcome = [](SessionStatus status, const char* type) {
        auto result = operation_allowed_in_status(status, type, "op-1");
        if (result) {
            EXPECT_EQ(result->operation_id, "op-1");
            EXPECT_EQ(result->command_type, type);
            return Admit;
        }
        return result.error() == StatusRefusal::ArchivedSession ? Archived : NotOpen;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(SessionStatus::Open, c.type), c.open) << c.type;
        EXPECT_EQ(outcome(SessionStatus::Paused, c.type), c.paused) << c.type;
        EXPECT_EQ(outcome(SessionStatus::Archived, c.type), c.archived) << c.type;
        EXPECT_EQ(outcome(SessionStatus::Other, c.type), c.other) << c.type;
    }
}

TEST(ReopenSessionStatus, DropsCheckpointsAndPausesClosedSessions) {
    struct Case {
        const char* before;
        bool changed;
        const char* after;
    };
    // An archived session stays archived only if preview_only is the boolean true; with the text
    // "true" it becomes paused. A checkpoints member is dropped whatever its value, even null, and
    // that alone makes the result true, as in the first and last rows.
    const Case cases[] = {
        {R"({"status": "archived", "preview_only": true, "checkpoints": []})", true,
         R"({"preview_only":true,"status":"archived"})"},
        {R"({"status": "archived", "preview_only": true})", false,
         R"({"preview_only":true,"status":"archived"})"},
        {R"({"status": "paused"})", false, R"({"status":"paused"})"},
        {R"({"status": "closed"})", true, R"({"status":"paused"})"},
        {R"({"status": "archived", "preview_only": "true", "checkpoints": {}})", true,
         R"({"preview_only":"true","status":"paused"})"},
        {R"({"status": "open", "checkpoints": null})", true, R"({"status":"open"})"},
    };
    for (const auto& c : cases) {
        Json state = json(c.before);
        EXPECT_EQ(reopen_session_status(state), c.changed) << c.before;
        // Comparing text shows that checkpoints is gone and not merely emptied.
        EXPECT_EQ(compact(state), c.after) << c.before;
    }
}

}  // namespace
}  // namespace corvalen::domain
