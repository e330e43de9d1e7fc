#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "editing/draft_archive.h"
#include "project/store_internal.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::string_view kBadProject = "ローカルプロジェクトの形式が不正です。";
constexpr std::string_view kBadManifest = "manifest.jsonの形式が不正です。";
constexpr std::string_view kLockBusy = "別のウィンドウがこのプロジェクトを保存しています。再試行してください。";
constexpr std::string_view kProjectReplaced = "プロジェクトが変更されました。開き直してください。";
constexpr std::string_view kNotEmpty = "新しいフォルダか空のフォルダを指定してください。";
constexpr std::size_t kMaxNewWorldNameChars = 120;
// Folders are made 0777 and the lock file 0666, both before the umask, like
// any file the user's tools would make there.
constexpr unsigned kFolderMode = 0777;
constexpr unsigned kLockFileMode = 0666;
// Between two tries of a lock that is waited for. A save holds the lock for
// milliseconds and a looping editor takes it again soon after it let go, so
// the tries are close together; they are plain non-blocking tries.
constexpr std::chrono::milliseconds kLockRetryPause{1};

std::unexpected<LocalApiError> lifecycle_fail(LocalApiError e) { return std::unexpected(std::move(e)); }

// Where the project's writers stage, and under which names: every replaced
// file beside its target (.corvalen/, the root, assets/), an MCP export's
// staging folder and file beside its ZIP (in a project, usually exports/
// or the root), and a web pull's unpacked archive in the root.
constexpr std::string_view kTempPrefixes[] = {".tmp"};
constexpr std::string_view kRootTempPrefixes[] = {".tmp", ".corvalen-pull-"};
constexpr StagingFolder kStagingFolders[] = {
    {"", kRootTempPrefixes},
    {".corvalen", kTempPrefixes},
    {"assets", kTempPrefixes},
    {"exports", kTempPrefixes},
};

// The files the state's asset records name. A hand-edited manifest can give
// an asset a name of the staged form; that file is the project's.
std::set<std::string, std::less<>> asset_file_paths(const ProjectState& state) {
    std::set<std::string, std::less<>> paths;
    for (const auto& [id, record] : state.assets) {
        if (!record.is_object()) continue;
        if (const auto it = record.find("path"); it != record.end() && it->is_string()) {
            paths.insert(it->get<std::string>());
        }
    }
    return paths;
}

