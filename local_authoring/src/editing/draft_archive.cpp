#include "editing/draft_archive.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json_digest.h"
#include "archive/archive_internal.h"
#include "json_members.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring::detail {
namespace {

// What the record keeps of its past beyond what undo, redo and the page
// need (below): the newest this many history entries and records. The hot
// part grows to twice this before a chunk goes to the archive, so one chunk
// is appended every kHotEntries edits.
constexpr std::size_t kHotEntries = 8;
constexpr std::size_t kHotRecords = 8;
// After this many appended chunks (about a thousand edits) the archive is
// read and written whole once, bounded, so that it does not grow.
constexpr std::uint64_t kChunksBeforeRewrite = 128;
// Hex digits of an operation key's SHA-256 listed in `operation_keys`: a
// false match costs one read of the archive, never a wrong answer.
constexpr std::size_t kKeyDigestChars = 16;

std::string key_digest(std::string_view key) { return sha256_hex(key).substr(0, kKeyDigestChars); }

bool lists_key(const std::string& keys, const std::string& digest) {
    for (std::size_t i = 0; i + kKeyDigestChars <= keys.size(); i += kKeyDigestChars) {
        if (keys.compare(i, kKeyDigestChars, digest) == 0) return true;
    }
    return false;
}

std::uint64_t counter_of(const Json& archive, std::string_view key) {
    return non_negative_integer(member_or_null(archive, key)).value_or(0);
}

Json* mutable_member(Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The actor's newest history entry that undo would take, as an index.
std::optional<std::size_t> newest_undoable(const Json& history, std::string_view actor) {
    if (!history.is_array()) return std::nullopt;
    for (std::size_t i = history.size(); i-- > 0;) {
        const Json& entry = history[i];
        if (is_text_equal(member_or_null(entry, "actor"), actor) && !(member_or_null(entry, "undone") == Json(true))) return i;
    }
    return std::nullopt;
}

// The index of the entry a redo of the actor would take.
std::optional<std::size_t> redo_candidate(const Json& draft, std::string_view actor) {
    const Json& list = member_or_null(member_or_null(draft, "redo"), actor);
    if (!list.is_array() || list.empty()) return std::nullopt;
    const Json& history = member_or_null(draft, "history");
    if (!history.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (json_equal(member_or_null(history[i], "id"), list.back())) return i;
    }
    return std::nullopt;
}

// Whether the redo list names an entry the record does not hold.
bool redo_candidate_missing(const Json& draft, std::string_view actor) {
    const Json& list = member_or_null(member_or_null(draft, "redo"), actor);
    return list.is_array() && !list.empty() && !redo_candidate(draft, actor);
}

struct Archived {
    Json history = Json::array();
    Json operations = Json::object();
};

// The committed part of the archive, its first `bytes` bytes. A file
// shorter than that, or a line that does not read, was damaged or removed
// by hand: its part is lost, and the draft goes on with its record.
Archived read_archive(const std::filesystem::path& root, FileSystem& fs, const std::string& path,
                      std::uint64_t bytes) {
    Archived out;
    if (bytes == 0) return out;
    auto text = read_json_file_bytes(root, path, kMaxJsonFileBytes, fs);
    if (!text || text->size() < bytes) return out;
    std::string_view rest = std::string_view(*text).substr(0, static_cast<std::size_t>(bytes));
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty()) continue;
        auto chunk = parse_json_value(line);
        if (!chunk || !chunk->is_object()) return Archived{};
        if (Json* history = mutable_member(*chunk, "history"); history != nullptr && history->is_array()) {
            for (Json& entry : *history) out.history.push_back(std::move(entry));
        }
        if (Json* operations = mutable_member(*chunk, "operations"); operations != nullptr && operations->is_object()) {
            for (auto& [key, record] : operations->items()) out.operations[key] = std::move(record);
        }
    }
    return out;
}

