#pragma once
// The working copy an admitted operation runs on, and what it is lent.
//
// An operation may be refused after its rules have written part of their
// work, and a refusal must leave the state exactly as it was. The rules run
// on a working copy that replaces the state only on success; what makes the
// copy cheap is that the large members are not copied but lent: moved into
// the working copy, and on a refusal moved back as they were.
//
// - The operation records ("operations") and the audit log ("audit") only
//   grow: on a refusal the receipts the operation expired are put back and
//   the audit entries it appended cut off. The operation's own record is
//   written once nothing can refuse it any more (builds with assertions
//   stop at a refusal whose records grew).
// - The world documents ("document", "base_document") are as large as the
//   world (two copies of up to 10,000 objects) and an operation seldom
//   writes them. They are held by the operation, outside the working copy,
//   whose member is a marker (kHeldMarkerSubtype): find_member and
//   member_or_null read the held document through it, and the one way to
//   write it is writable_lent_member (writable_document, or find_member on
//   a writable state), which keeps the document as it was before the first
//   write; a refusal puts that back, else the held document goes back as
//   it is. A copy of the working copy (a trial run) copies the marker; its
//   first write takes a copy of the document of its own.
// - The chat log ("messages") only grows under every operation but those
//   that rewrite lines already in it: the others are lent it (LendMessages),
//   and a refusal cuts off the lines they appended.
// - The chat receipts' time index is written only by their expiry (at the
//   start of a chat operation) and by the operation's own record: it is
//   lent too, and a refusal puts back what the expiry took out of it and
//   of the records (TakenReceipts), so a chat operation costs the receipts
//   it expires, not the thousands a long play keeps live.
// - The sealed runs of the audit, the records and the chat log (this one
//   with the log itself), and the list of records
//   not sealed yet, are lent as they are: only the commit of the outermost
//   operation seals more, and the record it lists is its own, stored once
//   nothing can refuse it.
// - The trigger areas' record ("area_membership") holds the pose of every
//   object an area tracks (hundreds of bodies on a large world), and the
//   record of the area events delivered ("external_events") keeps thousands
//   of events: only the host's evaluation of the areas writes the one, and
//   an event's own record is written into the other once its gimmicks have
//   run, outside their operation. Both are held like the world documents,
//   and writable_lent_member writes them.
// - The objects' run-time entries ("runtime_objects": a pose of every body
//   that moved, hundreds on a large world) are held too, but an operation
//   writes the entries of the few objects it moves: writable_runtime_object
//   keeps the one entry as it was before its first write (or that it was
//   missing), and a refusal puts back those entries alone. An operation
//   under way inside another (a manual gimmick's run inside the admitted
//   "automation.run") writes an entry in the member the outer one holds,
//   keeping it as it was for its own refusal.
//   writable_lent_member still writes the whole member, kept whole first.
// - The gimmick log ("automation_logs") stays in the state: nothing an
//   operation runs reads it, so the working copy starts with an empty one
//   and what the operation appended is added to the state's on success.
//
// What keeps the rules to the loan, and where each rule is enforced:
//
// - By the compiler, in every build: the state before the operation is
//   handed out only as a BeforeOperation (before()), a view that is not a
//   JSON value. A rule reads its members by key (find_member,
//   member_or_null); a held member reads as it was before the operation
//   and no marker is ever handed out. The value's own accessors (at,
//   contains, is_object, a walk over the members) do not compile on it.
// - By a test of the sources, in make check: the working copy is a JSON
//   value, so a rule could still name a held member to the value's own
//   accessors (`state["document"]`, `.at`, `.contains`, `.find`, `.value`,
//   `.erase`, `.count`) and meet its marker. The test HeldMemberAccess reads
//   the domain's sources (this module excepted) and fails, naming file and
//   line, wherever one of those forms names a held member (held_member_keys,
//   or a constant spelling one); a line where no marker can stand says why
//   in a comment beginning "no marker here:". Held members are reached
//   through find_member and member_or_null (read), writable_lent_member and
//   writable_runtime_object (write), which meet the markers and answer the
//   member they stand for.
// - At run time, in every build: a marker met where a rule did not expect
//   it refuses the operation with an internal error instead of answering.
//   A write into a marker throws, and refuse_on_fault (around every
//   operation that lends: admission, area events, the automation tick, the
//   author's console) refuses it. A marker replaced or removed, or a member
//   lent and not held read from the state before the operation (through
//   the view, or with find_member on the state itself), is found by
//   check(), which commit() asks as well: no operation is committed past
//   such a mistake. Builds with assertions stop at the read instead, naming
//   the member, so that the test that makes the mistake fails; the Release
//   build logs it and answers the member as the working copy holds it (a
//   world document as it was) until the refusal. One rule's mistake
//   neither keeps partial work nor closes the author's window.
//
// What none of them sees is a read through the value's own accessors with
// a key the source does not spell (a key in a variable): the marker then
// reads as a binary value, as it does in a walk over a whole state. So a
// held member's key is never handed to those accessors in a variable
// either, and no rule walks or writes out a whole state inside an operation
// (a copy of the working copy copies the markers, which stay guarded).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain::session_detail {

