// The author's operations through the session admission: what the host adds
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

// The fixture's session with a grabbable object "a" in the author's scene.
Json state_with_grabbable_object() {
    Json state = trial_state();
    state["document"]["objects"]["a"] =
        json(R"({"id": "a", "kind": "mesh", "scene_id": "s1", "components": {"interaction": {"grabbable": true}},
                 "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    return state;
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
        Json state = state_with_grabbable_object();
        state["participants"]["p_author"]["connected"] = json(c.connected);
        state["participants"]["p_author"]["connection_id"] = json(c.connection_id);
        BrowserHost host = open_host(state);
        auto ack = host_apply_operation(host, kAuthor, lease_command(c.payload), 10);
        if (c.code == nullptr) {
            ASSERT_TRUE(ack.has_value()) << c.name << ": " << ack.error().code << " " << ack.error().message;
            EXPECT_EQ(host.state->at("leases").size(), 1U) << c.name;
            EXPECT_EQ(host.state->at("last_persisted_at"), 10) << c.name;
        } else {
            ASSERT_FALSE(ack.has_value()) << c.name;
            EXPECT_EQ(ack.error().code, c.code) << c.name;
            EXPECT_FALSE(host.state->contains("last_persisted_at")) << c.name;
        }
    }
    Json offline = state_with_grabbable_object();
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
    // The readiness rule places the body at the default spawn point; the
    // host copies the body and the generation into the acknowledgement.
    const Json& author = host.state->at("participants").at("p_author");
    EXPECT_EQ(author.at("body_position"), json("[0, 0, 2]"));
    Json expected_result = json(R"({"ready": true, "body_position": [0, 0, 2], "body_rotation": [0, 0, 0, 1]})");
    expected_result["presence_generation"] = generation;
    EXPECT_TRUE(json_equal(first->at("result"), expected_result)) << first->at("result").dump();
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
    // Then the author is sent to a spawn point and has not arrived yet. Set
    // by hand, so that the sample is still held when the arrival comes in:
    // only the arrival's new generation makes it outdated.
    writable_host_state(host)["participants"]["p_author"]["pending_teleport"] =
        json(R"({"event_id": "e1", "fade": true, "notify": true, "position": [4, 0, 6], "reason": "scene_switch",
                 "require_ready": true, "rotation": [0, 1, 0, 0], "scene_id": "s1"})");
    const Json teleport = json(R"({"expected_epoch": 1, "operation_id": "t.1", "type": "participant.teleport_ready",
                                   "payload": {"event_id": "e1"}})");
    auto arrived = host_apply_operation(host, kAuthor, teleport, 5);
    ASSERT_TRUE(arrived.has_value()) << arrived.error().code << " " << arrived.error().message;
    const Json& author = host.state->at("participants").at("p_author");
    EXPECT_NE(author.at("presence_generation"), "presence_1");
    EXPECT_FALSE(author.contains("pending_teleport"));
    Json expected_result = json(R"({"ready": true, "body_position": [4, 0, 6], "body_rotation": [0, 1, 0, 0]})");
    expected_result["presence_generation"] = author.at("presence_generation");
    EXPECT_TRUE(json_equal(arrived->at("result"), expected_result)) << arrived->at("result").dump();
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
    // new command without one does not read, and the admission refuses an
    // empty id, so such a key is never recorded by the admission. A record
    // under it (here written by hand) sends the command to the admission
    // without the parse: the admission's own refusal comes back unchanged.
    const Json anonymous = json(R"({"expected_epoch": 1, "type": "participant.ready", "payload": {}})");
    EXPECT_EQ(host_apply_operation(host, kAuthor, anonymous, 1).error(),
              domain_error("INVALID_COMMAND", "missing field `operation_id`"));
    Json empty_id = anonymous;
    empty_id["operation_id"] = "";
    EXPECT_EQ(host_apply_operation(host, kAuthor, empty_id, 1).error(),
              domain_error("invalid_command", "operation_idが必要です"));
    EXPECT_TRUE(json_equal(*host.state, before));
    writable_host_state(host)["operations"]["p_author:"] =
        Json::object({{"ack", "stored"}, {"command", anonymous}});
    const Json recorded = *host.state;
    EXPECT_EQ(host_apply_operation(host, kAuthor, anonymous, 1).error(),
              domain_error("invalid_command", "operation_idが必要です"));
    EXPECT_TRUE(json_equal(*host.state, recorded));
}

}  // namespace
}  // namespace corvalen::domain
