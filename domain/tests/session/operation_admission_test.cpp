/*
 * Sends commands through operation admission and checks both the reply and the session state left
 * behind. A fixture creates a session with a GM and a player, builds command envelopes for it and
 * passes them in with a fixed clock; the state is changed in place, so commands within a test
 * build on each other. The recurring pattern is to take the state as compact text, send a command
 * that must be refused or replayed, and compare the text again. The later tests run long
 * sequences, where older records and chat lines are sealed into packed runs but must still answer
 * resends and edits.
 */
#include "corvalen/domain/operation_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/command_digest.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/session_state.h"
#include "corvalen/domain/redaction.h"
#include "json_fixture.h"
#include "session/packed_history.h"

namespace corvalen::domain::testing {
namespace {

// In milliseconds. Chat operation ids in these tests end in this value or an offset from it, so
// the id and the time passed to admission agree.
constexpr std::int64_t kAdmissionNow = 1'700'000'000'000;

// A session owned by "owner" (the GM) with the player "alice", both in the
// first of two scenes.
struct AdmissionSession {
    Json state;
    // Participant ids, as opposed to the identities "owner" and "alice" that admit takes.
    // Operation records are stored under the participant id, a colon and the operation id, and the
    // operation counters under the participant id alone.
    std::string gm_id;
    std::string alice_id;

    AdmissionSession() {
        state = create_session_state("s", "w", "v", "owner", "卓",
                                     json(R"({"scene_presets": {"s1": {"order": 1}, "s2": {"order": 2}}})"));
        // Runs before the player joins, while the creator is the sole participant. After the join
        // the loop would keep whichever key comes last, which might be the player's.
        for (auto it = state["participants"].begin(); it != state["participants"].end(); ++it) gm_id = it.key();
        auto joined = join_participant(state, "alice", "アリス", "pl");
        EXPECT_TRUE(joined.has_value());
        // The EXPECT above does not stop the constructor, so a failed join is reported there and
        // must not be dereferenced here. An ASSERT is no option, because it returns from the
        // function and cannot be used in a constructor.
        alice_id = joined ? joined->value("id", "") : "";
    }

    // A command against the current epoch.
    Json command(std::string_view operation_id, std::string_view type, const Json& payload = Json::object()) const {
        Json command = Json::object();
        command["operation_id"] = std::string(operation_id);
        // Read from the state at call time, so a test that changes state_epoch has to do so before
        // it builds the command. A state without the member yields null.
        command["expected_epoch"] = member_or_null(state, "state_epoch");
        command["type"] = std::string(type);
        command["payload"] = payload;
        return command;
    }

