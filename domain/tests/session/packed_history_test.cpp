// The sealed history: runs packed and read back, damage refused, the audit
// sealed at an operation's end and read whole.

#include "session/packed_history.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "browser_host/host_fixture.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/lookup.h"
#include "json_fixture.h"
#include "session/lent_members.h"

namespace corvalen::domain::testing {
namespace {

using session_detail::kLiveAuditEntries;
using session_detail::kSealedAudit;
using session_detail::kSealedAuditRun;

// Only `at` and `id` depend on `i`, so the same index gives the same text on each call. The
// comparisons below build their expected audits anew and rely on that.
Json audit_entry(std::size_t i) {
    Json entry = json(R"({"actor": "participant_1", "data": {"type": "interaction.used"}, "epoch": 1,
                          "kind": "automation.event"})");
    entry["at"] = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    entry["id"] = "audit_" + std::to_string(i);
    return entry;
}

// Indices run from 0 without gaps: `audit_of(n)` followed by `audit_entry(n)` equals `audit_of(n +
// 1)`.
Json audit_of(std::size_t count) {
    Json audit = Json::array();
    for (std::size_t i = 0; i < count; ++i) audit.push_back(audit_entry(i));
    return audit;
}

// The default subtype is the one real runs carry, so a case built with it must be refused for its
// bytes, not for its tag.
Json packed_bytes(std::vector<std::uint8_t> bytes, std::uint8_t subtype = session_detail::kPackedHistorySubtype) {
    return Json::binary(std::move(bytes), subtype);
}

// A run whose length prefix says `length` and whose deflated text is `text`.
Json run_of(std::string_view text, std::uint64_t length) {
    // `size` goes in as the room available, which compressBound makes enough for the worst case,
    // and compress2 overwrites it with the length actually written.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> bytes(8 + size);
    // The length is written lowest byte first: 2 becomes 02 followed by seven zeros, and 1 << 40
    // sets only `bytes[5]`.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    compress2(bytes.data() + 8, &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6);
    // Cuts the unused room off, so that nothing but the deflated text follows the prefix.
    bytes.resize(8 + size);
    return packed_bytes(std::move(bytes));
}

TEST(PackedHistory, ARunReadsBackAsItWasPacked) {
    const Json entries = json(R"([{"text": "こんにちは", "n": 1, "f": 1.0, "nested": {"a": [null, true, -3]}}, {}, []])");
    const Json packed = session_detail::pack_history(entries);
    ASSERT_TRUE(session_detail::is_packed_history(packed));
    auto back = session_detail::unpack_history(packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(compact(*back), compact(entries));
    // Integers and floats stay apart.
    EXPECT_TRUE((*back)[0]["n"].is_number_unsigned());
    EXPECT_TRUE((*back)[0]["f"].is_number_float());
}

TEST(PackedHistory, DamageIsRefused) {
    const Json good = session_detail::pack_history(audit_of(3));
    // A copy of the bytes alone: `good` stays intact for the cases that need it, and the subtype
    // is added again by `packed_bytes`.
    std::vector<std::uint8_t> truncated = good.get_binary();
    truncated.resize(truncated.size() - 4);
    std::vector<std::uint8_t> flipped = good.get_binary();
    // Index 12 lies past the eight bytes of length, so the damage falls in the deflated data and
    // the stated length stays right.
    flipped[12] ^= 0xff;
    const std::string text = compact(audit_of(3));
    struct Case {
        const char* name;
        Json run;
    };
    // Each run is wrong in one respect, so each check is reached by itself. The last two state
    // their true length, 2, and so get past the length check: "[{" must then fail as JSON, while
    // "{}" parses and must fail for not being an array.
    const std::vector<Case> cases = {
        {"not binary", json(R"([{"id": "a"}])")},
        {"another subtype", packed_bytes(good.get_binary(), 0x4c)},
        {"no subtype", Json::binary(good.get_binary())},
        {"shorter than its length", packed_bytes({1, 2, 3})},
        {"a length past any run", run_of(text, std::uint64_t{1} << 40)},
        {"a length longer than its text", run_of(text, text.size() + 1)},
        {"a length shorter than its text", run_of(text, text.size() - 1)},
        {"deflate cut short", packed_bytes(truncated)},
        {"deflate damaged", packed_bytes(flipped)},
        {"text that is no JSON", run_of("[{", 2)},
        {"an object, not a run", run_of("{}", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = session_detail::unpack_history(c.run);
        ASSERT_FALSE(back.has_value());
        EXPECT_EQ(back.error().message, "セッションの履歴が不正です");
        Json state = json(R"({"audit": []})");
        // The damaged run comes after a good one and the live audit is empty, so a reader that
        // stopped at the first run would miss it. One bad run refuses the whole audit.
        state[std::string(kSealedAudit)] = Json::array({good, c.run});
        EXPECT_FALSE(session_detail::sealed_history_reads(state));
        EXPECT_FALSE(session_detail::whole_audit(state).has_value());
    }
}

// An operation's commit seals the oldest run once the live audit is past
// its bound; a refusal seals nothing and cuts off what it appended; the
// whole audit reads as every entry in order either way.
TEST(PackedHistory, TheAuditIsSealedAtAnOperationsEndAndReadsWhole) {
    // The bound is approached from both sides: two more entries take the first size to one past it
    // and the second to two past it, while the third is already past it before the operation
    // starts.
    for (const std::size_t before : {kLiveAuditEntries - 1, kLiveAuditEntries, kLiveAuditEntries + kSealedAuditRun}) {
        for (const bool commit : {false, true}) {
            SCOPED_TRACE(std::to_string(before) + (commit ? " committed" : " refused"));
            Json state = json(R"({"operations": {}})");
            state["audit"] = audit_of(before);
            // Sealing first gives the state the form an earlier operation would leave, so the
            // baselines below already count any run sealed here.
            session_detail::seal_audit(state);
            const Json whole_before = *session_detail::whole_audit(state);
            const std::string compact_before = compact(state);
            {
                // The block ends the life of `lent` before `state` is read again. In the refused
                // pass nothing else is called to undo the two appends, so they must be gone once
                // `lent` is.
                session_detail::LentMembers lent(state);
                lent.working()["audit"].push_back(audit_entry(before));
                lent.working()["audit"].push_back(audit_entry(before + 1));
                if (commit) {
                    ASSERT_TRUE(lent.commit().has_value());
                }
            }
            auto whole = session_detail::whole_audit(state);
            ASSERT_TRUE(whole.has_value());
            if (!commit) {
                EXPECT_EQ(compact(state), compact_before);
                EXPECT_EQ(compact(*whole), compact(whole_before));
                continue;
            }
            EXPECT_EQ(compact(*whole), compact(audit_of(before + 2)));
            EXPECT_LE(state["audit"].size(), kLiveAuditEntries);
            // Entries no longer live must sit in full runs. With runs of 10, for example, 23
            // entries of which 3 are live give (23 - 3) / 10 = 2 runs.
            const std::size_t runs = (before + 2 - state["audit"].size()) / kSealedAuditRun;
            EXPECT_EQ(member_or_null(state, kSealedAudit).size(), runs);
        }
    }
}

// A host takes in a state with a sealed audit and chat log whole; one
// whose runs do not read back is refused.
TEST(PackedHistory, AHostTakesTheSealedHistoryInOrRefusesIt) {
    const Json lines = json(R"([{"id": "message_0", "kind": "text", "channel_id": "main", "owner": "alice", "text": "a"},
                               {"id": "message_1", "kind": "text", "channel_id": "main", "owner": "alice", "text": "b"}])");
    const Json unreadable = Json::array({packed_bytes({1, 2, 3})});
    // A null `first_id` marks a case the host must refuse; `log` is read only for the others.
    struct Case {
        const char* name;
        std::string_view member;
        Json runs;
        const char* log;
        const char* first_id;
    };
    const std::vector<Case> cases = {
        {"audit", kSealedAudit, Json::array({session_detail::pack_history(audit_of(2))}), "audit", "audit_0"},
        {"chat log", session_detail::kSealedMessages, Json::array({session_detail::pack_history(lines)}), "messages",
         "message_0"},
        {"audit unreadable", kSealedAudit, unreadable, "audit", nullptr},
        {"chat log unreadable", session_detail::kSealedMessages, unreadable, "messages", nullptr},
        {"records unreadable", session_detail::kSealedRecords, unreadable, "operations", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = trial_state();
        state[std::string(c.member)] = c.runs;
        auto host = open_browser_host(state, rule_doubles());
        if (c.first_id == nullptr) {
            ASSERT_FALSE(host.has_value());
            EXPECT_EQ(host.error().message, "セッションの履歴が不正です");
            continue;
        }
        ASSERT_TRUE(host.has_value()) << host.error().message;
        EXPECT_FALSE(host->state->contains(std::string(c.member)));
        // `state` still holds just its own live entries, so the host must have those plus the two
        // packed ones. Both readable cases pack exactly two.
        EXPECT_EQ((*host->state)[c.log].size(), 2u + state[c.log].size());
        // Sealed entries are the older ones and must come before the live ones.
        EXPECT_EQ((*host->state)[c.log][0]["id"], c.first_id);
    }
}

}  // namespace
}  // namespace corvalen::domain::testing
