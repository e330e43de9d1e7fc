// Cost of one draft edit through the local API entry (lock, reload, command,
// commit of the three files with fsync) on a new project's draft, after
// 10,000 earlier edits of the same draft against the same edit in a fresh
// draft. The earlier edits leave undo history and operation records in the
// project file, which is read and rewritten on every commit: the edit must
// not cost more the longer an author has worked.
//
// The earlier edits are applied to the draft in memory with the draft
// command rules the entry runs, and committed once, as the store writes
// them: through the entry, 10,000 commits would take minutes to set up.
// One edit through the entry follows on both sides, as the author's next
// edit would, so that the record holds what the entry leaves in it.
// Each run works on a fresh copy of that project folder, so every run of
// either side measures the same draft, not one that earlier runs edited.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_services.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/action_rules.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace domain = corvalen::domain;
namespace bench = corvalen::bench;
using corvalen::Json;

// The one object the edits rename, beside the template's own.
constexpr std::string_view kEdited = "object.bench_0";
// Edits per measured run: few enough that the fresh draft stays fresh, and
// enough that every run of the long draft takes in the one edit in nine
// that appends a chunk of its past to the draft's archive (the rewrite of
// the whole archive, one edit in about a thousand, is left out).
constexpr int kEditsPerRun = 9;

const domain::EditingServices& services() {
    static const domain::EditingServices hooks =
        domain::draft_session_hooks(domain::validation_document_rules(), [](const Json& document) {
            const auto names = corvalen::validation::collect_document_capabilities(document);
            return std::vector<std::string>(names.begin(), names.end());
        });
    return hooks;
}

Json rename_command(std::string_view operation_id, std::string_view name) {
    Json rename = {{"type", "object.rename"}, {"target_object_id", kEdited}, {"name", name}};
    return {{"operation_id", operation_id},
            {"type", "edit.batch"},
            {"payload", {{"operations", Json::array({std::move(rename)})}}}};
}

// A project folder whose draft carries `earlier` renames, built once per
// argument and kept for the program's life; runs copy it.
struct BuiltProject {
    std::optional<bench::ScratchFolder> folder;
    std::string draft_path;
    double project_json_bytes = 0;
    std::string error;
};

const BuiltProject& project_after(long earlier) {
    static std::map<long, BuiltProject> built;
    if (const auto it = built.find(earlier); it != built.end()) return it->second;
    BuiltProject& out = built[earlier];
    auto scratch = bench::ScratchFolder::create("corvalen-bench-draft");
    if (!scratch) {
        out.error = scratch.error();
        return out;
    }
    out.folder.emplace(std::move(*scratch));
    const auto root = out.folder->path() / "p";
    auto created = la::create_project_session(root, "ベンチ");
    if (!created) {
        out.error = "new project: " + la::format_local_error(created.error());
        return out;
    }
    la::ProjectSession& session = *created;
    Json& draft = session.state.drafts.at(session.state.active_draft_id);
    bench::fill_to_object_count(draft["document"], draft["document"]["objects"].size() + 1);
    for (long k = 0; k < earlier; ++k) {
        auto ack = domain::apply_draft_command(draft, "local-author",
                                               rename_command("earlier-" + std::to_string(k),
                                                              "名前 " + std::to_string(k)),
                                               1'700'000'000'000 + k, services());
        if (!ack) {
            out.error = "earlier edit: " + ack.error().message;
            return out;
        }
    }
    {
        auto lock = la::acquire_project_lock(session.root);
        if (!lock) {
            out.error = "project lock: " + la::format_local_error(lock.error());
            return out;
        }
        if (auto committed = la::commit_project_state(session.root, session.state); !committed) {
            out.error = "commit: " + la::format_local_error(committed.error());
            return out;
        }
    }
    auto world = la::world_id(session);
    if (!world) {
        out.error = "world id: " + la::format_local_error(world.error());
        return out;
    }
    out.draft_path = "/api/worlds/" + *world + "/drafts/" + session.state.active_draft_id + "/commands";
    // One edit through the entry, as the author's next one would be: it
    // moves what the in-memory edits left in the record into the draft's
    // archive, so the runs measure the edits after it.
    if (auto warm = la::handle_api_request(session, "POST", out.draft_path, rename_command("warm-up", "準備"));
        !warm) {
        out.error = "first edit: " + la::format_local_error(warm.error());
        return out;
    }
    out.project_json_bytes = static_cast<double>(std::filesystem::file_size(root / ".corvalen/project.json"));
    return out;
}

// The two arguments in strict turns, twenty rounds of one run each, so that
// a change of load meets both alike.
void in_strict_turns(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 20; ++round) b->Arg(0)->Arg(10000);
}

// A rename of one object per iteration, through the entry, on a copy of the
// project after `range(0)` earlier edits.
void BM_EditAfterEarlierEdits(benchmark::State& state) {
    const BuiltProject& built = project_after(state.range(0));
    if (!built.error.empty()) {
        state.SkipWithError(built.error.c_str());
        return;
    }
    auto run_folder = bench::ScratchFolder::create("corvalen-bench-draft-run");
    if (!run_folder) {
        state.SkipWithError(run_folder.error().c_str());
        return;
    }
    const auto root = run_folder->path() / "p";
    std::error_code copied;
    std::filesystem::copy(built.folder->path() / "p", root, std::filesystem::copy_options::recursive, copied);
    if (copied) {
        state.SkipWithError(("copy of the project: " + copied.message()).c_str());
        return;
    }
    auto session = la::open_project_session(root);
    if (!session) {
        state.SkipWithError(la::format_local_error(session.error()).c_str());
        return;
    }
    ::malloc_trim(0);
    int n = 0;
    for (auto _ : state) {
        ++n;
        auto answer = la::handle_api_request(*session, "POST", built.draft_path,
                                             rename_command("bench-" + std::to_string(n), "改名 " + std::to_string(n)));
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
    state.counters["project_json_bytes"] = built.project_json_bytes;
}
BENCHMARK(BM_EditAfterEarlierEdits)
    ->Apply(in_strict_turns)
    ->Iterations(kEditsPerRun)
    ->Unit(benchmark::kMillisecond);

}  // namespace