    std::expected<Json, DomainError> admit(std::string_view identity, const Json& command, std::int64_t now = kAdmissionNow) {
        return admit_operation(state, identity, command, now);
    }
};

// The size is the content that distinguishes one command from another: the same operation id with
// a different size counts as changed content.
Json ui_preferences(int size) { return Json::object({{"ui", Json::object({{"size", size}})}}); }

void expect_refused(const std::expected<Json, DomainError>& reply, std::string_view code, std::string_view message) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The streamed reply is
    // evaluated only on failure, which is exactly when there is a value to print.
    ASSERT_FALSE(reply.has_value()) << compact(*reply);
    EXPECT_EQ(reply.error().code, code);
    EXPECT_EQ(reply.error().message, message);
}

TEST(OperationAdmission, FreshOperationIsAcknowledgedRecordedAndCounted) {
    AdmissionSession session;
    // A copy, because the admission below changes the state and a reference would then show the
    // new revision.
    const Json before_revision = session.state["state_revision"];
    const Json command = session.command("op-1", "preferences.update", ui_preferences(2));
    auto reply = session.admit("alice", command);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;

    const std::string ack_text = compact(*reply);
    // The text form is compared so that the order of the members is checked too, not just their
    // values. It is the player's first operation, hence revision 1.
    EXPECT_TRUE(ack_text.starts_with(R"({"operation_id":"op-1","operation_revision":1,"result":)")) << ack_text;
    EXPECT_EQ(session.state["state_revision"].get<std::uint64_t>(), before_revision.get<std::uint64_t>() + 1);
    EXPECT_EQ(session.state["participant_operation_revisions"][session.alice_id], 1u);

    const Json& record = session.state["operations"][session.alice_id + ":op-1"];
    EXPECT_EQ(compact(record["ack"]), ack_text);
    EXPECT_EQ(record["at"], kAdmissionNow);
    // The record keeps the digest of the command, not the command.
    EXPECT_FALSE(record.contains("command"));
    EXPECT_EQ(record["command_digest"], *command_digest(command));
    // Preferences are kept under the identity, unlike the counter and the record above, which use
    // the participant id.
    EXPECT_EQ(compact(session.state["preferences"]["alice"]["ui"]), R"({"size":2})");
}

TEST(OperationAdmission, ResendReplaysAndChangedContentIsRefused) {
    AdmissionSession session;
    const Json command = session.command("op-1", "preferences.update", ui_preferences(2));
    auto first = session.admit("alice", command);
    ASSERT_TRUE(first.has_value());
    const std::string after_first = compact(session.state);

    // The later time must leave no trace: a replay returns the stored acknowledgement and does not
    // update the record, the revisions or the preferences.
    auto again = session.admit("alice", command, kAdmissionNow + 10);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(compact(*again), compact(*first));
    EXPECT_EQ(compact(session.state), after_first);

    expect_refused(session.admit("alice", session.command("op-1", "preferences.update", ui_preferences(3))),
                   "operation_mismatch", "同じ操作IDで内容を変更できません");
    EXPECT_EQ(compact(session.state), after_first);

    // The same id from another participant is another operation.
    auto other = session.admit("owner", session.command("op-1", "preferences.update", ui_preferences(3)));
    // Only the id is shared. The GM's record goes under the GM's own participant id, so it is
    // never compared with the player's content of size 2.
    EXPECT_TRUE(other.has_value());
}

TEST(OperationAdmission, EnvelopeRefusals) {
    struct Case {
        const char* name;
        std::string operation_id;
        Json expected_epoch;  // discarded value: leave the member out
        // An empty code marks a case that must be admitted; the message is then unused.
        std::string code;
        std::string message;
    };
    // JSON null already means "keep the session's own epoch" in the table, so a missing member
    // needs a marker of its own.
    const Json absent(Json::value_t::discarded);
    const std::vector<Case> cases = {
        {"160 bytes", std::string(160, 'a'), Json(), "", ""},
        {"161 bytes", std::string(161, 'a'), Json(), "invalid_command", "操作IDが長すぎます"},
        {"161 bytes and stale", std::string(161, 'a'), Json(99), "invalid_command", "操作IDが長すぎます"},
        {"empty id", "", Json(), "invalid_command", "operation_idが必要です"},
        {"no epoch against 3", "op", absent, "stale_epoch", "復元後の状態を読み直してください"},
        {"3.0 against 3", "op", Json(3.0), "stale_epoch", "復元後の状態を読み直してください"},
        {"4 against 3", "op", Json(4), "stale_epoch", "復元後の状態を読み直してください"},
        {"3 against 3", "op", Json(3), "", ""},
    };
    for (const Case& c : cases) {
        AdmissionSession session;
        // Set before the command is built, so a case that leaves the epoch alone sends 3 and
        // matches. The table shows what equality means here: the signed integer 3 equals this
        // unsigned 3, while 3.0 does not. The case that is both too long and stale fixes the order
        // of the checks, because it must report the length.
        session.state["state_epoch"] = 3U;
        Json command = session.command(c.operation_id, "preferences.update", ui_preferences(1));
        if (c.expected_epoch.is_discarded()) {
            command.erase("expected_epoch");
        } else if (!c.expected_epoch.is_null()) {
            command["expected_epoch"] = c.expected_epoch;
        }
        const std::string before = compact(session.state);
        auto reply = session.admit("alice", command);
        if (c.code.empty()) {
            EXPECT_TRUE(reply.has_value()) << c.name << ": " << reply.error().message;
        } else {
            // Ends the whole test at the first case that is wrongly admitted, since reading
            // error() from a reply that holds a value is undefined.
            ASSERT_FALSE(reply.has_value()) << c.name;
            EXPECT_EQ(reply.error().code, c.code) << c.name;
            EXPECT_EQ(reply.error().message, c.message) << c.name;
            EXPECT_EQ(compact(session.state), before) << c.name;
        }
    }
}

TEST(OperationAdmission, NoEpochOnEitherSideIsEqual) {
    AdmissionSession session;
    // With the member gone from the state and from the command, both sides are absent and count as
    // equal. Absence is refused only when the state does have an epoch, as the table above shows.
    session.state.erase("state_epoch");
    Json command = session.command("op", "preferences.update", ui_preferences(1));
    command.erase("expected_epoch");
    EXPECT_TRUE(session.admit("alice", command).has_value());
}

// Each precondition names an entity and the revision the sender last saw. An entity without a
// stored revision counts as 0, so 0 for "missing" passes. The type matters as well: 1.0 and "1" do
// not match a stored 1. One failing entry refuses the command even when the others hold, as in the
// last case, where "a" matches and "missing" does not.
TEST(OperationAdmission, Preconditions) {
    struct Case {
        const char* preconditions;
        bool admitted;
    };
    const Case cases[] = {
        {R"([{"entity_type": "object", "entity_id": "missing", "revision": 0}])", true},
        {R"([{"entity_type": "object", "entity_id": "a", "revision": 1}])", true},
        {R"([{"entity_type": "object", "entity_id": "a", "revision": 1.0}])", false},
        {R"([{"entity_type": "object", "entity_id": "a", "revision": "1"}])", false},
        {R"([{"entity_type": "object", "entity_id": "missing", "revision": 1.0}])", false},
        {R"([{"entity_type": "object", "entity_id": "a", "revision": 2}])", false},
        {R"([{"entity_type": "object", "entity_id": "a", "revision": 1},
             {"entity_type": "object", "entity_id": "missing", "revision": 5}])", false},
    };
    for (const Case& c : cases) {
        AdmissionSession session;
        // The key is the entity type, a colon and the entity id, which is how the entries with
        // type "object" and id "a" find revision 1.
        session.state["entity_revisions"]["object:a"] = 1U;
        Json command = session.command("op", "preferences.update", ui_preferences(1));
        command["preconditions"] = json(c.preconditions);
        auto reply = session.admit("alice", command);
        EXPECT_EQ(reply.has_value(), c.admitted) << c.preconditions;
        if (!reply) {
            EXPECT_EQ(reply.error().code, "conflict");
            EXPECT_EQ(reply.error().message, "対象が別の操作で変更されています");
        }
    }
    // A malformed entry is told apart from a stale one: without entity_type the command is invalid
    // and not in conflict.
    AdmissionSession session;
    Json command = session.command("op", "preferences.update", ui_preferences(1));
    command["preconditions"] = json(R"([{"entity_id": "a", "revision": 0}])");
    expect_refused(session.admit("alice", command), "invalid_command", "entity_typeが必要です");
}

