// Every chat post runs the variable expansion and the chat patterns.
//
// Posting must not grow with the chat log: 1,000 "chat.send" posts (three
// placeholders each, one in ten a status command) onto a session that
// already holds 9,000 messages should cost at most 1.2x the same 1,000
// posts onto an empty log (nothing may scan `messages` per post). Each
// post takes microseconds on one thread, so the two are measured in turns,
// fifteen times each, and compared on CPU time.
//
// Expanding an 8 KiB text with 500 placeholders should cost at most 20x a
// plain copy of that text into an 8 KiB buffer. Both take microseconds, so
// a change of load between them moves their ratio: they are measured in
// turns, thirty times each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "corvalen/domain/chat/chat_operations.h"
#include "corvalen/domain/chat/expansion.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kPostsPerRun = 1000;
constexpr std::int64_t kNow = 1'700'000'000'000;

class QuietHook : public domain::ChatAutomationHook {
public:
    std::expected<Json, domain::DomainError> enter_scene(std::string_view) override { return Json(); }
    std::expected<Json, domain::DomainError> dispatch_event(const Json&) override { return Json(); }
};

Json character() {
    Json statuses = Json::array();
    for (const char* name : {"HP", "MP", "SAN"}) {
        statuses.push_back(Json{{"id", name}, {"name", name}, {"value", 12.0}, {"private", false}});
    }
    return Json{{"id", "c1"},          {"owner", "u1"},   {"name", "Aki"}, {"listed", true},
                {"private_fields", Json::array()}, {"statuses", statuses}};
}

Json session() {
    Json state = Json::object();
    state["status"] = "open";
    state["state_epoch"] = 1;
    state["messages"] = Json::array();
    state["dice_jobs"] = Json::object();
    state["audit"] = Json::array();
    state["channels"]["main"] = Json{{"id", "main"}, {"audience", Json{{"scope", "all"}}}};
    for (int i = 0; i < 8; ++i) {
        const std::string id = "p" + std::to_string(i);
        state["participants"][id] = Json{{"id", id}, {"identity_id", "u" + std::to_string(i)}, {"role", i == 0 ? "gm" : "pl"}};
    }
    state["participants"]["p1"]["identity_id"] = "u1";
    state["characters"]["c1"] = character();
    return state;
}

void post_thousand(benchmark::State& run, int existing) {
    Json base = session();
    const Json actor = base["participants"]["p1"];
    QuietHook hook;
    const Json text_post = Json{{"text", "HP {HP} MP {MP} SAN {SAN} です"}, {"character_id", "c1"}};
    const Json status_post = Json{{"text", ":HP-1"}, {"character_id", "c1"}};
    for (int i = 0; i < existing; ++i) {
        (void)domain::apply_chat_operation(base, actor, "chat.send", text_post, "chat.op." + std::to_string(i), hook, kNow);
    }
    for (auto _ : run) {
        run.PauseTiming();
        Json state = base;
        run.ResumeTiming();
        for (int i = 0; i < kPostsPerRun; ++i) {
            const Json& payload = i % 10 == 9 ? status_post : text_post;
            auto result = domain::apply_chat_operation(state, actor, "chat.send", payload, "chat.op.x", hook, kNow);
            benchmark::DoNotOptimize(result);
        }
        run.PauseTiming();
        state = Json();
        run.ResumeTiming();
    }
}

void BM_ChatSendFirstThousand(benchmark::State& run) { post_thousand(run, 0); }
BENCHMARK(BM_ChatSendFirstThousand)->Unit(benchmark::kMillisecond)->Repetitions(15)->MinTime(0.2);

void BM_ChatSendLastThousand(benchmark::State& run) { post_thousand(run, 10000 - kPostsPerRun); }
BENCHMARK(BM_ChatSendLastThousand)->Unit(benchmark::kMillisecond)->Repetitions(15)->MinTime(0.2);

// 8 KiB of text: 500 "{HP}" placeholders among filler, expanding to less.
std::string placeholder_text() {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "{HP}" + std::string(12, 'a');
    text.resize(8192, 'b');
    return text;
}

void BM_Expand8KiB500Placeholders(benchmark::State& run) {
    const Json state = session();
    const Json actor = state["participants"]["p1"];
    const Json speaker = character();
    const Json audience = Json{{"scope", "all"}, {"include_gm", false}};
    const std::string text = placeholder_text();
    for (auto _ : run) {
        auto result = domain::expand_chat_variables(state, actor, speaker, text, audience, false);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Expand8KiB500Placeholders)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

void BM_Copy8KiBIntoBuffer(benchmark::State& run) {
    const std::string text = placeholder_text();
    for (auto _ : run) {
        std::string buffer;
        buffer.reserve(8192);
        buffer.append(text);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Copy8KiBIntoBuffer)->Unit(benchmark::kMicrosecond)->Repetitions(30)->MinTime(0.05);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
