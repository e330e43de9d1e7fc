// Cost of one draft edit through the local API entry (lock, reload, command,
// commit of the three files with fsync) on a new project's draft, after
// 10,000 earlier edits of the same draft against the same edit in a fresh
// draft. The earlier edits leave undo history and operation records in the
// project file, which is read and rewritten on every commit: the edit must
// not cost more the longer an author has worked.
//
// The earlier edits are applied to the draft in memory with the steps the
// entry runs for each (the draft rules, then the share of the draft's past
// that goes to its archive and the keys that go to its key file, each
// appended and synced as the entry does) and committed once: through the
// entry, 10,000 commits would take minutes to set up. The long draft so
// holds what 10,000 edits through the entry leave: an archive, and the
// keys of its 9,000 commands older than the record's newest 1,000. One
// edit through the entry follows on both sides, as the author's next edit
// would.
// Each run works on a fresh copy of that project folder, so every run of
// either side measures the same draft, not one that earlier runs edited.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "api/api_internal.h"
#include "editing/draft_archive.h"
#include "fixtures/large_project.h"

namespace {

namespace la = corvalen::local_authoring;
namespace bench = corvalen::bench;
using corvalen::Json;

// The one object the edits rename, beside the template's own.
constexpr std::string_view kEdited = "object.bench_0";
// Edits per measured run: few enough that the fresh draft stays fresh, and
// enough that every run of the long draft takes in the one edit in nine
// that appends a chunk of its past to the draft's archive (the rewrite of
// the whole archive, one edit in about 256, is left out of most).
constexpr int kEditsPerRun = 9;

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
    const std::string draft_id = session.state.active_draft_id;
    Json& draft = session.state.drafts.at(draft_id);
    bench::fill_to_object_count(draft["document"], draft["document"]["objects"].size() + 1);
    for (long k = 0; k < earlier; ++k) {
        const Json command = rename_command("earlier-" + std::to_string(k), "名前 " + std::to_string(k));
        auto ack = la::detail::apply_local_draft_command(draft, command);
        if (!ack) {
            out.error = "earlier edit: " + la::format_local_error(ack.error());
            return out;
        }
        la::detail::freeze_draft_archive(session.root, *session.fs, draft_id, draft, "local-author", command, *ack);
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

// The two arguments in strict turns, forty rounds of one run each, so that
// a change of load meets both alike. An edit waits for the disk, whose
// time on a shared machine moves from one run to the next by more than
// the edits differ: twenty rounds let a few slow syncs on one side move
// its median.
void in_strict_turns(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 40; ++round) b->Arg(0)->Arg(10000);
}

std::expected<void, std::string> copy_project(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code copied;
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, copied);
    if (copied) return std::unexpected("copy of the project: " + copied.message());
    return {};
}

// A session on a copy of the project in `source` (its folder "p"), made in
// a scratch folder that lives as long as the session.
struct CopiedSession {
    bench::ScratchFolder folder;
    la::ProjectSession session;
};

std::expected<CopiedSession, std::string> session_on_copy(const std::filesystem::path& source,
                                                          std::string_view scratch) {
    auto folder = bench::ScratchFolder::create(scratch);
    if (!folder) return std::unexpected(folder.error());
    const auto root = folder->path() / "p";
    if (auto copied = copy_project(source / "p", root); !copied) return std::unexpected(copied.error());
    auto session = la::open_project_session(root);
    if (!session) return std::unexpected(la::format_local_error(session.error()));
    return CopiedSession{std::move(*folder), std::move(*session)};
}

// A rename of one object per iteration, through the entry, on a copy of the
// project after `range(0)` earlier edits.
void BM_EditAfterEarlierEdits(benchmark::State& state) {
    const BuiltProject& built = project_after(state.range(0));
    if (!built.error.empty()) {
        state.SkipWithError(built.error.c_str());
        return;
    }
    auto copy = session_on_copy(built.folder->path(), "corvalen-bench-draft-run");
    if (!copy) {
        state.SkipWithError(copy.error().c_str());
        return;
    }
    la::ProjectSession* session = &copy->session;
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

// ---- Undo and redo deep in a long draft ----
//
// The same draft after 10,000 edits, then undone through the entry as an
// author walking back would: `kUndoneBeforeUndo` undos leave the next nine
// undos at 492 to 500 deep (the history reaches 500), and nine more leave
// the redos at 500 to 492 deep. Each step is measured against an edit at
// the same point, on a copy of the same folder, in strict turns.
constexpr int kUndoneBeforeUndo = 500 - kEditsPerRun;
constexpr int kUndoneBeforeRedo = 500;

Json history_command(std::string_view operation_id, std::string_view type) {
    return {{"operation_id", operation_id}, {"type", type}, {"payload", Json::object()}};
}

// Bytes this process has written through write calls so far (`wchar` of
// /proc/self/io), or 0 where that cannot be read.
double bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string name;
    double value = 0;
    while (io >> name >> value) {
        if (name == "wchar:") return value;
    }
    return 0;
}