TEST(OperationAdmission, ArchivedSessionAdmitsOnlyTheAlwaysAllowedTypes) {
    const char* const allowed[] = {"motion.stop", "preferences.update", "participant.leave", "participant.block",
                                   "character.release"};
    // The status gate comes before the permission check: voice.mute from the player fails with
    // session_archived here, while in a running session the same sender gets not_authorized. The
    // empty payloads likewise play no part.
    const char* const refused[] = {"participant.ready", "motion.play", "timer.start", "voice.mute", "scene.reorder"};
    for (const char* type : refused) {
        AdmissionSession session;
        session.state["status"] = "archived";
        expect_refused(session.admit("alice", session.command("op", type)), "session_archived",
                       "この試遊は終了しています。下書きから試遊を開き直してください。");
    }
    for (const char* type : allowed) {
        AdmissionSession session;
        session.state["status"] = "archived";
        auto reply = session.admit("alice", session.command("op", type));
        // The gate lets them through; the handler may still refuse the payload.
        if (!reply) {
            EXPECT_NE(reply.error().code, "session_archived") << type;
        }
    }
    // A paused session has a refusal code and message of its own, so a client can tell it from an
    // ended one.
    AdmissionSession paused;
    paused.state["status"] = "paused";
    expect_refused(paused.admit("alice", paused.command("op", "scene.reorder")), "session_paused",
                   "入室準備が完了していません。セッションに入り直してください。");
}

TEST(OperationAdmission, SenderMustBeAMember) {
    // This identity never joined, so the command fails before its missing payload could matter.
    AdmissionSession session;
    expect_refused(session.admit("stranger", session.command("op", "preferences.update")), "not_member",
                   "このセッションへの参加が必要です");
}

TEST(OperationAdmission, RefusedCommandLeavesEverythingUnchanged) {
    AdmissionSession session;
    // Gives the session a stored record, a counter and preferences, so the comparison below also
    // covers data from an earlier admitted command.
    ASSERT_TRUE(session.admit("alice", session.command("op-0", "preferences.update", ui_preferences(1))));
    // A lease that admission would expire, had the command gone through.
    session.state["leases"]["lease_old"] =
        json(R"({"expires_at": 5, "generation": 1, "holder": "x", "lifetime": "timed", "mode": "grab",
                 "object_ids": ["o"], "resource_ids": [], "token": "lease_old"})");
    const std::string before = compact(session.state);

    struct Case {
        const char* type;
        const char* payload;
        const char* code;
        const char* message;
    };
    // One case for each way to fail after the envelope was accepted: two commands reserved for the
    // GM, a type nobody handles, and an edit without the editing capability.
    const Case cases[] = {
        {"voice.mute", R"({"participant_id": "x"})", "not_authorized", "GM権限が必要です"},
        {"session.settings", R"({"dice_system": "x"})", "not_authorized", "GM権限が必要です"},
        {"nonsense.command", "{}", "unknown_command", "未対応コマンド: nonsense.command"},
        {"edit.batch", R"({"operations": []})", "not_authorized", "制作編集権限が必要です"},
    };
    for (const Case& c : cases) {
        // All cases share the id "op-1" on purpose. If a refusal left a record, the next case,
        // having different content, would fail with operation_mismatch instead of its own code.
        expect_refused(session.admit("alice", session.command("op-1", c.type, json(c.payload))), c.code, c.message);
        EXPECT_EQ(compact(session.state), before) << c.type;
    }
    // The refused id stays free.
    EXPECT_TRUE(session.admit("alice", session.command("op-1", "preferences.update", ui_preferences(5))));
}

