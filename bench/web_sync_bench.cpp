// Push and pull of a world with 200 assets totalling 200 MiB through the
// tests' fake web service on 127.0.0.1, against the world archive's export
// and import plus a bare libcurl upload and download of the same ZIP, in
// the same run: the ratios of the pairs are what matter.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fixtures/fake_web_service.h"
#include "corvalen/authoring/archive.h"
#include "corvalen/authoring/login.h"
#include "corvalen/authoring/sync_pull.h"
#include "corvalen/authoring/sync_push.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"

namespace {

namespace au = corvalen::authoring;
namespace la = corvalen::local_authoring;
namespace fs = std::filesystem;
using corvalen::Json;

// 200 assets of 1,048,576 bytes make 209,715,200 bytes, the amount all four benchmarks credit per
// iteration, so their throughputs compare directly. The ZIP's own headers and JSON are not
// counted.
constexpr int kAssets = 200;
constexpr std::size_t kAssetBytes = 1 << 20;

// Write callback that claims each chunk as consumed, so libcurl carries on and the upload's answer
// is not printed.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }


// Exports with the world archive, as the desktop's store does.
class BenchStore final : public au::SyncProjectStore {
public:
    BenchStore(Json package, Json records) : package_(std::move(package)), records_(std::move(records)) {}
    // The version argument is ignored: each call packs the same package and records from the
    // context's root. A failure of the archive is translated to au::Error, the type this interface
    // returns, with its code and message passed along.
    std::expected<void, au::Error> export_version(const au::SyncContext& context, std::string_view,
                                                  const fs::path& zip_path) override {
        auto written = la::export_world_zip(context.root(), zip_path, package_, records_);
        if (!written) return std::unexpected(au::map_project_error(written.error().code, written.error().message));
        return {};
    }
    // The interface demands this method, but the pull benchmark calls export_and_download_version
    // and import_world_zip directly, so any call here simply gets an error.
    std::expected<au::PulledVersion, au::Error> pull_version(const au::SyncContext&, const fs::path&, std::string_view,
                                                             std::string_view) override {
        return std::unexpected(au::new_error("invalid_request", "unused"));
    }

private:
    Json package_;
    Json records_;
};

// State shared by the four benchmarks. The service is a member, so it is already built when the
// constructor body runs. The body then follows a fixed order: project files, the ZIP made from
// them, the service state naming that ZIP, and last the client and its login.
struct Bench {
    fs::path base;
    fs::path root;
    Json package;
    Json records = Json::array();
    corvalen::bench::FakeWebService service;
    au::WebClient client;

    Bench() {
        std::string pattern = (fs::temp_directory_path() / "corvalen-sync-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name only
        // after this call. Setup failures abort because no benchmark state is at hand to skip.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
        root = base / "project";
        fs::create_directories(root / "assets");
        fs::create_directories(root / ".corvalen");
        std::ofstream(root / ".corvalen" / "project.json") << "{}";
        // TMPDIR is pointed here next, so later temporary files that honour it land under base and
        // are removed with it.
        fs::create_directories(base / "tmp");
        ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
        // The fixed seed gives the same assets in every run, and random bytes hardly compress, so
        // the ZIP stays near the full 200 MiB.
        std::mt19937_64 random(7);
        std::string bytes(kAssetBytes, '\0');
        Json ids = Json::array();
        for (int i = 0; i < kAssets; ++i) {
            // Fills the asset eight bytes at a time, 131,072 words for 1 MiB. The generator runs
            // on from one asset to the next, so their contents differ.
            for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
                const std::uint64_t v = random();
                std::memcpy(bytes.data() + k, &v, 8);
            }
            const std::string id = "buffer" + std::to_string(i);
            const std::string path = "assets/" + id + ".bin";
            // The temporary stream closes at the end of the statement, which flushes the asset
            // before the exporter reads it.
            std::ofstream(root / path, std::ios::binary) << bytes;
            records.push_back({{"id", id}, {"name", id}, {"kind", "gltf_dependency"},
                               {"mime_type", "application/gltf-buffer"}, {"path", path}, {"status", "ready"}});
            ids.push_back(id);
        }
        Json document = la::default_world_document("empty");
        // Puts all the ids on whichever object comes first in the template world, so the document
        // refers to the same assets that records describes.
        document["objects"].begin()->operator[]("asset_ids") = ids;
        package = {{"kind", "world"}, {"schema_version", "1.0.0"}, {"name", "Bench"}, {"document", document}};
        if (!la::export_world_zip(root, base / "world.zip", package, records)) std::abort();
        // The ZIP must exist by now, since the service is given its path as version v1. The ids w1
        // and v1 are the ones the two download benchmarks ask for.
        service.control("/_control/state",
                        Json{{"archives", Json{{"v1", (base / "world.zip").string()}}},
                             {"details", Json{{"w1", Json{{"id", "w1"}, {"name", "W"}, {"can_edit", true},
                                                          {"can_export", true}, {"versions", Json::array()}}}}}}
                            .dump());
        client = au::build_client_for_endpoint(service.endpoint(), false).value();
        // The push, the pull and the bare download's export job all use this signed-in client; the
        // bare libcurl handles take nothing from it.
        if (!au::web_login(client, "author@example.test", "correct horse")) std::abort();
    }
    ~Bench() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the program.
        fs::remove_all(base, ignored);
    }
};

