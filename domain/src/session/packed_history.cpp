/*
 * Moves the older part of a session's audit log, chat log and operation records into compressed
 * runs, and reads it back. Once a live list grows past its bound, its oldest entries are written
 * as one JSON array, deflated and appended to a list of runs, so runs stay in order of age. The
 * two logs are read whole by joining runs and live entries, while a sealed operation record leaves
 * its run's number under its key, so it can still be found. A failure to compress leaves the
 * entries live, and a run that can't be read is reported as damage.
 */
#include "session/packed_history.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::domain::session_detail {
namespace {

// A run starts with the length of its text, 8 bytes, least significant
// first; the deflated text follows.
constexpr std::size_t kLengthBytes = 8;
// No run of a session comes near this; a larger length is damage.
constexpr std::uint64_t kMaxRunText = std::uint64_t{1} << 30;
// The fastest level: a run of a play's entries deflates to a sixth of its
// text either way, and the sealing is part of an operation's time.
constexpr int kDeflateLevel = 1;

DomainError damaged_history() { return domain_error("INVALID_SESSION", "セッションの履歴が不正です"); }

// The compressor, made once a thread: its tables would cost more to make
// anew for each run than the run's compression.
libdeflate_compressor* run_compressor() {
    struct Owned {
        // A failed allocation leaves a null here for the rest of the thread, and packed_text then
        // returns nothing, which keeps entries unsealed.
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(kDeflateLevel);
        ~Owned() { libdeflate_free_compressor(compressor); }
    };
    thread_local const Owned owned;
    return owned.compressor;
}

std::optional<Json> packed_text(const std::string& text) {
    libdeflate_compressor* compressor = run_compressor();
    if (compressor == nullptr) return std::nullopt;
    // The bound is the largest size the output can take, so the buffer is big enough for text that
    // does not shrink.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, text.size());
    std::vector<std::uint8_t> bytes(kLengthBytes + bound);
    const std::uint64_t length = text.size();
    // A text of 300 bytes starts with 44 and 1, then six zeros, since 300 = 1 * 256 + 44. Shifting
    // makes this the same on every platform, and unpack_history reads it back the same way.
    for (std::size_t i = 0; i < kLengthBytes; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    const std::size_t size =
        libdeflate_zlib_compress(compressor, text.data(), text.size(), bytes.data() + kLengthBytes, bound);
    if (size == 0) return std::nullopt;
    // Cuts the buffer from the bound to the bytes really written; otherwise the unused tail would
    // be stored with the run.
    bytes.resize(kLengthBytes + size);
    bytes.shrink_to_fit();
    return Json::binary(std::move(bytes), kPackedHistorySubtype);
}

// Seals the oldest `run` entries of the array `member` into `sealed_key`
// while the array holds more than `live`.
void seal_log(Json& state, std::string_view member, std::string_view sealed_key, std::size_t live_bound,
              std::size_t run) {
    Json* log = find_member(state, member);
    // A call seals at most one run. `run` must not exceed live_bound + 1, the smallest size that
    // gets past this line, or the end iterator below would lie outside the array.
    if (log == nullptr || !log->is_array() || log->size() <= live_bound) return;
    const std::string key(sealed_key);
    Json* sealed = find_member(state, key);
    if (sealed != nullptr && !sealed->is_array()) return;
    auto& live = log->get_ref<Json::array_t&>();
    const auto end = live.begin() + static_cast<std::ptrdiff_t>(run);
    // The run's text is written from the entries where they are.
    JsonWriter text(JsonStyle::Compact);
    text.begin_array();
    for (auto it = live.begin(); it != end; ++it) text.value(*it);
    text.end_array();
    auto packed = packed_text(text.take());
    // Packing comes before the erase, so a failure here loses no entry and a later call can try
    // again.
    if (!packed) return;
    live.erase(live.begin(), end);
    if (sealed == nullptr) sealed = &(state[key] = Json::array());
    sealed->push_back(std::move(*packed));
}

// Every entry of the sealed runs under `sealed_key`, then of the live
// array `member`.
std::expected<Json, DomainError> whole_log(const Json& state, std::string_view member, std::string_view sealed_key) {
    // Runs are appended oldest first and the live entries are the newest, so this order gives the
    // log as it was written. One unreadable run fails the whole read, so that no gap goes
    // unnoticed.
    Json whole = Json::array();
    if (const Json* sealed = find_member(state, sealed_key)) {
        if (!sealed->is_array()) return std::unexpected(damaged_history());
        for (const Json& run : *sealed) {
            auto entries = unpack_history(run);
            if (!entries) return std::unexpected(entries.error());
            for (Json& entry : *entries) whole.push_back(std::move(entry));
        }
    }
    const Json& live = member_or_null(state, member);
    // Live entries that are not an array count as none, unlike a malformed list of runs, which is
    // an error.
    if (live.is_array()) {
        for (const Json& entry : live) whole.push_back(entry);
    }
    return whole;
}


}  // namespace

Json pack_history(const Json& entries) {
    // Deflate fails only when memory runs out; the caller then keeps the
    // entries as they are.
    auto packed = packed_text(to_compact_json(entries));
    // Failure is returned as null, which is_packed_history does not accept, so the caller can tell
    // the two apart.
    return packed ? std::move(*packed) : Json();
}

bool is_packed_history(const Json& value) {
    // The subtype tells a run from other binary values; binary without one is not a run.
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kPackedHistorySubtype;
}

std::expected<Json, DomainError> unpack_history(const Json& packed) {
    if (!is_packed_history(packed)) return std::unexpected(damaged_history());
    const auto& bytes = packed.get_binary();
    // The length prefix has to be there in full before the loop reads it.
    if (bytes.size() < kLengthBytes) return std::unexpected(damaged_history());
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i) length |= std::uint64_t{bytes[i]} << (8 * i);
    // Checked before the string is allocated, so that a damaged prefix can't ask for a huge amount
    // of memory.
    if (length > kMaxRunText) return std::unexpected(damaged_history());
    std::string text(static_cast<std::size_t>(length), '\0');
    uLongf size = static_cast<uLongf>(length);
    // The writer produces the zlib format, so zlib's own uncompress can read it. It sets `size` to
    // the bytes it produced, and a text shorter than the prefix promised is refused as well.
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, bytes.data() + kLengthBytes,
                   static_cast<uLong>(bytes.size() - kLengthBytes)) != Z_OK ||
        size != length) {
        return std::unexpected(damaged_history());
    }
    auto entries = parse_json_value(text);
    if (!entries || !entries->is_array()) return std::unexpected(damaged_history());
    return std::move(*entries);
}

