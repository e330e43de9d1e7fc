// The trial play rolls its own dice: a roll the author asks for is queued
// by the chat rules and answered on the host's next tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include "corvalen/domain/browser_host.h"
#include "host_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;
using testing::kAuthor;
using testing::open_host;
using testing::trial_state;

// One time serves both the operation ids and the host's clock, so the two agree; the ticks run at
// small offsets from it, such as kNow + 10.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Gives the listed faces in order and ignores its argument, so a test knows the result beforehand:
// with 4 and 3 queued, 2d6 totals 7. Once the list is used up, each further roll gives 1.
class FixedDice final : public DiceSource {
public:
    explicit FixedDice(std::deque<std::uint32_t> faces) : faces_(std::move(faces)) {}
    std::uint32_t roll(std::uint32_t) override {
        // front() and pop_front() on an empty deque are undefined, hence the two checks; the face
        // is copied before it is popped.
        const std::uint32_t face = faces_.empty() ? 1 : faces_.front();
        if (!faces_.empty()) faces_.pop_front();
        return face;
    }

private:
    std::deque<std::uint32_t> faces_;
};

// GoogleTest builds a new fixture for each test, so the queued faces and the operation counter
// start over each time.
class HostDice : public ::testing::Test {
protected:
    HostDice() {
        Json state = trial_state();
        // trial_state() has no channels; this one lets a roll be posted, and its id is the
        // channel_id expected on the answer.
        state["channels"]["main"] = json(R"({"id": "main", "name": "メイン", "audience": {"scope": "all"}})");
        state["dice_jobs"] = Json::object();
        host = open_host(std::move(state));
        // Two faces are enough for one 2d6. The dice are set after opening because open_host()
        // takes none.
        host.dice = std::make_shared<FixedDice>(std::deque<std::uint32_t>{4, 3});
    }

    // Asks for a roll as the play's chat line does; returns the job's id.
    std::string ask(const char* payload) {
        // The epoch matches state_epoch 1 in trial_state().
        Json command = json(R"({"expected_epoch": 1, "type": "dice.request"})");
        // A chat operation id holds the time it was made.
        command["operation_id"] = "chat." + std::string(31, '0') + std::to_string(++sent) + "." + std::to_string(kNow);
        command["payload"] = json(payload);
        const auto ack = host_apply_operation(host, kAuthor, command, kNow);
        if (!ack) {
            // ADD_FAILURE lets the function go on to return a value, which the ASSERT macros
            // cannot do here. The empty id is what callers then stop on.
            ADD_FAILURE() << ack.error().code << " " << ack.error().message;
            return "";
        }
        return (*ack)["result"]["dice_job"]["id"].get<std::string>();
    }

    // Goes through host.state at each call, so it also follows a state that a write has replaced
    // with a copy.
    const Json& job(const std::string& id) { return (*host.state)["dice_jobs"][id]; }
    // Call it only once a message exists: back() on an empty array is undefined.
    const Json& last_message() { return (*host.state)["messages"].back(); }

    BrowserHost host;
    int sent = 0;
};

