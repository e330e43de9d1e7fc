// The capture job runner with a fake capture child (a shell script that
// copies a prepared result and image into its job folder), against
// spawning the same child directly on a prepared job folder and reading
// its two files: what the runner adds is the job file, the private folder,
// the checks and the clean-up.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "capture/capture_fixture.h"
#include "corvalen/desktop/capture_runner.h"

// Both benchmarks build their own folder tree with the same fake child and orders, then time one
// job per iteration, once through run_capture_job and once through a bare posix_spawn with two
// file reads. Building and deleting the tree falls outside the timed loops, so the gap between the
// two times is the runner's own work.
extern char** environ;

namespace {

using namespace corvalen::desktop::capture;

struct Setup {
    std::filesystem::path root, orders, temp, program;
    RenderSceneRequest request;

    Setup() {
        // mkdtemp overwrites the six X's in place, so the name has to be a writable array.
        char name[] = "/tmp/corvalen-capture-bench-XXXXXX";
        root = ::mkdtemp(name);
        orders = root / "orders";
        temp = root / "tmp";
        std::filesystem::create_directories(orders);
        std::filesystem::create_directories(temp);
        ::setenv("CORVALEN_FAKE_CAPTURE", orders.c_str(), 1);
        program = testing::write_fake_child(root);
        const auto png = testing::make_png(256, 256);
        testing::write_file(orders / "scene.png", std::string(png.begin(), png.end()));
        testing::write_file(orders / "result.json", R"({"ok":true,"metadata":{"renderer":"corvalen-three-scene"}})");
        request.draft_id = "draft_bench";
        request.width = 256;
        request.height = 256;
        request.snapshot = {{"draft_revision", 0}};
    }
    // Also runs when a loop breaks early; paths taken from this object are dead afterwards.
    ~Setup() { std::filesystem::remove_all(root); }
};

void BM_RunCaptureJobFakeChild(benchmark::State& state) {
    Setup s;
    CaptureRunOptions options;
    options.program = s.program;
    options.temporary_folder = s.temp;
    for (auto _ : state) {
        auto out = run_capture_job("/nowhere", s.request, options);
        if (!out) {
            // SkipWithError does not leave the loop, and without the break the code below would
            // dereference an empty result.
            state.SkipWithError(out.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(out->png.data());
    }
}
// The child's work and the wait for it use almost no CPU time here, so wall time is what counts.
BENCHMARK(BM_RunCaptureJobFakeChild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpawnFakeChildDirectly(benchmark::State& state) {
    Setup s;
    const auto folder = s.temp / "job";
    std::filesystem::create_directories(folder);
    const auto job = folder / "job.json";
    testing::write_file(job, "{}");
    for (auto _ : state) {
        // The folder is reused, so old output goes first, or a read could pick up the previous
        // iteration's files. In the first iteration there is nothing to remove, which is no error.
        std::filesystem::remove(folder / "result.json");
        std::filesystem::remove(folder / "scene.png");
        // argv takes mutable pointers into these strings, so they must outlive the spawn call.
        std::string program = s.program.native(), flag = "--capture-job", path = job.native();
        char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto result = testing::read_file(folder / "result.json");
        auto png = testing::read_file(folder / "scene.png");
        benchmark::DoNotOptimize(result.data());
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_SpawnFakeChildDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
