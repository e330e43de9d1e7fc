#include "editing/draft_archive.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json_digest.h"
#include "archive/archive_internal.h"
#include "json_members.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring::detail {
namespace {

constexpr std::string_view kResendAnswerLost = "この操作は以前に適用済みです。その応答はもう残っていません。";
constexpr std::string_view kReusedOperationId = "操作IDが再利用されています";

std::string key_digest(std::string_view key) { return sha256_hex(key).substr(0, kDigestChars); }

// The digest that stands for a command: the one the draft rules record for
// a long command (`command_sha256`), taken from the same text.
std::string command_digest(const Json& command) {
    return json_sha256(command, FloatZero::Positive).substr(0, kDigestChars);
}

std::string recorded_command_digest(const Json& record) {
    if (const std::string* digest = text_member(record, "command_sha256"); digest != nullptr) {
        return digest->substr(0, kDigestChars);
    }
    return command_digest(member_or_null(record, "command"));
}

// Whether `command` is the one `record` was made for, as the draft rules
// decide it for a record the draft still holds.
bool records_command(const Json& record, const Json& command) {
    if (const std::string* digest = text_member(record, "command_sha256"); digest != nullptr) {
        return *digest == json_sha256(command, FloatZero::Positive);
    }
    return json_equal(member_or_null(record, "command"), command);
}

// The command digest listed for `key`, or none when the key is not listed.
std::optional<std::string_view> listed_command(const std::string& digests, std::string_view key) {
    const std::string wanted = key_digest(key);
    for (std::size_t i = 0; i + kOperationDigestChars <= digests.size(); i += kOperationDigestChars) {
        if (digests.compare(i, kDigestChars, wanted) == 0) {
            return std::string_view(digests).substr(i + kDigestChars, kDigestChars);
        }
    }
    return std::nullopt;
}

std::uint64_t counter(const Json& value, std::string_view key) {
    return non_negative_integer(member_or_null(value, key)).value_or(0);
}

std::string_view command_type(const Json& command) {
    const std::string* type = text_member(command, "type");
    return type == nullptr ? std::string_view() : std::string_view(*type);
}

bool is_undone(const Json& entry) { return member_or_null(entry, "undone") == Json(true); }

const std::string* entry_id(const Json& entry) { return text_member(entry, "id"); }

// ---- Lines of the file ----

// {"sha256":"<hex>","seq":<n>,"prev":"<hex>","<member>":<chunk>}: the
// digest is taken over the text after the first comma up to the closing
// brace, so that a line proves its content, its number and the line it was
// written after: `prev` is that line's digest, or for the first line of a
// file the origin of the draft and the file's generation. (Lines of an
// archive written before lines were chained have no `prev`; before they
// were numbered, no `seq`.)
constexpr std::string_view kLineHead = "{\"sha256\":\"";
constexpr std::size_t kLineBodyAt = kLineHead.size() + 64 + 2;
constexpr std::string_view kSeqHead = "\"seq\":";
constexpr std::string_view kPrevHead = "\"prev\":\"";
// More digits than any count of lines a draft writes: a longer number is no
// number of ours.
constexpr std::size_t kMaxSeqDigits = 19;

// What the first line of a draft's file of a generation follows: another
// draft's line, or another generation's, cannot pass for its first.
std::string chain_origin(const std::string& draft_id, std::uint64_t generation) {
    return sha256_hex("corvalen draft history\n" + draft_id + "\n" + std::to_string(generation));
}

// The digest a chained archive's next line follows.
std::string chain_link(const DraftArchive& archive, const std::string& draft_id) {
    return archive.chain && !archive.chain->empty() ? *archive.chain : chain_origin(draft_id, archive.generation);
}

// A line after the line whose digest is `link`, which becomes this line's.
std::string sealed_line(std::string_view member, const Json& value, std::uint64_t seq, std::string& link) {
    std::string body(kSeqHead);
    body += std::to_string(seq);
    body += ',';
    body += kPrevHead;
    body += link;
    body += "\",\"";
    body += member;
    body += "\":";
    body += to_compact_json(value);
    link = sha256_hex(body);
    std::string line(kLineHead);
    line += link;
    line += "\",";
    line += body;
    line += "}\n";
    return line;
}

enum class Part { History, Operations };

// The chunk a line holds, or none when it fails its digest or does not
// read. An archive written before lines carried a digest (`sealed` false)
// reads its lines as they are.
std::optional<Json> read_line(std::string_view line, bool sealed) {
    if (!sealed) {
        auto chunk = parse_json_value(line);
        if (!chunk || !chunk->is_object()) return std::nullopt;
        return std::move(*chunk);
    }
    if (line.size() < kLineBodyAt + 1 || !line.starts_with(kLineHead) || line.back() != '}' ||
        line.substr(kLineHead.size() + 64, 2) != "\",") {
        return std::nullopt;
    }
    const std::string_view body = line.substr(kLineBodyAt, line.size() - kLineBodyAt - 1);
    if (sha256_hex(body) != line.substr(kLineHead.size(), 64)) return std::nullopt;
    auto chunk = parse_json_value("{" + std::string(body) + "}");
    if (!chunk || !chunk->is_object()) return std::nullopt;
    return std::move(*chunk);
}

// What a sealed line says of itself before its digest is taken: its
// digest, its number and the digest of the line before it (numbered and
// chained archives only) and the part it holds. A reader skips the other
// part's lines on this alone; a line it cannot tell is read, and fails.
struct LineHead {
    std::string_view digest;
    std::optional<std::uint64_t> seq;
    std::optional<std::string_view> prev;
    std::optional<Part> part;
};

LineHead line_head(std::string_view line, bool numbered, bool chained) {
    LineHead head;
    if (line.size() <= kLineBodyAt) return head;
    if (line.starts_with(kLineHead)) head.digest = line.substr(kLineHead.size(), 64);
    std::string_view rest = line.substr(kLineBodyAt);
    if (numbered) {
        if (!rest.starts_with(kSeqHead)) return head;
        rest.remove_prefix(kSeqHead.size());
        std::size_t digits = 0;
        std::uint64_t seq = 0;
        while (digits < rest.size() && digits < kMaxSeqDigits && rest[digits] >= '0' && rest[digits] <= '9') {
            seq = seq * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits >= rest.size() || rest[digits] != ',') return head;
        head.seq = seq;
        rest.remove_prefix(digits + 1);
    }
    if (chained) {
        if (!rest.starts_with(kPrevHead) || rest.size() < kPrevHead.size() + 64 + 2 ||
            rest.substr(kPrevHead.size() + 64, 2) != "\",") {
            return head;
        }
        head.prev = rest.substr(kPrevHead.size(), 64);
        rest.remove_prefix(kPrevHead.size() + 64 + 2);
    }
    if (rest.starts_with("\"history\":")) head.part = Part::History;
    if (rest.starts_with("\"operations\":")) head.part = Part::Operations;
    return head;
}

// The history as the archive holds it: entries in the order of their first
// copy, each with its last; and the operation records.
struct Archived {
    std::vector<Json> history;
    std::map<std::string, std::size_t, std::less<>> place;
    Json operations = Json::object();
    // A line that failed its digest, did not read or stood out of its
    // place; a file missing, too large, not a regular file, or shorter
    // than the state knows.
    bool damaged = false;

