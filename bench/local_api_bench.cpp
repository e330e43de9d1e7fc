// Cost of local API requests through the entry (lock, reload, route,
// commit) on a 10,000-object world, to set against the store's baseline in
// project_store_bench (read, parse, serialise and write the files once).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"

namespace {

namespace la = corvalen::local_authoring;
using corvalen::Json;

constexpr int kObjects = 10000;

struct BenchSession {
    std::filesystem::path folder;
    la::ProjectSession session;
    std::string world_path;
    std::string draft;

    BenchSession() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        auto created = la::create_project_session(folder / "p", "ベンチ");
        if (!created) std::abort();
        session = std::move(*created);
        draft = session.state.active_draft_id;
        Json& objects = session.state.drafts.at(draft)["document"]["objects"];
        for (int i = 0; i < kObjects; ++i) {
            const std::string id = "object.bench_" + std::to_string(i);
            objects[id] = {
                {"id", id},
                {"kind", "mesh"},
                {"name", "オブジェクト " + std::to_string(i)},
                {"parent_id", "object.root"},
                {"order", i},
                {"scene_id", "scene.start"},
                {"transform",
                 {{"position", {i * 0.5, 1.25, -3.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}},
            };
        }
        auto lock = la::acquire_project_lock(session.root);
        if (!lock || !la::commit_project_state(session.root, session.state)) std::abort();
        auto world = la::world_id(session);
        if (!world) std::abort();
        world_path = "/api/worlds/" + *world;
    }
    ~BenchSession() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// One "object.set_transform" edit of one object per request.
void BM_CommandsOneObjectEdit(benchmark::State& state) {
    BenchSession bench;
    const std::string path = bench.world_path + "/drafts/" + bench.draft + "/commands";
    int n = 0;
    for (auto _ : state) {
        ++n;
        Json edit = {{"type", "object.set_transform"},
                     {"target_object_id", "object.bench_" + std::to_string(n % kObjects)},
                     {"transform",
                      {{"position", {n * 0.25, 2.0, 1.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}}};
        Json body = {{"operation_id", "bench-" + std::to_string(n)},
                     {"type", "edit.batch"},
                     {"payload", {{"operations", Json::array({std::move(edit)})}}}};
        auto answer = la::handle_api_request(bench.session, "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_CommandsOneObjectEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A small mutating request (a new draft from the template): the entry's own
// cost on the large project, whatever the route does.
void BM_EntryNewDraftRequest(benchmark::State& state) {
    BenchSession bench;
    const std::string path = bench.world_path + "/drafts";
    int n = 0;
    for (auto _ : state) {
        ++n;
        Json body = {{"name", "d" + std::to_string(n)}, {"operation_id", "bench-" + std::to_string(n)}};
        auto answer = la::handle_api_request(bench.session, "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_EntryNewDraftRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A read: lock, reload, view of the world.
void BM_EntryWorldView(benchmark::State& state) {
    BenchSession bench;
    for (auto _ : state) {
        auto answer = la::handle_api_request(bench.session, "GET", bench.world_path, Json::object());
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_EntryWorldView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