TEST(OperationAdmission, RevisionIsSeededFromExistingRecords) {
    AdmissionSession session;
    // Puts three records in place without admitting anything, so the player's counter has not been
    // started by an admission.
    for (const char* id : {"a", "b", "c"}) {
        session.state["operations"][session.alice_id + ":" + id] =
            json(R"({"ack": {}, "at": 1, "command": {"type": "preferences.update"}})");
    }
    auto reply = session.admit("alice", session.command("d", "preferences.update", ui_preferences(1)));
    ASSERT_TRUE(reply.has_value());
    // The three records found are counted as past operations, so the next one is number 3 + 1 = 4.
    // Starting at 1 would hand out a number that an earlier operation may already carry.
    EXPECT_EQ((*reply)["operation_revision"], 4u);
}

// A record may hold the whole command in place of its digest. A resend is then compared with that
// command, and the outcome is the same as with a digest: equal content replays, changed content is
// refused.
TEST(OperationAdmission, RecordWithWholeCommandReplaysByContent) {
    AdmissionSession session;
    const Json command = session.command("old", "preferences.update", ui_preferences(1));
    Json record = Json::object();
    // A revision of 7 cannot come from a fresh count over one record, so seeing it in the reply
    // shows that the stored acknowledgement was returned.
    record["ack"] = json(R"({"operation_id": "old", "operation_revision": 7, "result": null, "state_epoch": null})");
    record["at"] = 1;
    record["command"] = command;
    session.state["operations"][session.alice_id + ":old"] = record;
    auto reply = session.admit("alice", command);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["operation_revision"], 7);
    expect_refused(session.admit("alice", session.command("old", "preferences.update", ui_preferences(2))),
                   "operation_mismatch", "同じ操作IDで内容を変更できません");
}

TEST(OperationAdmission, AdministrationUnderPeerHostKeepsStateRevision) {
    AdmissionSession session;
    session.state["_peer_host"] = json(R"({"mode": "peer"})");
    // Copied before the admission. With a peer host set, the mute takes effect and is recorded and
    // counted for the GM, but the session-wide revision must stay where it is.
    const Json revision = session.state["state_revision"];
    auto reply = session.admit("owner", session.command("mute", "voice.mute",
                                                        Json::object({{"participant_id", session.alice_id}})));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(session.state["state_revision"], revision);
    EXPECT_EQ(session.state["participants"][session.alice_id]["server_muted"], true);
    EXPECT_TRUE(session.state["operations"].contains(session.gm_id + ":mute"));
    EXPECT_EQ(session.state["participant_operation_revisions"][session.gm_id], 1u);
}

// Regression: only the newest 64 records of a participant were kept, and a
// resend of an older operation was applied a second time. Every record is
// kept: the first of 300 operations still replays, changes nothing, and a
// changed resend of it is refused.
TEST(OperationAdmission, AResendOfTheFirstOfManyOperationsReplays) {
    AdmissionSession session;
    // Well beyond the 64 records named above, so that keeping just the newest ones would lose
    // operation 0.
    constexpr int kOperations = 300;
    std::vector<Json> replies;
    for (int i = 0; i < kOperations; ++i) {
        auto reply = session.admit("alice", session.command("op-" + std::to_string(i), "preferences.update",
                                                            ui_preferences(i)),
                                   kAdmissionNow + i);
        ASSERT_TRUE(reply.has_value()) << i;
        replies.push_back(*reply);
    }
    std::size_t alice_records = 0;
    for (auto it = session.state["operations"].begin(); it != session.state["operations"].end(); ++it) {
        // The colon belongs to the prefix; without it a participant id that merely begins with the
        // same characters would be counted too. Keys are counted and values ignored, so it does
        // not matter in which form a record is stored.
        if (it.key().starts_with(session.alice_id + ":")) ++alice_records;
    }
    EXPECT_EQ(alice_records, static_cast<std::size_t>(kOperations));

    const std::string before = compact(session.state);
    // Sent at times later than all the admissions, so age does not matter for a replay. If
    // operation 0 were applied again, the preferences would fall back from size 299 to 0 and the
    // comparison below would fail.
    for (int i : {0, 1, 150}) {
        auto again = session.admit("alice", session.command("op-" + std::to_string(i), "preferences.update",
                                                            ui_preferences(i)),
                                   kAdmissionNow + kOperations + i);
        ASSERT_TRUE(again.has_value()) << i;
        EXPECT_EQ(compact(*again), compact(replies[static_cast<std::size_t>(i)])) << i;
    }
    EXPECT_EQ(compact(session.state), before);
    expect_refused(session.admit("alice", session.command("op-0", "preferences.update", ui_preferences(7))),
                   "operation_mismatch", "同じ操作IDで内容を変更できません");
    EXPECT_EQ(compact(session.state), before);
}