void seal_audit(Json& state) { seal_log(state, "audit", kSealedAudit, kLiveAuditEntries, kSealedAuditRun); }

std::expected<Json, DomainError> whole_audit(const Json& state) { return whole_log(state, "audit", kSealedAudit); }

// Unpacks every run and throws the result away, so the cost grows with the length of the history.
// A list that is absent is fine; one that is not an array fails.
bool sealed_history_reads(const Json& state) {
    for (std::string_view member : {kSealedAudit, kSealedRecords, kSealedMessages}) {
        const Json* sealed = find_member(state, member);
        if (sealed == nullptr) continue;
        if (!sealed->is_array()) return false;
        for (const Json& run : *sealed) {
            if (!unpack_history(run)) return false;
        }
    }
    return true;
}

void note_unsealed_record(Json& state, std::string_view key) {
    Json& unsealed = state[std::string(kUnsealedRecords)];
    // The subscript creates the member as null the first time. Keys are then added at the end, so
    // the front holds the oldest, which is what sealing takes.
    if (unsealed.is_null()) unsealed = Json::array();
    if (unsealed.is_array()) unsealed.push_back(std::string(key));
}

// Seals the records of the oldest noted keys as one run and puts the run's number in place of each
// record.
void seal_operation_records(Json& state) {
    Json* unsealed = find_member(state, kUnsealedRecords);
    if (unsealed == nullptr || !unsealed->is_array() || unsealed->size() <= kLiveRecords) return;
    Json* operations = find_member(state, "operations");
    if (operations == nullptr || !operations->is_object()) return;
    const std::string key(kSealedRecords);
    Json* sealed = find_member(state, key);
    if (sealed != nullptr && !sealed->is_array()) return;

    auto& keys = unsealed->get_ref<Json::array_t&>();
    // kSealedRecordsRun must not exceed kLiveRecords + 1, the fewest keys present here.
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(kSealedRecordsRun);
    // A key whose record has gone, or was replaced by one of another kind,
    // is passed over: only an ordinary record as it was stored is sealed.
    JsonWriter text(JsonStyle::Compact);
    text.begin_array();
    std::vector<Json*> placed;
    for (auto it = keys.begin(); it != end; ++it) {
        const auto name = as_text(*it);
        if (!name) continue;
        Json* record = find_member(*operations, *name);
        if (record == nullptr || !record->is_object() || record->contains("chat_digest") ||
            record->contains("command")) {
            continue;
        }
        // Each entry is a pair of key and record, because a run is searched by key when a single
        // record is wanted.
        text.begin_array().string(*name).value(*record).end_array();
        placed.push_back(record);
    }
    text.end_array();
    if (!placed.empty()) {
        auto packed = packed_text(text.take());
        // Neither the records nor the list of keys has changed yet, so a failure leaves everything
        // to be tried again.
        if (!packed) return;
        // `keys` and the pointers in `placed` are used after this insertion, so they must stay
        // valid through it, as they do in a std::map.
        if (sealed == nullptr) sealed = &(state[key] = Json::array());
        // The size before the append is the index of the new run: with two runs present, the new
        // one is number 2. The numbers left in `operations` hold only as long as runs are neither
        // removed nor reordered.
        const std::uint64_t number = sealed->size();
        sealed->push_back(std::move(*packed));
        for (Json* record : placed) *record = number;
    }
    // The keys go even when no record was placed, or a stretch of keys without records would stay
    // at the front and block later sealing.
    keys.erase(keys.begin(), end);
}

