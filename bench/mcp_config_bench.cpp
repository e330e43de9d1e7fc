// Merging the MCP entry into a client configuration of about 4 MiB (the
// largest the desktop reads), against one reading of the same text with the
// same reader. A merge reads the text, splices and reads the result again to
// check it, so it should stay within a small multiple of one reading.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <benchmark/benchmark.h>

#include <string>

#include "corvalen/desktop/mcp_config_format.h"
#include "corvalen/protocol/json.h"

namespace {

namespace mcp = corvalen::desktop::mcp_config;

constexpr std::size_t kTargetBytes = 4'000'000;

const mcp::Entry kEntry{"/opt/corvalen/corvalen-desktop", {"--mcp", "--registered"}};

// A Claude Code style file: a large "projects" map with histories, and an
// "mcpServers" object in the middle.
std::string big_json() {
    std::string text = "{\n  \"numStartups\": 412,\n  \"projects\": {\n";
    for (int i = 0; text.size() < kTargetBytes / 2; ++i) {
        if (i > 0) text += ",\n";
        text += "    \"/home/作者/worlds/world-" + std::to_string(i) +
                "\": {\n      \"allowedTools\": [\"Bash(ls)\", \"Edit\"],\n      \"history\": [{\"display\": \"シーンの照明を調整して\", \"pastedContents\": {}}, {\"display\": \"fix the door gimmick\", \"pastedContents\": {}}],\n      \"lastCost\": 0.0123,\n      \"hasTrustDialogAccepted\": true\n    }";
    }
    text += "\n  },\n  \"mcpServers\": {\n    \"other\": {\"command\": \"/usr/bin/other\", \"args\": [\"serve\"]}\n  },\n  \"tips\": {\n";
    for (int i = 0; text.size() < kTargetBytes; ++i) {
        if (i > 0) text += ",\n";
        text += "    \"tip-" + std::to_string(i) + "\": {\"shown\": " + std::to_string(i % 7) + ", \"text\": \"ヒント number " +
                std::to_string(i) + "\"}";
    }
    text += "\n  }\n}\n";
    return text;
}

// A Codex style file: many trusted project sections and other servers.
std::string big_toml() {
    std::string text = "model = \"o3\"\napproval_policy = \"on-request\"\n\n[mcp_servers.other]\ncommand = \"/usr/bin/other\"\nargs = [\"serve\"]\n";
    for (int i = 0; text.size() < kTargetBytes; ++i) {
        text += "\n[projects.\"/home/作者/worlds/world-" + std::to_string(i) +
                "\"]\ntrust_level = \"trusted\" # 信頼済み\nnotes = [\"lighting\", \"door gimmick\", 3, 4.5]\nopened = 2026-12-19T07:00:00Z\n";
    }
    return text;
}

void BM_JsonReadOnce(benchmark::State& state) {
    const std::string text = big_json();
    for (auto _ : state) {
        auto members = corvalen::read_json_object_members(text);
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadOnce)->Unit(benchmark::kMillisecond);

void BM_JsonMergeEntry(benchmark::State& state) {
    const std::string text = big_json();
    for (auto _ : state) {
        auto merged = mcp::write_mcp_client_config(kEntry, text);
        if (!merged || merged->kind != mcp::EntryMerge::Kind::Added) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(merged);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonMergeEntry)->Unit(benchmark::kMillisecond);

void BM_TomlReadOnce(benchmark::State& state) {
    const std::string text = big_toml();
    for (auto _ : state) {
        auto document = toml::parse(text);
        if (!document) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlReadOnce)->Unit(benchmark::kMillisecond);

void BM_TomlMergeEntry(benchmark::State& state) {
    const std::string text = big_toml();
    for (auto _ : state) {
        auto merged = mcp::write_mcp_client_toml(kEntry, text);
        if (!merged || merged->kind != mcp::EntryMerge::Kind::Added) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(merged);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlMergeEntry)->Unit(benchmark::kMillisecond);

}  // namespace