    void take_entry(Json entry) {
        const std::string* id = entry_id(entry);
        if (id == nullptr) return;
        if (const auto at = place.find(*id); at != place.end()) {
            history[at->second] = std::move(entry);
            return;
        }
        place.emplace(*id, history.size());
        history.push_back(std::move(entry));
    }
};

// Reads the committed part of the archive. Undo walks the history back in
// order, so the history in force is what the archive holds after its last
// damage (a line that fails, one out of its place, or a part lost from its
// end): an older entry past a gap could only be refused or, worse, put
// back over later work. In a numbered archive each line must carry the
// number after the one before it, and the last the one before `next_seq`:
// a line moved, repeated, replayed from an older state, or hidden in the
// line before it breaks the run. In a chained archive each line names the
// digest of the line before it (the first the draft's origin) and the
// record names the last: a line from another draft or another copy of the
// project, sound on its own and numbered right, breaks the run where it
// stands, and a line counts only once the line after it names it (or, the
// last, the record does). Operation records are each whole, so every line
// proven so gives its own.
Archived read_archive(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id,
                      const DraftArchive& archive, Part part) {
    Archived out;
    if (archive.bytes == 0) return out;
    auto text = read_json_file_bytes(root, draft_archive_path(draft_id, archive.generation), kMaxJsonFileBytes, fs);
    if (!text) {
        out.damaged = true;
        return out;
    }
    const auto lose_history = [&] {
        out.damaged = true;
        out.history.clear();
        out.place.clear();
    };
    const bool numbered = archive.sealed && archive.next_seq.has_value();
    const bool chained = numbered && archive.chain.has_value();
    // The digest the next line must name: the origin, then each line's own.
    std::string link = chained ? chain_origin(draft_id, archive.generation) : std::string();
    const auto take = [&](Json& chunk, std::uint64_t line_at) {
        if (part == Part::History && line_at >= archive.history_from) {
            if (auto it = chunk.find("history"); it != chunk.end() && it->is_array()) {
                for (Json& entry : *it) out.take_entry(std::move(entry));
            }
        }
        if (part == Part::Operations) {
            if (auto it = chunk.find("operations"); it != chunk.end() && it->is_object()) {
                for (auto& [key, record] : it->items()) out.operations[key] = std::move(record);
            }
        }
    };
    // A chained line proven on its own, waiting for the next to follow it.
    struct Pending {
        Json chunk;
        std::uint64_t at = 0;
    };
    std::optional<Pending> pending;
    std::string_view rest = std::string_view(*text).substr(0, std::min<std::size_t>(text->size(), archive.bytes));
    // A file that lost no more than its last newline still holds every line.
    bool short_file = text->size() < archive.bytes;
    std::uint64_t at = 0;
    // The number the next line must carry; none before the first line and
    // after one whose number does not read.
    std::optional<std::uint64_t> expected;
    bool any_line = false;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        const bool unterminated = end == std::string_view::npos;
        if (unterminated) end = rest.size();
        const std::string_view line = rest.substr(0, end);
        const std::uint64_t line_at = at;
        rest.remove_prefix(unterminated ? end : end + 1);
        at += end + 1;
        if (line.empty()) continue;
        if (unterminated && text->size() + 1 == archive.bytes) short_file = false;
        const LineHead head = archive.sealed ? line_head(line, numbered, chained) : LineHead{};
        if (numbered) {
            if (!head.seq || (any_line && expected != head.seq)) {
                pending.reset();
                lose_history();
            }
            any_line = true;
            expected = head.seq ? std::optional<std::uint64_t>(*head.seq + 1) : std::nullopt;
        }
        const bool wanted = !archive.sealed || !head.part || *head.part == part;
        if (chained) {
            // The line before counts when this one names it; a line that
            // names another, or none, breaks the run there.
            if (head.prev == std::optional<std::string_view>(link)) {
                if (pending) take(pending->chunk, pending->at);
            } else {
                lose_history();
            }
            pending.reset();
            link = std::string(head.digest);
            if (!wanted) continue;
            auto chunk = read_line(line, true);
            if (!chunk) {
                lose_history();
                continue;
            }
            pending = Pending{std::move(*chunk), line_at};
            continue;
        }
        if (!wanted) continue;
        auto chunk = read_line(line, archive.sealed);
        if (!chunk) {
            lose_history();
            continue;
        }
        take(*chunk, line_at);
    }
    // The last line the state knows must be the file's last: one replaced
    // by an older line, or hidden in the line before it, ends the run early;
    // and in a chained archive it is the line the record names.
    if (chained) {
        if (any_line && link == chain_link(archive, draft_id)) {
            if (pending) take(pending->chunk, pending->at);
        } else {
            lose_history();
        }
    }
    if (numbered && (!any_line || expected != archive.next_seq)) lose_history();
    if (short_file) lose_history();
    return out;
}