// Returns the record itself, following a run number where one is stored. Nothing is returned when
// the run can't be read or does not hold the key; check_operation_envelope reports that as an
// invalid history.
std::optional<Json> operation_record(const Json& state, std::string_view key, const Json& stored) {
    const auto number = as_unsigned(stored);
    // A value that is not an unsigned number was never sealed and is the answer already.
    if (!number) return stored;
    const Json& runs = member_or_null(state, kSealedRecords);
    if (!runs.is_array() || *number >= runs.size()) return stored;
    auto entries = unpack_history(runs[static_cast<std::size_t>(*number)]);
    if (!entries) return std::nullopt;
    for (Json& entry : *entries) {
        if (entry.is_array() && entry.size() == 2 && as_text(entry[0]) == std::optional(key)) {
            return std::move(entry[1]);
        }
    }
    return std::nullopt;
}

// Puts every sealed record back under its key and drops the runs and the list of waiting keys.
bool unseal_operation_records(Json& state) {
    Json* runs = find_member(state, kSealedRecords);
    if (runs == nullptr) {
        state.erase(std::string(kUnsealedRecords));
        return true;
    }
    if (!runs->is_array()) return false;
    // All runs are unpacked before anything is written, so a false return leaves the state as it
    // was.
    std::vector<Json> unpacked;
    for (const Json& run : *runs) {
        auto entries = unpack_history(run);
        if (!entries) return false;
        unpacked.push_back(std::move(*entries));
    }
    Json* operations = find_member(state, "operations");
    if (operations != nullptr && operations->is_object()) {
        // The index is compared with the number stored under the key. If a key occurs in runs 0
        // and 3 and its place holds 3, only the copy from run 3 is put back.
        for (std::size_t number = 0; number < unpacked.size(); ++number) {
            for (Json& entry : unpacked[number]) {
                if (!entry.is_array() || entry.size() != 2) continue;
                const auto key = as_text(entry[0]);
                if (!key) continue;
                Json* record = find_member(*operations, *key);
                // Only the place the run left: a record stored again under
                // the key since stays.
                if (record != nullptr && as_unsigned(*record) == std::optional<std::uint64_t>(number)) {
                    *record = std::move(entry[1]);
                }
            }
        }
    }
    state.erase(std::string(kSealedRecords));
    state.erase(std::string(kUnsealedRecords));
    return true;
}


void seal_messages(Json& state) { seal_log(state, "messages", kSealedMessages, kLiveMessages, kSealedMessagesRun); }

std::expected<Json, DomainError> whole_messages(const Json& state) {
    return whole_log(state, "messages", kSealedMessages);
}

// Makes the live array the whole log again. The joined log is complete before the state is
// touched, so an unreadable run changes nothing. apply_lent_operation needs this before an
// operation that rewrites lines, since a sealed line would not be found in the live array.
bool unseal_messages(Json& state) {
    if (find_member(state, kSealedMessages) == nullptr) return true;
    auto whole = whole_messages(state);
    if (!whole) return false;
    state["messages"] = std::move(*whole);
    state.erase(std::string(kSealedMessages));
    return true;
}

MessagesFromNewest::MessagesFromNewest(const Json& state)
    : state_(state), live_(member_or_null(state, "messages")) {
    const Json& runs = member_or_null(state, kSealedMessages);
    // A sealed member that is absent or not an array counts as no runs, so the reader has only the
    // live lines.
    runs_ = runs.is_array() ? runs.size() : 0;
}

// Unpacks a run when it is first asked for and keeps it, so that stepping through its lines
// inflates it once. `run` must be below runs_, since the subscript is not checked.
const Json* MessagesFromNewest::run_lines(std::size_t run) {
    for (const auto& [number, lines] : read_) {
        if (number == run) return &lines;
    }
    auto lines = unpack_history(member_or_null(state_, kSealedMessages)[run]);
    // An unreadable run gives null and is not kept, so asking again tries again.
    if (!lines) return nullptr;
    read_.emplace_back(run, std::move(*lines));
    // The result points into read_, so it can't outlive this reader.
    return &read_.back().second;
}

}  // namespace corvalen::domain::session_detail