TEST_F(HostDice, APendingRollIsResolvedWithItsMessageOnTheNextTick) {
    const std::string id = ask(R"({"text": "2d6>=8"})");
    ASSERT_FALSE(id.empty());
    // Asking only queues the job; no face is taken until the tick.
    EXPECT_EQ(job(id)["status"], "pending");

    const auto changed = host_tick(host, kNow + 10);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_TRUE(*changed);
    ASSERT_EQ(job(id)["status"], "resolved");
    EXPECT_EQ(job(id)["finished_at"], kNow + 10);
    const Json& message = last_message();
    EXPECT_EQ(job(id)["message_id"], message["id"]);
    EXPECT_EQ(message["kind"], "dice");
    EXPECT_EQ(message["text"], "2D6>=8 → 4,3 → 7 → 失敗");
    EXPECT_EQ(message["dice_job_id"], id);
    EXPECT_EQ(message["owner"], "local-author");
    EXPECT_EQ(message["participant_id"], "p_author");
    EXPECT_EQ(message["channel_id"], "main");
    EXPECT_EQ(compact(message["audience"]), compact(job(id)["audience"]));
    EXPECT_EQ(message["secret"], false);
    // The faces of the one 2d6 term form one inner list. 4 + 3 = 7 is below the target of 8, so
    // success is false.
    EXPECT_EQ(compact(message["result"]), R"({"dice":[[4,3]],"success":false,"total":7})");

    // The author's view shows the result; nothing is left to roll.
    const auto view = host_snapshot(host, kAuthor, kNow + 10);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ((*view)["messages"].back()["text"], "2D6>=8 → 4,3 → 7 → 失敗");
    const auto quiet = host_tick(host, kNow + 20);
    ASSERT_TRUE(quiet.has_value());
    // False means the tick changed nothing: the resolved job is not rolled a second time.
    EXPECT_FALSE(*quiet);
}

// Idle ticks skip the job list; a roll asked for after them must still be
// answered on the very next tick.
TEST_F(HostDice, ARollAskedAfterIdleTicksIsResolvedOnTheNextTick) {
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(host_tick(host, kNow + i).has_value());
    const std::string id = ask(R"({"text": "2d6"})");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(host_tick(host, kNow + 10).has_value());
    EXPECT_EQ(job(id)["status"], "resolved");
    EXPECT_EQ(last_message()["text"], "2D6 → 4,3 → 7");
}

TEST_F(HostDice, ASecretRollKeepsItsAudienceOnTheResult) {
    // The leading s makes the roll secret and is gone from the answer's text, which reads 2D6.
    const std::string id = ask(R"({"text": "s2d6"})");
    ASSERT_FALSE(id.empty());
    // The audience is fixed when the roll is asked for; the tick only has to carry it over to the
    // message.
    ASSERT_EQ(compact(job(id)["audience"]), R"({"scope":"gm"})");
    ASSERT_TRUE(host_tick(host, kNow + 10).has_value());
    ASSERT_EQ(job(id)["status"], "resolved");
    const Json& message = last_message();
    EXPECT_EQ(message["text"], "2D6 → 4,3 → 7");
    EXPECT_EQ(compact(message["audience"]), R"({"scope":"gm"})");
    EXPECT_EQ(message["secret"], true);
    EXPECT_EQ(message["secret_visibility"], "gm");
}

TEST_F(HostDice, AnotherSystemOrCommandFailsWithItsReason) {
    const std::string other = ask(R"({"text": "CC<=50", "system_id": "Cthulhu7th"})");
    const std::string unknown = ask(R"({"text": "こんにちは"})");
    // Both jobs wait for the same tick, so one failure must not keep the other from being
    // answered.
    ASSERT_TRUE(host_tick(host, kNow + 10).has_value());
    const std::string reason = "このダイスシステムはローカル試遊では振れません。Web版でお試しください。";
    for (const auto& [id, command] : {std::pair{other, "CC<=50"}, std::pair{unknown, "こんにちは"}}) {
        ASSERT_EQ(job(id)["status"], "failed") << command;
        EXPECT_EQ(job(id)["error"], reason) << command;
        const Json& messages = (*host.state)["messages"];
        // One tick wrote two answers, so the last message would fit only one job; each is found
        // through its job's message_id.
        const auto answer = std::find_if(messages.begin(), messages.end(),
                                         [&](const Json& m) { return m["id"] == job(id)["message_id"]; });
        ASSERT_NE(answer, messages.end()) << command;
        // The command is a char pointer here, and two of those cannot be joined with +, hence the
        // std::string.
        EXPECT_EQ((*answer)["text"], std::string(command) + "：" + reason);
        EXPECT_EQ((*answer)["error"], reason);
        EXPECT_FALSE(answer->contains("result"));
    }
}

}  // namespace
}  // namespace corvalen::domain