enum class LendMessages : bool { No, Yes };

class LentMembers {
public:
    // By default the chat log is copied, which any operation may rewrite.
    explicit LentMembers(Json& state, LendMessages messages = LendMessages::No);
    LentMembers(const LentMembers&) = delete;
    LentMembers& operator=(const LentMembers&) = delete;
    // Without commit(), the state is put back as it was.
    ~LentMembers();

    Json& working() { return working_; }

    // The state before the operation: its small members as they were, the
    // members this operation holds read as they were before it, and the
    // state itself never handed out.
    BeforeOperation before() const { return BeforeOperation(state_, *this); }

    void expire_receipts(std::int64_t now);

    // Whether the operation may be committed: refused with an internal
    // error after a rule read a lent member of the state before the
    // operation, met a marker it could not use, or replaced or removed a
    // held world document without writable_lent_member. Asked before the
    // operation writes its own record, which a refusal could not take back.
    std::expected<void, DomainError> check() const;

    // The working copy replaces the state, unless check() refuses the
    // operation: then nothing is committed, and the state is put back as it
    // was when this goes.
    [[nodiscard]] std::expected<void, DomainError> commit();

    // Notes a rule's mistake, which check() then refuses, in every
    // operation under way on this thread, and logs it.
    static void fault(std::string_view what);

private:
    friend class corvalen::domain::BeforeOperation;
    // A lent world document as it was before the operation (the held
    // document itself while the operation has not written it), or the
    // member of the state when it was not lent.
    const Json& original(std::string_view key) const;
    // The run-time entry of object `id` as it was before the operation (null
    // where it had none), without building the whole member as it was.
    const Json& original_runtime_object(std::string_view id) const;
    // The member `key` of the state before the operation, where it holds
    // the marker `found`: a member this one holds as it was, one held
    // outside as it was before this one wrote in it, else (a lent marker of
    // a member not held) a rule's mistake.
    const Json* before_member(const Json& found, std::string_view key) const;

    // The members find_member meets markers for, and the way to write one.
    friend const Json* marked_member(const Json& state, const Json& found, std::string_view key);
    friend Json* marked_member(Json& state, Json& found, std::string_view key);
    friend Json& writable_lent_member(Json& state, std::string_view key);
    static const Json* held(const Json& marker, std::string_view key);
    static const Json* lent_read(const Json& state, std::string_view key);
    static Json& writable(Json& state, std::string_view key);

    friend Json& writable_runtime_object(Json& state, std::string_view id);
    static Json& writable_entry(Json& state, std::string_view key, std::string_view id);
    // The held member `i` as it was before the operation, of which only the
    // entries in entry_originals_ were written.
    Json restored_entries(std::size_t i) const;

    static constexpr std::size_t kHeld = 6;
    static std::optional<std::size_t> held_index(std::string_view key);
    // The operation under way that holds the document `marker` stands for.
    static LentMembers* holder(const Json& marker);

    Json& state_;
    Json working_;
    TakenReceipts expired_;
    // The members held while the operation runs (none where the state had
    // none: the world documents and the areas' record), and each as it was
    // before its first write.
    std::array<std::unique_ptr<Json>, kHeld> held_;
    std::array<std::optional<Json>, kHeld> originals_;
    // The run-time entries written one by one, each as it was before its
    // first write (none where it was missing), and the member as it was,
    // built once when a rule asks for it whole (original()).
    std::map<std::string, std::optional<Json>, std::less<>> entry_originals_;
    mutable std::optional<Json> restored_;
    // The run-time entries of a member an operation outside this one holds
    // (a gimmick's run inside an admitted operation), written by this one
    // in that member, each as it was before this one's first write: a
    // refusal puts them back, a commit hands them to the operation outside,
    // so that neither copies the hundreds of entries the member holds.
    std::map<std::string, std::optional<Json>, std::less<>> outer_entry_originals_;
    // The operation outside that holds the run-time entries, when this one
    // does not.
    LentMembers* entries_holder() const;
    std::uint64_t serial_ = 0;
    // Whether a copy of the working copy took a copy of a held document to
    // write (which may be moved over the working copy's marker).
    std::array<bool, kHeld> copied_ = {};
    bool faulted_ = false;
    // The number of records, to catch (in builds with assertions) one
    // written before the operation can no longer be refused. Kept in every
    // build, so that the class is one shape whatever a file is built with.
    std::size_t records_size_ = 0;
    bool lend_records_ = false;
    bool lend_audit_ = false;
    bool lend_sealed_audit_ = false;
    bool lend_sealed_records_ = false;
    bool lend_unsealed_records_ = false;
    bool lend_sealed_messages_ = false;
    bool lend_messages_ = false;
    bool lend_index_ = false;
    bool keep_logs_ = false;
    std::size_t audit_size_ = 0;
    std::size_t messages_size_ = 0;
    bool committed_ = false;
    LentMembers* outer_ = nullptr;
};

