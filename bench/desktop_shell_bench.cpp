// The desktop's hot paths measured without the window, as the baselines
// that bench/desktop_window_bench.py sets the page's numbers against: a
// draft of a 10,000-object world read through the local API entry directly,
// a one-object edit of that draft through the same entry, and a 64 MiB
// project asset read once from its file and served through the
// corvalen-asset handler in-process.
//
//   corvalen_bench_desktop_shell_bench [benchmark flags]
//   corvalen_bench_desktop_shell_bench --make-fixture <folder>   (for the window bench)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvalen/desktop/asset_scheme.h"
#include "corvalen/desktop/desktop_state.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace desktop = corvalen::desktop;
using corvalen::Json;

constexpr std::size_t kAssetBytes = 64u * 1024 * 1024;
constexpr const char* kAssetId = "asset_bench64";

struct Fixture {
    la::ProjectSession session;
    std::string world;
    std::string draft;
};

// A project with a 10,000-object draft, or (objects false) one with only
// a ready 64 MiB asset: the asset request reloads the project's state, and
// the asset figure is about moving the bytes.
Fixture make_fixture(const std::filesystem::path& folder, bool objects_too) {
    auto created = la::create_project_session(folder, "ベンチ");
    if (!created) std::abort();
    Fixture f{std::move(*created), {}, {}};
    f.draft = f.session.state.active_draft_id;
    if (objects_too) corvalen::bench::fill_to_object_limit(f.session.state.drafts.at(f.draft)["document"]);
    std::filesystem::create_directories(f.session.root / "assets");
    {
        std::string bytes(kAssetBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 24);
        std::ofstream out(f.session.root / "assets" / "bench64.bin", std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    f.session.state.assets[kAssetId] = {{"created_at", 0},
                                         {"id", kAssetId},
                                         {"kind", "model"},
                                         {"metadata", Json::object()},
                                         {"mime_type", "application/octet-stream"},
                                         {"name", "bench"},
                                         {"owner", "local-author"},
                                         {"path", "assets/bench64.bin"},
                                         {"size", kAssetBytes},
                                         {"status", "ready"}};
    auto lock = la::acquire_project_lock(f.session.root);
    if (!lock || !la::commit_project_state(f.session.root, f.session.state)) std::abort();
    auto world = la::world_id(f.session);
    if (!world) std::abort();
    f.world = *world;
    return f;
}

struct TempFixture {
    std::filesystem::path folder;
    Fixture fixture;
    Fixture assets;
    static std::filesystem::path make_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-desktop-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }
    TempFixture()
        : folder(make_folder()), fixture(make_fixture(folder / "p", true)), assets(make_fixture(folder / "a", false)) {
        // The fixtures wrote 128 MiB of assets; the edit's own sync must not
        // wait for that writeback.
        ::sync();
    }
    ~TempFixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

TempFixture& shared_fixture() {
    static TempFixture f;
    return f;
}

void BM_HandleApiRequestDraft10k(benchmark::State& state) {
    auto& f = shared_fixture().fixture;
    const std::string path = "/api/worlds/" + f.world + "/drafts/" + f.draft;
    for (auto _ : state) {
        auto answer = la::handle_api_request(f.session, "GET", path, nullptr);
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
        // The IPC answer is JSON text; count writing it as the page would get it.
        auto text = corvalen::to_compact_json(*answer);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HandleApiRequestDraft10k)->Unit(benchmark::kMillisecond);

// The local API's side of an inspector edit: one object moved, the answer
// written as the page gets it. Every iteration of every repetition sends a
// new operation id (and a new place): a resent id is answered from the
// draft's record without applying anything, which is not the page's edit.
void BM_HandleApiRequestEdit10k(benchmark::State& state) {
    auto& f = shared_fixture().fixture;
    const std::string path = "/api/worlds/" + f.world + "/drafts/" + f.draft + "/commands";
    static int n = 0;
    for (auto _ : state) {
        ++n;
        Json edit = {{"type", "object.set_transform"},
                     {"target_object_id", "object.bench_1"},
                     {"transform",
                      {{"position", {n + 0.5, 0.0, 0.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}}};
        Json body = {{"operation_id", "bench-edit-" + std::to_string(n)},
                     {"type", "edit.batch"},
                     {"payload", {{"operations", Json::array({std::move(edit)})}}}};
        auto answer = la::handle_api_request(f.session, "POST", path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
        auto text = corvalen::to_compact_json(*answer);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HandleApiRequestEdit10k)->Unit(benchmark::kMillisecond);

void BM_ReadAssetFileOnce64MiB(benchmark::State& state) {
    const auto file = shared_fixture().assets.session.root / "assets" / "bench64.bin";
    std::vector<char> buffer(kAssetBytes);
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        ::close(fd);
        if (got != kAssetBytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kAssetBytes));
}
BENCHMARK(BM_ReadAssetFileOnce64MiB)->Unit(benchmark::kMillisecond);

// The handler without the webview: origin, path, lock, reload, read.
void BM_ServeAssetProtocol64MiB(benchmark::State& state) {
    auto& f = shared_fixture().assets;
    auto registry = desktop::register_startup_activity(shared_fixture().folder / "app", std::chrono::milliseconds(0));
    if (!registry) {
        state.SkipWithError("no activity registration");
        return;
    }
    desktop::RegisteredState registered;
    // A session holds what cannot be copied (a library it may write), so
    // the desktop state gets one of its own, opened on the same folder.
    auto session = la::open_project_session(f.session.root);
    if (!session) {
        state.SkipWithError("the fixture project does not open");
        return;
    }
    registered.open = std::move(*session);
    const auto desktop_state = desktop::make_desktop_state(std::move(registered), *registry);
    corvalen::desktop::shell::SchemeRequest request;
    request.method = "GET";
    request.path = std::string("/id%3A") + kAssetId;
    request.from_own_page = true;
    for (auto _ : state) {
        auto response = desktop::serve_asset_protocol(desktop_state, request);
        if (response.status != 200 || response.body.size() != kAssetBytes) {
            state.SkipWithError("asset not served");
            break;
        }
        benchmark::DoNotOptimize(response.body.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kAssetBytes));
}
BENCHMARK(BM_ServeAssetProtocol64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-fixture") == 0) {
        const Fixture f = make_fixture(std::filesystem::path(argv[2]) / "objects", true);
        const Fixture a = make_fixture(std::filesystem::path(argv[2]) / "assets", false);
        const Json info = {{"project", f.session.root.string()},
                           {"asset_project", a.session.root.string()},
                           {"world", f.world},
                           {"draft", f.draft},
                           {"asset", kAssetId},
                           {"asset_file", (a.session.root / "assets" / "bench64.bin").string()},
                           {"asset_bytes", kAssetBytes}};
        std::printf("%s\n", corvalen::to_compact_json(info).c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
