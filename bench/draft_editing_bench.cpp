// Cost of draft commands on a large draft: 1,000 sequential single-operation
// edit batches on a draft of 10,000 objects, through apply_draft_command as
// the local API calls it. The whole-document rules run on every batch, so
// the document check stand-in below walks every object the way the real
// check does; what matters is that the cost of one batch does not grow with
// the number of batches before it (the history and the operation records
// grow, and must not be copied per command).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/transform_audience.h"

namespace {

namespace domain = corvalen::domain;
using corvalen::Json;

constexpr int kObjects = 10000;
constexpr int kBatches = 1000;

// A document walk as costly as a structural check of every object.
domain::EditingServices bench_services() {
    domain::DocumentRules rules;
    rules.validate_world_document = [](const Json& document) -> domain::RuleResult {
        const Json& objects = domain::member_or_null(document, "objects");
        if (!objects.is_object()) return std::unexpected(std::string("objectsが必要です"));
        for (const auto& [id, object] : objects.items()) {
            if (!domain::as_text(domain::member_or_null(object, "kind"))) {
                return std::unexpected(std::string("kindが必要です"));
            }
            if (auto ok = corvalen::validation::validate_transform(domain::member_or_null(object, "transform")); !ok) {
                return std::unexpected(ok.error().message);
            }
        }
        return {};
    };
    rules.validate_transform = [](const Json& transform) -> domain::RuleResult {
        if (auto ok = corvalen::validation::validate_transform(transform); !ok) {
            return std::unexpected(ok.error().message);
        }
        return {};
    };
    auto features = [](const Json& document) {
        std::vector<std::string> names;
        const Json& objects = domain::member_or_null(document, "objects");
        if (objects.is_object() && !objects.empty()) names.emplace_back("object.transform");
        return names;
    };
    return domain::draft_session_hooks(std::move(rules), features);
}

Json big_draft() {
    Json draft = Json::object();
    draft["owner"] = "local-author";
    draft["editors"] = Json::array();
    draft["history"] = Json::array();
    draft["redo"] = Json::object();
    draft["leases"] = Json::object();
    draft["operations"] = Json::object();
    draft["draft_revision"] = 0;
    Json& document = draft["document"];
    document["schema_version"] = "1";
    document["root_object_id"] = "root";
    Json& objects = document["objects"];
    const Json unit = {{"position", {0, 0, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}};
    objects["root"] = {{"id", "root"}, {"kind", "group"}, {"transform", unit}};
    for (int i = 0; i < kObjects; ++i) {
        const std::string id = "object_" + std::to_string(i);
        objects[id] = {{"id", id},           {"kind", "mesh"},   {"name", "メッシュ " + std::to_string(i)},
                       {"parent_id", "root"}, {"transform", unit}, {"components", {{"model", {{"asset_id", "asset_1"}}}}}};
    }
    return draft;
}

Json batch_command(int i) {
    Json op = {{"type", "object.set_transform"},
               {"target_object_id", "object_" + std::to_string(i % kObjects)},
               {"transform",
                {{"position", {static_cast<double>(i) * 0.5, 1.0, 2.0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}}};
    return {{"operation_id", "op-" + std::to_string(i)},
            {"type", "edit.batch"},
            {"payload", {{"operations", Json::array({op})}}}};
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// One benchmark iteration is one batch; the draft carries over, so the
// iterations are the 1,000 sequential batches.
void BM_SequentialBatches(benchmark::State& state) {
    const domain::EditingServices services = bench_services();
    Json draft = big_draft();
    const std::size_t heap_start = heap_in_use();
    std::vector<double> batch_us;
    batch_us.reserve(kBatches);
    int i = 0;
    for (auto _ : state) {
        const Json command = batch_command(i);
        const auto started = std::chrono::steady_clock::now();
        auto ack = domain::apply_draft_command(draft, "local-author", command, 1'700'000'000'000 + i, services);
        const auto ended = std::chrono::steady_clock::now();
        if (!ack) {
            state.SkipWithError(ack.error().message.c_str());
            break;
        }
        batch_us.push_back(std::chrono::duration<double, std::micro>(ended - started).count());
        benchmark::DoNotOptimize(ack);
        ++i;
    }
    const std::size_t heap_end = heap_in_use();
    if (batch_us.size() >= 200) {
        double first = 0, last = 0;
        for (std::size_t k = 0; k < 100; ++k) first += batch_us[k];
        for (std::size_t k = batch_us.size() - 100; k < batch_us.size(); ++k) last += batch_us[k];
        state.counters["first100_us_per_batch"] = first / 100;
        state.counters["last100_us_per_batch"] = last / 100;
    }
    state.counters["heap_growth_kib"] = static_cast<double>(heap_end - heap_start) / 1024.0;
    state.counters["heap_growth_per_batch_b"] =
        batch_us.empty() ? 0.0 : static_cast<double>(heap_end - heap_start) / static_cast<double>(batch_us.size());
    state.counters["history_entries"] = static_cast<double>(draft["history"].size());
}
BENCHMARK(BM_SequentialBatches)->Iterations(kBatches)->Unit(benchmark::kMicrosecond);

// One batch on the same draft carrying what it keeps of `range(0)` earlier
// batches' history entries and operation records (copies of a real one):
// the cost must not depend on the argument. Each draft is built once; each run applies two
// batches to a copy of it.
const Json& draft_after(long earlier, const domain::EditingServices& services) {
    static std::map<long, Json> built;
    if (const auto it = built.find(earlier); it != built.end()) return it->second;
    Json draft = big_draft();
    auto first = domain::apply_draft_command(draft, "local-author", batch_command(0), 1, services);
    if (!first) std::abort();
    const Json entry = draft["history"][0];
    const Json record = draft["operations"]["local-author:op-0"];
    for (long k = 1; k < earlier; ++k) {
        Json copy = entry;
        copy["id"] = "edit_" + std::to_string(k);
        draft["history"].push_back(std::move(copy));
        draft["operations"]["local-author:old-" + std::to_string(k)] = record;
    }
    // What a draft keeps of them (the newest 500 entries, 1,000 records), as
    // the draft rules leave it after any command and an open leaves a draft
    // written before the bounds.
    domain::bound_draft_records(draft);
    return built.emplace(earlier, std::move(draft)).first->second;
}

// The two arguments in strict turns, twenty rounds of one run each (1,
// 10000, 1, 10000, ...), so that a change of load meets both alike: a
// shuffle of the runs, as the other programs' turns are, once put more of
// one side into the minutes another process loaded the machine.
void in_strict_turns(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 20; ++round) b->Arg(1)->Arg(10000);
}

void BM_BatchAfterEarlierBatches(benchmark::State& state) {
    const domain::EditingServices services = bench_services();
    Json draft = draft_after(state.range(0), services);
    // The last run's copy, freed, left the allocator thousands of small
    // blocks to merge, which it does inside whichever later allocation asks
    // first: up to half of a measured batch's time. Merged here instead.
    ::malloc_trim(0);
    int i = 1;
    for (auto _ : state) {
        auto ack = domain::apply_draft_command(draft, "local-author", batch_command(i), 2 + i, services);
        if (!ack) {
            state.SkipWithError(ack.error().message.c_str());
            break;
        }
        ++i;
    }
}
BENCHMARK(BM_BatchAfterEarlierBatches)->Apply(in_strict_turns)->Iterations(2)->Unit(benchmark::kMicrosecond);

// The floor: one deep copy of the same draft's document, which every
// command pays at least once for its all-or-nothing working copy.
void BM_DocumentCopyFloor(benchmark::State& state) {
    const Json draft = big_draft();
    for (auto _ : state) {
        Json copy = draft["document"];
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DocumentCopyFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