// Puts the archived part back in front of the record's own (archived
// entries are the older ones) and drops the `archive` member.
void bring_back(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id, Json& draft) {
    const Json* archive = find_member(draft, "archive");
    if (archive == nullptr) return;
    const std::uint64_t generation = counter_of(*archive, "generation");
    Archived archived =
        read_archive(root, fs, draft_archive_path(draft_id, generation), counter_of(*archive, "bytes"));
    Json& history = draft["history"];
    if (history.is_array()) {
        for (Json& entry : history) archived.history.push_back(std::move(entry));
    }
    history = std::move(archived.history);
    Json& operations = draft["operations"];
    if (!operations.is_object()) operations = Json::object();
    for (auto& [key, record] : archived.operations.items()) {
        if (!operations.contains(key)) operations[key] = std::move(record);
    }
    // Only the generation stays: the archive is written anew under the next
    // one, and the file the committed state names stays as it is until the
    // state that names the new one is committed.
    draft["archive"] = Json::object({{"generation", generation}});
}

struct Cold {
    Json history = Json::array();
    Json operations = Json::object();
    std::string keys;
    bool empty() const { return history.empty() && operations.empty(); }
};

// Takes the old part out of the record: history entries before the newest
// kHotEntries, but never an editor's newest entry undo would take nor the
// one its redo would take, or anything after them (the history stays in
// order, and the page reads undo and redo from the record alone); records
// but the newest kHotRecords by `at`.
Cold split_cold(Json& draft) {
    Cold cold;
    Json& history = draft["history"];
    if (history.is_array() && history.size() > kHotEntries) {
        std::size_t cut = history.size() - kHotEntries;
        std::set<std::string, std::less<>> actors;
        for (const Json& entry : history) {
            if (const std::string* actor = text_member(entry, "actor")) actors.insert(*actor);
        }
        for (const std::string& actor : actors) {
            if (auto i = newest_undoable(history, actor)) cut = std::min(cut, *i);
            if (auto i = redo_candidate(draft, actor)) cut = std::min(cut, *i);
        }
        Json hot = Json::array();
        for (std::size_t i = 0; i < history.size(); ++i) {
            (i < cut ? cold.history : hot).push_back(std::move(history[i]));
        }
        history = std::move(hot);
    }
    Json& operations = draft["operations"];
    if (operations.is_object() && operations.size() > kHotRecords) {
        std::vector<std::pair<std::uint64_t, std::string>> ages;
        for (const auto& [key, record] : operations.items()) {
            ages.emplace_back(non_negative_integer(member_or_null(record, "at")).value_or(0), key);
        }
        std::sort(ages.begin(), ages.end());
        for (std::size_t k = 0; k + kHotRecords < ages.size(); ++k) {
            const std::string& key = ages[k].second;
            cold.keys += key_digest(key);
            cold.operations[key] = std::move(operations[key]);
            operations.erase(key);
        }
    }
    return cold;
}

std::string chunk_line(Cold& cold) {
    Json chunk = Json::object();
    chunk["history"] = std::move(cold.history);
    chunk["operations"] = std::move(cold.operations);
    std::string line = to_compact_json(chunk);
    line += '\n';
    return line;
}

// Writes the whole line (a short write goes on, a write of nothing fails)
// and syncs it before the commit that counts its bytes.
std::expected<void, LocalApiError> append_synced(FileSystem& fs, int fd, std::string_view bytes) {
    if (auto ok = archive_detail::write_all(fs, fd, bytes.data(), bytes.size()); !ok) return ok;
    auto synced = fs.sync(fd);
    if (!synced) return std::unexpected(io_error_to_api_error(synced.error()));
    return {};
}