// A refusal after the gimmicks ran leaves the state as it was: the audit
// entries and the chat lines they appended and the records lent to the
// operation included.
TEST(OperationAdmission, ARefusalTakesBackTheAuditTheChatLinesAndTheRecords) {
    AdmissionSession session;
    // This record and the chat line below exist before the refusals, so the rollback has earlier
    // content to preserve and not just empty lists to restore. Both are looked for again near the
    // end.
    ASSERT_TRUE(session.admit("alice", session.command("op-1", "preferences.update", ui_preferences(1))));
    const std::string earlier_line = "chat.tab0." + std::to_string(kAdmissionNow);
    ASSERT_TRUE(session.admit(
        "alice", session.command(earlier_line, "chat.send", json(R"({"text": "前から", "channel_id": "main"})"))));
    // A usable object with an automation that listens for its use. The automation has no actions,
    // yet using the lever still adds to the audit log, which is what the refusal has to take back.
    session.state["document"]["objects"]["lever"] =
        json(R"({"id": "lever", "kind": "mesh", "scene_id": "s1", "components": {"interaction": {"usable": true}}})");
    session.state["document"]["automations"]["on_use"] = json(R"({"id": "on_use", "enabled": true,
        "trigger": {"type": "interaction.used", "object_id": "lever"}, "actions": []})");
    // The mesh-shaped trigger is what makes the area check refuse, and that check comes after the
    // command has done its work. The snapshot is taken after these changes to the document, so
    // they count as part of the starting state.
    session.state["document"]["objects"]["pool"] =
        json(R"({"id": "pool", "kind": "trigger", "components": {"collision": {"shape": "mesh"}}})");
    const std::string before = compact(session.state);
    const std::size_t audit_before = session.state["audit"].size();
    expect_refused(admit_operation_with_areas(session.state, "alice",
                                              session.command("use", "interaction.use",
                                                              json(R"({"object_id": "lever"})")),
                                              kAdmissionNow, AreaCheck::Run),
                   "server_required", "複雑な領域判定を含む操作はサーバーで実行してください");
    EXPECT_EQ(compact(session.state), before);
    // A chat line refused after it was posted.
    expect_refused(admit_operation_with_areas(session.state, "alice",
                                              session.command("chat.tab0." + std::to_string(kAdmissionNow + 1), "chat.send",
                                                              json(R"({"text": "消える", "channel_id": "main"})")),
                                              kAdmissionNow + 1, AreaCheck::Run),
                   "server_required", "複雑な領域判定を含む操作はサーバーで実行してください");
    EXPECT_EQ(compact(session.state), before);

    // The same use, admitted, appends to the audit log it was lent.
    session.state["document"]["objects"].erase("pool");
    // Uses the id "use" again, which works because the refused attempt left no record under it.
    ASSERT_TRUE(session.admit("alice", session.command("use", "interaction.use", json(R"({"object_id": "lever"})"))));
    EXPECT_GT(session.state["audit"].size(), audit_before);
    ASSERT_TRUE(session.admit("alice", session.command("chat.tab0." + std::to_string(kAdmissionNow + 2), "chat.send",
                                                       json(R"({"text": "残る", "channel_id": "main"})")),
                              kAdmissionNow + 2));
    // Two lines and not three: the one refused in between is gone, and the order of the other two
    // is kept.
    ASSERT_EQ(session.state["messages"].size(), 2u);
    EXPECT_EQ(session.state["messages"][0]["text"], "前から");
    EXPECT_EQ(session.state["messages"][1]["text"], "残る");
    EXPECT_TRUE(session.state["operations"].contains(session.alice_id + ":op-1"));
    EXPECT_TRUE(session.state["operations"].contains(session.alice_id + ":use"));

    // A chat operation refused after it expired an old receipt puts the
    // receipt back.
    const std::string chat_id = "chat.tab1." + std::to_string(kAdmissionNow);
    const Json line = json(R"({"text": "こんにちは", "channel_id": "main"})");
    ASSERT_TRUE(session.admit("alice", session.command(chat_id, "chat.send", line)));
    // One second past the lifetime, so the receipt stored above is due to expire when the next
    // chat operation arrives.
    const std::int64_t later = kAdmissionNow + kChatReceiptLifetimeMs + 1000;
    const std::string with_receipt = compact(session.state);
    // The unknown channel makes the command fail after old receipts were dropped. Without the
    // restore, the player would lose the receipt to an operation that never took place.
    expect_refused(session.admit("alice",
                                 session.command("chat.tab1." + std::to_string(later), "chat.send",
                                                 json(R"({"text": "x", "channel_id": "no_such_channel"})")),
                                 later),
                   "not_found", "送信先チャンネルがありません");
    EXPECT_EQ(compact(session.state), with_receipt);
    EXPECT_TRUE(session.state["operations"].contains(session.alice_id + ":" + chat_id));
}