// Whether the archive may hold history still in force.
bool holds_history(const DraftArchive& archive) { return archive.bytes > archive.history_from; }

void note_unreadable(DraftArchive& archive, const std::string& draft_id) {
    archive.lost_file = draft_archive_path(draft_id, archive.generation);
    archive.lost_by_write = false;
}

// ---- The record's history ----

// The entries the record must hold, as indexes into `history`: the newest
// kHotEntries, each editor's next undo (its newest entry not undone) and
// next redo (the last id of its redo list), and, where `prefetched` allows
// (an entry the archive holds as it is, which costs no write to let go
// later), its next kPrefetchedSteps undos and redos.
std::vector<bool> hot_entries(const std::vector<const Json*>& history, const Json& redo,
                              const std::function<bool(std::size_t)>& prefetched) {
    std::vector<bool> keep(history.size(), false);
    for (std::size_t i = history.size() > kHotEntries ? history.size() - kHotEntries : 0; i < history.size(); ++i) {
        keep[i] = true;
    }
    // The steps kept are the next ones without a gap: the record's undos
    // and redos must be the editor's newest, or an undo would take an older
    // entry past one the record let go. A step is an entry, or every entry
    // of its act that the step takes (the draft rules undo and redo an act
    // whole), kept all together or not at all.
    struct Run {
        std::size_t steps = 0;
        bool ended = false;
    };
    const auto take = [&](Run& run, const std::vector<std::size_t>& step_entries) {
        const std::size_t step = run.steps++;
        const bool all_prefetched = std::all_of(step_entries.begin(), step_entries.end(), prefetched);
        if (step == 0 || (!run.ended && step < kPrefetchedSteps && all_prefetched)) {
            for (const std::size_t i : step_entries) keep[i] = true;
        } else {
            run.ended = true;
        }
    };
    const auto act_of = [&](std::size_t i) { return text_member(*history[i], "act_id"); };
    std::map<std::string, Run, std::less<>> undos;
    std::map<std::string, std::size_t, std::less<>> index_of;
    // The entries in force of each editor's acts, newest first.
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> acts_in_force;
    for (std::size_t i = history.size(); i-- > 0;) {
        if (const std::string* id = entry_id(*history[i])) index_of.emplace(*id, i);
        const std::string* actor = text_member(*history[i], "actor");
        const std::string* act = act_of(i);
        if (actor != nullptr && act != nullptr && !is_undone(*history[i])) acts_in_force[{*actor, *act}].push_back(i);
    }
    std::vector<bool> taken(history.size(), false);
    for (std::size_t i = history.size(); i-- > 0;) {
        const std::string* actor = text_member(*history[i], "actor");
        if (actor == nullptr || is_undone(*history[i]) || taken[i]) continue;
        const std::string* act = act_of(i);
        const std::vector<std::size_t> step = act != nullptr ? acts_in_force[{*actor, *act}] : std::vector<std::size_t>{i};
        for (const std::size_t j : step) taken[j] = true;
        take(undos[*actor], step);
    }
    if (redo.is_object()) {
        for (const auto& [actor, list] : redo.items()) {
            if (!list.is_array()) continue;
            Run run;
            for (std::size_t k = list.size(); k-- > 0 && !run.ended;) {
                const auto at = list[k].is_string() ? index_of.find(list[k].get_ref<const std::string&>())
                                                    : index_of.end();
                if (at == index_of.end()) break;
                // A redo puts back the act's entries at the end of the list
                // together.
                std::vector<std::size_t> step = {at->second};
                const std::string* act = act_of(at->second);
                while (act != nullptr && k > 0 && list[k - 1].is_string()) {
                    const auto next = index_of.find(list[k - 1].get_ref<const std::string&>());
                    const std::string* next_act = next == index_of.end() ? nullptr : act_of(next->second);
                    if (next_act == nullptr || *next_act != *act) break;
                    step.push_back(next->second);
                    --k;
                }
                take(run, step);
            }
        }
    }
    return keep;
}

