// Cost of creating one draft, through the local API entry (lock, reload,
// the route, commit of the three files and the journal with fsync), on a
// project that already holds 1,000 drafts, against writing and syncing the
// bytes that very commit writes once, through the store's one atomic
// replacement, in the same run. Every commit writes the whole project file,
// which holds every draft, so the write is a floor no creation can go
// under; what the creation does besides must cost the one draft it adds,
// not the others: no copy, serialisation or check of their records.
//
// An MCP server beside the editor window creates drafts in a loop, and the
// project lock is held for each whole request: a start of another server
// waits on that lock for a bounded time.
//
// The steps are taken in strict turns (forty rounds of one run each), so
// that a change of load meets them alike. Each creation adds a draft, so
// the project ends the program with some 1,120; the floor writes the bytes
// of the last commit before its run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"
#include "fixtures/authored_world.h"
#include "fixtures/commit_floor.h"
#include "fixtures/first_edit.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

constexpr int kDrafts = 1'000;
constexpr int kStepsPerRun = 3;

enum Step : long { kWriteCommitBytes = 0, kCreateDraft = 1 };

void in_strict_turns(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 40; ++round) b->Arg(kWriteCommitBytes)->Arg(kCreateDraft);
}

struct ManyDrafts {
    std::optional<bench::ScratchFolder> folder;
    std::optional<la::ProjectSession> session;
    std::string drafts_path;
    std::string error;
    long requests = 0;
};

Json create_body(const std::string& operation_id) { return {{"name", "編集"}, {"operation_id", operation_id}}; }

// A project of 1,000 drafts as create_draft leaves them (each an empty
// world with its replay record), committed once, then one creation
// through the entry, so that the session knows the files it wrote.
ManyDrafts& many_drafts() {
    static ManyDrafts out;
    static bool built = false;
    if (built) return out;
    built = true;
    auto scratch = bench::ScratchFolder::create("corvalen-bench-many-drafts");
    if (!scratch) {
        out.error = scratch.error();
        return out;
    }
    out.folder.emplace(std::move(*scratch));
    auto created = la::create_project_session(out.folder->path() / "p", "ベンチ");
    if (!created) {
        out.error = "new project: " + la::format_local_error(created.error());
        return out;
    }
    la::ProjectSession& session = out.session.emplace(std::move(*created));
    auto world = la::world_id(session);
    if (!world) {
        out.error = "world id: " + la::format_local_error(world.error());
        return out;
    }
    const Json document = la::default_world_document("empty");
    while (session.state.drafts.size() < kDrafts) {
        const std::string id = la::new_local_id("draft");
        const std::string key = "setup-" + std::to_string(session.state.drafts.size());
        session.state.drafts.insert_or_assign(id, la::new_draft_record(id, *world, "編集", document));
        session.state.save_operations.insert_or_assign(
            "create-draft:" + key,
            Json::object({{"created_at", la::now_epoch_ms()},
                          {"draft_id", id},
                          {"request_digest", la::request_body_digest(create_body(key))}}));
    }
    if (auto committed = bench::commit_under_lock(session); !committed) {
        out.error = committed.error();
        return out;
    }
    out.drafts_path = "/api/worlds/" + *world + "/drafts";
    if (auto first = la::handle_api_request(session, "POST", out.drafts_path, create_body("warm-up")); !first) {
        out.error = "first creation: " + la::format_local_error(first.error());
    }
    return out;
}

void BM_ManyDraftsStep(benchmark::State& state) {
    ManyDrafts& project = many_drafts();
    if (!project.error.empty()) {
        state.SkipWithError(project.error.c_str());
        return;
    }
    if (state.range(0) == kWriteCommitBytes) {
        bench::measure_commit_floor(state, project.session->root, "corvalen-bench-many-drafts-floor");
        return;
    }
    ::malloc_trim(0);
    for (auto _ : state) {
        const std::string id = "bench-" + std::to_string(++project.requests);
        if (auto answer = la::handle_api_request(*project.session, "POST", project.drafts_path, create_body(id));
            !answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            return;
        }
    }
    state.counters["drafts"] = static_cast<double>(project.session->state.drafts.size());
}
BENCHMARK(BM_ManyDraftsStep)->Apply(in_strict_turns)->Iterations(kStepsPerRun)->Unit(benchmark::kMillisecond);

}  // namespace