// The state's member `key`, to be written in place (made null when missing,
// as `state[key]` does). While an operation is under way and the member is
// a lent world document, the operation keeps it as it was first, whichever
// state is written: a rule may write a copy of the working copy and move
// that over it.
Json& writable_lent_member(Json& state, std::string_view key);

// The run-time entry of object `id` (an object, made one when missing or of
// another kind), to be written in place. While an operation is under way,
// it keeps the entry as it was before the first write, and the rest of the
// objects' run-time entries are neither copied nor kept, also when the
// operation runs inside another that holds them (its own refusal puts back
// the entries it wrote there).
Json& writable_runtime_object(Json& state, std::string_view id);

// The world document of `state`, to be written.
inline Json& writable_document(Json& state) { return writable_lent_member(state, "document"); }

// The refusal of an operation one of whose rules broke the working copy's
// contract.
DomainError internal_operation_error();

// Runs an operation's rules; a rule that misuses a JSON value (a write into
// a held world document's marker among them, which throws) has the
// operation refused with an internal error, logged, instead of ending the
// process. What the rules wrote is put back by the LentMembers they ran on,
// which must live inside `rules`.
template <typename Rules>
auto refuse_on_fault(Rules&& rules) -> decltype(rules()) {
    try {
        return rules();
    } catch (const Json::exception& e) {
        LentMembers::fault(e.what());
        return std::unexpected(internal_operation_error());
    }
}

// A count, over the whole process, of the world documents handed out to be
// written (writable_lent_member) and of the states installed in a trial
// play's host (note_world_documents_replaced). While it stands still, no
// document has changed since: a cache of what was built from a document
// may skip reading it again. Writing a document by any other way breaks
// that promise (builds with assertions catch it in an operation).
std::uint64_t world_document_writes();
void note_world_documents_replaced();

// A journal, over the whole process, of the objects' run-time entries
// handed out to be written (writable_runtime_object, whichever state), and
// of the whole members handed out (writable_lent_member, find_member on a
// writable state) or put in another way (a state installed in a host, a
// member put back as it was): a cache that kept a state's entries asks it
// which ids to compare again instead of comparing every body's entry. The
// journal answers none (compare them all) when a whole member was handed
// out since, or when more was written since than it keeps. Writing an entry
// by any other way breaks its promise: the caches check it against the full
// comparison in builds with assertions.
std::uint64_t runtime_entry_writes();
void note_runtime_entry_written(std::string_view id);
void note_runtime_entries_replaced();
// The ids written since the count of writes was `writes` (repeats and all),
// or none when the journal cannot vouch for them.
std::optional<std::vector<std::string>> runtime_entries_written_since(std::uint64_t writes);

// The keys of the members an operation holds outside its working copy: a
// rule reaches them only through find_member, member_or_null and the
// writers above, never through the value's own accessors.
std::span<const std::string_view> held_member_keys();

// Binary values of these subtypes mark a lent member's place in the state
// before the operation, and a held world document's place in the working
// copy (with the serial number of the operation that holds it): no JSON
// text reads as a binary value, so no state holds one of its own.
inline constexpr std::uint8_t kLentMarkerSubtype = 0x4c;
inline constexpr std::uint8_t kHeldMarkerSubtype = 0x48;
Json lent_marker();
inline bool is_lent_marker(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kLentMarkerSubtype;
}
inline bool is_held_marker(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kHeldMarkerSubtype;
}

// What find_member finds for `key` in `state` where the member is the
// binary value `found`: the member a marker stands for (read, or to be
// written), or `found` itself.
const Json* marked_member(const Json& state, const Json& found, std::string_view key);
Json* marked_member(Json& state, Json& found, std::string_view key);

}  // namespace corvalen::domain::session_detail
