// The window's reading of a call's arguments (read_call_arguments: the value
// and the members given more than once) on a large, string-heavy body,
// against the JSON parse alone: the noting of repeats rides on the one pass
// that builds the value, so the reading costs little more than the parse.
//
// The body is some 20 MB of handout-like records, each with a name, a long
// Japanese body text with escapes and a list of tags, inside one argument,
// with one member repeated in every thousandth record (the repeats are
// rare, as in real calls, but the reader must look for them everywhere).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "corvalen/desktop/shell/ipc.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

using corvalen::Json;
namespace shell = corvalen::desktop::shell;

constexpr std::size_t kBodyBytes = 20u * 1000 * 1000;

const std::string& body_text() {
    static const std::string text = [] {
        std::string body = R"({"action":{"type":"handouts.upsert","entries":[)";
        const std::string paragraph =
            "扉の向こうに古い書斎がある。机の上には\\\"鍵\\\"と書かれた封筒と、色褪せた地図が置かれている。\\n"
            "The lamp flickers; a draft comes from behind the shelf. ";
        for (std::size_t i = 0; body.size() < kBodyBytes; ++i) {
            if (i > 0) body += ',';
            const std::string n = std::to_string(i);
            body += R"({"id":"handout_)" + n + R"(","name":"資料 )" + n + R"(","body":")";
            for (int k = 0; k < 8; ++k) body += paragraph;
            body += R"(","tags":["書斎","鍵","地図","chapter-)" + n + R"("])";
            if (i % 1000 == 999) body += R"(,"name":"資料 )" + n + R"( 改")";
            body += '}';
        }
        body += "]}}";
        if (!corvalen::parse_json_value(body)) std::abort();
        return body;
    }();
    return text;
}

void BM_JsonParse20MB(benchmark::State& state) {
    const std::string& text = body_text();
    for (auto _ : state) {
        auto value = corvalen::parse_json_value(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15);

void BM_IpcReadArguments20MB(benchmark::State& state) {
    const std::string& text = body_text();
    for (auto _ : state) {
        shell::IpcCall call;
        call.command = "desktop_request";
        if (!shell::read_call_arguments(call, text) || call.repeated.empty()) {
            state.SkipWithError("the body was not read");
            return;
        }
        benchmark::DoNotOptimize(call);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IpcReadArguments20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
