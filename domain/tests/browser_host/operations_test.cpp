// The author's operations, on the stand-in admission: what the host adds
// around it (replay, lease connection checks, presence generations, the
// physics revision, the time of the last change).

#include <gtest/gtest.h>

#include "corvalen/domain/browser_host.h"
#include "host_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;
using testing::kAuthor;
using testing::open_host;
using testing::trial_state;

Json ready_command(std::string_view operation_id) {
    Json command = json(R"({"expected_epoch": 1, "type": "participant.ready", "payload": {}})");
    command["operation_id"] = operation_id;
    return command;
}

Json lease_command(const char* payload) {
    Json command = json(R"({"expected_epoch": 1, "operation_id": "lease.1", "type": "lease.acquire"})");
    command["payload"] = json(payload);
    return command;
}

TEST(HostOperations, LeaseRequestsNeedTheAuthorsConnection) {
    struct Case {
        const char* name;
        const char* connected;
        const char* connection_id;
        const char* payload;
        const char* code;  // nullptr: admitted
    };
    const Case cases[] = {
        {"not connected", "false", "\"c1\"", R"({"mode": "grab", "object_ids": ["a"], "connection_id": "c1"})",
         "not_connected"},
        {"replaced", "true", "\"c1\"", R"({"mode": "grab", "object_ids": ["a"], "connection_id": "c2"})",
         "connection_replaced"},
        {"no connection in the payload", "true", "\"c1\"", R"({"mode": "grab", "object_ids": ["a"]})",
         "connection_replaced"},
        {"same connection", "true", "\"c1\"", R"({"mode": "grab", "object_ids": ["a"], "connection_id": "c1"})",
         nullptr},
        {"no stored connection", "true", "null", R"({"mode": "grab", "object_ids": ["a"], "connection_id": "c2"})",
         nullptr},
    };
    for (const auto& c : cases) {
        Json state = trial_state();
        state["participants"]["p_author"]["connected"] = json(c.connected);
        state["participants"]["p_author"]["connection_id"] = json(c.connection_id);
        BrowserHost host = open_host(state);
        auto ack = host_apply_operation(host, kAuthor, lease_command(c.payload), 10);
        if (c.code == nullptr) {
            EXPECT_TRUE(ack.has_value()) << c.name;
        } else {
            ASSERT_FALSE(ack.has_value()) << c.name;
            EXPECT_EQ(ack.error().code, c.code) << c.name;
            EXPECT_FALSE(host.state->contains("last_persisted_at")) << c.name;
        }
    }
    Json offline = trial_state();
    offline["participants"]["p_author"]["connected"] = false;
    BrowserHost host = open_host(offline);
    EXPECT_EQ(host_apply_operation(host, kAuthor, lease_command("{}"), 1).error(),
              domain_error("NOT_CONNECTED", "接続してから物体を操作してください"));
    offline["participants"]["p_author"]["connected"] = true;
    host = open_host(offline);
    EXPECT_EQ(host_apply_operation(host, kAuthor, lease_command(R"({"connection_id": "c9"})"), 1).error(),
              domain_error("CONNECTION_REPLACED", "接続が切り替わりました。操作をやり直してください"));
}

TEST(HostOperations, ReadinessGivesAPresenceGenerationThatResendsRepeat) {
    Json state = trial_state();
    state["participants"]["p_author"].erase("presence_generation");
    state["participants"]["p_author"]["ready"] = false;
    BrowserHost host = open_host(state);
    host.lighting_bake_keys["s1"] = std::nullopt;

    auto first = host_apply_operation(host, kAuthor, ready_command("ready.1"), 100);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(host.lighting_bake_keys.empty());
    const Json generation = host.state->at("participants").at("p_author").at("presence_generation");
    ASSERT_TRUE(generation.is_string());
    EXPECT_TRUE(generation.get<std::string>().starts_with("presence_"));
    EXPECT_EQ(generation.get<std::string>().size(), 41U);
    EXPECT_EQ(first->at("result").at("presence_generation"), generation);
    EXPECT_TRUE(first->at("result").at("body_position").is_null());
    EXPECT_EQ(host.state->at("last_persisted_at"), 100);

    // A resend replays the stored, enriched acknowledgement.
    auto again = host_apply_operation(host, kAuthor, ready_command("ready.1"), 200);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(json_equal(*again, *first));
    EXPECT_EQ(host.state->at("last_persisted_at"), 100);
    // A resend with other content is refused by the admission.
    Json changed = ready_command("ready.1");
    changed["payload"]["loaded_asset_ids"] = Json::array();
    EXPECT_EQ(host_apply_operation(host, kAuthor, changed, 200).error().code, "operation_mismatch");

    // A second ready keeps the generation.
    ASSERT_TRUE(host_apply_operation(host, kAuthor, ready_command("ready.2"), 300));
    EXPECT_EQ(host.state->at("participants").at("p_author").at("presence_generation"), generation);
    EXPECT_EQ(host.state->at("last_persisted_at"), 300);
}

TEST(HostOperations, ATeleportArrivalReplacesTheGenerationAndDropsOldSamples) {
    BrowserHost host = open_host();
    const Json sample = json(R"({"state_epoch": 1, "presence_generation": "presence_1",
                                 "body": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1]},
                                 "head": {"position": [0, 1, 0], "rotation": [0, 0, 0, 1]}})");
    ASSERT_TRUE(host_update_pose(host, kAuthor, sample, 1));
    ASSERT_EQ(host.presence_samples.size(), 1U);
    const Json teleport = json(R"({"expected_epoch": 1, "operation_id": "t.1", "type": "participant.teleport_ready",
                                   "payload": {"event_id": "e1"}})");
    ASSERT_TRUE(host_apply_operation(host, kAuthor, teleport, 5));
    EXPECT_NE(host.state->at("participants").at("p_author").at("presence_generation"), "presence_1");
    EXPECT_TRUE(host.presence_samples.empty());
    // The readiness raised a physics input: the presence generation.
    EXPECT_EQ(host.state->at("_browser_physics_revision"), 1);
}

TEST(HostOperations, RefusalsBeforeTheAdmissionLeaveTheStateAlone) {
    BrowserHost host = open_host();
    const Json before = *host.state;
    auto unknown = host_apply_operation(host, kAuthor, json(R"({"operation_id": "x", "type": "no.such"})"), 1);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, "invalid_command");
    EXPECT_EQ(host_apply_operation(host, "stranger", ready_command("r"), 1).error(),
              domain_error("NOT_MEMBER", "このセッションへの参加が必要です"));
    EXPECT_TRUE(json_equal(*host.state, before));
    // Without operation id the key is the participant id and a colon: a
    // new command without one does not read, a recorded one is replayed.
    const Json anonymous = json(R"({"expected_epoch": 1, "type": "participant.ready", "payload": {}})");
    EXPECT_EQ(host_apply_operation(host, kAuthor, anonymous, 1).error(),
              domain_error("INVALID_COMMAND", "missing field `operation_id`"));
    writable_host_state(host)["operations"]["p_author:"] =
        Json::object({{"ack", "stored"}, {"command", anonymous}});
    EXPECT_EQ(host_apply_operation(host, kAuthor, anonymous, 1).value(), "stored");
}

}  // namespace
}  // namespace corvalen::domain
