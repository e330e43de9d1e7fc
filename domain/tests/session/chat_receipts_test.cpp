#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/chat_receipts.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::string_view kExpired =
    "操作の確認期限が切れました。ページを再読み込みして最新のチャット履歴を確認してください。";

Json chat_command(const std::string& operation_id, std::string_view type = "chat.send") {
    Json command = json(R"({"expected_epoch": 1, "payload": {"text": "こんにちは"}})");
    command["operation_id"] = operation_id;
    command["type"] = std::string(type);
    return command;
}

std::string chat_id(std::int64_t time) { return "chat.tok." + std::to_string(time); }

TEST(ChatOperationDigest, OperationIdsAgainstAFixedNow) {
    const std::string token129(129, 'a');
    struct Case {
        std::string id;
        std::string type;
        std::optional<DomainError> error;  // none: a digest (chat) or nothing (ordinary)
    };
    const DomainError expired{"operation_expired", std::string(kExpired)};
    const DomainError clock{"invalid_command", "端末の時刻を確認してから操作してください。"};
    const DomainError chat_only{"invalid_command", "この操作IDはチャット用です。"};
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
        EXPECT_EQ(digest->has_value(), c.type != "timer.start");
        if (digest->has_value()) {
            EXPECT_EQ((*digest)->size(), 64u);
        }
    }
}

TEST(ChatOperationDigest, WatermarkMovesTheHorizon) {
    const std::int64_t watermark = kNow - 1000;
    Json state = Json::object();
    state["chat_receipts_expired_through"] = watermark;
    EXPECT_FALSE(chat_operation_digest(state, chat_command(chat_id(watermark)), chat_id(watermark), kNow));
    EXPECT_TRUE(chat_operation_digest(state, chat_command(chat_id(watermark + 1)), chat_id(watermark + 1), kNow));
    EXPECT_EQ(chat_receipt_horizon(state, kNow), watermark);
    EXPECT_EQ(chat_receipt_horizon(Json::object(), kNow), kNow - 900'000);
    EXPECT_EQ(chat_receipt_horizon(Json::object(), std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min());
}

TEST(ChatOperationDigest, HashesTheCommandAsReadAndWrittenBack) {
    const std::string id = chat_id(kNow);
    Json with_null = chat_command(id);
    with_null["preconditions"] = nullptr;
    with_null["ignored"] = "x";
    const auto a = chat_operation_digest(Json::object(), chat_command(id), id, kNow);
    const auto b = chat_operation_digest(Json::object(), with_null, id, kNow);
    ASSERT_TRUE(a && b);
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

Json ack_with(std::string_view result) {
    Json ack = json(R"({"operation_id": "ignored", "operation_revision": 4, "state_epoch": 2})");
    ack["result"] = json(result);
    return ack;
}

TEST(RecordChatReceipt, ReducesEachKindOfResult) {
    const std::string long_id(129, 'c');
    std::string ids128 = "[";
    for (int i = 0; i < 128; ++i) ids128 += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\"";
    const std::string ids129 = ids128 + ",\"m128\"]";
    ids128 += "]";
    struct Case {
        std::string result;
        std::optional<std::string> reduced;  // none: refused
    };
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
        EXPECT_EQ(compact(*receipt),
                  R"({"operation_id":"chat.t.1","operation_revision":4,"result":)" + *c.reduced + R"(,"state_epoch":2})");
    }
}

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
    for (int i = 0; i < count; ++i) {
        state["operations"][std::string(sender) + ":chat.t" + std::to_string(i) + "." + std::to_string(time)] =
            json(R"({"ack": {}, "chat_digest": "d"})");
    }
}

TEST(CheckChatQuota, CountsEachSenderApart) {
    Json state = json(R"({"operations": {}})");
    add_receipts(state, "p_a", 1023);
    EXPECT_TRUE(check_chat_quota(state, "p_a", kNow));
    add_receipts(state, "p_a", 1024);
    const auto refused = check_chat_quota(state, "p_a", kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (DomainError{"quota_exceeded", "チャット操作が集中しています。少し待ってから操作してください。"}));
    // Another sender, and one whose id extends the first's, are admitted.
    EXPECT_TRUE(check_chat_quota(state, "p_b", kNow));
    EXPECT_TRUE(check_chat_quota(state, "p_", kNow));
    add_receipts(state, "p_ab", 10);
    EXPECT_TRUE(check_chat_quota(state, "p_ab", kNow));
}

TEST(CheckChatQuota, OnlyLiveReceiptsCount) {
    Json state = json(R"({"operations": {}})");
    add_receipts(state, "p_a", 1000);
    add_receipts(state, "p_a:old", 500, kNow - 900'000);
    for (int i = 0; i < 30; ++i) {
        state["operations"]["p_a:op" + std::to_string(i)] = json(R"({"ack": {}, "at": 1, "command": {"type": "timer.start"}})");
    }
    EXPECT_TRUE(check_chat_quota(state, "p_a", kNow));
    EXPECT_TRUE(check_chat_quota(json(R"({"operations": 3})"), "p_a", kNow));
    EXPECT_TRUE(check_chat_quota(Json::object(), "p_a", kNow));
}

TEST(ExpireChatReceipts, ThreeRecords) {
    Json state = json(R"({"operations": {
        "p_a:op1": {"ack": {}, "at": 1, "command": {"type": "timer.start"}},
        "p_a:chat.x.100": {"ack": {}, "chat_digest": "d1"},
        "p_b:chat.y.200": {"ack": {}, "chat_digest": "d2"}}})");
    EXPECT_TRUE(expire_chat_receipts(state, kNow));
    EXPECT_EQ(compact(state["participant_operation_revisions"]), R"({"p_a":2,"p_b":1})");
    EXPECT_EQ(compact(state["operations"]), R"({"p_a:op1":{"ack":{},"at":1,"command":{"type":"timer.start"}}})");
    EXPECT_EQ(state["chat_receipts_expired_through"], kNow - 900'000);
}

TEST(ExpireChatReceipts, NothingExpiredWritesNothing) {
    Json state = json(R"({"operations": {"p_a:op1": {"ack": {}, "command": {"type": "timer.start"}}}})");
    add_receipts(state, "p_a", 2);
    const std::string before = compact(state);
    EXPECT_FALSE(expire_chat_receipts(state, kNow));
    EXPECT_EQ(compact(state), before);
    Json without = Json::object();
    EXPECT_FALSE(expire_chat_receipts(without, kNow));
    EXPECT_EQ(compact(without), "{}");
}

TEST(ExpireChatReceipts, KeepsStoredRevisionsAndTheWatermarkGrowsOnly) {
    Json state = json(R"({"participant_operation_revisions": {"p_a": 7, "p_b": null},
                          "chat_receipts_expired_through": 5000,
                          "operations": {"p_a:chat.x.4000": {"chat_digest": "d"}, "p_b:chat.x.9000": {"chat_digest": "d"}}})");
    // With the smallest time only the watermark counts.
    EXPECT_TRUE(expire_chat_receipts(state, std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(compact(state["participant_operation_revisions"]), R"({"p_a":7,"p_b":1})");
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
    EXPECT_TRUE(expire_chat_receipts(state, std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(compact(state["operations"]),
              R"({"p_a:chat.x.1":{"chat_digest":"d"},"p_a:odd":5,"p_a:op2":{"ack":{},"command":{"type":"timer.start"}}})");
    EXPECT_FALSE(state.contains("chat_receipts_expired_through"));
    EXPECT_EQ(state["participant_operation_revisions"]["p_a"], 5);
}

}  // namespace
}  // namespace corvalen::domain