// Built on first use, which each benchmark reaches before its timed loop, and destroyed at program
// exit.
Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_PushThroughService(benchmark::State& state) {
    Bench& b = bench();
    BenchStore store(b.package, b.records);
    au::SyncAccount account{"u1", b.client, au::new_sync_progress(), std::nullopt};
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the link file a previous pass may have left, so each push starts from the same
        // state. It has to go before open_web_link runs; on the first pass, removing a missing
        // file is no error.
        fs::remove(b.root / ".corvalen" / "web-link.json");
        au::SyncContext context{au::open_web_link(b.root, au::LinkLock::Yes).value(),
                                au::Link{"p", b.client.config.endpoint, "u1", std::nullopt, {}, std::nullopt},
                                {{"lv1", "版", 1}}};
        account.progress = au::new_sync_progress();
        state.ResumeTiming();
        auto result = au::push_version(account, context, store, au::PushRequest{std::nullopt, std::nullopt, true, std::nullopt});
        if (!result) state.SkipWithError(result.error().message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
// A fixed three passes keeps the run short at 200 MiB each. Wall time is used because waiting for
// the disk and the service would not show in this thread's CPU time.
BENCHMARK(BM_PushThroughService)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The world archive's export, then the same ZIP in one bare libcurl form.
void BM_ExportAndBareUpload(benchmark::State& state) {
    Bench& b = bench();
    const std::string url = b.service.endpoint() + "/storage/upload";
    for (auto _ : state) {
        const fs::path zip = b.base / "bare.zip";
        if (!la::export_world_zip(b.root, zip, b.package, b.records)) state.SkipWithError("export");
        CURL* h = curl_easy_init();
        curl_mime* form = curl_mime_init(h);
        curl_mimepart* key = curl_mime_addpart(form);
        curl_mime_name(key, "key");
        curl_mime_data(key, "bare", CURL_ZERO_TERMINATED);
        curl_mimepart* file = curl_mime_addpart(form);
        curl_mime_name(file, "file");
        // libcurl reads the file while the transfer runs, not here, so the ZIP must stay on disk
        // until curl_easy_perform returns.
        curl_mime_filedata(file, zip.c_str());
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("upload");
        // CURLOPT_MIMEPOST does not copy the form, so it is freed only after the transfer.
        curl_mime_free(form);
        curl_easy_cleanup(h);
        // Deleting the ZIP is left out of the timing, and the next pass again exports to a path
        // with no file.
        state.PauseTiming();
        fs::remove(zip);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_ExportAndBareUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PullThroughService(benchmark::State& state) {
    Bench& b = bench();
    const au::WebWorld world{{"w1", "W", 0}, {{"v1", "版", 1}}, true};
    int round = 0;
    for (auto _ : state) {
        // A new folder for each pass, alive until the pass ends, so the downloaded ZIP is still
        // there when the import reads it.
        auto folder = au::SyncTempFolder::create_in_system_temp().value();
        auto progress = au::new_sync_progress();
        auto source = au::export_and_download_version(b.client, *progress, world, world.versions[0], folder.zip_path());
        if (!source) state.SkipWithError(source.error().message.c_str());
        // The counter gives each pass its own target (pulled0, pulled1, pulled2), so no import
        // meets an earlier one's files.
        const fs::path target = b.base / ("pulled" + std::to_string(round++));
        auto imported = la::import_world_zip(folder.zip_path(), target);
        if (!imported) state.SkipWithError(imported.error().message.c_str());
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_PullThroughService)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A bare libcurl download of the same ZIP to a file, then the import.
void BM_BareDownloadAndImport(benchmark::State& state) {
    Bench& b = bench();
    const std::string url = b.service.endpoint() + "/storage/download/";
    int round = 0;
    for (auto _ : state) {
        // The job is made outside the timing: the bare side has none.
        state.PauseTiming();
        auto job = au::send_api_request(b.client, "POST", "/api/exports", Json{{"resource_id", "w1"}, {"version_id", "v1"}});
        const std::string job_id = job.value()["id"].get<std::string>();
        state.ResumeTiming();
        const fs::path zip = b.base / "bare-download.zip";
        FILE* out = std::fopen(zip.c_str(), "wb");
        CURL* h = curl_easy_init();
        // The job's id completes the download address: an id of "e1" would give
        // "/storage/download/e1".
        const std::string address = url + job_id;
        curl_easy_setopt(h, CURLOPT_URL, address.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        // No write callback is set, so libcurl's default one writes to this FILE with fwrite.
        curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("download");
        curl_easy_cleanup(h);
        // Closing flushes the last buffered bytes. It has to come before the import, which would
        // otherwise read a ZIP with its end missing.
        std::fclose(out);
        const fs::path target = b.base / ("bare-pulled" + std::to_string(round++));
        auto imported = la::import_world_zip(zip, target);
        if (!imported) state.SkipWithError(imported.error().message.c_str());
        // Both the ZIP and the unpacked world go before the next pass, untimed, so copies do not
        // pile up on disk.
        state.PauseTiming();
        fs::remove(zip);
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kAssets * kAssetBytes);
}
BENCHMARK(BM_BareDownloadAndImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