bool holds_undo(const Json& history, std::string_view actor) {
    if (!history.is_array()) return false;
    for (const Json& entry : history) {
        if (is_text_equal(member_or_null(entry, "actor"), actor) && !is_undone(entry)) return true;
    }
    return false;
}

bool lacks_redo(const Json& draft, std::string_view actor) {
    const Json& list = member_or_null(member_or_null(draft, "redo"), actor);
    if (!list.is_array() || list.empty()) return false;
    const Json& history = member_or_null(draft, "history");
    if (!history.is_array()) return true;
    for (const Json& entry : history) {
        if (json_equal(member_or_null(entry, "id"), list.back())) return false;
    }
    return true;
}

// The whole history: the archive's, with the record's copies over their
// older ones and the record's own entries after it.
// The record's entries are copied (they are few): a write that fails
// leaves the record as it was.
//
// An entry `held` still lists that the record no longer holds was dropped
// by the draft rules (undone, and out of reach once its editor edited
// again): the split after the command marks it in the archive. Until then
// the archive's copy of it is older than the drop, often from before its
// undo, and must not come back: a rewrite or a bring-back that took it
// would put an undone edit back into the history as in force, and every
// later undo would stop at it.
std::vector<Json> whole_history(Archived& archived, const Json& record_history, const DraftArchive& archive) {
    std::vector<Json> whole = std::move(archived.history);
    std::set<std::string_view> in_record;
    if (record_history.is_array()) {
        for (const Json& entry : record_history) {
            const std::string* id = entry_id(entry);
            if (id != nullptr) in_record.insert(*id);
            const auto at = id != nullptr ? archived.place.find(*id) : archived.place.end();
            if (at != archived.place.end()) {
                whole[at->second] = entry;
            } else {
                whole.push_back(entry);
            }
        }
    }
    std::erase_if(whole, [&](const Json& entry) {
        const std::string* id = entry_id(entry);
        return id != nullptr && !in_record.contains(*id) && archive.held.contains(*id);
    });
    return whole;
}

// The draft's whole history (the archived part and the record's), with its
// redo candidate, bounded as the draft bounds it.
Json bounded_whole_history(Archived& archived, const Json& draft, const DraftArchive& archive) {
    Json state = Json::object();
    Json list = Json::array();
    for (Json& entry : whole_history(archived, member_or_null(draft, "history"), archive)) {
        list.push_back(std::move(entry));
    }
    state["history"] = std::move(list);
    state["redo"] = member_or_null(draft, "redo");
    domain::bound_history(state);
    return state;
}

std::string history_lost_text(const DraftArchive& archive) {
    if (archive.lost_by_write) {
        return "編集履歴のファイル " + archive.lost_file + " に書き込めなかったため、これより前の編集は元に戻せません。";
    }
    return "古い編集履歴（" + archive.lost_file + "）を読み込めなかったため、これより前の編集は元に戻せません。";
}

// Brings into the record what the editors' next undos and redos take, out
// of the whole history bounded as the draft rules bound it (so that undo
// reaches exactly as far as it would in a record that held everything).
// Returns whether the archive was damaged.
bool bring_back_steps(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id, Json& draft,
                      DraftArchive& archive) {
    Archived archived = read_archive(root, fs, draft_id, archive, Part::History);
    const bool damaged = archived.damaged;
    std::set<std::string, std::less<>> in_record;
    if (const Json& history = member_or_null(draft, "history"); history.is_array()) {
        for (const Json& entry : history) {
            if (const std::string* id = entry_id(entry)) in_record.insert(*id);
        }
    }
    Json state = bounded_whole_history(archived, draft, archive);
    Json& whole = state["history"];
    std::vector<const Json*> view;
    view.reserve(whole.size());
    for (const Json& entry : whole) view.push_back(&entry);
    const std::vector<bool> hot = hot_entries(view, state["redo"], [](std::size_t) { return true; });
    Json history = Json::array();
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const std::string* id = entry_id(whole[i]);
        const bool kept = id != nullptr && in_record.contains(*id);
        if (!kept && !hot[i]) continue;
        if (!kept && id != nullptr) {
            archive.held.insert_or_assign(*id, true);
            if (archive.history_entries > 0) --archive.history_entries;
        }
        history.push_back(std::move(whole[i]));
    }
    draft["history"] = std::move(history);
    draft["redo"] = std::move(state["redo"]);
    return damaged;
}

// ---- Writing ----

std::expected<void, LocalApiError> append_synced(FileSystem& fs, int fd, std::string_view bytes) {
    if (auto ok = archive_detail::write_all(fs, fd, bytes.data(), bytes.size()); !ok) return ok;
    auto synced = fs.sync(fd);
    if (!synced) return std::unexpected(io_error_to_api_error(synced.error()));
    return {};
}

// Appends `lines` to the archive that holds `bytes` committed bytes, and
// syncs it. A file of another length (a write the state never committed,
// or none at all) is written anew with its committed part and the lines.
std::expected<void, LocalApiError> append_lines(const std::filesystem::path& root, FileSystem& fs,
                                                const std::string& path, std::uint64_t bytes, std::string_view lines) {
    auto parent = open_parent(root, path, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (bytes > 0) {
        if (auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0)) {
            Fd file(fs, *opened);
            const auto st = fs.stat_fd(file.get());
            if (st && st->kind == FileKind::Regular && st->size == bytes) return append_synced(fs, file.get(), lines);
        }
    }
    std::string text;
    if (bytes > 0) {
        auto old = read_json_file_bytes(root, path, kMaxJsonFileBytes, fs);
        if (!old || old->size() < bytes) {
            return std::unexpected(api_error("io_error", "編集履歴のファイルを読み込めませんでした。"));
        }
        text = old->substr(0, static_cast<std::size_t>(bytes));
    }
    text += lines;
    return write_file_atomic(root, path, text, fs);
}

