/*
 * Gives sync tests a running fake service, a client signed in to it and a clock that replaces real
 * waiting. SetUp installs the clock's timing for the code under test and TearDown removes it, so
 * tests of one process do not affect each other. The helper functions write repeatable files,
 * filter the service's request log and list folders, which lets a test compare what was sent and
 * what was left behind. TMPDIR points into the test's own folder, so leftover temporary files can
 * be found by listing it.
 */
#pragma once
// A signed-in client of the fake web service, a progress record, ZIP-sized
// files to send and a private temporary folder standing for the system's,
// shared by the archive, pull and push tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "corvalen/authoring/archive.h"
#include "corvalen/authoring/client.h"
#include "corvalen/authoring/login.h"
#include "corvalen/authoring/sync_progress.h"
#include "support/fake_service.h"

namespace corvalen::authoring::testing {

namespace fs = std::filesystem;

// Binary mode keeps line ends unchanged. A file that cannot be opened gives an empty string.
inline std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `size` pseudo-random bytes (every byte value occurs, line ends included).
inline void write_random_file(const fs::path& path, std::size_t size, unsigned seed = 7) {
    // This generator's sequence is fixed by the standard, so the same size and seed always give
    // the same bytes.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng() & 0xFF);
    // The unnamed stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Requests whose path starts with `prefix`, in arrival order.
inline std::vector<Json> requests_to(FakeWebService& service, std::string_view method, std::string_view prefix) {
    std::vector<Json> out;
    for (const auto& r : service.requests()) {
        if (r["method"] == method && r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    }
    return out;
}

// Only the request's header names are lowered, so name has to be given in lower case. The first
// match is returned.
inline std::optional<std::string> header_of(const Json& request, std::string_view name) {
    for (const auto& h : request["headers"]) {
        std::string key = h[0].get<std::string>();
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == name) return h[1].get<std::string>();
    }
    return std::nullopt;
}

inline std::vector<std::string> part_names(const Json& request) {
    std::vector<std::string> out;
    for (const auto& p : request["parts"]) out.push_back(p[0].get<std::string>());
    return out;
}

// Names of the entries of a folder.
inline std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> out;
    // With the error code a missing folder yields an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Waits (bounded) until `done` holds.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// A clock that moves only when the code under test sleeps.
struct FakeClock {
    // Atomic, because a push may sleep on its own thread while the test reads the values.
    std::atomic<std::int64_t> now_ms{0};
    std::atomic<int> sleeps{0};
    std::chrono::milliseconds step{750};
    SyncTiming timing() {
        SyncTiming t;
        t.transfer_timeout = std::chrono::milliseconds(20'000);
        t.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
        // The requested duration is ignored: a sleep returns at once and moves the clock by step.
        // Both functions point to this object, which has to outlive the timing.
        t.sleep = [this](std::chrono::milliseconds) {
            ++sleeps;
            now_ms += step.count();
        };
        return t;
    }
};

class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.running());
        set_sync_timing_for_testing(clock_.timing());
        client_ = build_client_for_endpoint(service_.endpoint(), false).value();
        ASSERT_TRUE(web_login(client_, "author@example.test", "correct horse").has_value());
        // TMPDIR already names this folder, but nothing has created it yet.
        fs::create_directories(system_temp());
    }
    void TearDown() override { set_sync_timing_for_testing(std::nullopt); }

    fs::path system_temp() const { return dir_.path() / "tmp"; }
    fs::path zip(std::size_t size, unsigned seed = 7) {
        // Size and seed are part of the name, so different contents do not overwrite each other.
        const auto path = dir_.path() / ("send-" + std::to_string(size) + "-" + std::to_string(seed) + ".zip");
        write_random_file(path, size, seed);
        return path;
    }

    // Declared before tmpdir_, whose initializer uses its path; being destroyed in reverse order,
    // the variable is released before the folder.
    TempDir dir_;
    ScopedEnv tmpdir_{"TMPDIR", (dir_.path() / "tmp").string()};
    ScopedEnv no_extra_{"CORVALEN_CA_CERTS", std::nullopt};
    FakeWebService service_;
    FakeClock clock_;
    WebClient client_;
    std::shared_ptr<SyncProgress> progress_ = new_sync_progress();
};

}  // namespace corvalen::authoring::testing
