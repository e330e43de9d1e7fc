// Saving a scene with 100 assets of 1 MiB into the personal scene library
// (draft lookup, snapshot, streamed copies with their digests and syncs,
// the scene file and the catalogue) against the same bytes copied with
// cp, made durable with sync and digested with sha256sum. Both run in one
// process on one disk, so their ratio is what matters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/json_digest.h"

namespace {

namespace la = corvalen::local_authoring;
using corvalen::Json;

constexpr int kAssets = 100;
// Both benchmarks report 100 * 1,048,576 = 104,857,600 bytes per iteration from these two
// constants, so their throughput figures can be compared directly.
constexpr std::size_t kAssetBytes = 1 << 20;

// Builds a project in its own temporary directory and keeps the session open on it. The ids copied
// out of the state here are what save() sends back in each request. Any setup step that is checked
// and fails aborts the process, so no timing comes from a half-built library.
struct BenchLibrary {
    std::filesystem::path base;
    std::optional<la::ProjectSession> session;
    std::string world;
    std::string draft;
    std::string scene;
    // Numbers the operation ids, bench-0, bench-1 and so on, so that no two saves of one library
    // share an id.
    int saves = 0;

    BenchLibrary() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters inside pattern itself, so base can only be taken
        // from it afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
        auto created = la::create_project_session(base / "p", "ベンチ");
        if (!created) std::abort();
        session.emplace(std::move(*created));
        la::ProjectState& state = session->state;
        world = state.world["id"].get<std::string>();
        draft = state.active_draft_id;
        // A reference into the session's state, not a copy: the objects added through it below are
        // part of what commit_project_state receives.
        Json& document = state.drafts.at(draft)["document"];
        scene = document["initial_scene_id"].get<std::string>();
        const std::string root = document["root_object_id"].get<std::string>();
        // The fixed seed gives the same asset bytes on every run.
        std::mt19937_64 random(7);
        std::string bytes(kAssetBytes, '\0');
        for (int i = 0; i < kAssets; ++i) {
            const std::string id = "asset_bench_" + std::to_string(i);
            // The buffer is refilled for each asset while the generator runs on, so the assets
            // differ in content and in digest.
            for (auto& b : bytes) b = static_cast<char>(random());
            // The temporary stream closes at the end of this statement, so the file is written out
            // before the state naming it is committed.
            std::ofstream(base / "p/assets" / (id + ".bin"), std::ios::binary) << bytes;
            state.assets[id] = Json::object({{"content_hash", corvalen::sha256_hex(bytes)},
                                             {"id", id},
                                             {"kind", "model"},
                                             {"metadata", Json::object()},
                                             {"mime_type", "model/gltf-binary"},
                                             {"name", id},
                                             {"path", "assets/" + id + ".bin"},
                                             {"size", kAssetBytes},
                                             {"status", "ready"}});
            const std::string object = "crate_" + std::to_string(i);
            // One mesh per asset, placed in the scene that save() names, ties every asset to that
            // scene through its model component.
            document["objects"][object] = Json::object(
                {{"id", object},
                 {"kind", "mesh"},
                 {"parent_id", root},
                 {"scene_id", scene},
                 {"components", Json::object({{"model", Json::object({{"asset_id", id}})}})},
                 {"transform", Json::object({{"position", Json::array({0, 0, 0})},
                                             {"rotation", Json::array({0, 0, 0, 1})},
                                             {"scale", Json::array({1, 1, 1})}})}});
        }
        if (!la::commit_project_state(session->root, state)) std::abort();
    }
    ~BenchLibrary() {
        // The session is destroyed before the directory it works in is removed.
        session.reset();
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::filesystem::remove_all(base, ec);
    }

    std::string save() {
        // The draft revision is read from the live state for each request, so it follows any
        // change since the last save.
        const Json body = Json::object({{"operation_id", "bench-" + std::to_string(saves++)},
                                        {"world_id", world},
                                        {"draft_id", draft},
                                        {"expected_draft_revision", session->state.drafts.at(draft)["draft_revision"]},
                                        {"scene_id", scene},
                                        {"name", "ベンチ"}});
        auto view = la::handle_api_request(*session, "POST", "/api/scene-library", body);
        if (!view) std::abort();
        return (*view)["id"].get<std::string>();
    }
    // Deleting the only entry sweeps every asset file, so the next save
    // copies all of them again.
    void remove(const std::string& id) {
        // Revision 0 is sent for an entry that save() has just created and nothing here has edited
        // since.
        const Json body = Json::object({{"operation_id", "bench-delete-" + id}, {"expected_revision", 0}});
        if (!la::handle_api_request(*session, "DELETE", "/api/scene-library/" + id, body)) std::abort();
    }
};

void BM_SaveSceneWith100Assets(benchmark::State& state) {
    BenchLibrary library;
    for (auto _ : state) {
        const std::string id = library.save();
        // Only the save is timed; the delete that readies the next iteration runs with the clock
        // stopped.
        state.PauseTiming();
        library.remove(id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kAssets * static_cast<std::int64_t>(kAssetBytes));
}
BENCHMARK(BM_SaveSceneWith100Assets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpSyncSha256sumOf100Assets(benchmark::State& state) {
    // The library is built only for its asset files; nothing is saved through it here.
    BenchLibrary library;
    const std::filesystem::path copies = library.base / "copies";
    // The && chain stops at the first command that fails, and its non-zero status then aborts the
    // benchmark.
    const std::string command = "cp " + (library.base / "p/assets").string() + "/asset_bench_*.bin " + copies.string() +
                                "/ && sync && sha256sum " + copies.string() + "/*.bin > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        // Starting from an empty directory makes cp create every file anew instead of overwriting
        // the last iteration's copies.
        std::filesystem::remove_all(copies);
        std::filesystem::create_directories(copies);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) std::abort();
    }
    state.SetBytesProcessed(state.iterations() * kAssets * static_cast<std::int64_t>(kAssetBytes));
}
// The work happens in child processes, whose CPU time is not charged to this one, so wall-clock
// time is needed; the save benchmark uses it too.
BENCHMARK(BM_CpSyncSha256sumOf100Assets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