bool is_lifecycle_text(const Json& object, const char* key, std::string_view expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool is_integer_one(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == 1;
    if (it->is_number_integer()) return it->get<std::int64_t>() == 1;
    return false;
}

std::expected<ProjectState, LocalApiError> parse_state(Json value) {
    auto state = read_project_state(std::move(value));
    if (!state) return lifecycle_fail(api_error("invalid_json", state.error()));
    // A world record must be able to carry updated_at and a name; anything
    // but an object (or null, which a commit turns into one) is refused
    // before anything is written.
    if (!state->world.is_object() && !state->world.is_null()) return lifecycle_fail(invalid_request_error(kBadProject));
    return std::move(*state);
}

// The state in the file at `relative`; with `text` set, the file's bytes
// are kept there.
std::expected<ProjectState, LocalApiError> read_state_file(const std::filesystem::path& root,
                                                           std::string_view relative, FileSystem& fs,
                                                           std::string* text = nullptr) {
    auto bytes = read_json_file_bytes(root, relative, kMaxJsonFileBytes, fs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto value = parse_json_text(*bytes);
    if (text != nullptr) {
        *text = std::move(*bytes);
    } else {
        bytes->clear();
        bytes->shrink_to_fit();
    }
    if (!value) return std::unexpected(std::move(value.error()));
    return parse_state(std::move(*value));
}

// The texts of this process's last commit, when the project file read
// (whose bytes are `project_text`) is still exactly that commit's.
detail::SharedProjectTexts certified_commit(const std::filesystem::path& root, const std::string& project_text) {
    auto last = detail::last_commit(root);
    if (!last || project_text.empty() || last->project != project_text) return nullptr;
    return last;
}

// Hand-edit intake of world.json, then manifest.json. A root file whose
// bytes are those this process committed together with the project file
// just read cannot hold an edit and is not parsed at all. With `read` set,
// the texts of both files are kept there; the result says whether either
// file differed from what the state derives (an edit was taken in).
std::expected<bool, LocalApiError> take_in_hand_edits(const std::filesystem::path& root, ProjectState& state,
                                                      const detail::SharedProjectTexts& certified, FileSystem& fs,
                                                      detail::ProjectTexts* read = nullptr) {
    bool state_may_differ = certified == nullptr;
    bool taken_in = false;
    const auto intake = [&](std::string_view relative, const std::optional<std::string>* committed,
                            std::optional<std::string>* kept,
                            const auto& take_in) -> std::expected<void, LocalApiError> {
        if (!project_file_exists(root, relative, fs)) return {};
        auto text = read_json_file_bytes(root, relative, kMaxJsonFileBytes, fs);
        if (!text) return std::unexpected(std::move(text.error()));
        if (state_may_differ || committed == nullptr || *committed != *text) {
            auto value = parse_json_text(*text);
            if (!value) return std::unexpected(std::move(value.error()));
            auto differed = take_in(*value);
            if (!differed) return std::unexpected(std::move(differed.error()));
            if (*differed) {
                taken_in = true;
                state_may_differ = true;
            }
        }
        if (kept != nullptr) *kept = std::move(*text);
        return {};
    };
    if (auto r = intake(kWorldPackagePath, certified ? &certified->world : nullptr, read ? &read->world : nullptr,
                        [&](const Json& value) { return detail::take_in_world_json(value, state); });
        !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = intake(kManifestPath, certified ? &certified->manifest : nullptr, read ? &read->manifest : nullptr,
                        [&](const Json& value) { return detail::take_in_manifest(root, value, state, fs); });
        !r) {
        return std::unexpected(std::move(r.error()));
    }
    return taken_in;
}

std::expected<ProjectState, LocalApiError> state_from_root_files(const std::filesystem::path& root,
                                                                 FileSystem& fs) {
    auto package = read_json_file(root, kWorldPackagePath, fs);
    if (!package) return std::unexpected(std::move(package.error()));
    auto manifest = read_json_file(root, kManifestPath, fs);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (!manifest->is_object() || !is_lifecycle_text(*manifest, "format", "tessil-world") ||
        !is_integer_one(*manifest, "format_version") || !is_lifecycle_text(*manifest, "schema_version", "1.0.0") ||
        !is_lifecycle_text(*manifest, "document", "world.json")) {
        return lifecycle_fail(invalid_request_error(kBadManifest));
    }
    const auto assets = manifest->find("assets");
    return project_state_from_package(*package, assets == manifest->end() ? Json(nullptr) : *assets);
}

enum class JournalUse { Replay, ReadOnly };

struct ObtainedState {
    ProjectState state;
    std::optional<ProjectFileStamp> stamp;  // of the project file it was read from
    std::string text;                       // the project file's bytes
};

// The state from the first source that applies: the journal, the project
// file, or the two root files of an unpacked world.
std::expected<ObtainedState, LocalApiError> obtain_state(const std::filesystem::path& root, JournalUse journal,
                                                         FileSystem& fs) {
    if (project_file_exists(root, kTransactionPath, fs)) {
        if (journal == JournalUse::Replay) {
            auto replayed = recover_transaction(root, fs);
            if (!replayed) return std::unexpected(std::move(replayed.error()));
            if (!replayed->world.is_object() && !replayed->world.is_null()) {
                return lifecycle_fail(invalid_request_error(kBadProject));
            }
            return ObtainedState{std::move(*replayed), std::nullopt, {}};
        }
        auto state = read_state_file(root, kTransactionPath, fs);
        if (!state) return std::unexpected(std::move(state.error()));
        return ObtainedState{std::move(*state), std::nullopt, {}};
    }
    if (project_file_exists(root, kProjectStatePath, fs)) {
        auto stamp = project_file_mtime(root, fs);
        std::string text;
        auto state = read_state_file(root, kProjectStatePath, fs, &text);
        if (!state) return std::unexpected(std::move(state.error()));
        std::optional<ProjectFileStamp> kept;
        if (stamp) kept = *stamp;
        return ObtainedState{std::move(*state), kept, std::move(text)};
    }
    auto state = state_from_root_files(root, fs);
    if (!state) return std::unexpected(std::move(state.error()));
    return ObtainedState{std::move(*state), std::nullopt, {}};
}

// Creates `name` under the root when absent; it must then be a real folder.
std::expected<void, LocalApiError> ensure_folder(const std::filesystem::path& root, std::string_view name,
                                                 FileSystem& fs) {
    auto dir = open_directory(root, fs);
    if (!dir) return std::unexpected(std::move(dir.error()));
    const std::string leaf(name);
    if (!fs.stat_at(dir->get(), leaf, FollowLinks::No)) {
        if (auto r = fs.make_directory_at(dir->get(), leaf, kFolderMode); !r && r.error().value() != EEXIST) {
            return lifecycle_fail(io_error_to_api_error(r.error()));
        }
    }
    return require_directory(root / leaf, fs);
}

ProjectFileStamp file_stamp(const FileStat& st) {
    return ProjectFileStamp{st.mtime_sec, st.mtime_nsec, st.btime_sec, st.btime_nsec,
                            st.size,      st.inode,      st.ctime_sec, st.ctime_nsec};
}

// The stamp of a regular file, nullopt when there is no such file.
std::expected<std::optional<ProjectFileStamp>, LocalApiError> optional_file_stamp(const std::filesystem::path& root,
                                                                                  std::string_view relative,
                                                                                  FileSystem& fs) {
    auto parent = open_parent(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const auto st = fs.stat_at(parent->dir.get(), parent->leaf, FollowLinks::No);
    if (!st) {
        if (st.error().value() == ENOENT) return std::nullopt;
        return lifecycle_fail(io_error_to_api_error(st.error()));
    }
    if (st->kind != FileKind::Regular) return lifecycle_fail(invalid_request_error(kBadProject));
    return file_stamp(*st);
}

const Json& world_id_of(const ProjectState& state) {
    static const Json kNull;
    if (!state.world.is_object()) return kNull;
    const auto it = state.world.find("id");
    return it == state.world.end() ? kNull : *it;
}

}  // namespace

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : fs_(other.fs_), fd_(std::exchange(other.fd_, -1)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
    if (this != &other) {
        release();
        fs_ = other.fs_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ProjectLock::release() {
    // Closing the descriptor drops the flock.
    if (fd_ >= 0) fs_->close(fd_);
    fd_ = -1;
}

std::expected<ProjectLock, LocalApiError> acquire_project_lock(const std::filesystem::path& root, FileSystem& fs,
                                                               std::chrono::milliseconds lock_wait) {
    auto parent = open_parent(root, kLockPath, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto fd = fs.open_at(parent->dir.get(), parent->leaf, O_RDWR | O_CREAT | O_NOFOLLOW, kLockFileMode);
    if (!fd) {
        if (fd.error().value() == ELOOP) return lifecycle_fail(api_error("unsafe_path", "シンボリックリンクは使用できません。"));
        return lifecycle_fail(io_error_to_api_error(fd.error()));
    }
    ProjectLock lock(fs, *fd);
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    while (!fs.lock_exclusive(*fd)) {
        if (std::chrono::steady_clock::now() >= deadline) return lifecycle_fail(api_error("conflict", kLockBusy));
        std::this_thread::sleep_for(kLockRetryPause);
    }
    return lock;
}

std::expected<ProjectFileStamp, LocalApiError> project_file_mtime(const std::filesystem::path& root,
                                                                  FileSystem& fs) {
    auto found = optional_file_stamp(root, kProjectStatePath, fs);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return lifecycle_fail(io_error_to_api_error(std::error_code(ENOENT, std::generic_category())));
    return **found;
}

std::expected<ProjectFolderStamp, LocalApiError> project_folder_stamp(const std::filesystem::path& root,
                                                                      FileSystem& fs) {
    ProjectFolderStamp stamp;
    const std::pair<std::string_view, std::optional<ProjectFileStamp>*> files[] = {
        {kProjectStatePath, &stamp.project}, {kWorldPackagePath, &stamp.world}, {kManifestPath, &stamp.manifest}};
    for (const auto& [relative, slot] : files) {
        auto found = optional_file_stamp(root, relative, fs);
        if (!found) return std::unexpected(std::move(found.error()));
        *slot = *found;
    }
    auto journal = optional_file_stamp(root, kTransactionPath, fs);
    if (!journal) return std::unexpected(std::move(journal.error()));
    stamp.journal = journal->has_value();
    return stamp;
}

bool project_folder_stamp_settled(const ProjectFolderStamp& stamp, std::int64_t taken_at_ms) {
    if (stamp.journal) return false;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t limit_ms = taken_at_ms < lowest + kSettledStampMs ? lowest : taken_at_ms - kSettledStampMs;
    const std::int64_t limit_sec = limit_ms / 1000;
    const std::int64_t limit_nsec = limit_ms % 1000 * 1'000'000;
    const auto before_limit = [&](std::int64_t sec, std::int64_t nsec) {
        return sec < limit_sec || (sec == limit_sec && nsec < limit_nsec);
    };
    for (const auto* file : {&stamp.project, &stamp.world, &stamp.manifest}) {
        if (!*file) continue;
        const ProjectFileStamp& f = **file;
        if (!before_limit(f.mtime_sec, f.mtime_nsec) || !before_limit(f.ctime_sec, f.ctime_nsec)) return false;
    }
    return true;
}

std::expected<void, LocalApiError> validate_project_state(const std::filesystem::path& root,
                                                          const ProjectState& state, FileSystem& fs) {
    if (state.drafts.empty() ? !state.active_draft_id.empty() : !state.drafts.contains(state.active_draft_id)) {
        return lifecycle_fail(invalid_request_error(kBadProject));
    }
    if (state.format_version != 1) return lifecycle_fail(invalid_request_error(kBadProject));
    for (const auto& [id, draft] : state.drafts) {
        const Json* document = nullptr;
        if (draft.is_object()) {
            if (const auto it = draft.find("document"); it != draft.end()) document = &*it;
        }
        if (auto r = parse_and_check_world_document(document ? *document : Json(nullptr)); !r) return r;
    }
    for (const auto& [id, asset] : state.assets) {
        if (!asset.is_object() || !is_lifecycle_text(asset, "status", "ready")) continue;
        if (auto r = resolve_asset_file(root, asset, fs); !r) return lifecycle_fail(std::move(r.error()));
    }
    return {};
}

std::expected<detail::SharedProjectTexts, LocalApiError> detail::commit_project_state_giving_texts(
    const std::filesystem::path& root, ProjectState& state, FileSystem& fs, ProjectDocumentTexts* documents) {
    state.generation += 1;
    if (state.world.is_null()) state.world = Json::object();
    if (state.world.is_object()) state.world["updated_at"] = now_epoch_ms();
    // Until this commit has fully landed, nothing is known about the disk.
    forget_commit(root);
    auto texts = std::make_shared<ProjectTexts>();
    auto staged = stage_project_files_with_texts(root, state, fs, *texts, documents);
    if (!staged) return std::unexpected(std::move(staged.error()));
    if (auto r = write_transaction_file(*staged, root, kTransactionPath, fs); !r) return std::unexpected(r.error());
    if (auto r = apply_staged_files(std::move(*staged), root, kTransactionPath, fs); !r) {
        return std::unexpected(r.error());
    }
    SharedProjectTexts shared = std::move(texts);
    remember_commit(root, shared);
    return shared;
}

std::expected<void, LocalApiError> commit_project_state(const std::filesystem::path& root, ProjectState& state,
                                                        FileSystem& fs) {
    auto committed = detail::commit_project_state_giving_texts(root, state, fs);
    if (!committed) return std::unexpected(std::move(committed.error()));
    return {};
}

std::expected<OpenedProject, LocalApiError> load_project(const std::filesystem::path& folder, FileSystem& fs,
                                                         std::chrono::milliseconds lock_wait) {
    if (auto r = require_directory(folder, fs); !r) return lifecycle_fail(std::move(r.error()));
    auto canonical = fs.canonical_path(folder.string());
    if (!canonical) return lifecycle_fail(io_error_to_api_error(canonical.error()));
    const std::filesystem::path root = *canonical;

    // Pre-read without the lock and without writing: a folder that is no
    // valid project fails here, before anything is created in it. Another
    // process committing meanwhile can move away a file this read opens (its
    // journal names staged files it then renames), so a caller that waits
    // for the lock also reads again until then: a commit takes moments,
    // while a folder that is no project fails the same way every time.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto pre = obtain_state(root, JournalUse::ReadOnly, fs);
    const auto pre_checked = [&]() -> std::expected<void, LocalApiError> {
        if (!pre) return lifecycle_fail(pre.error());
        return validate_project_state(root, pre->state, fs);
    };
    auto checked = pre_checked();
    while (!checked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLockRetryPause);
        pre = obtain_state(root, JournalUse::ReadOnly, fs);
        checked = pre_checked();
    }
    if (!checked) return lifecycle_fail(std::move(checked.error()));

    if (auto r = ensure_folder(root, ".corvalen", fs); !r) return lifecycle_fail(std::move(r.error()));
    if (auto r = ensure_folder(root, "assets", fs); !r) return lifecycle_fail(std::move(r.error()));
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 deadline - std::chrono::steady_clock::now()));
    auto lock = acquire_project_lock(root, fs, left);
    if (!lock) return lifecycle_fail(std::move(lock.error()));

    // Under the lock the state is read again, unless the project file is
    // provably the one the pre-read parsed (same stamp, no journal since).
    std::optional<ProjectState> state;
    std::string project_text;
    if (pre->stamp && !project_file_exists(root, kTransactionPath, fs)) {
        if (auto now = project_file_mtime(root, fs); now && *now == *pre->stamp) {
            state = std::move(pre->state);
            project_text = std::move(pre->text);
        }
    }
    const bool validated = state.has_value();
    if (!state) {
        auto obtained = obtain_state(root, JournalUse::Replay, fs);
        if (!obtained) return lifecycle_fail(std::move(obtained.error()));
        state = std::move(obtained->state);
        project_text = std::move(obtained->text);
    }
    // What crashed writers left: once per open, under the lock and after
    // any journal was replayed, so no commit of this project is under way
    // and no replay needs a staged file. Writers outside the lock (exports,
    // pulls) keep theirs claimed and are left alone.
    (void)remove_staging_leftovers_in(root, kStagingFolders, fs, asset_file_paths(*state));
    strip_default_version_id(*state);
    // The state the pre-read validated is validated once only.
    if (!validated) {
        if (auto r = validate_project_state(root, *state, fs); !r) return lifecycle_fail(std::move(r.error()));
    }
    if (auto r = take_in_hand_edits(root, *state, certified_commit(root, project_text), fs); !r) {
        return lifecycle_fail(std::move(r.error()));
    }
    project_text = {};
    // A project written before the drafts' history and operation records
    // were bounded is trimmed here once, instead of by its next edit after
    // a read of everything it kept.
    for (auto& [id, draft] : state->drafts) domain::bound_draft_records(draft);
    detail::remove_unnamed_draft_archives(root, fs, state->drafts);
    if (auto r = commit_project_state(root, *state, fs); !r) return lifecycle_fail(std::move(r.error()));
    return OpenedProject{root, std::move(*state)};
}

std::expected<detail::SharedProjectTexts, LocalApiError> detail::reload_project_state_reading(
    const std::filesystem::path& root, ProjectState& state, FileSystem& fs) {
    std::optional<ProjectState> fresh;
    auto read = std::make_shared<ProjectTexts>();
    bool exactly_read = true;
    if (project_file_exists(root, kTransactionPath, fs)) {
        auto replayed = recover_transaction(root, fs);
        if (!replayed) return lifecycle_fail(std::move(replayed.error()));
        if (!replayed->world.is_object() && !replayed->world.is_null()) return lifecycle_fail(invalid_request_error(kBadProject));
        fresh = std::move(*replayed);
        exactly_read = false;
    } else {
        auto state_read = read_state_file(root, kProjectStatePath, fs, &read->project);
        if (!state_read) return lifecycle_fail(std::move(state_read.error()));
        fresh = std::move(*state_read);
    }
    if (!json_equal(world_id_of(*fresh), world_id_of(state))) return lifecycle_fail(api_error("conflict", kProjectReplaced));

    // Everything below works on the fresh copy; the caller's state changes
    // only once every step has succeeded.
    const bool had_drafts = !fresh->drafts.empty();
    if (fresh->world.is_object() && fresh->world.contains("default_version_id")) exactly_read = false;
    strip_default_version_id(*fresh);
    auto taken_in = take_in_hand_edits(root, *fresh, certified_commit(root, read->project), fs, read.get());
    if (!taken_in) return std::unexpected(std::move(taken_in.error()));
    if (*taken_in) exactly_read = false;
    if (!had_drafts && !fresh->drafts.empty()) {
        // A hand edit made the first draft; its id must reach the disk now,
        // or every reload would invent another one.
        auto committed = commit_project_state_giving_texts(root, *fresh, fs);
        if (!committed) return std::unexpected(std::move(committed.error()));
        state = std::move(*fresh);
        return nullptr;
    }
    state = std::move(*fresh);
    if (!exactly_read) return nullptr;
    return SharedProjectTexts(std::move(read));
}

std::expected<void, LocalApiError> reload_project_state(const std::filesystem::path& root, ProjectState& state,
                                                        FileSystem& fs) {
    auto reloaded = detail::reload_project_state_reading(root, state, fs);
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
    return {};
}

std::expected<OpenedProject, LocalApiError> init_project_folder(const std::filesystem::path& folder,
                                                                std::string_view name, FileSystem& fs) {
    auto canonical = fs.canonical_path(folder.string());
    if (!canonical) return lifecycle_fail(io_error_to_api_error(canonical.error()));
    const std::filesystem::path root = *canonical;
    {
        auto dir = open_directory(root, fs);
        if (!dir) return lifecycle_fail(std::move(dir.error()));
        for (const char* sub : {".corvalen", "assets"}) {
            if (auto r = fs.make_directory_at(dir->get(), sub, kFolderMode); !r) {
                return lifecycle_fail(io_error_to_api_error(r.error()));
            }
        }
    }
    const Json package = {
        {"kind", "world"},
        {"schema_version", "1.0.0"},
        {"name", name},
        {"settings", default_world_settings()},
        {"document", default_world_document("empty")},
    };
    auto state = project_state_from_package(package, Json::array());
    if (!state) return lifecycle_fail(std::move(state.error()));
    auto lock = acquire_project_lock(root, fs);
    if (!lock) return lifecycle_fail(std::move(lock.error()));
    if (auto r = commit_project_state(root, *state, fs); !r) return lifecycle_fail(std::move(r.error()));
    return OpenedProject{root, std::move(*state)};
}

std::expected<OpenedProject, LocalApiError> create_project_folder(const std::filesystem::path& folder,
                                                                  std::string_view name, FileSystem& fs) {
    auto trimmed = require_text_field(Json{{"name", name}}, "name", kMaxNewWorldNameChars);
    if (!trimmed) return lifecycle_fail(std::move(trimmed.error()));

    bool created = false;
    if (!fs.stat_at(AT_FDCWD, folder.string(), FollowLinks::No)) {
        if (auto r = fs.make_directory_at(AT_FDCWD, folder.string(), kFolderMode); !r) {
            return lifecycle_fail(io_error_to_api_error(r.error()));
        }
        created = true;
    }
    if (auto r = require_directory(folder, fs); !r) return lifecycle_fail(std::move(r.error()));
    {
        auto dir = open_directory(folder, fs);
        if (!dir) return lifecycle_fail(std::move(dir.error()));
        auto empty = fs.directory_is_empty(dir->get());
        if (!empty) return lifecycle_fail(io_error_to_api_error(empty.error()));
        if (!*empty) return lifecycle_fail(api_error("directory_not_empty", kNotEmpty));
    }
    auto opened = init_project_folder(folder, *trimmed, fs);
    if (opened) return opened;

    // Undo what initialisation made, as far as it is empty; a failure here
    // changes nothing about the error the caller gets.
    if (auto dir = open_directory(folder, fs)) {
        if (auto corvalen = fs.open_at(dir->get(), ".corvalen", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0)) {
            Fd sub(fs, *corvalen);
            (void)fs.remove_at(sub.get(), "lock", RemoveKind::File);
        }
        (void)fs.remove_at(dir->get(), ".corvalen", RemoveKind::Directory);
        (void)fs.remove_at(dir->get(), "assets", RemoveKind::Directory);
    }
    if (created) (void)fs.remove_at(AT_FDCWD, folder.string(), RemoveKind::Directory);
    return opened;
}

}  // namespace corvalen::local_authoring
