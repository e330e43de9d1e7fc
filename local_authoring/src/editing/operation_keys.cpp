/*
 * Stores the keys of a draft's applied commands in a file of fixed-size lines and finds them again
 * by key digest. A look-up opens the file the record names, probes its hash table and then scans
 * the appended tail, accepting a line only if its check can be recomputed. New entries go to the
 * tail while there is room; otherwise the entries still proven are collected and written with them
 * as a new table. OperationKeyFile is the state shared between these calls: it changes only after
 * a successful write, and its caller has to commit it for the new lines to count.
 */
#include "editing/operation_keys.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>
#include <vector>

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json_digest.h"
#include "editing/draft_archive.h"
#include "json_members.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring::detail {
namespace {

constexpr std::size_t kSaltChars = 16;
// Slots read at once while probing: the run a half-full table holds at a
// place is short, and one read of a few hundred bytes costs what one of a
// line does.
constexpr std::uint64_t kProbeBlock = 16;

// As long as a used line, so slot offsets stay regular. Its dashes are not hex, so key_line never
// reads it as an entry.
const std::string& empty_slot() {
    static const std::string line = std::string(kKeyLineBytes - 1, '-') + "\n";
    return line;
}

// Lowercase only, and true for empty text; callers pass pieces whose length is already fixed.
bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Expects lowercase hex and does not check it. "1f" gives 1 * 16 + 15 = 31, and the 16 digits of a
// key digest fill the 64 bits exactly.
std::uint64_t hex_value(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

// The check of a line's content (kOperationDigestChars) at `place`, after
// the line whose check is `before` (kNoCheck for a slot).
std::string check_of(std::string_view salt, std::string_view place, std::string_view before, std::string_view content) {
    // The newlines keep neighbouring fields apart, so moving characters from one field to the next
    // changes the hashed text. Any change to this layout makes the checks in existing files fail.
    std::string text(salt);
    text += '\n';
    text += place;
    text += '\n';
    text += before;
    text += '\n';
    text += content;
    return sha256_hex(text).substr(0, kKeyCheckChars);
}

// Fills the "before" field of table lines, and of the first tail line, which has no tail line
// ahead of it.
const std::string& no_check() {
    static const std::string dashes(kKeyCheckChars, '-');
    return dashes;
}

std::string slot_place(std::uint64_t index) { return "slot " + std::to_string(index); }
std::string tail_place(std::uint64_t index) { return "tail " + std::to_string(index); }

std::string line_of(std::string_view content, std::string_view before, const std::string& check) {
    std::string line(content);
    line += before;
    line += check;
    line += '\n';
    return line;
}

// A line's parts, when it has the form of a used one.
struct KeyLine {
    // Views into the line that was parsed, so the buffer read from the file must outlive them. The
    // content is the key and command digests together.
    std::string_view content;
    std::string_view key;
    std::string_view command;
    std::string_view before;
    std::string_view check;
};

std::optional<KeyLine> key_line(std::string_view line) {
    if (line.size() != kKeyLineBytes || line.back() != '\n') return std::nullopt;
    KeyLine parts{line.substr(0, kOperationDigestChars), line.substr(0, kDigestChars),
                  line.substr(kDigestChars, kDigestChars), line.substr(kOperationDigestChars, kKeyCheckChars),
                  line.substr(kOperationDigestChars + kKeyCheckChars, kKeyCheckChars)};
    // Checks form only; proves does the hashing. Dashes are allowed for an unknown command and for
    // a missing previous check, but not for the key or the line's own check.
    if (!is_hex(parts.key) || !is_hex(parts.check) || (parts.command != kUnknownCommand && !is_hex(parts.command)) ||
        (parts.before != no_check() && !is_hex(parts.before))) {
        return std::nullopt;
    }
    return parts;
}

// Whether a line proves its content at its place: its check follows from
// them and from the check it names before it.
bool proves(const OperationKeyFile& file, const KeyLine& line, const std::string& place) {
    return line.check == check_of(file.salt, place, line.before, line.content);
}

std::uint64_t tail_lines(const OperationKeyFile& file) {
    const std::uint64_t table = file.slots * kKeyLineBytes;
    // With 256 slots of 63 bytes the table takes 16128 bytes, so a length of 16254 leaves 126
    // bytes, or 2 tail lines. The division drops an incomplete last line.
    return file.bytes > table ? (file.bytes - table) / kKeyLineBytes : 0;
}

// The committed bytes of the file, open for reading at random places.
struct OpenKeys {
    Fd fd;
    std::uint64_t size = 0;
};

std::optional<OpenKeys> open_keys(const std::filesystem::path& root, FileSystem& fs, const std::string& path,
                                  const OperationKeyFile& file) {
    const auto admit = [&](const FileStat& seen) -> std::expected<void, LocalApiError> {
        // A file longer than the record says is accepted, since an append may have gone past the
        // committed length. A shorter one has lost committed lines and is refused.
        if (seen.kind != FileKind::Regular || seen.size < file.bytes) return std::unexpected(not_found_error());
        return {};
    };
    auto opened = open_checked_entry(root, path, fs, admit, not_found_error());
    if (!opened) return std::nullopt;
    return OpenKeys{std::move(opened->fd), opened->opened.size};
}

std::optional<std::string> read_span(FileSystem& fs, const OpenKeys& keys, std::uint64_t first, std::uint64_t count) {
    auto bytes = read_file_span(fs, keys.fd.get(), keys.size, first, count);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> find_in_table(FileSystem& fs, const OpenKeys& keys, const OperationKeyFile& file,
                                         std::string_view key_digest) {
    // Also keeps the modulo below from dividing by zero when the record gives no slots.
    if (file.slots == 0) return std::nullopt;
    std::uint64_t index = hex_value(key_digest) % file.slots;
    for (std::uint64_t probed = 0; probed < file.slots;) {
        // A read stops at the end of the table and the probe wraps: with 256 slots and a start at
        // 250, the first read takes 6 lines and the next starts at slot 0. The count of slots
        // still unprobed ends the loop after one full round.
        const std::uint64_t count = std::min(kProbeBlock, std::min(file.slots - index, file.slots - probed));
        const auto block = read_span(fs, keys, index * kKeyLineBytes, count * kKeyLineBytes);
        if (!block) return std::nullopt;
        for (std::uint64_t k = 0; k < count; ++k, ++probed) {
            const std::string_view line = std::string_view(*block).substr(k * kKeyLineBytes, kKeyLineBytes);
            // write_whole puts a key in the first free slot from its home slot on, so an empty
            // slot ends the search: the key would have been placed here at the latest.
            if (line == empty_slot()) return std::nullopt;
            const auto parts = key_line(line);
            // A damaged or foreign line is stepped over, not treated as the end of the run, so
            // keys placed behind it can still be found.
            if (!parts || parts->key != key_digest || parts->before != no_check()) continue;
            if (proves(file, *parts, slot_place(index + k))) return std::string(parts->command);
        }
        index = (index + count) % file.slots;
    }
    return std::nullopt;
}

// The tail's lines, each with whether it counts: it proves itself and the
// line after it names it (the last: the record names it).
std::vector<std::pair<KeyLine, bool>> counted_tail(std::string_view tail, const OperationKeyFile& file) {
    std::vector<std::pair<KeyLine, bool>> lines;
    const std::size_t count = tail.size() / kKeyLineBytes;
    std::vector<std::optional<KeyLine>> parts;
    for (std::size_t j = 0; j < count; ++j) parts.push_back(key_line(tail.substr(j * kKeyLineBytes, kKeyLineBytes)));
    for (std::size_t j = 0; j < count; ++j) {
        if (!parts[j]) continue;
        // The following line needs only the right form and a matching "before"; its own proof is
        // judged in its own turn. The last line has no follower, so the check kept in the record
        // stands in for one.
        const bool named = j + 1 < count ? parts[j + 1] && parts[j + 1]->before == parts[j]->check
                                         : parts[j]->check == file.last;
        lines.emplace_back(*parts[j], named && proves(file, *parts[j], tail_place(j)));
    }
    return lines;
}

std::optional<std::string> find_in_tail(FileSystem& fs, const OpenKeys& keys, const OperationKeyFile& file,
                                        std::string_view key_digest) {
    const std::uint64_t lines = tail_lines(file);
    if (lines == 0) return std::nullopt;
    const auto tail = read_span(fs, keys, file.slots * kKeyLineBytes, lines * kKeyLineBytes);
    if (!tail) return std::nullopt;
    // Only the lines of the key are checked: a look-up takes one digest,
    // not one per line of the tail.
    const std::string_view text(*tail);
    for (std::uint64_t j = 0; j < lines; ++j) {
        // Comparing the raw key digits first means that lines of other keys are neither parsed nor
        // hashed.
        if (text.compare(j * kKeyLineBytes, kDigestChars, key_digest) != 0) continue;
        const auto parts = key_line(text.substr(j * kKeyLineBytes, kKeyLineBytes));
        if (!parts || !proves(file, *parts, tail_place(j))) continue;
        const auto next = j + 1 < lines ? key_line(text.substr((j + 1) * kKeyLineBytes, kKeyLineBytes)) : std::nullopt;
        const bool named = j + 1 < lines ? next && next->before == parts->check : parts->check == file.last;
        if (named) return std::string(parts->command);
    }
    return std::nullopt;
}

// Every entry the file proves, oldest known first.
std::vector<std::string> proven_entries(const std::filesystem::path& root, FileSystem& fs, const std::string& path,
                                        const OperationKeyFile& file) {
    std::vector<std::string> entries;
    if (file.bytes == 0) return entries;
    const auto keys = open_keys(root, fs, path, file);
    if (!keys) return entries;
    // Reads no further than the committed length, rounded down to whole lines, so an append that
    // was never committed is not carried into the next file.
    const auto text = read_span(fs, *keys, 0, file.bytes - file.bytes % kKeyLineBytes);
    if (!text) return entries;
    const std::uint64_t count = text->size() / kKeyLineBytes;
    // Limits the table part to the lines really read, which keeps the start of the tail inside the
    // text.
    const std::uint64_t slots = std::min(file.slots, count);
    for (std::uint64_t i = 0; i < slots; ++i) {
        const auto parts = key_line(std::string_view(*text).substr(i * kKeyLineBytes, kKeyLineBytes));
        if (parts && parts->before == no_check() && proves(file, *parts, slot_place(i))) {
            entries.emplace_back(parts->content);
        }
    }
    for (const auto& [line, counts] : counted_tail(std::string_view(*text).substr(slots * kKeyLineBytes), file)) {
        if (counts) entries.emplace_back(line.content);
    }
    return entries;
}

// Writes `entries` whole into the next generation's file. False when it
// could not be written (the record then keeps the file it names).
bool write_whole(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id,
                 OperationKeyFile& file, const std::vector<std::string>& entries) {
    // One entry per key, the newest kept (keys are never reused, so this
    // only drops a line that was written twice).
    std::map<std::string_view, std::string_view> by_key;
    // The views point into `entries`, which must stay unchanged until the text is built. Later
    // entries replace earlier ones, so callers pass the oldest first.
    for (const std::string& entry : entries) {
        by_key.insert_or_assign(std::string_view(entry).substr(0, kDigestChars), std::string_view(entry));
    }
    // A power of two at least twice the number of keys: 100 keys give 256, and 200 keys give 512.
    // At least half the slots stay free, so the placement loop always finds one and look-ups meet
    // an empty slot.
    const std::uint64_t slots = std::max<std::uint64_t>(kMinKeySlots, std::bit_ceil(2 * static_cast<std::uint64_t>(by_key.size())));
    // Skips the four letters of the prefix and the character after them. A new salt for each table
    // means that lines from an earlier generation do not prove themselves in this one.
    const std::string salt = new_local_id("keys").substr(5, kSaltChars);
    std::vector<std::string_view> table(static_cast<std::size_t>(slots));
    for (const auto& [key, entry] : by_key) {
        // Start slot and step must match find_in_table, or entries would be written where no
        // look-up reaches them.
        std::uint64_t index = hex_value(key) % slots;
        while (!table[static_cast<std::size_t>(index)].empty()) index = (index + 1) % slots;
        table[static_cast<std::size_t>(index)] = entry;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(slots * kKeyLineBytes));
    // One line for each slot in index order, so slot i starts at byte i * 63, the offset that
    // look-ups compute.
    for (std::uint64_t i = 0; i < slots; ++i) {
        const std::string_view entry = table[static_cast<std::size_t>(i)];
        text += entry.empty() ? empty_slot() : line_of(entry, no_check(), check_of(salt, slot_place(i), no_check(), entry));
    }
    // An empty salt means that no file exists yet, so the first write uses the current number;
    // later ones take the next and leave the named file untouched.
    const std::uint64_t next = file.salt.empty() ? file.generation : file.generation + 1;
    const std::string path = operation_keys_path(draft_id, next);
    if (path.empty() || !write_file_atomic(root, path, text, fs)) return false;
    const std::uint64_t old = file.generation;
    const bool had_file = !file.salt.empty();
    // Reached only after the write succeeded. The last check is empty because a new file has no
    // tail.
    file = OperationKeyFile{next, slots, text.size(), salt, {}};
    // The file named until now is kept beside the new one, because the committed state may still
    // refer to it until the caller's commit lands.
    remove_draft_files(root, fs, DraftFileKind::OperationKeys, draft_id,
                       [&](const std::string&, std::uint64_t g) { return g == next || (had_file && g == old); });
    return true;
}

}  // namespace

std::optional<OperationKeyFile> read_operation_key_file(const Json& member) {
    if (!member.is_object()) return std::nullopt;
    OperationKeyFile file;
    // Numbers that are absent or not accepted become 0, which leaves nothing to look up; only a
    // missing or empty salt makes the whole member count as no file.
    file.generation = non_negative_integer(member_or_null(member, "generation")).value_or(0);
    file.slots = non_negative_integer(member_or_null(member, "slots")).value_or(0);
    file.bytes = non_negative_integer(member_or_null(member, "bytes")).value_or(0);
    if (const std::string* salt = text_member(member, "salt")) file.salt = *salt;
    if (const std::string* last = text_member(member, "last")) file.last = *last;
    if (file.salt.empty()) return std::nullopt;
    return file;
}

Json operation_key_file_json(const OperationKeyFile& file) {
    return Json::object({{"bytes", file.bytes},
                         {"generation", file.generation},
                         {"last", file.last},
                         {"salt", file.salt},
                         {"slots", file.slots}});
}

std::string operation_keys_path(const std::string& draft_id, std::uint64_t generation) {
    // Borrows the archive's rule for which ids can name a file, so both kinds of file accept the
    // same drafts. The 0 is just a generation to ask with.
    if (draft_archive_path(draft_id, 0).empty()) return {};
    return ".corvalen/operations-" + draft_id + "-" + std::to_string(generation) + ".keys";
}

std::optional<std::string> find_operation_key(const std::filesystem::path& root, FileSystem& fs,
                                              const std::string& draft_id, const OperationKeyFile& file,
                                              std::string_view key_digest) {
    // The length matters because the table compares whole digests and the tail compares exactly
    // kDigestChars characters.
    if (file.bytes == 0 || file.salt.empty() || key_digest.size() != kDigestChars) return std::nullopt;
    const std::string path = operation_keys_path(draft_id, file.generation);
    if (path.empty()) return std::nullopt;
    const auto keys = open_keys(root, fs, path, file);
    if (!keys) return std::nullopt;
    // The result may be kUnknownCommand, which says that the key was applied but not with which
    // command.
    if (auto found = find_in_table(fs, *keys, file, key_digest)) return found;
    return find_in_tail(fs, *keys, file, key_digest);
}

void add_operation_keys(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id,
                        OperationKeyFile& file, std::string_view entries) {
    // Drops an incomplete entry at the end: 70 characters become 64, which is two entries.
    entries = entries.substr(0, entries.size() / kOperationDigestChars * kOperationDigestChars);
    if (entries.empty()) return;
    const std::string path = operation_keys_path(draft_id, file.generation);
    if (path.empty()) return;
    const std::uint64_t adding = entries.size() / kOperationDigestChars;
    // Without a salt there is no table to append to, and a batch that would take the tail past
    // kKeyTailLines goes straight to a full rewrite.
    if (!file.salt.empty() && tail_lines(file) + adding <= kKeyTailLines) {
        std::string lines;
        std::string last = file.last.empty() ? no_check() : file.last;
        for (std::uint64_t k = 0; k < adding; ++k) {
            const std::string_view entry = entries.substr(k * kOperationDigestChars, kOperationDigestChars);
            const std::string before = last;
            // Each line takes in the check of the one before it. With 3 tail lines present, two
            // new entries get places "tail 3" and "tail 4"; file.bytes must not change inside this
            // loop or the places would shift.
            last = check_of(file.salt, tail_place(tail_lines(file) + k), before, entry);
            lines += line_of(entry, before, last);
        }
        // Length and last check move together, and only after the append succeeded; otherwise both
        // stay as they were for the rewrite below.
        if (append_committed_lines(root, fs, path, file.bytes, lines)) {
            file.bytes += lines.size();
            file.last = std::move(last);
            return;
        }
    }
    // Old entries come first and the new ones after them, because write_whole keeps the later of
    // two with the same key.
    std::vector<std::string> whole =
        file.salt.empty() ? std::vector<std::string>() : proven_entries(root, fs, path, file);
    for (std::uint64_t k = 0; k < adding; ++k) whole.emplace_back(entries.substr(k * kOperationDigestChars, kOperationDigestChars));
    (void)write_whole(root, fs, draft_id, file, whole);
}

}  // namespace corvalen::local_authoring::detail