// Chat operations are recorded in a different shape from ordinary ones: a chat digest instead of
// the command digest, and no "at" member. The send time is already part of the operation id.
// Replay and mismatch behave as they do for other operations.
TEST(OperationAdmission, ChatOperationKeepsAReceiptAndReplaysIt) {
    AdmissionSession session;
    const std::string id = "chat.tab1." + std::to_string(kAdmissionNow);
    const Json command = session.command(id, "chat.send", json(R"({"text": "こんにちは", "channel_id": "main"})"));
    auto reply = session.admit("alice", command);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    const Json& record = session.state["operations"][session.alice_id + ":" + id];
    EXPECT_EQ(compact(record["ack"]), compact(*reply));
    EXPECT_TRUE(record["chat_digest"].is_string());
    EXPECT_FALSE(record.contains("at"));
    const std::string after = compact(session.state);
    auto again = session.admit("alice", command, kAdmissionNow + 1000);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(compact(*again), compact(*reply));
    EXPECT_EQ(compact(session.state), after);
    expect_refused(session.admit("alice", session.command(id, "chat.send", json(R"({"text": "別", "channel_id": "main"})"))),
                   "operation_mismatch", "同じ操作IDで内容を変更できません");
}

// Admission writes every record through the chat receipts module, so the
// receipts' time index stays in step and never has to be rebuilt.
TEST(OperationAdmission, RecordsKeepTheChatReceiptIndexInStep) {
    AdmissionSession session;
    const int total = 74;
    for (int i = 0; i < total; ++i) {
        // One second apart, and used for both commands of a round. The chat id contains the same
        // value, so it agrees with the time passed in.
        const std::int64_t now = kAdmissionNow + i * 1000;
        ASSERT_TRUE(session.admit("alice", session.command("op-" + std::to_string(i), "preferences.update", ui_preferences(i)),
                                  now));
        const Json line = json(R"({"text": "こんにちは", "channel_id": "main"})");
        ASSERT_TRUE(session.admit("alice", session.command("chat.tab1." + std::to_string(now), "chat.send", line), now));
    }
    // Copied as admission maintained it step by step, to be compared with one computed from
    // scratch.
    const Json index = session.state[std::string(kChatReceiptIndexKey)];
    Json rebuilt = session.state;
    rebuilt.erase(std::string(kChatReceiptIndexKey));
    const auto first = rebuilt["operations"].begin();
    // Storing a record while the index is missing makes the module build it anew from all records.
    // Writing back a record that is already there triggers this without adding one, so both
    // indexes describe the same set.
    store_operation_record(rebuilt, first.key(), first.value());
    EXPECT_EQ(compact(index), compact(rebuilt[std::string(kChatReceiptIndexKey)]));
    // Counts ordinary and chat records together: 74 rounds of two give 148. The sender entry
    // counts the chat receipts alone, which is 74.
    EXPECT_EQ(index["records"], 2 * static_cast<std::size_t>(total));
    EXPECT_EQ(index["senders"][session.alice_id], total);
}