// The draft id and generation a draft file's name is made of.
std::optional<std::pair<std::string, std::uint64_t>> draft_file_name_parts(std::string_view name, DraftFileKind kind) {
    const std::string_view prefix = kind == DraftFileKind::Archive ? "history-" : "operations-";
    const std::string_view suffix = kind == DraftFileKind::Archive ? ".jsonl" : ".keys";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
    std::uint64_t generation = 0;
    for (const char c : name.substr(dash + 1)) {
        if (c < '0' || c > '9' || generation > (std::uint64_t{1} << 58)) return std::nullopt;
        generation = generation * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return std::pair{std::string(name.substr(0, dash)), generation};
}

void remove_archives(const std::filesystem::path& root, FileSystem& fs, std::string_view draft_id,
                     const std::function<bool(const std::string&, std::uint64_t)>& keep) {
    remove_draft_files(root, fs, DraftFileKind::Archive, draft_id, keep);
}

// Keeps the keys of the newest records a resend must not apply again,
// beside the ones the record holds itself; the older ones leave for the
// key file, kKeysPerAppend or more at a time, so that its append and sync
// come once in so many commands.
void bound_digests(DraftArchive& archive, std::size_t hot_records) {
    const std::size_t room =
        domain::kDraftOperationRecords > hot_records ? domain::kDraftOperationRecords - hot_records : 0;
    const std::size_t listed = archive.operation_digests.size() / kOperationDigestChars;
    if (listed < room + kKeysPerAppend) return;
    const std::size_t leaving = (listed - room) * kOperationDigestChars;
    archive.leaving_keys += archive.operation_digests.substr(0, leaving);
    archive.operation_digests.erase(0, leaving);
}


// Takes out of the record all but its newest kHotRecords operation records
// (by `at`, ties in key order), once it holds twice as many.
Json split_operations(Json& draft, DraftArchive& archive) {
    Json cold = Json::object();
    Json& operations = draft["operations"];
    if (!operations.is_object() || operations.size() <= 2 * kHotRecords) return cold;
    std::vector<std::pair<std::uint64_t, std::string>> ages;
    for (const auto& [key, record] : operations.items()) ages.emplace_back(counter(record, "at"), key);
    std::sort(ages.begin(), ages.end());
    for (std::size_t k = 0; k + kHotRecords < ages.size(); ++k) {
        const std::string& key = ages[k].second;
        archive.operation_digests += key_digest(key);
        archive.operation_digests += recorded_command_digest(operations[key]);
        cold[key] = std::move(operations[key]);
        operations.erase(key);
    }
    return cold;
}

// The lines an append adds for the record's history: entries that leave
// the record (a copy unless the archive holds them as they are), every
// entry before them the archive lacks (so that the archive stays the
// oldest part of the history, in order), and a mark for each entry the
// draft rules dropped while the archive still holds an older copy of it.
struct HistorySplit {
    Json lines = Json::array();
    std::size_t leaving = 0;
};

HistorySplit split_history(Json& draft, DraftArchive& archive) {
    HistorySplit split;
    Json& history = draft["history"];
    if (!history.is_array()) return split;
    std::set<std::string, std::less<>> present;
    for (const Json& entry : history) {
        if (const std::string* id = entry_id(entry)) present.insert(*id);
    }
    // Entries the rules dropped are out of reach: an older copy the archive
    // holds must not bring one back.
    Json marks = Json::array();
    for (auto it = archive.held.begin(); it != archive.held.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (!it->second) marks.push_back(Json::object({{"id", it->first}, {"undone", true}}));
        it = archive.held.erase(it);
    }
    const auto current = [&](const Json& entry) {
        const std::string* id = entry_id(entry);
        const auto held = id != nullptr ? archive.held.find(*id) : archive.held.end();
        return held != archive.held.end() && held->second;
    };
    std::vector<const Json*> view;
    for (const Json& entry : history) view.push_back(&entry);
    const std::vector<bool> hot =
        hot_entries(view, member_or_null(draft, "redo"), [&](std::size_t i) { return current(history[i]); });
    std::size_t unwritten = 0;
    std::optional<std::size_t> last_leaving;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (hot[i]) continue;
        last_leaving = i;
        if (!current(history[i])) ++unwritten;
    }
    // A chunk waits until it is worth a write; entries the archive holds as
    // they are leave without one.
    const bool write = !marks.empty() || unwritten >= kHotEntries;
    if (!last_leaving || (unwritten > 0 && !write)) {
        for (Json& mark : marks) split.lines.push_back(std::move(mark));
        return split;
    }
    Json kept = Json::array();
    for (std::size_t i = 0; i < history.size(); ++i) {
        Json& entry = history[i];
        const std::string* id = entry_id(entry);
        if (i <= *last_leaving && !current(entry)) split.lines.push_back(entry);
        if (hot[i]) {
            if (i <= *last_leaving && id != nullptr) archive.held.insert_or_assign(*id, true);
            kept.push_back(std::move(entry));
        } else {
            ++split.leaving;
            ++archive.history_entries;
            if (id != nullptr) archive.held.erase(*id);
        }
    }
    for (Json& mark : marks) split.lines.push_back(std::move(mark));
    history = std::move(kept);
    return split;
}

