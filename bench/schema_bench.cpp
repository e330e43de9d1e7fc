// Published schema documents: generating one afresh against serving it from
// the per-process cache (as a copy, by reference, and as file text).

#include <benchmark/benchmark.h>

#include "corvalen/protocol/schema_catalogue.h"

namespace {

using corvalen::protocol::find_schema_catalogue_entry;
using corvalen::protocol::protocol_root_schema;
using corvalen::protocol::published_schema_document;
using corvalen::protocol::published_schema_file_text;

void BM_GenerateSessionCommandAfresh(benchmark::State& state) {
    // The entry is found once, outside the loop, so the timing covers generate() alone. The
    // pointer is used unchecked, so the name must stay in the catalogue.
    const auto* entry = find_schema_catalogue_entry("session-command");
    for (auto _ : state) {
        benchmark::DoNotOptimize(entry->generate());
    }
}
BENCHMARK(BM_GenerateSessionCommandAfresh);

void BM_LookupSessionCommandCopy(benchmark::State& state) {
    for (auto _ : state) {
        // DoNotOptimize keeps the compiler from dropping a result that nobody reads; the lookup by
        // name is part of each timed iteration.
        benchmark::DoNotOptimize(protocol_root_schema("session-command"));
    }
}
BENCHMARK(BM_LookupSessionCommandCopy);

void BM_LookupSessionCommandShared(benchmark::State& state) {
    for (auto _ : state) {
        // Same name as the two benchmarks above, so the three times differ by how the document is
        // obtained, not by which one.
        benchmark::DoNotOptimize(published_schema_document("session-command"));
    }
}
BENCHMARK(BM_LookupSessionCommandShared);

void BM_LookupLastCatalogueNameText(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(published_schema_file_text("character-template-resource"));
    }
}
BENCHMARK(BM_LookupLastCatalogueNameText);

}  // namespace