// A long play seals its older ordinary records; a resend of any of them is
// answered as it was, one with other content refused, the revisions count
// on, and a host taking the state in finds every record as it was stored.
TEST(OperationAdmission, SealedRecordsAnswerResendsAsTheyWere) {
    AdmissionSession session;
    // Enough for three sealings. The first comes at kLiveRecords + 1 records and the next two
    // after one and two further runs, and the total is just 2 above the last of these points.
    const int total = static_cast<int>(session_detail::kLiveRecords + 2 * session_detail::kSealedRecordsRun) + 3;
    std::vector<Json> replies;
    for (int i = 0; i < total; ++i) {
        auto reply = session.admit("alice", session.command("op-" + std::to_string(i), "preferences.update",
                                                            ui_preferences(i)), kAdmissionNow + i);
        ASSERT_TRUE(reply.has_value()) << i;
        replies.push_back(*reply);
    }
    const Json& operations = session.state["operations"];
    const Json& first = operations[session.alice_id + ":op-0"];
    // Sealing keeps the key in "operations" but replaces the record with a number, so a lookup by
    // key still finds that the operation exists.
    ASSERT_TRUE(first.is_number_unsigned());
    // A run each time more than the live records are unsealed.
    const std::size_t runs =
        (static_cast<std::size_t>(total) - session_detail::kLiveRecords - 1) / session_detail::kSealedRecordsRun + 1;
    // Worked through: total - kLiveRecords - 1 is two runs plus 2. Divided by the run length this
    // gives 2 as long as a run is longer than 2, and adding 1 makes 3.
    EXPECT_EQ(session.state[std::string(session_detail::kSealedRecords)].size(), runs);
    EXPECT_LE(session.state[std::string(session_detail::kUnsealedRecords)].size(), session_detail::kLiveRecords);
    // The newest record has not been sealed and is still a plain object.
    EXPECT_TRUE(operations[session.alice_id + ":op-" + std::to_string(total - 1)].is_object());

    const std::string before = compact(session.state);
    // The list goes from the oldest record, which is sealed, to the newest, which is live, so both
    // ways of finding a record are used. The content i + 1 differs from what was stored for i and
    // has to be refused in either form.
    for (const int i : {0, 255, 256, 511, total - 1}) {
        SCOPED_TRACE(i);
        auto again = session.admit("alice", session.command("op-" + std::to_string(i), "preferences.update",
                                                            ui_preferences(i)), kAdmissionNow + total);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(compact(*again), compact(replies[static_cast<std::size_t>(i)]));
        expect_refused(session.admit("alice", session.command("op-" + std::to_string(i), "preferences.update",
                                                              ui_preferences(i + 1))),
                       "operation_mismatch", "同じ操作IDで内容を変更できません");
    }
    EXPECT_EQ(compact(session.state), before);
    auto next = session.admit("alice", session.command("op-next", "preferences.update", ui_preferences(1)));
    ASSERT_TRUE(next.has_value());
    // The replays and refusals above used up no number, and sealing did not disturb the count, so
    // the next operation follows directly on the last admitted one.
    EXPECT_EQ((*next)["operation_revision"], total + 1);

    // Taken in whole, every record is the tree it was stored as.
    Json whole = session.state;
    // Works on a copy, since it unpacks the runs and drops both bookkeeping members. The session
    // itself must stay sealed for the last check.
    redact_snapshot(whole);
    EXPECT_FALSE(whole.contains(std::string(session_detail::kSealedRecords)));
    EXPECT_FALSE(whole.contains(std::string(session_detail::kUnsealedRecords)));
    for (int i = 0; i < total; ++i) {
        const Json& record = whole["operations"][session.alice_id + ":op-" + std::to_string(i)];
        ASSERT_TRUE(record.is_object()) << i;
        EXPECT_EQ(compact(record["ack"]), compact(replies[static_cast<std::size_t>(i)])) << i;
    }

    // A run that does not read back answers no resend.
    session.state[std::string(session_detail::kSealedRecords)][0] = Json::binary({1, 2, 3}, session_detail::kPackedHistorySubtype);
    // The same resend was answered above, so the damaged run is the only difference. It has to
    // fail as an invalid session: treating the unreadable record as absent would apply the
    // operation a second time.
    expect_refused(session.admit("alice", session.command("op-0", "preferences.update", ui_preferences(0))),
                   "invalid_session", "セッションの履歴が不正です");
}

