// Chat operations of a busy session: five senders, one chat line each per
// second, 10,000 lines in all. Each operation goes the way admission takes
// it: the chat digest, the quota of its sender, the expiry of old records,
// the receipt, and the record stored under its key (which keeps the time
// index of the receipts in step). After 15 minutes the
// session holds about 4,500 live receipts.
//
// The cost of one operation must not grow with the number of live receipts:
// the last thousand operations (about 4,500 live receipts) should cost at
// most 1.5x the first thousand (from none to about 1,000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "corvalen/domain/chat_receipts.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kSenders = 5;
constexpr int kOperations = 10'000;
constexpr int kBlock = 1'000;
constexpr std::int64_t kStart = 1'700'000'000'000;
// Each sender sends once a second, the five one after another.
constexpr std::int64_t kStepMs = 1'000 / kSenders;

// Operation `n` of the run: the sender, its id and the time it is made.
struct ChatOperation {
    std::string sender;
    std::string operation_id;
    std::int64_t now;
};

ChatOperation operation(int n) {
    const std::int64_t now = kStart + n * kStepMs;
    return {"participant_" + std::to_string(n % kSenders), "chat.tab" + std::to_string(n % kSenders) + "." + std::to_string(now),
            now};
}

// What admission does for one chat operation; false when it was refused.
bool admit(Json& state, int n) {
    const ChatOperation op = operation(n);
    Json command = Json::object({{"operation_id", op.operation_id},
                                 {"expected_epoch", 1},
                                 {"type", "chat.send"},
                                 {"payload", Json::object({{"text", "こんにちは、" + std::to_string(n)}, {"channel_id", "main"}})}});
    auto digest = domain::chat_operation_digest(state, command, op.operation_id, op.now);
    if (!digest || !digest->has_value()) return false;
    if (!domain::check_chat_quota(state, op.sender, op.now)) return false;
    domain::expire_chat_receipts(state, op.now);
    Json ack = Json::object({{"operation_id", op.operation_id},
                             {"operation_revision", n},
                             {"result", Json::object({{"message_id", "msg_" + std::to_string(n)}, {"text", "…"}})},
                             {"state_epoch", 1}});
    auto receipt = domain::record_chat_receipt(ack, op.operation_id);
    if (!receipt) return false;
    domain::store_chat_receipt(state, op.sender + ":" + op.operation_id, std::move(*receipt), std::move(**digest));
    return true;
}

Json state_after(int operations) {
    Json state = Json::object({{"operations", Json::object()}, {"participant_operation_revisions", Json::object()}});
    for (int n = 0; n < operations; ++n) admit(state, n);
    return state;
}

// Times operations [first, first + kBlock) on a state that has run the ones
// before; reports the time of one operation and the live receipts at the end.
// Only the operations are timed: the copy of the starting state and the
// release of the last run's state, which is larger the more receipts it
// holds, happen while the clock is stopped.
void run_block(benchmark::State& bench, int first) {
    const Json before = state_after(first);
    Json state;
    std::size_t live = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        state = before;
        bench.ResumeTiming();
        for (int n = first; n < first + kBlock; ++n) {
            if (!admit(state, n)) {
                bench.SkipWithError("a chat operation was refused");
                return;
            }
        }
        bench.PauseTiming();
        live = state["operations"].size();
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(bench.iterations() * kBlock);
    bench.counters["live_receipts"] = static_cast<double>(live);
}

void BM_ChatOperationsFirstThousand(benchmark::State& bench) { run_block(bench, 0); }
void BM_ChatOperationsLastThousand(benchmark::State& bench) { run_block(bench, kOperations - kBlock); }

// Thirty short repetitions each, taken in turns with the other side's.
BENCHMARK(BM_ChatOperationsFirstThousand)->Unit(benchmark::kMillisecond)->Repetitions(30)->MinTime(0.05);
BENCHMARK(BM_ChatOperationsLastThousand)->Unit(benchmark::kMillisecond)->Repetitions(30)->MinTime(0.05);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
