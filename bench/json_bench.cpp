// Parsing and compact writing of a world-document-sized JSON text: every
// local-API request parses and every commit writes documents like this.
#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/protocol/json.h"

namespace {

// Builds the text both benchmarks work on: one small mesh record per object, keyed "obj_0",
// "obj_1" and so on, so its size grows with the count given. Names hold non-ASCII text, so
// multi-byte characters are read and written too. Object 3, for example, gets the position 1.5,
// 1.25, -3.0.
std::string sample_document(int objects) {
    corvalen::Json doc = {{"schema_version", 1}, {"root_object_id", "obj_root"}};
    for (int i = 0; i < objects; ++i) {
        doc["objects"]["obj_" + std::to_string(i)] = {
            {"id", "obj_" + std::to_string(i)},
            {"kind", "mesh"},
            {"name", "オブジェクト " + std::to_string(i)},
            {"transform",
             {{"position", {i * 0.5, 1.25, -3.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1.0, 1.0, 1.0}}}},
        };
    }
    return corvalen::to_compact_json(doc);
}

void BM_ParseWorldDocument(benchmark::State& state) {
    // Built before the loop, so only the parse is timed.
    const std::string text = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = corvalen::parse_json_value(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Each Arg is an object count, which reaches the function as state.range(0).
BENCHMARK(BM_ParseWorldDocument)->Arg(100)->Arg(5000);

void BM_WriteCompact(benchmark::State& state) {
    // The sample text is parsed back once, outside the timing, to get the value to write.
    const auto doc = corvalen::parse_json_value(sample_document(static_cast<int>(state.range(0)))).value();
    for (auto _ : state) {
        auto text = corvalen::to_compact_json(doc);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteCompact)->Arg(100)->Arg(5000);

}  // namespace
