/*
 * Feeds pose samples to a host through host_update_pose and checks its three outcomes: an error
 * for a malformed sample, a null answer for one that is out of date, and the public form of the
 * pose for one that is accepted. An accepted sample is also kept in presence_samples under the
 * participant's id and moves the body in the state, so each case opens a host of its own. The last
 * test follows a stored sample until its participant changes scene.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/browser_host.h"
#include "host_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;
using testing::kAuthor;
using testing::open_host;
using testing::trial_state;

const DomainError kBadPose = domain_error("INVALID_POSE", "姿勢データが不正です");

// Epoch 1 and generation presence_1 agree with the fixture's state. OutOfDateSamplesAreIgnored
// changes either one on the state's side, and this same sample is then ignored.
Json sample() {
    return json(R"({"state_epoch": 1, "presence_generation": "presence_1",
                    "body": {"position": [1, 0, 2], "rotation": [0, 0, 0, 1]},
                    "head": {"position": [1, 1.6, 2], "rotation": [0, 0, 0, 1]}})");
}

TEST(PoseValidity, PositionAndRotationLimits) {
    struct Case {
        const char* pose;
        bool valid;
    };
    // A rotation need not be exactly of unit length: 1.004 and 0.995 pass while 1.006 is refused.
    // A coordinate may reach 100000 either way, and 100000.5 is already too far. Text in place of
    // a number, a short array or an absent member makes the pose invalid.
    const Case cases[] = {
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1.004]})", true},
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1.006]})", false},
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 0.995]})", true},
        {R"({"position": [100000, -100000, 0], "rotation": [0, 0, 0, 1]})", true},
        {R"({"position": [100000.5, 0, 0], "rotation": [0, 0, 0, 1]})", false},
        {R"({"position": [0, 0], "rotation": [0, 0, 0, 1]})", false},
        {R"({"position": [0, 0, "0"], "rotation": [0, 0, 0, 1]})", false},
        {R"({"position": [0, 0, 0], "rotation": [0, 0, 1]})", false},
        {R"({"position": [0, 0, 0]})", false},
        {R"({})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_pose(json(c.pose)), c.valid) << c.pose;
}

TEST(PresenceSample, FieldsAreCheckedAndStoredAsTheTableSays) {
    struct Case {
        const char* name;
        const char* extra;
        const char* voice_mode;
        bool muted;
        // The stored member and its compact text, or the error message.
        const char* member;
        // Read together with member: when member is null this is the error message, and when only
        // expected is null the sample is accepted but must be stored without that member.
        const char* expected;
    };
    // Bad input is either refused or quietly dropped. Stance 3 is refused, but a 40-byte
    // expression or a sample time of 2^53 is left out of an accepted sample. Each kana takes 3
    // bytes, so 13 of them make 39, and the added x makes 40. Speaking is capped, 1.7 becoming
    // 1.0, and is dropped in group mode or when the participant is muted.
    const Case cases[] = {
        {"no left hand, right hand null", R"({"right_hand": null})", "off", false, "right_hand", nullptr},
        {"empty left hand", R"({"left_hand": {}})", "off", false, nullptr, "姿勢データが不正です"},
        {"hand kept", R"({"left_hand": {"position": [0, 1, 0], "rotation": [0, 0, 0, 1]}})", "off", false,
         "left_hand", R"({"position":[0,1,0],"rotation":[0,0,0,1]})"},
        {"stance 3", R"({"stance": 3})", "off", false, nullptr, "姿勢の種類が不正です"},
        {"stance absent", "{}", "off", false, "stance", "\"standing\""},
        {"stance prone", R"({"stance": "prone"})", "off", false, "stance", "\"prone\""},
        {"vertical velocity 100", R"({"vertical_velocity": 100})", "off", false, "vertical_velocity", "100.0"},
        {"vertical velocity -100.5", R"({"vertical_velocity": -100.5})", "off", false, nullptr, "垂直速度が不正です"},
        {"grounded null", R"({"grounded": null})", "off", false, "grounded", nullptr},
        {"grounded text", R"({"grounded": "yes"})", "off", false, nullptr, "接地状態が不正です"},
        {"speaking in proximity", R"({"speaking": 1.7})", "proximity", false, "speaking", "1.0"},
        {"speaking in group voice", R"({"speaking": 1.7})", "group", false, "speaking", nullptr},
        {"speaking muted", R"({"speaking": 0.5})", "proximity", true, "speaking", nullptr},
        {"expression 39 bytes", R"({"expression": "あいうえおかきくけこさしす"})", "off", false, "expression",
         "\"あいうえおかきくけこさしす\""},
        {"expression 40 bytes", R"({"expression": "あいうえおかきくけこさしすx"})", "off", false, "expression",
         nullptr},
        {"sample time 2^53", R"({"sample_time_ms": 9007199254740992})", "off", false, "sample_time_ms", nullptr},
        {"sample time kept", R"({"sample_time_ms": 9007199254740991})", "off", false, "sample_time_ms",
         "9007199254740991"},
    };
    for (const auto& c : cases) {
        Json state = trial_state();
        state["settings"] = Json::object({{"voice_mode", c.voice_mode}});
        if (c.muted) state["participants"]["p_author"]["server_muted"] = true;
        BrowserHost host = open_host(state);
        Json incoming = sample();
        // Lays the case's members over the valid sample, so the two poses and the epoch stay right
        // and the extra decides the result.
        incoming.update(json(c.extra));
        auto answer = host_update_pose(host, kAuthor, incoming, 500);
        if (c.member == nullptr) {
            ASSERT_FALSE(answer.has_value()) << c.name;
            EXPECT_EQ(answer.error(), domain_error("INVALID_POSE", c.expected)) << c.name;
            EXPECT_TRUE(host.presence_samples.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << c.name << " " << answer.error().message;
        const Json& stored = host.presence_samples.at("p_author");
        if (c.expected == nullptr) {
            EXPECT_FALSE(stored.contains(c.member)) << c.name;
        } else {
            ASSERT_TRUE(stored.contains(c.member)) << c.name;
            EXPECT_EQ(testing::compact(stored.at(c.member)), c.expected) << c.name;
        }
    }
}

TEST(PresenceSample, MovesTheBodyAndAnswersThePublicForm) {
    BrowserHost host = open_host();
    auto answer = host_update_pose(host, kAuthor, sample(), 500);
    ASSERT_TRUE(answer.has_value());
    // The answer fills in what the sample left out, such as standing for the stance, and its
    // timestamp is the 500 passed to the call.
    EXPECT_EQ(testing::compact(*answer),
              R"({"body":{"position":[1,0,2],"rotation":[0,0,0,1]},"fly":false,"head":{"position":[1,1.6,2],)"
              R"("rotation":[0,0,0,1]},"participant_id":"p_author","presence_generation":"presence_1",)"
              R"("sprinting":false,"stance":"standing","state_epoch":1,"timestamp":500})");
    EXPECT_EQ(testing::compact(host.state->at("participants").at("p_author").at("body_position")), "[1,0,2]");
    // The scene is kept with the stored sample, while the answer above does not show it.
    EXPECT_EQ(host.presence_samples.at("p_author").at("_scene_id"), "s1");
}

TEST(PresenceSample, OutOfDateSamplesAreIgnored) {
    struct Case {
        const char* name;
        const char* pointer;
        const char* value;
    };
    const Case cases[] = {
        {"not ready", "/participants/p_author/ready", "false"},
        {"not connected", "/participants/p_author/connected", "false"},
        {"teleporting", "/participants/p_author/pending_teleport", R"({"to": "s2"})"},
        {"new generation", "/participants/p_author/presence_generation", "\"presence_2\""},
        {"new epoch", "/state_epoch", "2"},
        {"archived", "/status", "\"archived\""},
    };
    for (const auto& c : cases) {
        Json state = trial_state();
        // A JSON pointer can add a member as well as replace one, so pending_teleport need not be
        // there beforehand.
        state[Json::json_pointer(c.pointer)] = json(c.value);
        BrowserHost host = open_host(state);
        const Json before = *host.state;
        auto answer = host_update_pose(host, kAuthor, sample(), 500);
        ASSERT_TRUE(answer.has_value()) << c.name;
        // An ignored sample succeeds with null, which sets it apart from the error a stranger gets
        // below.
        EXPECT_TRUE(answer->is_null()) << c.name;
        EXPECT_TRUE(host.presence_samples.empty()) << c.name;
        EXPECT_TRUE(json_equal(*host.state, before)) << c.name;
    }
    BrowserHost host = open_host();
    EXPECT_EQ(host_update_pose(host, "stranger", sample(), 1).error().code, "not_member");
}

TEST(PresenceSample, StoredSamplesFollowTheirParticipant) {
    BrowserHost host = open_host();
    ASSERT_TRUE(host_update_pose(host, kAuthor, sample(), 500));
    EXPECT_TRUE(presence_sample_valid(*host.state, "p_author", host.presence_samples.at("p_author")));
    Json& state = writable_host_state(host);
    // The sample was stored for s1. Once the participant is in s2 the sweep below removes it.
    state["participants"]["p_author"]["scene_id"] = "s2";
    retain_valid_presence_samples(host);
    EXPECT_TRUE(host.presence_samples.empty());
}

}  // namespace
}  // namespace corvalen::domain
