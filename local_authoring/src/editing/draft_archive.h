#pragma once
// The older part of a draft's history and operation records, kept beside
// the project file instead of in it.
//
// Every commit rewrites and syncs the project file and every request reads
// it again, so what the file holds is paid on every edit. A draft record
// therefore holds only its newest few history entries and records (the hot
// part); older ones are appended, a chunk at a time, to the draft's archive
// `.corvalen/history-<draft_id>-<generation>.jsonl`, one line per chunk,
// oldest first. A line is {"sha256": <hex>, "seq": <n>, "history": [...]}
// or {"sha256": <hex>, "seq": <n>, "operations": {...}}, the digest taken
// over the text after its first comma up to the closing brace: a line that
// fails it is never used. `seq` numbers the draft's lines one after
// another, across the files of its generations, so that a line proves its
// place as well as its content: one out of order, repeated or replayed
// from an older state is damage, as a changed byte is. The record's
// `archive` member (DraftArchive) names the file, says how much of it
// belongs to the record and which number the next line takes.
//
// A history entry may be written more than once: an undo or redo changes an
// entry, and its new copy is appended when it leaves the record. Read back,
// an entry keeps the place of its first copy and the content of its last.
//
// Each line's digest is taken after the digest of the line before it (the
// first line's after a digest of the draft's id and the file's
// generation), and the record keeps the last line's: a line from another
// draft's history, or from another copy of this project, put in with the
// right number, breaks the run as a changed byte does.
//
// Which of its newest commands a resend must not apply again is decided by
// the record alone: `operation_digests` lists the archived operation keys
// of the newest kDraftOperationRecords commands with a digest of each
// command, so a resend is recognised however the file fares, and only its
// answer is read from the file. The keys of older commands go on in the
// draft's key file (operation_keys.h), for the life of the draft.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_history.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/protocol/json.h"
#include "editing/operation_keys.h"

