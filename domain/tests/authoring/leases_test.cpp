/*
 * Drives the lease functions with literal JSON and an explicit clock value, so expiry edges are
 * checked to the unit without waiting. The LeaseRecords tests pass single records to the reading,
 * checking, granting and renewing helpers. The LeaseCommands tests go through apply_lease_command,
 * which changes the passed state in place, so within a test each call sees the leases left by
 * earlier ones. A refusal comes back as an unexpected DomainError, and tests that compare its text
 * pin both the code and the message, making the wording part of the contract.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "corvalen/domain/draft_leases.h"
#include "draft_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::editing_doubles;
using testing::json;

// Joins code and message so that one string comparison pins both. Callers must know the result
// failed before they take error(), because reading it from a successful std::expected is undefined
// behaviour.
std::string lease_error_text(const DomainError& error) { return error.code + ": " + error.message; }

// The id matches the "p1" used as holder in the handwritten records, and the source_editor
// capability is what acquiring or renewing a body lease requires. Changing either would make
// several tests fail for an unrelated reason.
const Json kHolder = json(R"({"id": "p1", "role": "gm", "capabilities": ["source_editor"]})");

// Each record goes through both functions because they differ in strictness. read_lease wants a
// complete record, while check_lease settles the lifetime and tolerates gaps elsewhere:
// {"expires_at": -7} fails to read yet checks as timed@-7.
TEST(LeaseRecords, ReadLeaseAndCheckLeaseCases) {
    struct Case {
        const char* record;
        const char* read;   // "ok" or the error
        const char* check;  // "hold", "timed@N" or the error
    };
    // An absent lifetime means timed, but an explicit null lifetime is refused. A hold needs a
    // null expires_at, so even 0 is rejected. A generation of 1.0 fails to read because it is not
    // an integer. The value 9223372036854775808 is one above the largest signed 64-bit integer,
    // and both functions refuse it.
    const Case cases[] = {
        {R"({"holder": "p1", "generation": 1, "mode": "edit", "object_ids": ["a"], "expires_at": 10})", "ok", "timed@10"},
        {R"({"holder": "p1", "generation": 1, "mode": "edit", "object_ids": ["a"], "lifetime": "hold", "expires_at": null})",
         "ok", "hold"},
        {R"({"holder": "p1", "generation": 1, "mode": "edit", "object_ids": ["a"], "lifetime": "hold", "expires_at": 0})",
         "invalid_lease: 占有権の状態が不正です", "invalid_lease: 占有権の状態が不正です"},
        {R"({"holder": "p1", "generation": 1, "mode": "edit", "object_ids": ["a"], "lifetime": null, "expires_at": 5})",
         "invalid_lease: 占有権の状態が不正です", "invalid_lease: 占有権の状態が不正です"},
        {R"({"lifetime": "hold", "mode": "sit", "object_ids": ["a"]})", "invalid_lease: 占有権の状態が不正です",
         "invalid_mode: 不正なlease modeです"},
        {R"({"holder": "p1", "generation": 1, "mode": "grab", "resource_ids": [{"collection": "lua_scripts", "id": "s"}], "expires_at": 5})",
         "invalid_lease: 占有権の状態が不正です", "timed@5"},
        {R"({"holder": "", "generation": 1, "mode": "edit", "object_ids": ["a"], "expires_at": 5})",
         "invalid_lease: 占有権の状態が不正です", "timed@5"},
        {R"({"holder": "p1", "generation": 1.0, "mode": "edit", "object_ids": ["a"], "expires_at": 5})",
         "invalid_lease: 占有権の状態が不正です", "timed@5"},
        {R"({"holder": "p1", "generation": 1, "mode": "edit", "object_ids": [], "expires_at": 5})",
         "invalid_lease: 占有権の状態が不正です", "timed@5"},
        {R"({"expires_at": -7})", "invalid_lease: 占有権の状態が不正です", "timed@-7"},
        {R"({"expires_at": 9223372036854775808})", "invalid_lease: 占有権の状態が不正です",
         "invalid_lease: 占有権の状態が不正です"},
        {R"("lease")", "invalid_lease: 占有権の状態が不正です", "invalid_lease: 占有権の状態が不正です"},
    };
    for (const Case& c : cases) {
        // Adds the record text to any failure message, since the rows share the same assertions.
        SCOPED_TRACE(c.record);
        const Json record = json(c.record);
        auto read = read_lease(record);
        EXPECT_EQ(read ? std::string("ok") : lease_error_text(read.error()), c.read);
        auto checked = check_lease(record);
        std::string check_text;
        // The error case has to come first, because checked may be dereferenced only when it holds
        // a value.
        if (!checked) {
            check_text = lease_error_text(checked.error());
        } else if (checked->kind == LeaseLifetimeKind::Hold) {
            check_text = "hold";
        } else {
            check_text = "timed@" + std::to_string(checked->expires_at);
        }
        EXPECT_EQ(check_text, c.check);
    }
}

// The limit covers objects and resources together. 127 objects plus one resource make 128 and
// pass, one more object makes 129 and fails, and a record with no targets fails as well.
TEST(LeaseRecords, TargetCountFromBothSides) {
    Json record = json(R"({"object_ids": []})");
    for (int i = 0; i < 127; ++i) record["object_ids"].push_back("o" + std::to_string(i));
    record["resource_ids"] = json(R"([{"collection": "lua_scripts", "id": "s"}])");
    EXPECT_TRUE(count_lease_targets(record).has_value());
    record["object_ids"].push_back("extra");
    EXPECT_EQ(lease_error_text(count_lease_targets(record).error()), "invalid_lease: 占有権の状態が不正です");
    EXPECT_FALSE(count_lease_targets(json("{}")).has_value());
}

// The end is exclusive: with expires_at 10000 the lease is valid at 9999 and invalid at 10000. The
// generation must be the integer 5, so 5.0 and "5" do not match.
TEST(LeaseRecords, ValidityEndsAtExpiresAtAndChecksHolderGenerationMode) {
    const Json lease = json(R"({"holder": "p1", "generation": 5, "mode": "edit", "object_ids": ["a"], "expires_at": 10000})");
    EXPECT_TRUE(lease_valid_for(lease, kHolder, json("5"), LeaseModeQuery::Edit, 9999));
    EXPECT_FALSE(lease_valid_for(lease, kHolder, json("5"), LeaseModeQuery::Edit, 10000));
    EXPECT_TRUE(lease_valid_for(lease, kHolder, json("5"), LeaseModeQuery::Any, 0));
    EXPECT_FALSE(lease_valid_for(lease, kHolder, json("5"), LeaseModeQuery::Grab, 0));
    EXPECT_FALSE(lease_valid_for(lease, kHolder, json("5.0"), LeaseModeQuery::Edit, 0));
    EXPECT_FALSE(lease_valid_for(lease, kHolder, json("\"5\""), LeaseModeQuery::Edit, 0));
    EXPECT_FALSE(lease_valid_for(lease, json(R"({"id": "p2"})"), json("5"), LeaseModeQuery::Edit, 0));

    auto renewal = prepare_lease_renewal(lease, kHolder, json("5"), 9999);
    ASSERT_TRUE(renewal.has_value());
    // Renewal counts from the current time, not from the old end: 9999 + 5000 = 14999, where
    // extending the old end would give 15000.
    EXPECT_EQ(renewal->lifetime.expires_at, 14999);
    // A stale number, a float, a string and null all get the same refusal, so the caller cannot
    // tell a wrong type from a lease that has moved on.
    for (const char* generation : {"4", "5.0", "\"5\"", "null"}) {
        auto refused = prepare_lease_release(lease, kHolder, json(generation), 0);
        ASSERT_FALSE(refused.has_value()) << generation;
        EXPECT_EQ(lease_error_text(refused.error()), "not_authorized: この操作は終了しています。もう一度選択してください");
    }
    // A null record, as for a lease that does not exist, is refused and not treated as a crash or
    // a success.
    EXPECT_FALSE(prepare_lease_renewal(Json(), kHolder, json("5"), 0).has_value());
}

// Covers which lifetime a grant receives and what happens when the end time would not fit in 64
// bits.
TEST(LeaseRecords, GrantTermsAndSaturatingEnd) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The normal 5000 term added to kMax - 10 would overflow a signed integer, which is undefined
    // behaviour in C++. The end must therefore stop at kMax.
    auto timed = prepare_lease_grant(kHolder, 1, LeaseMode::Edit, HoldRequested::No, 1, 0, kMax - 10);
    ASSERT_TRUE(timed.has_value());
    EXPECT_EQ(timed->lifetime.expires_at, kMax);
    auto hold = prepare_lease_grant(kHolder, 1, LeaseMode::Edit, HoldRequested::Yes, 2, 0, 0);
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ(hold->lifetime.kind, LeaseLifetimeKind::Hold);
    // Requesting a hold is not enough. Two objects and no resources gave a hold above, but one
    // object together with one resource falls back to a timed lease.
    auto mixed = prepare_lease_grant(kHolder, 1, LeaseMode::Edit, HoldRequested::Yes, 1, 1, 0);
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->lifetime.kind, LeaseLifetimeKind::Timed);
    // Grabbing a resource target is refused outright, as is a grant to a participant whose id is
    // empty.
    EXPECT_FALSE(prepare_lease_grant(kHolder, 1, LeaseMode::Grab, HoldRequested::Yes, 0, 1, 0).has_value());
    EXPECT_FALSE(prepare_lease_grant(json(R"({"id": ""})"), 1, LeaseMode::Edit, HoldRequested::No, 1, 0, 0).has_value());

    Json state = Json::object();
    const Json stored = store_lease(state, "lease_x", *hold, json(R"(["a", "b"])"), Json::array(), 42);
    // Compares the whole record, so an added, lost or renamed field shows up here. The token
    // repeats the key it is stored under, 42 becomes last_update, and a hold is written with a
    // null expires_at.
    EXPECT_EQ(compact(stored),
              R"({"expires_at":null,"generation":1,"holder":"p1","last_update":42,"lifetime":"hold","mode":"edit","object_ids":["a","b"],"resource_ids":[],"token":"lease_x"})");
    // Renewing a hold lease changes nothing.
    auto renewal = prepare_lease_renewal(stored, kHolder, json("1"), 100);
    ASSERT_TRUE(renewal.has_value());
    set_lease_expiry(state, "lease_x", *renewal);
    // Whole-record equality also means last_update stays at 42, although the renewal was prepared
    // at time 100.
    EXPECT_TRUE(json_equal(state["leases"]["lease_x"], stored));
}

// A draft-like state with a Lua script and a small tree: root > a > b.
Json lease_state() {
    // Returns a fresh value, so each test may change its own copy. Object b is the one marked
    // grabbable, and a has no interaction component. There is no lease_generation key, and the
    // first acquired lease still gets generation 1.
    return json(R"({"leases": {}, "document": {"root_object_id": "root",
        "objects": {"root": {"id": "root"}, "a": {"id": "a", "parent_id": "root"}, "b": {"id": "b", "parent_id": "a",
                    "components": {"interaction": {"grabbable": true}}}},
        "lua_scripts": {"s1": {"source": ""}, "s2": {"source": ""}}}})");
}

// Rows are built so that the expected check is the one that fails. The spectator, for example,
// tries to grab b, which is grabbable, so the role alone causes the refusal.
TEST(LeaseCommands, AcquireRefusalsInOrder) {
    const EditingServices services = editing_doubles();
    struct Case {
        const char* payload;
        const char* participant;
        const char* expected;
    };
    const char* gm = R"({"id": "p1", "role": "gm", "capabilities": ["source_editor"]})";
    const Case cases[] = {
        {R"({"object_ids": ["a"]})", gm, "invalid_command: modeが必要です"},
        {R"({"mode": "sit", "object_ids": ["a"]})", gm, "invalid_mode: 不正なlease modeです"},
        {R"({"mode": "edit", "object_ids": ["a"]})", R"({"id": "p2", "role": "pl"})", "not_authorized: 制作編集権限が必要です"},
        {R"({"mode": "grab", "object_ids": ["b"]})", R"({"id": "p3", "role": "spectator"})",
         "not_authorized: 観戦者は状態変更できません"},
        {R"({"mode": "edit", "object_ids": [""]})", gm, "invalid_command: Object IDが不正です"},
        {R"({"mode": "edit", "object_ids": [3]})", gm, "invalid_command: Object IDが不正です"},
        {R"({"mode": "edit", "resource_ids": [{"collection": "lua_scripts"}]})", gm, "invalid_command: 編集対象が不正です"},
        {R"({"mode": "edit"})", gm, "invalid_command: 操作対象は1件から128件です"},
        {R"({"mode": "edit", "resource_ids": [{"collection": "lua_scripts", "id": "s1"}]})",
         R"({"id": "p1", "role": "gm", "capabilities": []})", "not_authorized: 本文編集には制作情報の権限が必要です"},
        {R"({"mode": "edit", "resource_ids": [{"collection": "automations", "id": "s1"}]})", gm,
         "not_authorized: 本文leaseの対象ではありません"},
        {R"({"mode": "edit", "resource_ids": [{"collection": "lua_scripts", "id": "s9"}]})", gm,
         "not_found: 編集対象がありません"},
        {R"({"mode": "edit", "object_ids": ["ghost"]})", gm, "not_found: 物体がありません"},
        {R"({"mode": "grab", "object_ids": ["a"]})", gm, "not_authorized: この物体は掴めません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Rebuilt for each row so that nothing a previous command did to the state can affect the
        // next one.
        Json state = lease_state();
        auto result = apply_lease_command(state, json(c.participant), "lease.acquire", json(c.payload), 0, services);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(lease_error_text(result.error()), c.expected);
    }
}

// A body lease taken at 1000 ends at 6000. Acquiring it again is refused even for its own holder,
// with a different message from the one another editor sees.
TEST(LeaseCommands, BodyLeasesConflictAndBlockResourceEdits) {
    const EditingServices services = editing_doubles();
    Json state = lease_state();
    const Json other = json(R"({"id": "p2", "role": "gm", "capabilities": ["source_editor"]})");
    const Json payload = json(R"({"mode": "edit", "resource_ids": [{"collection": "lua_scripts", "id": "s1"}]})");
    auto first = apply_lease_command(state, kHolder, "lease.acquire", payload, 1000, services);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["expires_at"], 6000);
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.acquire", payload, 1001, services).error()),
              "conflict: 本文の編集権は取得済みです");
    EXPECT_EQ(lease_error_text(apply_lease_command(state, other, "lease.acquire", payload, 1001, services).error()),
              "conflict: 他の編集者が本文を操作しています");
    // The separate check used for resource edits looks at other people's leases. It blocks p2 at
    // 5999, frees the script at 6000, and lets the holder through while the lease is still
    // running.
    EXPECT_EQ(lease_error_text(check_body_lease_conflict(state, other, "lua_scripts", "s1", 5999).error()),
              "conflict: 他の編集者が本文を操作しています");
    EXPECT_TRUE(check_body_lease_conflict(state, other, "lua_scripts", "s1", 6000).has_value());
    EXPECT_TRUE(check_body_lease_conflict(state, kHolder, "lua_scripts", "s1", 0).has_value());
    // The two refused acquisitions did not use up a generation number.
    EXPECT_EQ(state["lease_generation"], 1);
}

// A lease on a also blocks its descendant b and its ancestor root, even for the same holder. Taken
// at 0 it ends at 5000, so requests at 4999 fail and the one at 5000 succeeds.
TEST(LeaseCommands, ObjectOverlapCountsOwnLeasesAndExpiredOnesDoNot) {
    const EditingServices services = editing_doubles();
    Json state = lease_state();
    ASSERT_TRUE(apply_lease_command(state, kHolder, "lease.acquire", json(R"({"mode": "edit", "object_ids": ["a"]})"), 0,
                                    services));
    for (const char* id : {"a", "b", "root"}) {
        auto again = apply_lease_command(state, kHolder, "lease.acquire",
                                         json(std::string(R"({"mode": "edit", "object_ids": [")") + id + "\"]}"), 4999,
                                         services);
        ASSERT_FALSE(again.has_value()) << id;
        EXPECT_EQ(lease_error_text(again.error()), "conflict: 別の操作が進行しています");
    }
    EXPECT_TRUE(apply_lease_command(state, kHolder, "lease.acquire", json(R"({"mode": "edit", "object_ids": ["b"]})"), 5000,
                                    services));
}

TEST(LeaseCommands, ReleaseChecksGenerationAndUnknownTokenIsReleased) {
    const EditingServices services = editing_doubles();
    Json state = lease_state();
    auto lease = apply_lease_command(state, kHolder, "lease.acquire", json(R"({"mode": "edit", "object_ids": ["a"]})"), 0,
                                     services);
    ASSERT_TRUE(lease.has_value());
    const std::string token = (*lease)["token"].get<std::string>();
    Json payload = Json::object();
    payload["token"] = token;
    // The state is new, so the lease has generation 1 and 2 is a mismatch. The refused release
    // must leave the record in place.
    payload["generation"] = 2;
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.release", payload, 1, services).error()),
              "not_authorized: この操作は終了しています。もう一度選択してください");
    EXPECT_TRUE(state["leases"].contains(token));
    payload["generation"] = 1;
    EXPECT_EQ(compact(*apply_lease_command(state, kHolder, "lease.release", payload, 1, services)), R"({"released":true})");
    EXPECT_FALSE(state["leases"].contains(token));
    // Repeating the release after the token is gone reports success again, so a client may safely
    // resend it.
    EXPECT_EQ(compact(*apply_lease_command(state, kHolder, "lease.release", payload, 1, services)), R"({"released":true})");
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.renew", json("{}"), 1, services).error()),
              "invalid_command: tokenが必要です");
}

// Shows that automations run on grab and release, and that a failing one does not stop the release
// itself.
TEST(LeaseCommands, SessionGrabIsHoldAndFailedReleaseAutomationIsLogged) {
    EditingServices services = editing_doubles();
    int grabbed = 0;
    services.trigger_automations = [&](Json& state, const Json&, const Json& event,
                                       std::int64_t) -> std::expected<void, DomainError> {
        // Writes to the state before deciding whether to fail, so the test can tell whether a
        // failed run's changes are kept.
        state["touched_by_automation"] = true;
        if (event["type"] == "interaction.grabbed") {
            ++grabbed;
            return {};
        }
        return std::unexpected(DomainError{"automation_limit", "停止しました"});
    };
    Json state = lease_state();
    state["participants"] = Json::object();
    state["automation_logs"] = Json::array();
    // Fills the log with 0 to 499, so that a single further entry shows whether the length is
    // capped at 500.
    for (int i = 0; i < 500; ++i) state["automation_logs"].push_back(i);
    const Json player = json(R"({"id": "p9", "role": "pl"})");
    auto lease = apply_lease_command(state, player, "lease.acquire", json(R"({"mode": "grab", "object_ids": ["b"]})"), 7,
                                     services);
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(compact((*lease)["expires_at"]), "null");
    EXPECT_EQ((*lease)["lifetime"], "hold");
    EXPECT_EQ(grabbed, 1);
    // The successful grab left this marker behind. Without clearing it, the later check could not
    // tell which event wrote it.
    state.erase("touched_by_automation");
    Json payload = Json::object();
    payload["token"] = (*lease)["token"];
    payload["generation"] = (*lease)["generation"];
    EXPECT_EQ(compact(*apply_lease_command(state, player, "lease.release", payload, 9, services)), R"({"released":true})");
    // The failed automation's write is discarded, yet the release succeeds and the log entry about
    // the failure is kept.
    EXPECT_FALSE(state.contains("touched_by_automation"));
    ASSERT_EQ(state["automation_logs"].size(), 500u);
    // The oldest entry, 0, was dropped to make room, so the list now starts at 1 and the new entry
    // sits at index 499.
    EXPECT_EQ(state["automation_logs"][0], 1);
    EXPECT_EQ(compact(state["automation_logs"][499]),
              R"({"at":9,"audience":{"scope":"gm"},"code":"automation_limit","event":"interaction.released","message":"停止しました","object_id":"b"})");
}


// Same limit as for records, now through the command: 128 objects pass and an extra resource,
// making 129, is refused.
TEST(LeaseCommands, TargetLimitFromBothSides) {
    const EditingServices services = editing_doubles();
    Json state = lease_state();
    Json payload = json(R"({"mode": "edit", "object_ids": []})");
    for (int i = 0; i < 128; ++i) {
        const std::string id = "o" + std::to_string(i);
        // Each object must exist in the document, or the command would answer not_found. Placing
        // them all directly under root keeps any from being an ancestor of another.
        state["document"]["objects"][id] = json(R"({"parent_id": "root"})");
        payload["object_ids"].push_back(id);
    }
    Json over = payload;
    over["resource_ids"] = json(R"([{"collection": "lua_scripts", "id": "s1"}])");
    // The oversized request goes first, because once the valid one succeeded its leases would
    // overlap these objects.
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.acquire", over, 0, services).error()),
              "invalid_command: 操作対象は1件から128件です");
    EXPECT_TRUE(apply_lease_command(state, kHolder, "lease.acquire", payload, 0, services).has_value());
}

TEST(LeaseCommands, VisibilityAndRenewalRefusals) {
    EditingServices services = editing_doubles();
    bool visible = true;
    // Captures visible by reference, so flipping the flag below changes the answer between
    // commands without replacing the callback.
    services.resource_visible_to = [&](const Json&, std::string_view, const Json&, const Json&) { return visible; };
    Json state = lease_state();
    auto lease = apply_lease_command(state, kHolder, "lease.acquire", json(R"({"mode": "edit", "object_ids": ["b"]})"), 0,
                                     services);
    ASSERT_TRUE(lease.has_value());
    Json token = Json::object();
    token["token"] = (*lease)["token"];
    token["generation"] = (*lease)["generation"];
    visible = false;
    // The lease is still running at time 1, so this refusal comes from the lost visibility.
    // Renewal checks access again and does not rely on the check made at acquisition.
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.renew", token, 1, services).error()),
              "not_authorized: 対象の操作権が失効しています");
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.acquire", json(R"({"mode": "edit", "object_ids": ["a"]})"),
                                             1, services)
                             .error()),
              "not_authorized: 物体を操作できません");
    visible = true;
    // The id is still p1, so the holder matches. The reduced role is what fails.
    EXPECT_EQ(lease_error_text(apply_lease_command(state, json(R"({"id": "p1", "role": "pl"})"), "lease.renew", token, 1, services)
                             .error()),
              "not_authorized: 制作編集権限が必要です");

    // Body leases: a record naming another collection, and a holder who lost
    // the source-editor capability.
    state["leases"]["lease_body"] = json(R"({"token": "lease_body", "generation": 7, "holder": "p1", "mode": "edit",
        "object_ids": [], "resource_ids": [{"collection": "automations", "id": "x"}], "lifetime": "timed", "expires_at": 100})");
    // Token and generation must match the record above, which is written straight into the state
    // because lease.acquire refuses the automations collection.
    const Json body_token = json(R"({"token": "lease_body", "generation": 7})");
    EXPECT_EQ(lease_error_text(apply_lease_command(state, kHolder, "lease.renew", body_token, 1, services).error()),
              "not_authorized: この編集対象の機能は削除されています");
    // Changing just the collection moves the refusal on to the next condition, the missing
    // capability.
    state["leases"]["lease_body"]["resource_ids"][0]["collection"] = "lua_scripts";
    EXPECT_EQ(lease_error_text(apply_lease_command(state, json(R"({"id": "p1", "role": "gm", "capabilities": []})"), "lease.renew",
                                             body_token, 1, services)
                             .error()),
              "not_authorized: 本文の編集権限が失効しています");
    auto renewed = apply_lease_command(state, kHolder, "lease.renew", body_token, 1, services);
    ASSERT_TRUE(renewed.has_value());
    // The old end of 100 is replaced by 1 + 5000 = 5001.
    EXPECT_EQ((*renewed)["expires_at"], 5001);
}

}  // namespace
}  // namespace corvalen::domain