struct UndoneProject {
    std::optional<bench::ScratchFolder> folder;
    std::string error;
};

struct UndoneProjects {
    UndoneProject before_undo;
    UndoneProject before_redo;
    double undo_bytes_written = 0;  // by the 500 undos through the entry
    double edit_bytes_written = 0;  // by 500 edits at their point, for comparison
    std::string draft_path;
    std::string error;
};

const UndoneProjects& undone_projects() {
    static UndoneProjects out;
    static bool built = false;
    if (built) return out;
    built = true;
    const BuiltProject& base = project_after(10000);
    if (!base.error.empty()) {
        out.error = base.error;
        return out;
    }
    out.draft_path = base.draft_path;
    auto work = session_on_copy(base.folder->path(), "corvalen-bench-undo");
    if (!work) {
        out.error = work.error();
        return out;
    }
    const auto root = work->folder.path() / "p";
    la::ProjectSession* session = &work->session;
    const auto keep = [&](UndoneProject& kept) -> bool {
        auto scratch = bench::ScratchFolder::create("corvalen-bench-undone");
        if (!scratch) {
            out.error = scratch.error();
            return false;
        }
        kept.folder.emplace(std::move(*scratch));
        if (auto copied = copy_project(root, kept.folder->path() / "p"); !copied) {
            out.error = copied.error();
            return false;
        }
        return true;
    };
    const double written_before = bytes_written();
    for (int k = 0; k < kUndoneBeforeRedo; ++k) {
        if (k == kUndoneBeforeUndo && !keep(out.before_undo)) return out;
        auto undone = la::handle_api_request(*session, "POST", out.draft_path,
                                             history_command("undo-" + std::to_string(k), "edit.undo"));
        if (!undone) {
            out.error = "undo " + std::to_string(k) + ": " + la::format_local_error(undone.error());
            return out;
        }
    }
    out.undo_bytes_written = bytes_written() - written_before;
    if (!keep(out.before_redo)) return out;
    const double edits_before = bytes_written();
    for (int k = 0; k < kUndoneBeforeRedo; ++k) {
        auto edited = la::handle_api_request(*session, "POST", out.draft_path,
                                             rename_command("after-" + std::to_string(k), "後 " + std::to_string(k)));
        if (!edited) {
            out.error = "edit " + std::to_string(k) + ": " + la::format_local_error(edited.error());
            return out;
        }
    }
    out.edit_bytes_written = bytes_written() - edits_before;
    return out;
}

// The step of a run: an edit at the undo's point, an undo, an edit at the
// redo's point, a redo.
enum Step : long { kEditBeforeUndo = 0, kUndo = 1, kEditBeforeRedo = 2, kRedo = 3 };

void in_strict_turns_of_steps(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 20; ++round) {
        b->Arg(kEditBeforeUndo)->Arg(kUndo)->Arg(kEditBeforeRedo)->Arg(kRedo);
    }
}

void BM_StepAfterEarlierEdits(benchmark::State& state) {
    const UndoneProjects& projects = undone_projects();
    if (!projects.error.empty()) {
        state.SkipWithError(projects.error.c_str());
        return;
    }
    const long step = state.range(0);
    const UndoneProject& from = step < kEditBeforeRedo ? projects.before_undo : projects.before_redo;
    auto copy = session_on_copy(from.folder->path(), "corvalen-bench-step-run");
    if (!copy) {
        state.SkipWithError(copy.error().c_str());
        return;
    }
    la::ProjectSession* session = &copy->session;
    ::malloc_trim(0);
    int n = 0;
    for (auto _ : state) {
        ++n;
        const std::string id = "step-" + std::to_string(n);
        const Json body = step == kUndo   ? history_command(id, "edit.undo")
                          : step == kRedo ? history_command(id, "edit.redo")
                                          : rename_command(id, "改名 " + std::to_string(n));
        auto answer = la::handle_api_request(*session, "POST", projects.draft_path, body);
        if (!answer) {
            state.SkipWithError(la::format_local_error(answer.error()).c_str());
            break;
        }
    }
    if (step == kUndo) state.counters["bytes_written_by_500_undos"] = projects.undo_bytes_written;
    if (step == kEditBeforeUndo) state.counters["bytes_written_by_500_edits"] = projects.edit_bytes_written;
}
BENCHMARK(BM_StepAfterEarlierEdits)
    ->Apply(in_strict_turns_of_steps)
    ->Iterations(kEditsPerRun)
    ->Unit(benchmark::kMillisecond);

}  // namespace
