/*
 * Exercises the life of a chat operation's receipt: its id is dated and the command digested, its
 * result is reduced for storage, the sender's live receipts are counted against a quota, and the
 * record is removed once its time falls to the horizon. Records sit in the state's operations
 * object under keys made of owner, colon and operation id, and an index kept in the same state has
 * to agree with them. Plain scans over the records give the expected answers, against which
 * damaged indexes and a long random run are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/identifiers.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Fixed instant in milliseconds, handed in as the current time so that limits can be tested to the
// millisecond. With a receipt life of 900'000 ms the horizon is 1'699'999'100'000, and an id dated
// exactly there has already expired.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::string_view kExpired =
    "操作の確認期限が切れました。ページを再読み込みして最新のチャット履歴を確認してください。";

// Builds a command with a valid epoch and payload, so that a refusal comes from the id, the type
// or the one member a test changes. The tests pass the same id to chat_operation_digest beside the
// command.
Json chat_command(const std::string& operation_id, std::string_view type = "chat.send") {
    Json command = json(R"({"expected_epoch": 1, "payload": {"text": "こんにちは"}})");
    command["operation_id"] = operation_id;
    command["type"] = std::string(type);
    return command;
}

// The time is the decimal number after the last dot, as in chat.tok.1700000000000 for kNow.
std::string chat_id(std::int64_t time) { return "chat.tok." + std::to_string(time); }

// A call has three outcomes: an error, a digest of 64 characters for a chat type, or success with
// an empty optional for an ordinary command whose id is not a chat id.
TEST(ChatOperationDigest, OperationIdsAgainstAFixedNow) {
    // The row that uses this token carries kNow as its time, so only the token's length of 129 can
    // be what gets it refused.
    const std::string token129(129, 'a');
    struct Case {
        std::string id;
        std::string type;
        std::optional<DomainError> error;  // none: a digest (chat) or nothing (ordinary)
    };
    const DomainError expired{"operation_expired", std::string(kExpired)};
    const DomainError clock{"invalid_command", "端末の時刻を確認してから操作してください。"};
    const DomainError chat_only{"invalid_command", "この操作IDはチャット用です。"};
    // Both limits are tried from both sides: 900'000 ms old is expired while 899'999 is not, and
    // 120'000 ms ahead is accepted while 120'001 is blamed on the device's clock. Ids that start
    // like chat ids but cannot be read are answered as expired; so are times too large for 64
    // unsigned bits, or only for signed ones. chatx lacks the dot, so an ordinary command may use
    // it.
    const std::vector<Case> cases = {
        {chat_id(kNow), "chat.send", std::nullopt},
        {chat_id(kNow - 900'000), "chat.send", expired},
        {chat_id(kNow - 899'999), "dice.request", std::nullopt},
        {chat_id(kNow + 120'000), "chat.send", std::nullopt},
        {chat_id(kNow + 120'001), "chat.send", clock},
        {"chat.abc", "chat.send", expired},
        {"chat..123", "chat.send", expired},
        {"chat.a.12x", "chat.send", expired},
        {"chat." + token129 + ".1700000000000", "chat.send", expired},
        {"chat.tok.99999999999999999999", "chat.send", expired},
        {"chat.tok.18446744073709551615", "chat.send", expired},
        {chat_id(kNow), "timer.start", chat_only},
        {"chatx", "timer.start", std::nullopt},
    };
    const Json state = Json::object();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.type);
        const auto digest = chat_operation_digest(state, chat_command(c.id, c.type), c.id, kNow);
        if (c.error) {
            ASSERT_FALSE(digest);
            EXPECT_EQ(digest.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(digest) << digest.error().message;
        // timer.start gets this far only with the id chatx, and then there is nothing to digest.
        EXPECT_EQ(digest->has_value(), c.type != "timer.start");
        if (digest->has_value()) {
            EXPECT_EQ((*digest)->size(), 64u);
        }
    }
}

// The horizon is the later of the stored watermark and now less 900'000 ms. Here the watermark is
// only 1'000 ms old, so it wins: an id dated on it is refused and one a millisecond later passes.
// A clock that goes back therefore does not reopen ids at or below the watermark.
TEST(ChatOperationDigest, WatermarkMovesTheHorizon) {
    const std::int64_t watermark = kNow - 1000;
    Json state = Json::object();
    state["chat_receipts_expired_through"] = watermark;
    EXPECT_FALSE(chat_operation_digest(state, chat_command(chat_id(watermark)), chat_id(watermark), kNow));
    EXPECT_TRUE(chat_operation_digest(state, chat_command(chat_id(watermark + 1)), chat_id(watermark + 1), kNow));
    EXPECT_EQ(chat_receipt_horizon(state, kNow), watermark);
    EXPECT_EQ(chat_receipt_horizon(Json::object(), kNow), kNow - 900'000);
    // Taking 900'000 from the smallest value would overflow a signed integer, which is undefined
    // behaviour, so the horizon has to stay at the minimum.
    EXPECT_EQ(chat_receipt_horizon(Json::object(), std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min());
}

// The digest covers the command as parsed, not its JSON text: a null preconditions counts as
// absent and an unknown member vanishes, so sending them along does not change the digest. Another
// payload text does change it, and an epoch of the wrong type is refused without a digest.
TEST(ChatOperationDigest, HashesTheCommandAsReadAndWrittenBack) {
    const std::string id = chat_id(kNow);
    Json with_null = chat_command(id);
    with_null["preconditions"] = nullptr;
    with_null["ignored"] = "x";
    const auto a = chat_operation_digest(Json::object(), chat_command(id), id, kNow);
    const auto b = chat_operation_digest(Json::object(), with_null, id, kNow);
    ASSERT_TRUE(a && b);
    // The first dereference opens the expected result, the second the optional digest inside it.
    EXPECT_EQ(**a, **b);

    Json other = chat_command(id);
    other["payload"]["text"] = "さようなら";
    EXPECT_NE(**chat_operation_digest(Json::object(), other, id, kNow), **a);

    Json unreadable = chat_command(id);
    unreadable["expected_epoch"] = "one";
    const auto refused = chat_operation_digest(Json::object(), unreadable, id, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (DomainError{"invalid_command", "チャット操作の形式が不正です。"}));
}

// Wraps the given result in an ack. The operation_id in it is a decoy, as the receipt must carry
// the id passed to record_chat_receipt; revision 4 and epoch 2 are expected to come through
// unchanged.
Json ack_with(std::string_view result) {
    Json ack = json(R"({"operation_id": "ignored", "operation_revision": 4, "state_epoch": 2})");
    ack["result"] = json(result);
    return ack;
}

TEST(RecordChatReceipt, ReducesEachKindOfResult) {
    const std::string long_id(129, 'c');
    std::string ids128 = "[";
    for (int i = 0; i < 128; ++i) ids128 += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\"";
    // Copied while the list is still open, so ids128 may get its closing bracket only afterwards.
    // The names run from m0 to m127, and m128 is the one too many.
    const std::string ids129 = ids128 + ",\"m128\"]";
    ids128 += "]";
    struct Case {
        std::string result;
        std::optional<std::string> reduced;  // none: refused
    };
    // A member found in the result decides its kind and the rest is dropped: a null message_id is
    // refused even with a usable dice_job beside it, and expression_only makes a malformed
    // message_ids irrelevant. A bad message_id refuses the whole result, 65 characters against an
    // accepted 64, while an unusable character_id beside a value is simply left out. An empty
    // message_ids list is valid, but one element that is no string spoils the list.
    const std::vector<Case> cases = {
        {R"({"message_id": "msg_1", "text": "hi"})", R"({"message_id":"msg_1"})"},
        {R"({"message_id": ")" + std::string(65, 'm') + R"("})", std::nullopt},
        {R"({"message_id": ")" + std::string(64, 'm') + R"("})", R"({"message_id":")" + std::string(64, 'm') + R"("})"},
        {R"({"message_id": "a b"})", std::nullopt},
        {R"({"message_id": null, "dice_job": {"id": "j"}})", std::nullopt},
        {R"({"dice_job": {"id": "job:1", "status": "pending"}})", R"({"dice_job":{"id":"job:1"}})"},
        {R"({"dice_job": {"status": "pending"}})", std::nullopt},
        {R"({"expression_only": true, "message_ids": "x"})", R"({"expression_only":true})"},
        {R"({"value": 3, "character_id": "c1", "status_id": "hp", "max": 10})",
         R"({"character_id":"c1","status_id":"hp","value":3})"},
        {R"({"value": 1.5, "character_id": ")" + long_id + R"("})", R"({"value":1.5})"},
        {R"({"scene_entry": true, "changed": false, "scene_id": "s1", "participant_ids": ["p1"]})",
         R"({"changed":false,"scene_entry":true,"scene_id":"s1"})"},
        {R"({"scene_entry": false, "changed": true, "participant_ids": []})",
         R"({"changed":true,"participant_ids":[],"scene_entry":false})"},
        {R"({"scene_entry": true})", std::nullopt},
        {"{\"message_ids\": " + ids128 + "}", "{\"message_ids\":" + ids128 + "}"},
        {"{\"message_ids\": " + ids129 + "}", std::nullopt},
        {R"({"message_ids": []})", R"({"message_ids":[]})"},
        {R"({"message_ids": ["ok", 5]})", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.substr(0, 80));
        const auto receipt = record_chat_receipt(ack_with(c.result), "chat.t.1");
        if (!c.reduced) {
            ASSERT_FALSE(receipt);
            EXPECT_EQ(receipt.error(), (DomainError{"invalid_command", "チャット操作の結果が不正です。"}));
            continue;
        }
        ASSERT_TRUE(receipt);
        // The whole text is compared, so a member left in by mistake fails as surely as one that
        // is missing.
        EXPECT_EQ(compact(*receipt),
                  R"({"operation_id":"chat.t.1","operation_revision":4,"result":)" + *c.reduced + R"(,"state_epoch":2})");
    }
}

// The four values are tried on state_epoch, and a missing member on operation_revision. A string
// of digits is not converted to a number.
TEST(RecordChatReceipt, CountersMustBeNonNegativeIntegers) {
    for (const char* epoch : {"-1", "1.5", "\"2\"", "null"}) {
        Json ack = ack_with(R"({"message_id": "m"})");
        ack["state_epoch"] = json(epoch);
        EXPECT_FALSE(record_chat_receipt(ack, "chat.t.1")) << epoch;
    }
    Json ack = ack_with(R"({"message_id": "m"})");
    ack.erase("operation_revision");
    EXPECT_FALSE(record_chat_receipt(ack, "chat.t.1"));
}

// `count` live receipts of `sender` made at kNow.
void add_receipts(Json& state, std::string_view sender, int count, std::int64_t time = kNow) {
    // Writes straight into operations, so no index is made and the calls under test have only the
    // records to go by. The key is built from i and the time, so a second call with the same
    // sender and time overwrites the earlier records instead of adding to them.
    for (int i = 0; i < count; ++i) {
        state["operations"][std::string(sender) + ":chat.t" + std::to_string(i) + "." + std::to_string(time)] =
            json(R"({"ack": {}, "chat_digest": "d"})");
    }
}

TEST(CheckChatQuota, CountsEachSenderApart) {
    Json state = json(R"({"operations": {}})");
    add_receipts(state, "p_a", 1023);
    EXPECT_TRUE(check_chat_quota(state, "p_a", kNow));
    // Overwrites the 1'023 from above and adds one, which makes 1'024 in all, the first count that
    // is refused.
    add_receipts(state, "p_a", 1024);
    const auto refused = check_chat_quota(state, "p_a", kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (DomainError{"quota_exceeded", "チャット操作が集中しています。少し待ってから操作してください。"}));
    // Another sender, and one whose id extends the first's, are admitted.
    EXPECT_TRUE(check_chat_quota(state, "p_b", kNow));
    // p_ is a prefix of p_a, so matching only the start of the key would charge it with the
    // other's 1'024 receipts.
    EXPECT_TRUE(check_chat_quota(state, "p_", kNow));
    add_receipts(state, "p_ab", 10);
    EXPECT_TRUE(check_chat_quota(state, "p_ab", kNow));
}

TEST(CheckChatQuota, OnlyLiveReceiptsCount) {
    Json state = json(R"({"operations": {}})");
    add_receipts(state, "p_a", 1000);
    // The owner ends at the first colon, so these 500 belong to p_a as well. Dated on the horizon,
    // they are not live; if counted, they would raise the 1'000 to 1'500. The 30 ordinary records
    // below would likewise give 1'030, also past the limit.
    add_receipts(state, "p_a:old", 500, kNow - 900'000);
    for (int i = 0; i < 30; ++i) {
        state["operations"]["p_a:op" + std::to_string(i)] = json(R"({"ack": {}, "at": 1, "command": {"type": "timer.start"}})");
    }
    EXPECT_TRUE(check_chat_quota(state, "p_a", kNow));
    // An operations member that is missing or is no object holds no receipts, so the sender is
    // admitted.
    EXPECT_TRUE(check_chat_quota(json(R"({"operations": 3})"), "p_a", kNow));
    EXPECT_TRUE(check_chat_quota(Json::object(), "p_a", kNow));
}

TEST(ExpireChatReceipts, ThreeRecords) {
    Json state = json(R"({"operations": {
        "p_a:op1": {"ack": {}, "at": 1, "command": {"type": "timer.start"}},
        "p_a:chat.x.100": {"ack": {}, "chat_digest": "d1"},
        "p_b:chat.y.200": {"ack": {}, "chat_digest": "d2"}}})");
    // Both receipts are dated far below the horizon and go, while the timer record stays although
    // its at is just 1.
    EXPECT_TRUE(expire_chat_receipts(state, kNow));
    // Counted before anything is removed, so p_a gets 2, for op1 and its receipt. A count taken
    // afterwards would give 1 and leave out p_b altogether.
    EXPECT_EQ(compact(state["participant_operation_revisions"]), R"({"p_a":2,"p_b":1})");
    EXPECT_EQ(compact(state["operations"]), R"({"p_a:op1":{"ack":{},"at":1,"command":{"type":"timer.start"}}})");
    EXPECT_EQ(state["chat_receipts_expired_through"], kNow - 900'000);
}

TEST(ExpireChatReceipts, NothingExpiredWritesNothing) {
    Json state = json(R"({"operations": {"p_a:op1": {"ack": {}, "command": {"type": "timer.start"}}}})");
    add_receipts(state, "p_a", 2);
    // The whole state is kept as text, so that even a watermark or an index written by a call that
    // removed nothing would show.
    const std::string before = compact(state);
    EXPECT_FALSE(expire_chat_receipts(state, kNow));
    EXPECT_EQ(compact(state), before);
    Json without = Json::object();
    EXPECT_FALSE(expire_chat_receipts(without, kNow));
    EXPECT_EQ(compact(without), "{}");
}

TEST(ExpireChatReceipts, KeepsStoredRevisionsAndTheWatermarkGrowsOnly) {
    // p_a already has 7 and keeps it, though it owns one record here. The null of p_b counts as
    // missing and is filled from its single record.
    Json state = json(R"({"participant_operation_revisions": {"p_a": 7, "p_b": null},
                          "chat_receipts_expired_through": 5000,
                          "operations": {"p_a:chat.x.4000": {"chat_digest": "d"}, "p_b:chat.x.9000": {"chat_digest": "d"}}})");
    // With the smallest time only the watermark counts.
    EXPECT_TRUE(expire_chat_receipts(state, std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(compact(state["participant_operation_revisions"]), R"({"p_a":7,"p_b":1})");
    // The horizon is the stored 5000, so the receipt of 4000 is due and the one of 9000 is not.
    EXPECT_EQ(compact(state["operations"]), R"({"p_b:chat.x.9000":{"chat_digest":"d"}})");
    EXPECT_EQ(state["chat_receipts_expired_through"], 5000);
}

TEST(ExpireChatReceipts, SmallestTimeWithoutWatermark) {
    Json state = json(R"({"operations": {
        "nokey": {"chat_digest": "d"},
        "p_a:chat.bad": {"chat_digest": "d"},
        "p_a:chat.x.1": {"chat_digest": "d"},
        "p_a:op": {"ack": {}, "command": {"type": "chat.send"}},
        "p_a:op2": {"ack": {}, "command": {"type": "timer.start"}},
        "p_a:odd": 5}})");
    // Neither the time nor a watermark gives a usable horizon, so even the receipt dated 1 stays.
    // What goes is due at any time: a receipt without an owner in its key, one whose id has no
    // readable time, and a record holding a whole chat command.
    EXPECT_TRUE(expire_chat_receipts(state, std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(compact(state["operations"]),
              R"({"p_a:chat.x.1":{"chat_digest":"d"},"p_a:odd":5,"p_a:op2":{"ack":{},"command":{"type":"timer.start"}}})");
    // The horizon is negative here, and such a value is not stored as a watermark.
    EXPECT_FALSE(state.contains("chat_receipts_expired_through"));
    // Five keys have the owner p_a, the two removed ones and the odd non-object included. nokey
    // has no colon and is credited to nobody.
    EXPECT_EQ(state["participant_operation_revisions"]["p_a"], 5);
}


// The rules of expiry and the quota as a plain scan over every record: what
// the index has to answer, record for record.
bool scan_expired(std::string_view key, const Json& record, std::int64_t horizon) {
    // The order of the tests matters: a value that is no object is kept, a whole chat command goes
    // whatever its key says, a record without a digest is ordinary and stays, and only then is the
    // key read for a time.
    if (!record.is_object()) return false;
    const Json* command = record.contains("command") ? &record["command"] : nullptr;
    const bool chat_command = command != nullptr && command->is_object() && command->contains("type") &&
                              (*command)["type"].is_string() &&
                              is_chat_operation_type((*command)["type"].get_ref<const std::string&>());
    if (chat_command) return true;
    if (!record.contains("chat_digest")) return false;
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) return true;
    const auto time = parse_operation_id_time(key.substr(colon + 1));
    // The parsed time is unsigned, so it is held against the signed maximum first, which keeps the
    // cast in range. An unreadable or oversized time is due at once, and so is a time equal to the
    // horizon.
    return !time || *time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
           static_cast<std::int64_t>(*time) <= horizon;
}

// Reference answer for check_chat_quota. True means refused, the reverse of the result it is
// compared with.
bool scan_quota_refuses(const Json& state, std::string_view sender, std::int64_t now) {
    if (!state.contains("operations") || !state["operations"].is_object()) return false;
    const std::int64_t horizon = chat_receipt_horizon(state, now);
    std::size_t live = 0;
    for (const auto& [key, record] : state["operations"].items()) {
        // Without a colon, find gives npos and substr the whole key, so a bare key p_a would pass
        // for the sender p_a; the second test shuts it out.
        if (std::string_view(key).substr(0, key.find(':')) != sender || key.find(':') == std::string::npos) continue;
        if (record.is_object() && record.contains("chat_digest") && !scan_expired(key, record, horizon)) ++live;
    }
    return live >= kChatQuotaPerSender;
}

// Reference for expire_chat_receipts, in three passes: pick the due keys, count the records of
// each owner, then write. The state is untouched if the first pass finds nothing. Erasing waits
// until the end because it would disturb the loop over the same object and lower the counts.
bool scan_expire(Json& state, std::int64_t now) {
    if (!state.contains("operations") || !state["operations"].is_object()) return false;
    const std::int64_t horizon = chat_receipt_horizon(state, now);
    std::vector<std::string> expired;
    std::map<std::string, std::uint64_t> records_of;
    for (const auto& [key, record] : state["operations"].items()) {
        if (scan_expired(key, record, horizon)) expired.push_back(key);
    }
    if (expired.empty()) return false;
    for (const auto& [key, record] : state["operations"].items()) {
        if (key.find(':') != std::string::npos) ++records_of[key.substr(0, key.find(':'))];
    }
    for (const auto& [participant, count] : records_of) {
        Json& revisions = state["participant_operation_revisions"];
        if (!revisions.is_object()) revisions = Json::object();
        // A stored revision wins over the count, since earlier expiries may have removed records
        // that can no longer be counted.
        if (!revisions.contains(participant) || revisions[participant].is_null()) revisions[participant] = count;
    }
    for (const std::string& key : expired) state["operations"].erase(key);
    // Zero is the lowest horizon recorded. A watermark already in the state cannot shrink here, as
    // the horizon is never below it.
    if (horizon >= 0) state["chat_receipts_expired_through"] = horizon;
    return true;
}

// Works on its own copy, so the caller's state keeps its index. The reference scans do not
// maintain one, so it has to go before two states can be compared.
Json without_index(Json state) {
    state.erase(std::string(kChatReceiptIndexKey));
    return state;
}

// The index a rebuild gives for the state's records, with each time's keys
// in key order so that indexes written in another order compare equal.
Json rebuilt_index(const Json& state) {
    // Dropping the index is what forces the rebuild, as the store below then has none to update. A
    // state without records has nothing to store again, hence the literal empty index.
    Json copy = without_index(state);
    if (!copy.contains("operations") || copy["operations"].empty()) {
        return json(R"({"always": [], "by_time": {}, "owners": {}, "records": 0, "senders": {}})");
    }
    // Storing a record again over a state without an index rebuilds it.
    const auto first = copy["operations"].begin();
    store_operation_record(copy, first.key(), first.value());
    return copy[kChatReceiptIndexKey];
}

// Step by step edits and a rebuild may list the same keys in a different order; sorting both sides
// leaves only real differences. The argument is a copy, so the state's own index keeps its order.
Json sorted_index(Json index) {
    for (auto& [time, keys] : index["by_time"].items()) std::sort(keys.begin(), keys.end());
    std::sort(index["always"].begin(), index["always"].end());
    return index;
}

// The chat_digest member is what marks a record as a receipt; an ordinary record has none.
Json receipt_record() { return json(R"({"ack": {"operation_id": "x"}, "chat_digest": "d"})"); }

TEST(ChatReceiptIndex, StoredRecordsAndTheirIndex) {
    Json state = Json::object();
    store_operation_record(state, "p_a:chat.t.1700000000000", receipt_record());
    store_operation_record(state, "p_b:chat.u.1700000000000", receipt_record());
    store_operation_record(state, "p_a:chat.t.1700000000500", receipt_record());
    store_operation_record(state, "p_a:op1", json(R"({"ack": {}, "at": 1, "command": {"type": "timer.start"}})"));
    store_operation_record(state, "p_a:chat.bad", receipt_record());
    store_operation_record(state, "p_b:op2", json(R"({"ack": {}, "at": 1, "command": {"type": "chat.send"}})"));
    store_operation_record(state, "p_b:odd", 5);
    EXPECT_EQ(state["operations"].size(), 7u);
    // Times are padded with zeros to 19 digits, the width of the largest signed 64-bit value, so
    // that text order is time order. always lists the records due at any time. senders counts
    // dated receipts only, 2 for p_a, while owners counts all records with an owner in their key,
    // so p_a has 4 with op1 and chat.bad.
    EXPECT_EQ(compact(state[kChatReceiptIndexKey]),
              R"({"always":["p_a:chat.bad","p_b:op2"],)"
              R"("by_time":{"0000001700000000000":["p_a:chat.t.1700000000000","p_b:chat.u.1700000000000"],)"
              R"("0000001700000000500":["p_a:chat.t.1700000000500"]},)"
              R"("owners":{"p_a":4,"p_b":3},"records":7,"senders":{"p_a":2,"p_b":1}})");

    // Replacing a record moves its entry; the receipt's old time is gone.
    store_operation_record(state, "p_a:chat.t.1700000000500", json(R"({"ack": {}, "at": 1})"));
    store_operation_record(state, "p_a:chat.bad", json(R"({"ack": {}, "at": 1})"));
    // The keys are still there, so owners and records keep their counts. Only what follows from a
    // record's content changes: p_a drops from 2 dated receipts to 1, and the emptied bucket
    // disappears.
    EXPECT_EQ(compact(state[kChatReceiptIndexKey]),
              R"({"always":["p_b:op2"],)"
              R"("by_time":{"0000001700000000000":["p_a:chat.t.1700000000000","p_b:chat.u.1700000000000"]},)"
              R"("owners":{"p_a":4,"p_b":3},"records":7,"senders":{"p_a":1,"p_b":1}})");

    // Expiry removes the due entries with their records.
    EXPECT_TRUE(expire_chat_receipts(state, 1'700'000'000'000 + 900'000));
    EXPECT_EQ(compact(state[kChatReceiptIndexKey]),
              R"({"always":[],"by_time":{},"owners":{"p_a":3,"p_b":1},"records":4,"senders":{}})");
    // The revisions hold the counts from before the removal, 4 and 3, while owners has moved on to
    // 3 and 1.
    EXPECT_EQ(compact(state["participant_operation_revisions"]), R"({"p_a":4,"p_b":3})");
    EXPECT_EQ(state["operations"].size(), 4u);
}

TEST(ChatReceiptIndex, RemovedRecordsLeaveTheIndex) {
    Json state = Json::object();
    store_chat_receipt(state, "p_a:chat.t.1700000000000", json(R"({"operation_id": "x"})"), "d");
    store_operation_record(state, "p_a:op1", json(R"({"ack": {}, "at": 1})"));
    store_operation_record(state, "p_b:op2", json(R"({"ack": {}, "at": 1, "command": {"type": "chat.send"}})"));
    EXPECT_EQ(compact(state["operations"]["p_a:chat.t.1700000000000"]), R"({"ack":{"operation_id":"x"},"chat_digest":"d"})");
    EXPECT_TRUE(remove_operation_record(state, "p_a:chat.t.1700000000000"));
    EXPECT_TRUE(remove_operation_record(state, "p_b:op2"));
    // The return value tells whether a record was there, so a repeated removal gives false.
    EXPECT_FALSE(remove_operation_record(state, "p_b:op2"));
    EXPECT_EQ(compact(state["operations"]), R"({"p_a:op1":{"ack":{},"at":1}})");
    EXPECT_EQ(compact(state[kChatReceiptIndexKey]),
              R"({"always":[],"by_time":{},"owners":{"p_a":1},"records":1,"senders":{}})");

    // Around a stale index the removal stores a rebuilt one.
    state["operations"]["p_c:chat.u.1700000000000"] = receipt_record();
    // Both records bypass the index, which still speaks of a single record. Adjusting its counts
    // for the removal of op3 would not do, as the receipt of p_c would stay unlisted.
    state["operations"]["p_c:op3"] = json(R"({"ack": {}, "at": 1})");
    EXPECT_TRUE(remove_operation_record(state, "p_c:op3"));
    EXPECT_EQ(compact(state[kChatReceiptIndexKey]), compact(rebuilt_index(state)));
    EXPECT_FALSE(remove_operation_record(state, "p_z:none"));
    Json empty = Json::object();
    // A state without records does not even gain an operations member from the attempt.
    EXPECT_FALSE(remove_operation_record(empty, "p_a:op1"));
    EXPECT_EQ(compact(empty), "{}");
}

TEST(ChatReceiptIndex, QuotaCountsEachSenderThroughTheIndex) {
    Json state = Json::object();
    for (int i = 0; i < 1023; ++i) store_operation_record(state, "p_a:chat.t" + std::to_string(i) + "." + std::to_string(kNow), receipt_record());
    // Dated on the horizon but still stored, this receipt brings the sender to 1'024 records. The
    // check has to leave it out by itself to arrive at 1'023 and admit the sender.
    store_operation_record(state, "p_a:chat.old." + std::to_string(kNow - 900'000), receipt_record());
    ASSERT_TRUE(state.contains(kChatReceiptIndexKey));
    EXPECT_TRUE(check_chat_quota(state, "p_a", kNow));
    store_operation_record(state, "p_a:chat.last." + std::to_string(kNow), receipt_record());
    const auto refused = check_chat_quota(state, "p_a", kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (DomainError{"quota_exceeded", "チャット操作が集中しています。少し待ってから操作してください。"}));
    EXPECT_TRUE(check_chat_quota(state, "p_b", kNow));
    // One millisecond later the first 1,023 are behind the horizon.
    EXPECT_TRUE(check_chat_quota(state, "p_a", kNow + 900'000));
}

// States whose index does not match their records: each is answered as the
// records say, and the first call that writes stores a rebuilt index.
TEST(ChatReceiptIndex, AMismatchedIndexIsRebuiltNotTrusted) {
    // The receipt 1'000 ms old has to stay and the one on the horizon is due, so a case shows both
    // what an expiry takes and what it leaves.
    const std::string live_key = "p_a:chat.t." + std::to_string(kNow - 1000);
    const std::string old_key = "p_a:chat.t." + std::to_string(kNow - 900'000);
    Json good = Json::object();
    store_operation_record(good, live_key, receipt_record());
    store_operation_record(good, old_key, receipt_record());
    store_operation_record(good, "p_b:op", json(R"({"ack": {}, "at": 1, "command": {"type": "timer.start"}})"));
    const Json good_index = good[kChatReceiptIndexKey];

    struct Case {
        std::string name;
        std::function<void(Json&)> damage;
    };
    // Six zeros and the 13 digits of the time make the 19-digit bucket name under which old_key is
    // listed.
    const std::string old_bucket = "000000" + std::to_string(kNow - 900'000);
    const std::vector<Case> cases = {
        {"older snapshot without an index", [](Json& s) { s.erase(std::string(kChatReceiptIndexKey)); }},
        {"index of another kind", [](Json& s) { s[kChatReceiptIndexKey] = json("[]"); }},
        {"member of another kind", [](Json& s) { s[kChatReceiptIndexKey]["by_time"] = json("[]"); }},
        {"record written around the index", [&](Json& s) { s["operations"]["p_c:chat.x." + std::to_string(kNow - 900'000)] = receipt_record(); }},
        {"record removed by hand", [&](Json& s) { s["operations"].erase(old_key); }},
        {"record replaced by hand", [&](Json& s) {
             // One receipt of p_a takes the place of another, so records, owners and senders still
             // add up. Only looking up the listed keys reveals the mismatch.
             s["operations"].erase(old_key);
             s["operations"]["p_a:chat.z." + std::to_string(kNow - 950'000)] = receipt_record();
         }},
        {"restored records with a later index", [&](Json& s) {
             // The key is still present but its record is no longer a receipt, so finding the key
             // is not enough to confirm its entry.
             s["operations"][old_key] = json(R"({"ack": {}, "at": 1})");
         }},
        {"key listed twice", [&](Json& s) { s[kChatReceiptIndexKey]["by_time"][old_bucket].push_back(old_key); }},
        {"key under another time", [&](Json& s) {
             // The key is real and the totals agree; only comparing the time in the id with the
             // name of the bucket shows the error.
             s[kChatReceiptIndexKey]["by_time"].erase(old_bucket);
             s[kChatReceiptIndexKey]["by_time"]["0000000000000000001"] = Json::array({old_key});
         }},
        {"malformed time", [&](Json& s) {
             s[kChatReceiptIndexKey]["by_time"].erase(old_bucket);
             // The added digit makes a name of 20 characters, which no padded time can have.
             s[kChatReceiptIndexKey]["by_time"][old_bucket + "0"] = Json::array({old_key});
         }},
        {"ordinary record listed as always expiring", [](Json& s) { s[kChatReceiptIndexKey]["always"].push_back("p_b:op"); }},
        {"sender count of another kind", [](Json& s) { s[kChatReceiptIndexKey]["senders"]["p_a"] = "two"; }},
        {"sender count of 0", [](Json& s) { s[kChatReceiptIndexKey]["senders"]["p_z"] = 0; }},
        {"more receipts than records", [](Json& s) { s[kChatReceiptIndexKey]["senders"]["p_a"] = 9; }},
        {"owner left out", [](Json& s) { s[kChatReceiptIndexKey]["owners"].erase("p_a"); }},
        {"owners missing", [](Json& s) { s[kChatReceiptIndexKey].erase("owners"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = good;
        c.damage(state);
        const Json records_only = without_index(state);

        // Asked before the expiry, while the index is still damaged, so the answer has to come out
        // right without any earlier repair.
        EXPECT_EQ(static_cast<bool>(check_chat_quota(state, "p_a", kNow)), !scan_quota_refuses(records_only, "p_a", kNow));
        Json expected = records_only;
        // The reference runs on a copy that has no index, so the damage cannot reach the expected
        // result.
        const bool expected_removed = scan_expire(expected, kNow);
        const bool removed = expire_chat_receipts(state, kNow);
        EXPECT_EQ(removed, expected_removed);
        EXPECT_EQ(compact(without_index(state)), compact(expected));
        // Nothing is due where old_key was removed or turned into an ordinary record. A further
        // write then makes sure that the index is brought in line before it is compared.
        if (!removed) store_operation_record(state, "p_b:later", json(R"({"ack": {}, "at": 2})"));
        ASSERT_TRUE(state.contains(kChatReceiptIndexKey));
        EXPECT_EQ(compact(sorted_index(state[kChatReceiptIndexKey])), compact(sorted_index(rebuilt_index(state))));
    }
    // The undamaged index is the one a rebuild gives.
    EXPECT_EQ(compact(sorted_index(good_index)), compact(sorted_index(rebuilt_index(good))));
}

// A refused operation puts back what its expiry took, so that the state is
// byte for byte what it was, whichever way the expiry met the index: in
// step (its due buckets, "always" entries and counts taken out), stale or
// of another kind (replaced by a rebuilt one), missing (made), or with
// nothing due.
TEST(ChatReceiptIndex, WhatAnExpiryTookIsPutBackExactly) {
    const std::string live_key = "p_a:chat.t." + std::to_string(kNow - 1000);
    Json good = Json::object();
    store_operation_record(good, live_key, receipt_record());
    store_operation_record(good, "p_a:chat.t." + std::to_string(kNow - 900'000), receipt_record());
    store_operation_record(good, "p_b:chat.u." + std::to_string(kNow - 950'000), receipt_record());
    store_operation_record(good, "p_b:op", json(R"({"ack": {}, "at": 1, "command": {"type": "timer.start"}})"));
    store_operation_record(good, "p_c:op", json(R"({"ack": {}, "at": 1})"));
    // A whole chat command is due at any time, which makes it the one record that the case with
    // the smallest time removes.
    store_operation_record(good, "p_c:whole", json(R"({"ack": {}, "at": 1, "command": {"type": "chat.send"}})"));
    using Index = TakenReceipts::Index;
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        std::int64_t now;
        Index index;
    };
    // The last member is what the expiry must report about the index. Edited means that only parts
    // need to go back, Replaced that the former index must return, wrong as it was, Created that
    // there was none before, and Untouched that nothing needs undoing.
    const std::vector<Case> cases = {
        {"index in step", [](Json&) {}, kNow, Index::Edited},
        {"the host's smallest time", [](Json&) {}, std::numeric_limits<std::int64_t>::min(), Index::Edited},
        {"stale index", [](Json& s) { s[kChatReceiptIndexKey]["senders"]["p_a"] = 9; }, kNow, Index::Replaced},
        {"index of another kind", [](Json& s) { s[kChatReceiptIndexKey] = json("[]"); }, kNow, Index::Replaced},
        {"no index", [](Json& s) { s.erase(std::string(kChatReceiptIndexKey)); }, kNow, Index::Created},
        {"nothing due", [&](Json& s) { s = json(R"({"operations": {}})"); store_operation_record(s, live_key, receipt_record()); },
         kNow, Index::Untouched},
        {"nothing due, stale index", [&](Json& s) {
             s = json(R"({"operations": {}})");
             store_operation_record(s, live_key, receipt_record());
             // With records set to 7 for a single record, the expiry removes nothing and still
             // replaces the index. What was taken therefore has to note the index apart from the
             // records.
             s[kChatReceiptIndexKey]["records"] = 7;
         }, kNow, Index::Replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = good;
        c.change(state);
        const std::string before = compact(state);
        TakenReceipts taken;
        const bool removed = expire_chat_receipts(state, c.now, taken);
        EXPECT_EQ(taken.index, c.index);
        EXPECT_EQ(removed, !taken.records.empty());
        // What the expiry wrote beside the records and the index (the
        // watermark, filled-in revisions) is the caller's to drop.
        state.erase("chat_receipts_expired_through");
        // None of these cases starts with either member, so erasing them restores the state. A
        // state that had them before would need its former values back.
        state.erase("participant_operation_revisions");
        put_back_receipts(state, taken);
        // The index is compared without sorting, so even the order of the keys within its lists
        // has to be restored.
        EXPECT_EQ(compact(state), before);
    }
}

TEST(ChatReceiptIndex, NothingExpiredLeavesAStaleIndexUnwritten) {
    Json state = json(R"({"operations": {}})");
    // These records come without an index. As none is due, the call must answer without leaving
    // one behind, or a state would change although nothing was removed.
    add_receipts(state, "p_a", 3);
    const std::string before = compact(state);
    EXPECT_FALSE(expire_chat_receipts(state, kNow));
    EXPECT_EQ(compact(state), before);
}

// A long run of chat operations, ordinary records, odd records, expiries
// at times going forward (and the host's smallest time), quota checks, and
// now and then a record written or removed around the index: after every
// step the records, revisions and answers are those of the plain scan, and
// the index is the one a rebuild gives.
TEST(ChatReceiptIndex, AgreesWithAPlainScanOverALongSession) {
    // The seed is fixed and the numbers are reduced by plain modulo, not by a library
    // distribution, whose results may differ between implementations, so a failing step can be
    // reached again.
    std::mt19937 random(20261219);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    // state goes through the indexed calls and scanned through the plain scans. A change made by
    // hand below has to be made to both, or they drift apart for no fault of the index.
    Json state = Json::object();
    Json scanned = Json::object();
    std::int64_t now = kNow;
    int written = 0;
    int refusals = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        // A step takes about 500 ms on average, so 3'000 steps span some 1'500'000 ms, well beyond
        // the receipt life, and receipts do expire. About 1'800 steps fit into 900'000 ms, and 70%
        // of them, some 1'260, are the busy sender's, which leaves enough receipts to reach 1'024.
        now += static_cast<std::int64_t>(random() % 1000);
        // One busy sender keeps close to the quota; the others chat now and then.
        const std::string sender = chance(70) ? "p_0" : "p_" + std::to_string(1 + random() % 4);
        // Mostly fresh ids; some old enough to be refused or about to expire,
        // some from a client whose clock runs ahead.
        const std::int64_t id_time = chance(90) ? now - static_cast<std::int64_t>(random() % 5'000)
                                                : now - static_cast<std::int64_t>(random() % 950'000) + 100'000;
        // The running number keeps keys distinct even when sender and time coincide. The wider
        // draw above runs from 849'999 ms before now to 100'000 ms after it, so the oldest ids
        // have some 50'000 ms left.
        const std::string key = sender + ":chat.t" + std::to_string(++written) + "." + std::to_string(id_time);

        // A revision entry lost now and then: the next expiry counts it again.
        if (chance(1) && scanned.contains("participant_operation_revisions")) {
            // Erasing from a member that does not exist yet would throw, hence the test above.
            // Looking at scanned is enough because both states hold the same revisions.
            state["participant_operation_revisions"].erase(sender);
            scanned["participant_operation_revisions"].erase(sender);
        }
        const bool refused = !check_chat_quota(state, sender, now);
        // Asked before this step's expiry, so due receipts may still be stored and both sides have
        // to leave them out of the count.
        ASSERT_EQ(refused, scan_quota_refuses(scanned, sender, now));
        refusals += refused ? 1 : 0;
        // Drawn once and given to both sides. With the smallest time the horizon falls back to the
        // stored watermark, so this expiry does not advance it.
        const std::int64_t expiry_now = chance(1) ? std::numeric_limits<std::int64_t>::min() : now;
        ASSERT_EQ(expire_chat_receipts(state, expiry_now), scan_expire(scanned, expiry_now));

        Json record = receipt_record();
        std::string stored_key = key;
        // The chances are drawn in turn, so the later ones apply to what is left: about 10%
        // ordinary records, 1.8% receipts without a readable time, slightly fewer whole chat
        // commands, and dated receipts for the rest.
        if (chance(10)) {
            stored_key = sender + ":op" + std::to_string(written);
            record = json(R"({"ack": {}, "at": 1, "command": {"type": "timer.start"}})");
        } else if (chance(2)) {
            stored_key = sender + ":chat.notime" + std::to_string(written);
        } else if (chance(2)) {
            record = json(R"({"ack": {}, "at": 1, "command": {"type": "dice.request"}})");
        }
        // A refusal stops receipts only. Ordinary records and whole commands carry no chat_digest
        // and are stored even then. Skipping here also skips the comparison at the end of the
        // step.
        if (refused && record.contains("chat_digest")) continue;
        // Now and then a record written or removed around the index, just
        // before one stored through it.
        if (chance(1)) {
            const std::string around = sender + ":chat.around" + std::to_string(written) + "." + std::to_string(now);
            // The index does not learn of this record, so the store at the end of the step has to
            // notice the mismatch.
            state["operations"][around] = receipt_record();
            scanned["operations"][around] = receipt_record();
        } else if (chance(1) && !scanned["operations"].empty()) {
            // Copied because erasing the entry frees the key that the iterator refers to. The key
            // comes from scanned, which holds the same records as state.
            const std::string gone = scanned["operations"].begin().key();
            state["operations"].erase(gone);
            scanned["operations"].erase(gone);
        } else if (chance(2) && !scanned["operations"].empty()) {
            // Removed the proper way, like the eviction of old ordinary records.
            const std::string gone = std::prev(scanned["operations"].end()).key();
            ASSERT_TRUE(remove_operation_record(state, gone));
            scanned["operations"].erase(gone);
        }
        store_operation_record(state, stored_key, record);
        scanned["operations"][stored_key] = record;
        // Answers are compared in each step, but whole texts only at multiples of 97, at most 31
        // times, because writing out and rebuilding a state of many hundred records costs far
        // more.
        if (step % 97 == 0) {
            ASSERT_EQ(compact(without_index(state)), compact(scanned));
            ASSERT_EQ(compact(sorted_index(state[kChatReceiptIndexKey])), compact(sorted_index(rebuilt_index(state))));
        }
    }
    EXPECT_EQ(compact(without_index(state)), compact(scanned));
    // Shows that the run built up a sizeable state; two nearly empty ones would agree without
    // proving much.
    EXPECT_GT(state["operations"].size(), 1000u);
    // The busy sender reached the quota.
    EXPECT_GT(refusals, 5);
}

}  // namespace
}  // namespace corvalen::domain
