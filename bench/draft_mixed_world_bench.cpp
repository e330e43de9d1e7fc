// Cost of one draft edit, and of its undo, through the local API entry
// (lock, reload, command, commit of the three files and the journal with
// fsync) on the mixed world an author builds (9,554 objects of every kind,
// bench/fixtures/authored_world.h), against writing and syncing the bytes
// that very commit writes once, through the store's one atomic
// replacement, in the same run. Every commit writes the whole project
// file, both root files and the journal, so the write is a floor no edit
// can go under; what the edit does besides must cost what it changes, not
// what the world holds.
//
// The three steps are taken in strict turns (forty rounds of one run each),
// so that a change of load meets them alike: a run of any of them waits
// for the disk, whose time on a shared machine moves from one run to the
// next by more than the steps differ.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json.h"
#include "fixtures/authored_world.h"
#include "fixtures/commit_floor.h"
#include "fixtures/first_edit.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

// The object the edits rename: the crate ahead of the author.
constexpr std::string_view kRenamed = bench::kUsableCrate;
// Steps per measured run. An undo undoes one of the renames made just
// before its run, untimed, so each run undoes as many as it renamed.
constexpr int kStepsPerRun = 3;

enum Step : long { kWriteCommitBytes = 0, kRename = 1, kUndo = 2 };

void in_strict_turns(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 40; ++round) b->Arg(kWriteCommitBytes)->Arg(kRename)->Arg(kUndo);
}

Json rename_command(const std::string& operation_id, const std::string& name) {
    Json rename = {{"type", "object.rename"}, {"target_object_id", kRenamed}, {"name", name}};
    return {{"operation_id", operation_id},
            {"type", "edit.batch"},
            {"payload", {{"operations", Json::array({std::move(rename)})}}}};
}

Json undo_command(const std::string& operation_id) {
    return {{"operation_id", operation_id}, {"type", "edit.undo"}, {"payload", Json::object()}};
}

// The mixed world committed in a project of its own, with one session on it
// kept for the program's life: each run goes on from where the last left
// it, as an agent's session does.
struct MixedProject {
    std::optional<bench::ScratchFolder> folder;
    std::optional<la::ProjectSession> session;
    std::string draft_path;
    std::string error;
    long requests = 0;
};

MixedProject& mixed_project() {
    static MixedProject out;
    static bool built = false;
    if (built) return out;
    built = true;
    auto scratch = bench::ScratchFolder::create("corvalen-bench-mixed-draft");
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
    if (auto filled = bench::fill_authored_world(session, bench::AuthoredWorld::MixedWorld); !filled) {
        out.error = "mixed world: " + filled.error();
        return out;
    }
    // Committed, then a first edit through the entry, as an agent's first
    // one: what the steps measure is the session's work after it.
    auto draft_path = bench::commit_and_send_first_edit(session, rename_command("warm-up", "準備"));
    if (!draft_path) {
        out.error = draft_path.error();
        return out;
    }
    out.draft_path = std::move(*draft_path);
    return out;
}

bool request(benchmark::State& state, MixedProject& project, const Json& body) {
    auto answer = la::handle_api_request(*project.session, "POST", project.draft_path, body);
    if (!answer) {
        state.SkipWithError(la::format_local_error(answer.error()).c_str());
        return false;
    }
    return true;
}

void BM_MixedWorldStep(benchmark::State& state) {
    MixedProject& project = mixed_project();
    if (!project.error.empty()) {
        state.SkipWithError(project.error.c_str());
        return;
    }
    const long step = state.range(0);
    if (step == kWriteCommitBytes) {
        bench::measure_commit_floor(state, project.session->root, "corvalen-bench-mixed-floor");
        return;
    }
    const auto next_id = [&] { return "bench-" + std::to_string(++project.requests); };
    if (step == kUndo) {
        for (int k = 0; k < kStepsPerRun; ++k) {
            const std::string id = next_id();
            if (!request(state, project, rename_command(id, "取り消す名前 " + id))) return;
        }
    }
    ::malloc_trim(0);
    for (auto _ : state) {
        const std::string id = next_id();
        const Json body = step == kUndo ? undo_command(id) : rename_command(id, "改名 " + id);
        if (!request(state, project, body)) return;
    }
}
BENCHMARK(BM_MixedWorldStep)->Apply(in_strict_turns)->Iterations(kStepsPerRun)->Unit(benchmark::kMillisecond);

// What an agent reads of the same draft between its edits, each answered
// as the MCP server writes it (the answer's compact text): the draft with
// its catalogue, a gimmick event tried in the console of the draft's trial
// play, and a lease taken on the crate and given back. Figures only: each
// costs what it answers (the draft's text, the play's run) and a lease what
// its commit writes, never a reading of the project.
enum Read : long { kGetDraft = 0, kPreviewAutomation = 1, kLease = 2 };

void BM_MixedWorldRead(benchmark::State& state) {
    MixedProject& project = mixed_project();
    if (!project.error.empty()) {
        state.SkipWithError(project.error.c_str());
        return;
    }
    const std::string draft_path = project.draft_path.substr(0, project.draft_path.size() - std::string("/commands").size());
    la::ProjectSession& session = *project.session;
    const auto text = [&](std::string_view method, const std::string& path, Json body) -> bool {
        auto answer = la::handle_api_request_text(session, method, path, std::move(body));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            return false;
        }
        benchmark::DoNotOptimize(answer->data());
        return true;
    };
    const auto revision = [&] { return session.state.drafts.at(session.state.active_draft_id)["draft_revision"]; };
    const long read = state.range(0);
    // The console's first event opens the draft's trial play; later ones
    // reuse it while the draft stands.
    if (read == kPreviewAutomation) {
        const Json event = {{"draft_revision", revision()}, {"event", {{"type", "timer.elapsed"}, {"timer_id", "t"}}}};
        if (!text("POST", draft_path + "/automation/preview", event)) return;
    }
    ::malloc_trim(0);
    for (auto _ : state) {
        if (read == kGetDraft) {
            if (!text("GET", draft_path, Json::object())) return;
        } else if (read == kPreviewAutomation) {
            const Json event = {{"draft_revision", revision()},
                                {"event", {{"type", "timer.elapsed"}, {"timer_id", "t"}}}};
            if (!text("POST", draft_path + "/automation/preview", event)) return;
        } else {
            const std::string id = "lease-" + std::to_string(++project.requests);
            const Json acquire = {{"operation_id", id},
                                  {"type", "lease.acquire"},
                                  {"payload", {{"object_ids", {kRenamed}}, {"mode", "edit"}}}};
            auto granted = la::handle_api_request(session, "POST", project.draft_path, acquire);
            if (!granted) {
                state.SkipWithError(la::format_local_error(granted.error()).c_str());
                return;
            }
            const Json release = {{"operation_id", id + "-release"},
                                  {"type", "lease.release"},
                                  {"payload",
                                   {{"token", (*granted)["result"]["token"]},
                                    {"generation", (*granted)["result"]["generation"]}}}};
            if (!text("POST", project.draft_path, release)) return;
        }
    }
}
BENCHMARK(BM_MixedWorldRead)
    ->Arg(kGetDraft)
    ->Arg(kPreviewAutomation)
    ->Arg(kLease)
    ->Iterations(kStepsPerRun)
    ->Unit(benchmark::kMillisecond);

}  // namespace