namespace corvalen::local_authoring::detail {

// What the record keeps of its past, beside the bounds of the draft rules
// (domain::kDraftOperationRecords, the commands a resend is never applied
// again within; domain::kHistoryEntriesPerEditor, how far undo reaches):
//
// - the newest kHotEntries history entries and kHotRecords operation
//   records; a chunk goes to the archive once twice as many are held;
// - per editor, its next kPrefetchedSteps undos and redos, so that a long
//   undo reads the archive once every so many steps;
// - the keys of the commands before the newest kDraftOperationRecords go to
//   the key file kKeysPerAppend at a time;
// - after kChunksBeforeRewrite appended chunks (some 256 edits) the archive
//   is read and written whole once, bounded, so that it does not grow for
//   ever and an undo that reads it reads at most the 500 entries in reach
//   and so many chunks.
inline constexpr std::size_t kHotEntries = 8;
inline constexpr std::size_t kHotRecords = 8;
inline constexpr std::size_t kPrefetchedSteps = 32;
inline constexpr std::uint64_t kChunksBeforeRewrite = 32;
// The keys that leave the record's list wait in it until this many have
// left (some 2 KB), and go to the key file together.
inline constexpr std::size_t kKeysPerAppend = 64;
static_assert(2 * kHotRecords < domain::kDraftOperationRecords);
static_assert(kPrefetchedSteps < domain::kHistoryEntriesPerEditor);

// The `archive` member of a draft record, read once per command.
struct DraftArchive {
    std::uint64_t generation = 0;
    // The length of the file the committed state knows: what lies past it
    // (a write whose commit never landed) is never read, and the next write
    // cuts it off.
    std::uint64_t bytes = 0;
    // Chunks appended since the file was last written whole.
    std::uint64_t chunks = 0;
    // Where the history still in force starts: a whole-document save moves
    // it to the end, and the history before it is no longer read.
    std::uint64_t history_from = 0;
    // Archived history entries the record does not hold.
    std::uint64_t history_entries = 0;
    // Lines carry their digest; an archive written before that carries none
    // and is written anew on its next change.
    bool sealed = true;
    // The number the next line takes: the last line the state knows carries
    // the one before. None for an archive written before lines were
    // numbered, which reads as it was written and is written anew on its
    // next change.
    std::optional<std::uint64_t> next_seq = 0;
    // The digest of the last line the state knows, which the next line's
    // digest is taken after; empty before the file's first line. None for
    // an archive written before lines were chained, which reads as it was
    // written and is written anew on its next change.
    std::optional<std::string> chain = std::string();
    // kOperationDigestChars per archived operation, oldest first: the key's
    // digest, then the command's (kUnknownCommand where only the key is
    // known). Never more than the reach of a resend allows.
    std::string operation_digests;
    // The record's history entries that have a copy in the archive, and
    // whether that copy is still the entry as the record holds it.
    std::map<std::string, bool, std::less<>> held;
    // A file whose history could not be read or written: undo ends there.
    std::string lost_file;
    bool lost_by_write = false;
    // The keys of the commands older than those `operation_digests` lists.
    OperationKeyFile keys;
    // Entries that left `operation_digests` during this command, for the
    // key file (never stored in the record).
    std::string leaving_keys;
};

// The archive a draft record names, none when it names none.
std::optional<DraftArchive> read_draft_archive(const Json& draft);
Json draft_archive_json(const DraftArchive& archive);

// The answer to a command whose operation key only the archive knows: its
// acknowledgement as first given, or the refusal of a changed command or of
// one whose answer is no longer kept. None when the archive does not list
// the key (the draft rules then decide).
std::expected<std::optional<Json>, LocalApiError> answer_archived_resend(const std::filesystem::path& root,
                                                                         FileSystem& fs, const std::string& draft_id,
                                                                         const Json& draft, std::string_view actor,
                                                                         const Json& command);

// Before an undo or redo: brings the entries it takes from the archive into
// the record when the record holds none. Refuses when they were lost with a
// file that could not be read or written.
std::expected<void, LocalApiError> thaw_draft_history(const std::filesystem::path& root, FileSystem& fs,
                                                      const std::string& draft_id, Json& draft,
                                                      std::string_view actor, const Json& command);

// After a command that succeeded (`ack` its acknowledgement): moves what
// the record holds beyond its hot part into the archive, appended, or the
// archive written whole every kChunksBeforeRewrite chunks. The record's
// `archive` member is set for the commit that follows. A file that cannot
// be written never refuses the command: the archive goes on in the next
// generation's file, or the older history is given up and the record says
// which file could not be written.
void freeze_draft_archive(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id,
                          Json& draft, std::string_view actor, const Json& command, const Json& ack);

// A whole-document save or a hand edit of the document ends the history:
// the archived history is no longer read, while the operation records stay.
void cut_archived_history(Json& draft);

// Removes the archives that no draft record names (a deleted draft's).
// Run once per open, under the lock; what cannot be listed or removed
// stays for a later open.
void remove_unnamed_draft_archives(const std::filesystem::path& root, FileSystem& fs,
                                   const std::map<std::string, Json, std::less<>>& drafts);

// The path below the project root of a draft's archive of a generation, or
// empty when the id cannot name a file (such a draft keeps everything in
// its record).
std::string draft_archive_path(const std::string& draft_id, std::uint64_t generation);

// The files a draft keeps beside the project file, one per generation.
enum class DraftFileKind { Archive, OperationKeys };

// Removes the files of the kind of `draft_id` (of every draft when it is
// empty) whose draft id and generation `keep` refuses; what cannot be
// listed or removed stays.
void remove_draft_files(const std::filesystem::path& root, FileSystem& fs, DraftFileKind kind,
                        std::string_view draft_id,
                        const std::function<bool(const std::string&, std::uint64_t)>& keep);

// Appends `lines` to the file `path` that holds `bytes` committed bytes,
// and syncs it: the bytes a committed state counts are on the disk before
// that state is. A file of another length (a write the state never
// committed, or none at all) is written anew with its committed part and
// the lines. False when it cannot be written.
bool append_committed_lines(const std::filesystem::path& root, FileSystem& fs, const std::string& path,
                            std::uint64_t bytes, std::string_view lines);

}  // namespace corvalen::local_authoring::detail