// The history and records of the archive, written whole into the next
// generation's file and bounded as the draft rules bound a record. The
// record keeps its hot part. False when the new file could not be written.
bool rewrite_archive(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id, Json& draft,
                     DraftArchive& archive) {
    Archived history_part = read_archive(root, fs, draft_id, archive, Part::History);
    Archived records = read_archive(root, fs, draft_id, archive, Part::Operations);
    if (history_part.damaged || records.damaged) note_unreadable(archive, draft_id);
    Json state = bounded_whole_history(history_part, draft, archive);
    Json& whole = state["history"];
    std::vector<const Json*> view;
    for (const Json& entry : whole) view.push_back(&entry);
    const std::vector<bool> hot = hot_entries(view, state["redo"], [](std::size_t) { return false; });

    // The records leaving the record now go into the new file with the
    // archive's own: their answers stay for a resend.
    Json leaving = split_operations(draft, archive);
    bound_digests(archive, member_or_null(draft, "operations").size());
    Json operations = Json::object();
    const Json& hot_operations = member_or_null(draft, "operations");
    for (auto& [key, record] : records.operations.items()) {
        if (hot_operations.contains(key)) continue;
        if (listed_command(archive.operation_digests, key)) operations[key] = std::move(record);
    }
    for (auto& [key, record] : leaving.items()) {
        if (listed_command(archive.operation_digests, key)) operations[key] = std::move(record);
    }

    Json record_history = Json::array();
    std::map<std::string, bool, std::less<>> held;
    std::uint64_t out_of_record = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (!hot[i]) {
            ++out_of_record;
            continue;
        }
        if (const std::string* id = entry_id(whole[i])) held.emplace(*id, true);
        record_history.push_back(whole[i]);
    }
    // The numbers go on from the old file's: no line of the new file can
    // pass for one of an older state's.
    std::uint64_t seq = archive.next_seq.value_or(0);
    const std::uint64_t next = archive.generation + 1;
    std::string link = chain_origin(draft_id, next);
    std::string text;
    if (!whole.empty()) text += sealed_line("history", whole, seq++, link);
    if (!operations.empty()) text += sealed_line("operations", operations, seq++, link);
    if (!write_file_atomic(root, draft_archive_path(draft_id, next), text, fs)) return false;
    const std::uint64_t old_generation = archive.generation;
    archive.generation = next;
    archive.bytes = text.size();
    archive.chunks = 1;
    archive.history_from = 0;
    archive.history_entries = out_of_record;
    archive.sealed = true;
    archive.next_seq = seq;
    archive.chain = text.empty() ? std::string() : link;
    archive.held = std::move(held);
    draft["history"] = std::move(record_history);
    draft["redo"] = std::move(state["redo"]);
    // Older generations no state can name any more.
    remove_archives(root, fs, draft_id, [&](const std::string&, std::uint64_t g) {
        return g == old_generation || g == next;
    });
    return true;
}

// The archive could not take what leaves the record: the history before
// this point is given up (undo ends here), the records' keys stay listed.
void give_up_history(DraftArchive& archive, const std::string& path) {
    archive.lost_file = path;
    archive.lost_by_write = true;
    archive.generation += 1;
    archive.bytes = 0;
    archive.chunks = 0;
    archive.history_from = 0;
    archive.history_entries = 0;
    archive.sealed = true;
    archive.next_seq = archive.next_seq.value_or(0);
    archive.chain = std::string();
    archive.held.clear();
}

void store(Json& draft, const DraftArchive& archive) { draft["archive"] = draft_archive_json(archive); }

}  // namespace

std::optional<DraftArchive> read_draft_archive(const Json& draft) {
    const Json* member = find_member(draft, "archive");
    if (member == nullptr || !member->is_object()) return std::nullopt;
    DraftArchive archive;
    archive.generation = counter(*member, "generation");
    archive.bytes = counter(*member, "bytes");
    archive.chunks = counter(*member, "chunks");
    archive.history_from = counter(*member, "history_from");
    archive.history_entries = counter(*member, "history_entries");
    archive.sealed = member_or_null(*member, "sealed") == Json(true);
    archive.next_seq = non_negative_integer(member_or_null(*member, "next_seq"));
    if (const std::string* chain = text_member(*member, "chain")) {
        archive.chain = *chain;
    } else {
        archive.chain.reset();
    }
    if (auto keys = read_operation_key_file(member_or_null(*member, "keys"))) archive.keys = std::move(*keys);
    if (const std::string* digests = text_member(*member, "operation_digests")) {
        archive.operation_digests = *digests;
    } else if (const std::string* keys = text_member(*member, "operation_keys")) {
        // Written before commands had digests of their own: only the keys
        // are known.
        for (std::size_t i = 0; i + kDigestChars <= keys->size(); i += kDigestChars) {
            archive.operation_digests += keys->substr(i, kDigestChars);
            archive.operation_digests += kUnknownCommand;
        }
    }
    archive.operation_digests.resize(archive.operation_digests.size() / kOperationDigestChars * kOperationDigestChars);
    if (const Json* held = find_member(*member, "held"); held != nullptr && held->is_object()) {
        for (const auto& [id, current] : held->items()) archive.held.emplace(id, current == Json(true));
    }
    if (const Json* lost = find_member(*member, "lost"); lost != nullptr) {
        if (const std::string* file = text_member(*lost, "file")) archive.lost_file = *file;
        archive.lost_by_write = is_text_equal(member_or_null(*lost, "by"), "write");
    }
    return archive;
}