// Appends `line` to the archive that holds `bytes` committed bytes, and
// syncs it. A file of another length (a write the state never committed,
// or none at all) is written anew with its committed part and the line;
// false when that part was gone, so the archive holds the line alone.
std::expected<bool, LocalApiError> append_line(const std::filesystem::path& root, FileSystem& fs,
                                               const std::string& path, std::uint64_t bytes, std::string_view line) {
    auto parent = open_parent(root, path, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0)) {
        Fd file(fs, *opened);
        const auto st = fs.stat_fd(file.get());
        if (st && st->kind == FileKind::Regular && st->size == bytes && bytes > 0) {
            if (auto ok = append_synced(fs, file.get(), line); !ok) return std::unexpected(std::move(ok.error()));
            return true;
        }
    }
    std::string text;
    bool kept = bytes == 0;
    if (bytes > 0) {
        if (auto old = read_json_file_bytes(root, path, kMaxJsonFileBytes, fs); old && old->size() >= bytes) {
            text = old->substr(0, static_cast<std::size_t>(bytes));
            kept = true;
        }
    }
    text += line;
    if (auto ok = write_file_atomic(root, path, text, fs); !ok) return std::unexpected(std::move(ok.error()));
    return kept;
}

// The draft id and generation an archive's file name is made of.
std::optional<std::pair<std::string, std::uint64_t>> archive_name_parts(std::string_view name) {
    constexpr std::string_view kPrefix = "history-";
    constexpr std::string_view kSuffix = ".jsonl";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
    std::uint64_t generation = 0;
    for (const char c : name.substr(dash + 1)) {
        if (c < '0' || c > '9' || generation > (std::uint64_t{1} << 58)) return std::nullopt;
        generation = generation * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return std::pair{std::string(name.substr(0, dash)), generation};
}

// Removes the archives of `draft_id` (every one when it is empty) whose
// generation `keep` refuses; what cannot be listed or removed stays.
void remove_archives(const std::filesystem::path& root, FileSystem& fs, std::string_view draft_id,
                     const std::function<bool(const std::string&, std::uint64_t)>& keep) {
    auto parent = open_parent(root, ".corvalen/history-", fs);
    if (!parent) return;
    auto names = fs.list_directory(parent->dir.get());
    if (!names) return;
    for (const DirectoryEntry& entry : *names) {
        const auto parts = archive_name_parts(entry.name);
        if (!parts || (!draft_id.empty() && parts->first != draft_id)) continue;
        if (keep(parts->first, parts->second)) continue;
        (void)fs.remove_at(parent->dir.get(), entry.name, RemoveKind::File);
    }
}

std::string_view command_type(const Json& command) {
    const std::string* type = text_member(command, "type");
    return type == nullptr ? std::string_view() : std::string_view(*type);
}

}  // namespace

std::string draft_archive_path(const std::string& draft_id, std::uint64_t generation) {
    if (draft_id.empty() || draft_id.size() > 128 || draft_id.front() == '.') return {};
    for (const char c : draft_id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain) return {};
    }
    return ".corvalen/history-" + draft_id + "-" + std::to_string(generation) + ".jsonl";
}

void remove_unnamed_draft_archives(const std::filesystem::path& root, FileSystem& fs,
                                   const std::map<std::string, Json, std::less<>>& drafts) {
    remove_archives(root, fs, {}, [&](const std::string& id, std::uint64_t generation) {
        const auto draft = drafts.find(id);
        if (draft == drafts.end()) return false;
        const Json* archive = find_member(draft->second, "archive");
        return archive != nullptr && counter_of(*archive, "generation") == generation;
    });
}

std::expected<bool, LocalApiError> thaw_draft_archive(const std::filesystem::path& root, FileSystem& fs,
                                                      const std::string& draft_id, Json& draft,
                                                      std::string_view actor, const Json& command) {
    const Json* archive = find_member(draft, "archive");
    if (archive == nullptr || draft_archive_path(draft_id, 0).empty()) return false;
    const bool archived_history = counter_of(*archive, "history_entries") > 0;
    const std::string_view type = command_type(command);
    bool needed = false;
    if (type == "edit.undo") {
        needed = archived_history && !newest_undoable(member_or_null(draft, "history"), actor);
    } else if (type == "edit.redo") {
        needed = archived_history && redo_candidate_missing(draft, actor);
    }
    if (!needed) {
        if (const std::string* id = text_member(command, "operation_id")) {
            const std::string key = std::string(actor) + ":" + *id;
            const std::string* keys = text_member(*archive, "operation_keys");
            needed = !member_or_null(draft, "operations").contains(key) && keys != nullptr &&
                     lists_key(*keys, key_digest(key));
        }
    }
    if (!needed) return false;
    bring_back(root, fs, draft_id, draft);
    return true;
}

