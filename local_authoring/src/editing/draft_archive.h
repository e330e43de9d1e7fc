#pragma once
// The older part of a draft's history and operation records, kept beside
// the project file instead of in it.
//
// Every commit rewrites and syncs the project file and every request reads
// it again, so what the file holds is paid on every edit. A draft record
// therefore holds only its newest few history entries and records (the hot
// part); older ones are appended, a chunk at a time, to the draft's archive
// `.corvalen/history-<draft_id>-<generation>.jsonl`, one compact JSON line
// {"history": [...], "operations": {...}} per chunk, oldest first. The
// record's `archive` member names the file and says how much of it belongs
// to the record:
//
//   {bytes, chunks, generation, history_entries, operation_keys}
//
// `bytes` is the length the committed state knows; what a writer appended
// after it (a commit that failed or never landed) is not read and is cut
// off by the next write. `operation_keys` holds the first 16 hex digits of
// the SHA-256 of every archived operation key, so that a resend of an old
// command is recognised without reading the archive. Undo, redo and such a
// resend bring the archive back into the record (thaw) before the command
// runs; the next write then writes the archive whole, bounded as the draft
// rules bound a record, under the next generation (the committed state
// still reads the old file until the state naming the new one lands). A chunk is appended, and synced, before the
// commit of the state that names it, so a crash loses nothing the committed
// state refers to.

#include <expected>
#include <filesystem>
#include <map>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

// Brings the archived part back into `draft` when `command` may need it (an
// undo or redo, or an operation id the archive lists). True when it did.
std::expected<bool, LocalApiError> thaw_draft_archive(const std::filesystem::path& root, FileSystem& fs,
                                                      const std::string& draft_id, Json& draft,
                                                      std::string_view actor, const Json& command);

// After a command that succeeded: moves what the record holds beyond its hot
// part into the archive (appended, or the archive written whole after a
// thaw and every so many chunks). The record's `archive` member is set for
// the commit that follows.
std::expected<void, LocalApiError> freeze_draft_archive(const std::filesystem::path& root, FileSystem& fs,
                                                        const std::string& draft_id, Json& draft,
                                                        std::string_view actor, bool thawed);

// Removes the archives that no draft record names (a deleted draft's, or
// one whose history a save emptied). Run once per open, under the lock;
// what cannot be listed or removed stays for a later open.
void remove_unnamed_draft_archives(const std::filesystem::path& root, FileSystem& fs,
                                   const std::map<std::string, Json, std::less<>>& drafts);

// The path below the project root of a draft's archive of a generation, or
// empty when the id cannot name a file (such a draft keeps everything in
// its record).
std::string draft_archive_path(const std::string& draft_id, std::uint64_t generation);

}  // namespace corvalen::local_authoring::detail
