#pragma once
// A long session's history, sealed. Entries that no rule rewrites any more
// are packed a run at a time into one deflated block of their compact text,
// held in the state as a binary value of its own subtype: a run of audit
// entries of a play takes some 26 bytes an entry so, against about 1,200 as
// JSON trees, which is what a session of hours would otherwise keep.
//
// A packed run is read back whole when a rule asks for what it holds, which
// only rare paths do (a handout's sharing worked out from the audit, a
// snapshot redacted when a host takes a state in).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain::session_detail {

// The subtype of a packed run. No JSON text reads as a binary value, so no
// state from outside holds one of its own.
inline constexpr std::uint8_t kPackedHistorySubtype = 0x50;

// The audit entries sealed so far, oldest first: an array of packed runs,
// each an array of entries, beside the live `audit`, whose entries follow
// them.
inline constexpr std::string_view kSealedAudit = "_audit_sealed";
// Live entries the audit keeps before its oldest are sealed, and how many
// one run seals.
inline constexpr std::size_t kLiveAuditEntries = 512;
inline constexpr std::size_t kSealedAuditRun = 256;

// `entries` (an array) packed.
Json pack_history(const Json& entries);
bool is_packed_history(const Json& value);
// The array a packed run holds; an error for anything else or damaged data.
std::expected<Json, DomainError> unpack_history(const Json& packed);

// Seals the oldest live audit entries of `state` while it holds more than
// kLiveAuditEntries. Only an operation's end may call it: a refusal cuts
// off the audit by its length at the start.
void seal_audit(Json& state);

// Every audit entry of `state`, the sealed ones first; an error when a run
// does not read back.
std::expected<Json, DomainError> whole_audit(const Json& state);

// Whether the sealed audit and records of `state` read back: a state taken
// in from outside is checked before it is used.
bool sealed_history_reads(const Json& state);

// The ordinary operation records (those that never expire: every one but
// the chat receipts) are sealed the same way. Their keys stay in
// `operations`, each holding the number of its run in kSealedRecords, so
// that a resend, the revisions and the receipts' index find them as before;
// kUnsealedRecords lists the keys of those not sealed yet, oldest first.
// The newest kLiveRecords stay as they are: the host still writes the
// acknowledgement of the operation it has just admitted.
inline constexpr std::string_view kSealedRecords = "_operations_sealed";
inline constexpr std::string_view kUnsealedRecords = "_operations_unsealed";
inline constexpr std::size_t kLiveRecords = 512;
inline constexpr std::size_t kSealedRecordsRun = 256;

// Notes `key`, just stored as an ordinary record, as not sealed yet.
void note_unsealed_record(Json& state, std::string_view key);
// Seals the oldest unsealed records while more than kLiveRecords are.
// Only an operation's end may call it.
void seal_operation_records(Json& state);
// The record `stored` stands for: itself, or the sealed record its run
// holds under `key`; nothing when the run does not read back or lacks it.
std::optional<Json> operation_record(const Json& state, std::string_view key, const Json& stored);
// Every sealed record of `state` put back in `operations` as it was, and
// the sealed runs and the list of unsealed keys dropped; false (nothing
// changed) when a run does not read back.
bool unseal_operation_records(Json& state);

// The chat log is sealed the same way, beside the live `messages`, whose
// lines follow the sealed ones. The operations that rewrite lines already
// in the log (an edit, a deletion, a reveal, a character's deletion) first
// put every sealed line back in the live log (unseal_messages), where the
// rules find them as before; later commits seal them again.
inline constexpr std::string_view kSealedMessages = "_messages_sealed";
inline constexpr std::size_t kLiveMessages = 512;
inline constexpr std::size_t kSealedMessagesRun = 256;

void seal_messages(Json& state);
// Every line back in `messages`, in order, and the sealed runs dropped;
// false (nothing changed) when a run does not read back.
bool unseal_messages(Json& state);
// Every line of the log, the sealed ones first.
std::expected<Json, DomainError> whole_messages(const Json& state);

// The chat log read from its newest line back: `visit` is called with each
// line until it returns false. Sealed runs are read back only when the
// walk reaches them, into `read`, which keeps them for as long as the
// caller holds on to the lines visited. Stops at a run that does not read
// back.
class MessagesFromNewest {
public:
    explicit MessagesFromNewest(const Json& state);
    template <class Visit>
    void walk(Visit&& visit) {
        const Json& live = live_;
        if (live.is_array()) {
            const auto& lines = live.get_ref<const Json::array_t&>();
            for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
                if (!visit(*line)) return;
            }
        }
        for (std::size_t run = runs_; run-- > 0;) {
            const Json* lines = run_lines(run);
            if (lines == nullptr) return;
            const auto& entries = lines->get_ref<const Json::array_t&>();
            for (auto line = entries.rbegin(); line != entries.rend(); ++line) {
                if (!visit(*line)) return;
            }
        }
    }

private:
    const Json* run_lines(std::size_t run);
    const Json& state_;
    const Json& live_;
    std::size_t runs_ = 0;
    // Runs read back so far, by their number; each keeps its lines where
    // they are for the walker's life.
    std::vector<std::pair<std::size_t, Json>> read_;
};

}  // namespace corvalen::domain::session_detail
