#pragma once
// The key of every command a draft ever applied, with a digest of the
// command, kept for the life of the draft beside its archive:
// `.corvalen/operations-<draft_id>-<generation>.keys`.
//
// The record lists the keys of its newest commands itself
// (DraftArchive::operation_digests, decided on by the record alone however
// the files fare); the keys that leave that list come here, so that a
// resend of any command the draft applied, however old, is answered and
// never applied again. Every command is looked up before it runs, so a
// look-up must cost the same after a million commands as after ten: the
// file is an open-addressing hash table written whole (`slots` lines, at
// most half of them used), followed by the lines appended since (the tail,
// at most kKeyTailLines, scanned). Once the tail is full the file is
// written whole again, into the next generation's file, with a table of
// twice the keys: a key is written about twice in all, whatever the count.
//
// A line is kKeyLineBytes: the first kDigestChars hex digits of the
// SHA-256 of the key, as many of the command's digest (kUnknownCommand
// where only the key is known), the check of the line before it
// (kKeyCheckChars; '-' in a slot), the line's own check and a newline; an
// empty slot is a line of '-'. The check is taken over the file's salt
// (drawn each time the file is written whole, kept by the record), the
// line's place, the check before it and its content. A tail line counts
// once the line after it names it (the last, once the record does): a line
// from another draft, from another copy of this project or out of its
// place fails its check or goes unnamed, and is never taken for a key of
// this draft. A line that fails costs its key (and, where it breaks the
// run, the key before it) only: the command it names would be taken as new,
// as it would be if the file were lost. Nothing refuses the author's
// command for the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/file_system.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

// Hex digits of a key's or a command's digest: 64 bits, so that two of a
// draft's keys are alike about once in 10^10 drafts of a million commands.
inline constexpr std::size_t kDigestChars = 16;
inline constexpr std::size_t kOperationDigestChars = 2 * kDigestChars;
inline constexpr std::string_view kUnknownCommand = "----------------";

inline constexpr std::size_t kKeyCheckChars = 15;
inline constexpr std::size_t kKeyLineBytes = kOperationDigestChars + 2 * kKeyCheckChars + 1;
// Lines appended before the file is written whole again: what a look-up
// scans besides the one slot it probes (some 48 KB).
inline constexpr std::uint64_t kKeyTailLines = 1024;
// The smallest table a file written whole holds.
inline constexpr std::uint64_t kMinKeySlots = 256;

// What the record knows of its key file (the `keys` member of its archive).
struct OperationKeyFile {
    std::uint64_t generation = 0;
    std::uint64_t slots = 0;
    // The length the committed state knows: the table and the tail lines
    // it counts. A line appended by a commit that never landed lies past
    // it, is never read, and is cut off by the next append.
    std::uint64_t bytes = 0;
    // Empty until the file is first written.
    std::string salt;
    // The check of the last tail line the state knows; empty when none.
    std::string last;
};

std::optional<OperationKeyFile> read_operation_key_file(const Json& member);
Json operation_key_file_json(const OperationKeyFile& file);

// The path below the project root of a draft's key file of a generation,
// or empty when the id cannot name a file.
std::string operation_keys_path(const std::string& draft_id, std::uint64_t generation);

// The command digest the file lists for the key whose digest is
// `key_digest`, or none when it lists none (or the file cannot be read).
std::optional<std::string> find_operation_key(const std::filesystem::path& root, FileSystem& fs,
                                              const std::string& draft_id, const OperationKeyFile& file,
                                              std::string_view key_digest);

// Adds `entries` (kOperationDigestChars each: key digest, command digest),
// appended and synced before the commit of the state that counts them, or
// with everything the file proves into the next generation's file when
// the tail is full or the file cannot take the append. Where no file can
// be written, these entries are given up and the record keeps the file it
// named. Older generations are removed once a new one is written.
void add_operation_keys(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id,
                        OperationKeyFile& file, std::string_view entries);

}  // namespace corvalen::local_authoring::detail