// A long chat seals its older lines. An edit of a sealed line finds it
// and changes only it; one refused changes nothing, sealed lines included.
TEST(OperationAdmission, AnEditOfASealedLineFindsItAndARefusalLeavesTheLog) {
    AdmissionSession session;
    // More than the live lines and one full run together, so at least one run must have been
    // sealed and ids[0], the oldest line, is no longer live.
    const int lines = static_cast<int>(session_detail::kLiveMessages + session_detail::kSealedMessagesRun) + 1;
    std::vector<std::string> ids;
    for (int i = 0; i < lines; ++i) {
        const std::int64_t now = kAdmissionNow + i;
        auto reply = session.admit("alice", session.command("chat.tab0." + std::to_string(now), "chat.send",
                                                            json(R"({"text": "行", "channel_id": "main"})")),
                                   now);
        ASSERT_TRUE(reply.has_value()) << i;
        // The id assigned to each line comes back in the acknowledgement, and the edits below
        // address a line by it.
        ids.push_back((*reply)["result"]["message_id"].get<std::string>());
    }
    ASSERT_TRUE(session.state.contains(std::string(session_detail::kSealedMessages)));
    // Joins the sealed and the live lines in order. Comparing this view and not just "messages"
    // makes the check independent of where the seal boundary lies.
    const Json whole_before = *session_detail::whole_messages(session.state);
    ASSERT_EQ(whole_before.size(), static_cast<std::size_t>(lines));

    const std::int64_t later = kAdmissionNow + lines;
    const std::string before = compact(session.state);
    // The sender is the GM, and still refused: a line can be changed by its author alone. The
    // target is sealed, so it has to be looked up before the refusal, and that lookup must not
    // leave the log unpacked.
    expect_refused(session.admit("owner", session.command("chat.tab8." + std::to_string(later), "chat.edit",
                                                          Json{{"message_id", ids[0]}, {"text", "他人"}}),
                                 later),
                   "not_authorized", "自分の通常文章だけを変更できます");
    EXPECT_EQ(compact(session.state), before);
    EXPECT_EQ(compact(*session_detail::whole_messages(session.state)), compact(whole_before));

    // Uses another tab in the id than the refused attempt, so the two are separate operations even
    // though they carry the same time.
    auto edited = session.admit("alice", session.command("chat.tab9." + std::to_string(later), "chat.edit",
                                                         Json{{"message_id", ids[0]}, {"text", "直した"}}),
                                later);
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    const Json whole = *session_detail::whole_messages(session.state);
    ASSERT_EQ(whole.size(), whole_before.size());
    EXPECT_EQ(whole[0]["text"], "直した");
    EXPECT_EQ(whole[0]["edited_at"], later);
    for (std::size_t i = 1; i < whole.size(); ++i) ASSERT_EQ(compact(whole[i]), compact(whole_before[i])) << i;
    // The edit put every line back live; later commits seal them again.
    EXPECT_LE(session.state["messages"].size(), static_cast<std::size_t>(lines));
}

TEST(OperationAdmission, AreaCheckRunsOnlyWhenAsked) {
    AdmissionSession session;
    auto reply = admit_operation_with_areas(session.state, "alice",
                                            session.command("op", "preferences.update", ui_preferences(1)), kAdmissionNow,
                                            AreaCheck::Run);
    EXPECT_TRUE(reply.has_value());

    // An area the local host cannot evaluate sends the operation to the
    // server, unless the caller evaluates the areas itself; a refusal keeps
    // nothing.
    session.state["document"]["objects"]["pool"] =
        json(R"({"id": "pool", "kind": "trigger", "components": {"collision": {"shape": "mesh"}}})");
    // Taken after the area is added, so the comparison shows only what the refused command might
    // have left behind.
    const Json before = session.state;
    // The command merely changes preferences and has nothing to do with the area. Its presence in
    // the document is enough to refuse when the check is asked for.
    expect_refused(admit_operation_with_areas(session.state, "alice",
                                              session.command("op2", "preferences.update", ui_preferences(2)), kAdmissionNow,
                                              AreaCheck::Run),
                   "server_required", "複雑な領域判定を含む操作はサーバーで実行してください");
    EXPECT_TRUE(json_equal(session.state, before));
    // The same id and content go through once the check is skipped, which also shows that the
    // refusal kept no record of "op2".
    EXPECT_TRUE(admit_operation_with_areas(session.state, "alice",
                                           session.command("op2", "preferences.update", ui_preferences(2)), kAdmissionNow,
                                           AreaCheck::Skip));
}

TEST(OperationAdmission, AdmissionErrorTable) {
    // Compared in full, while the two below check just the code; their messages are covered by the
    // paused and the precondition tests above.
    EXPECT_EQ(admission_error(AdmissionRefusal::CounterLimit),
              (DomainError{"limit_exceeded", "操作カウンタの上限です"}));
    EXPECT_EQ(admission_error(AdmissionRefusal::SessionPaused).code, "session_paused");
    EXPECT_EQ(admission_error(AdmissionRefusal::RevisionConflict).code, "conflict");
}

TEST(OperationAdmission, CounterAtItsLimitIsRefused) {
    AdmissionSession session;
    // The largest value the counter can hold. One more would wrap around to 0 and hand out numbers
    // already used, so admission must refuse and leave the counter, the records and the
    // preferences as they are.
    session.state["participant_operation_revisions"][session.alice_id] = std::numeric_limits<std::uint64_t>::max();
    const std::string before = compact(session.state);
    expect_refused(session.admit("alice", session.command("op", "preferences.update", ui_preferences(1))),
                   "limit_exceeded", "操作カウンタの上限です");
    EXPECT_EQ(compact(session.state), before);
}

}  // namespace
}  // namespace corvalen::domain::testing