std::expected<void, LocalApiError> freeze_draft_archive(const std::filesystem::path& root, FileSystem& fs,
                                                        const std::string& draft_id, Json& draft,
                                                        std::string_view actor, bool thawed) {
    if (draft_archive_path(draft_id, 0).empty() || !draft.is_object()) return {};
    const Json* archive = find_member(draft, "archive");
    // The generation the committed state names (a thaw keeps it).
    const std::uint64_t generation = archive != nullptr ? counter_of(*archive, "generation") : 0;
    const bool archived_history = archive != nullptr && counter_of(*archive, "history_entries") > 0;
    // After an undo or redo the record must again hold what the next undo
    // and redo take, or the page would offer neither.
    const bool short_of_history =
        archived_history &&
        (!newest_undoable(member_or_null(draft, "history"), actor) || redo_candidate_missing(draft, actor));
    const bool rewrite = thawed || short_of_history ||
                         (archive != nullptr && counter_of(*archive, "chunks") >= kChunksBeforeRewrite);
    const Json& history = member_or_null(draft, "history");
    const Json& operations = member_or_null(draft, "operations");
    const bool long_hot = (history.is_array() && history.size() > 2 * kHotEntries) ||
                          (operations.is_object() && operations.size() > 2 * kHotRecords);
    if (!rewrite && !long_hot) return {};

    if (rewrite) {
        if (!thawed) bring_back(root, fs, draft_id, draft);
        domain::bound_draft_records(draft);
        Cold cold = split_cold(draft);
        if (cold.empty()) {
            draft.erase("archive");
            return {};
        }
        // Under a new name: the committed state still reads the old file,
        // and would read the start of a file written over it as its own.
        const std::uint64_t next = generation + 1;
        const std::size_t entries = cold.history.size();
        std::string keys = std::move(cold.keys);
        const std::string line = chunk_line(cold);
        if (auto ok = write_file_atomic(root, draft_archive_path(draft_id, next), line, fs); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        draft["archive"] = Json::object({{"bytes", line.size()},
                                         {"chunks", 1},
                                         {"generation", next},
                                         {"history_entries", entries},
                                         {"operation_keys", std::move(keys)}});
        // Older generations no state can name any more.
        remove_archives(root, fs, draft_id, [&](const std::string&, std::uint64_t g) {
            return g == generation || g == next;
        });
        return {};
    }

    Cold cold = split_cold(draft);
    if (cold.empty()) return {};
    const std::size_t entries = cold.history.size();
    std::string keys = std::move(cold.keys);
    const std::string line = chunk_line(cold);
    const std::uint64_t bytes = archive != nullptr ? counter_of(*archive, "bytes") : 0;
    auto kept = append_line(root, fs, draft_archive_path(draft_id, generation), bytes, line);
    if (!kept) return std::unexpected(std::move(kept.error()));
    Json updated = Json::object(
        {{"bytes", line.size()}, {"chunks", 1}, {"generation", generation}, {"history_entries", entries}});
    if (*kept && archive != nullptr) {
        updated["bytes"] = bytes + line.size();
        updated["chunks"] = counter_of(*archive, "chunks") + 1;
        updated["history_entries"] = counter_of(*archive, "history_entries") + entries;
        const std::string* old_keys = text_member(*archive, "operation_keys");
        keys = (old_keys != nullptr ? *old_keys : std::string()) + keys;
    }
    updated["operation_keys"] = std::move(keys);
    draft["archive"] = std::move(updated);
    return {};
}

}  // namespace corvalen::local_authoring::detail
