/*
 * Checks what append_audit adds to a state's `audit`: the members of an entry, the order of
 * entries, and what becomes of unusual input. The tests call it directly on small JSON states and
 * compare compact text, in which the keys stand in sorted order.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/audit.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

TEST(AppendAudit, AppendsEntriesInCallOrder) {
    Json state = json(R"({"audit": [], "state_epoch": 1})");
    const Json gm = json(R"({"id": "participant_1", "role": "gm"})");
    append_audit(state, gm, "automation.run", json(R"({"automation_id": "a"})"), 1700000000000);
    append_audit(state, gm, "automation.run", json(R"({"automation_id": "a"})"), 1700000000000);
    ASSERT_EQ(state["audit"].size(), 2u);
    const Json& first = state["audit"][0];
    // The 6 characters of "audit_" and 32 more.
    EXPECT_EQ(first["id"].get<std::string>().size(), 38u);
    EXPECT_TRUE(first["id"].get<std::string>().starts_with("audit_"));
    EXPECT_NE(first["id"], state["audit"][1]["id"]);
    // Two calls with the same arguments still get different ids, so the id is taken out before the
    // rest is compared as fixed text.
    Json without_id = first;
    without_id.erase("id");
    EXPECT_EQ(compact(without_id),
              R"({"actor":"participant_1","at":1700000000000,"data":{"automation_id":"a"},"epoch":1,"kind":"automation.run"})");
}

TEST(AppendAudit, CopiesActorEpochAndDataAsTheyAre) {
    Json state = json(R"({"audit": []})");
    append_audit(state, json("{}"), "chat.edit", Json(), 0);
    append_audit(state, json(R"({"id": 5})"), "chat.reveal", json("[1]"), -20);
    // Set only after two entries were added: those keep a null epoch and the next one gets 2, so
    // the epoch is read at each call.
    state["state_epoch"] = 2u;
    append_audit(state, json("\"not a record\""), "item.reset", json("{}"), 3);
    const Json& audit = state["audit"];
    EXPECT_TRUE(audit[0]["actor"].is_null());
    EXPECT_TRUE(audit[0]["data"].is_null());
    EXPECT_TRUE(audit[0]["epoch"].is_null());
    EXPECT_EQ(compact(audit[0]["at"]), "0");
    EXPECT_EQ(compact(audit[1]["actor"]), "5");
    EXPECT_EQ(compact(audit[1]["at"]), "-20");
    EXPECT_EQ(compact(audit[2]["epoch"]), "2");
    EXPECT_TRUE(audit[2]["actor"].is_null());
}

TEST(AppendAudit, NeverOverwritesAnAuditMemberOfAnotherKind) {
    Json missing = json("{}");
    append_audit(missing, json(R"({"id": "p"})"), "k", Json(), 1);
    EXPECT_EQ(missing["audit"].size(), 1u);

    // A missing `audit` is created, but one that is an object stays untouched and the entry is
    // dropped.
    Json odd = json(R"({"audit": {"keep": true}})");
    append_audit(odd, json(R"({"id": "p"})"), "k", Json(), 1);
    EXPECT_EQ(compact(odd), R"({"audit":{"keep":true}})");
}

}  // namespace
}  // namespace corvalen::domain