Json draft_archive_json(const DraftArchive& archive) {
    Json held = Json::object();
    for (const auto& [id, current] : archive.held) held[id] = current;
    Json out = Json::object({{"bytes", archive.bytes},
                             {"chunks", archive.chunks},
                             {"generation", archive.generation},
                             {"held", std::move(held)},
                             {"history_entries", archive.history_entries},
                             {"history_from", archive.history_from},
                             {"operation_digests", archive.operation_digests},
                             {"sealed", archive.sealed}});
    if (archive.next_seq) out["next_seq"] = *archive.next_seq;
    if (archive.chain) out["chain"] = *archive.chain;
    if (!archive.keys.salt.empty()) out["keys"] = operation_key_file_json(archive.keys);
    if (!archive.lost_file.empty()) {
        out["lost"] = Json::object({{"by", archive.lost_by_write ? "write" : "read"}, {"file", archive.lost_file}});
    }
    return out;
}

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
        const auto archive = read_draft_archive(draft->second);
        return archive && archive->generation == generation;
    });
    remove_draft_files(root, fs, DraftFileKind::OperationKeys, {}, [&](const std::string& id, std::uint64_t generation) {
        const auto draft = drafts.find(id);
        if (draft == drafts.end()) return false;
        const auto archive = read_draft_archive(draft->second);
        return archive && !archive->keys.salt.empty() && archive->keys.generation == generation;
    });
}

std::expected<std::optional<Json>, LocalApiError> answer_archived_resend(const std::filesystem::path& root,
                                                                         FileSystem& fs, const std::string& draft_id,
                                                                         const Json& draft, std::string_view actor,
                                                                         const Json& command) {
    const std::string* operation_id = text_member(command, "operation_id");
    if (operation_id == nullptr) return std::nullopt;
    const std::string key = std::string(actor) + ":" + *operation_id;
    if (member_or_null(draft, "operations").contains(key)) return std::nullopt;
    const auto archive = read_draft_archive(draft);
    if (!archive) return std::nullopt;
    // The newest commands the record lists itself; the older ones the key
    // file, for the life of the draft.
    std::optional<std::string> listed;
    if (const auto in_record = listed_command(archive->operation_digests, key)) {
        listed = std::string(*in_record);
    } else {
        listed = find_operation_key(root, fs, draft_id, archive->keys, key_digest(key));
    }
    if (!listed) return std::nullopt;
    if (*listed != kUnknownCommand && *listed != command_digest(command)) {
        return std::unexpected(api_error("operation_mismatch", kReusedOperationId));
    }
    if (!draft_archive_path(draft_id, 0).empty()) {
        Archived records = read_archive(root, fs, draft_id, *archive, Part::Operations);
        if (const auto it = records.operations.find(key); it != records.operations.end()) {
            if (!records_command(*it, command)) return std::unexpected(api_error("operation_mismatch", kReusedOperationId));
            return std::optional<Json>(member_or_null(*it, "ack"));
        }
    }
    return std::unexpected(api_error("operation_applied", kResendAnswerLost));
}

std::expected<void, LocalApiError> thaw_draft_history(const std::filesystem::path& root, FileSystem& fs,
                                                      const std::string& draft_id, Json& draft,
                                                      std::string_view actor, const Json& command) {
    const std::string_view type = command_type(command);
    if (type != "edit.undo" && type != "edit.redo") return {};
    auto archive = read_draft_archive(draft);
    if (!archive || draft_archive_path(draft_id, 0).empty()) return {};
    const auto missing = [&] {
        return type == "edit.undo" ? !holds_undo(member_or_null(draft, "history"), actor) : lacks_redo(draft, actor);
    };
    if (!missing()) return {};
    if (holds_history(*archive)) {
        if (bring_back_steps(root, fs, draft_id, draft, *archive)) note_unreadable(*archive, draft_id);
        store(draft, *archive);
    }
    if (missing() && !archive->lost_file.empty()) return std::unexpected(api_error("not_found", history_lost_text(*archive)));
    return {};
}

