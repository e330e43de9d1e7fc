/*
 * Checks which rules route_session_command lets answer a command, judged by the code and message
 * of each refusal, and that a refused edit leaves the session as it was. Each test takes the
 * acting participant's record out of a fixture session and hands both to the router.
 */
#include "corvalen/domain/command_router.h"

#include <gtest/gtest.h>

#include "automation/automation_fixture.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

constexpr std::int64_t kNow = 1'000'000;

TEST(CommandRouter, TypesGoToTheirFamilies) {
    struct Case {
        const char* type;
        const char* participant;
        const char* code;
        const char* message;
    };
    // Each refusal names the rules that answered.
    const Case cases[] = {
        {"edit.batch", "p_pl", "not_authorized", "制作編集権限が必要です"},
        {"edit.anything", "p_gm", "unknown_command", "未対応の編集操作です"},
        {"item.unknown", "p_pl", "unknown_command", "未対応のアイテム操作です"},
        {"item", "p_pl", "unknown_command", "未対応コマンド: item"},
        {"channelx.create", "p_pl", "unknown_command", "未対応コマンド: channelx.create"},
        {"Participant.ready", "p_pl", "unknown_command", "未対応コマンド: Participant.ready"},
        {"participant.ready ", "p_pl", "unknown_command", "未対応コマンド: participant.ready "},
        {"voice.mute", "p_pl", "not_authorized", "GM権限が必要です"},
    };
    // A prefix counts as a family when its dot follows: "item.unknown" is answered by the item
    // rules, while bare "item" gets the general refusal. That refusal repeats the type exactly,
    // trailing space included.
    for (const Case& c : cases) {
        Json state = automation_session();
        const Json actor = participant(state, c.participant);
        const Json payload = json(R"({"object_id": "o"})");
        auto result = route_session_command(state, actor, c.type, payload, "op", kNow);
        ASSERT_FALSE(result.has_value()) << c.type;
        EXPECT_EQ(result.error().code, c.code) << c.type;
        EXPECT_EQ(result.error().message, c.message) << c.type;
    }
}

TEST(CommandRouter, EditRefusalForPlayerChangesNothing) {
    Json state = automation_session();
    // The session is kept as text from before the call, so a write made ahead of the refusal would
    // show as a difference.
    const std::string before = compact(state);
    const Json actor = participant(state, "p_pl");
    auto result = route_session_command(
        state, actor, "edit.batch",
        json(R"({"operations": [{"type": "object.rename", "object_id": "root", "name": "x"}]})"), "op", kNow);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(compact(state), before);
}

}  // namespace
}  // namespace corvalen::domain::testing