void freeze_draft_archive(const std::filesystem::path& root, FileSystem& fs, const std::string& draft_id,
                          Json& draft, std::string_view actor, const Json& command, const Json& ack) {
    if (draft_archive_path(draft_id, 0).empty() || !draft.is_object()) return;
    auto found = read_draft_archive(draft);
    const Json& history = member_or_null(draft, "history");
    const Json& operations = member_or_null(draft, "operations");
    const bool long_hot = (history.is_array() && history.size() > 2 * kHotEntries) ||
                          (operations.is_object() && operations.size() > 2 * kHotRecords);
    if (!found && !long_hot) return;
    DraftArchive archive = found.value_or(DraftArchive{});
    // The keys that left the record's list go on in the key file, synced
    // before the commit that counts them, like the archive's lines.
    const auto finish = [&] {
        add_operation_keys(root, fs, draft_id, archive.keys, archive.leaving_keys);
        archive.leaving_keys.clear();
        store(draft, archive);
    };

    // An undo or redo changed the entries it names (an act's, or one): a
    // copy the archive holds is no longer the entry.
    const std::string_view type = command_type(command);
    const bool step = type == "edit.undo" || type == "edit.redo";
    if (step) {
        const Json& result = member_or_null(ack, "result");
        const Json& stepped = member_or_null(result, "history_ids");
        const auto mark_changed = [&](const Json& id) {
            if (!id.is_string()) return;
            if (const auto held = archive.held.find(id.get_ref<const std::string&>()); held != archive.held.end()) {
                held->second = false;
            }
        };
        mark_changed(member_or_null(result, "history_id"));
        if (stepped.is_array()) {
            for (const Json& id : stepped) mark_changed(id);
        }
        // The page offers the next undo and redo from the record alone.
        if (holds_history(archive) &&
            (!holds_undo(member_or_null(draft, "history"), actor) || lacks_redo(draft, actor))) {
            if (bring_back_steps(root, fs, draft_id, draft, archive)) note_unreadable(archive, draft_id);
        }
    }

    // A damaged file is written anew from what it still proves: lines
    // appended after the damage would never be read.
    const bool damaged_here = !archive.lost_by_write && !archive.lost_file.empty() &&
                              archive.lost_file == draft_archive_path(draft_id, archive.generation);
    if (!archive.sealed || !archive.next_seq || !archive.chain || archive.chunks >= kChunksBeforeRewrite ||
        damaged_here) {
        if (rewrite_archive(root, fs, draft_id, draft, archive)) {
            finish();
            return;
        }
        give_up_history(archive, draft_archive_path(draft_id, archive.generation + 1));
    }

    // What the record and the archive were before the split, for a file
    // that refuses the append (both are small: the record's hot part).
    const Json history_before = member_or_null(draft, "history");
    const Json operations_before = member_or_null(draft, "operations");
    const DraftArchive archive_before = archive;
    HistorySplit split = split_history(draft, archive);
    const Json cold_operations = split_operations(draft, archive);
    bound_digests(archive, member_or_null(draft, "operations").size());
    std::uint64_t seq = *archive.next_seq;
    std::string link = chain_link(archive, draft_id);
    std::string lines;
    if (!split.lines.empty()) lines += sealed_line("history", split.lines, seq++, link);
    if (!cold_operations.empty()) lines += sealed_line("operations", cold_operations, seq++, link);
    if (lines.empty()) {
        if (found || split.leaving > 0 || !archive.leaving_keys.empty()) finish();
        return;
    }
    const std::string path = draft_archive_path(draft_id, archive.generation);
    if (append_lines(root, fs, path, archive.bytes, lines)) {
        archive.bytes += lines.size();
        archive.chunks += 1;
        archive.next_seq = seq;
        archive.chain = link;
        finish();
        return;
    }
    // The file cannot take the append (a folder or a read-only file in its
    // place, or its committed part gone): the next generation's file takes
    // the history with what the old one still proves. When no file can be
    // written, the history before this point is given up and the record
    // names the file; the records' keys stay listed.
    draft["history"] = history_before;
    draft["operations"] = operations_before;
    archive = archive_before;
    if (rewrite_archive(root, fs, draft_id, draft, archive)) {
        finish();
        return;
    }
    give_up_history(archive, path);
    (void)split_history(draft, archive);
    const Json cold = split_operations(draft, archive);
    bound_digests(archive, member_or_null(draft, "operations").size());
    std::string fresh_link = chain_origin(draft_id, archive.generation);
    const std::string fresh =
        cold.empty() ? std::string() : sealed_line("operations", cold, *archive.next_seq, fresh_link);
    if (!fresh.empty() && write_file_atomic(root, draft_archive_path(draft_id, archive.generation), fresh, fs)) {
        archive.bytes = fresh.size();
        archive.chunks = 1;
        archive.next_seq = *archive.next_seq + 1;
        archive.chain = fresh_link;
    }
    finish();
}

void remove_draft_files(const std::filesystem::path& root, FileSystem& fs, DraftFileKind kind,
                        std::string_view draft_id,
                        const std::function<bool(const std::string&, std::uint64_t)>& keep) {
    auto parent = open_parent(root, ".corvalen/history-", fs);
    if (!parent) return;
    auto names = fs.list_directory(parent->dir.get());
    if (!names) return;
    for (const DirectoryEntry& entry : *names) {
        const auto parts = draft_file_name_parts(entry.name, kind);
        if (!parts || (!draft_id.empty() && parts->first != draft_id)) continue;
        if (keep(parts->first, parts->second)) continue;
        (void)fs.remove_at(parent->dir.get(), entry.name, RemoveKind::File);
    }
}

bool append_committed_lines(const std::filesystem::path& root, FileSystem& fs, const std::string& path,
                            std::uint64_t bytes, std::string_view lines) {
    return append_lines(root, fs, path, bytes, lines).has_value();
}

void cut_archived_history(Json& draft) {
    auto archive = read_draft_archive(draft);
    if (!archive) return;
    archive->history_from = archive->bytes;
    archive->history_entries = 0;
    archive->held.clear();
    archive->lost_file.clear();
    archive->lost_by_write = false;
    store(draft, *archive);
}

}  // namespace corvalen::local_authoring::detail
