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
//   writes them. A rule that writes one asks for it through
//   writable_lent_member (writable_document), which keeps the member as it
//   was before the first write; a refusal puts that back, else the lent
//   member itself goes back unchanged. In builds with assertions every
//   operation also keeps a copy of each and checks, at its end, that no
//   document changed without that call, so a write that bypasses it fails
//   the test that makes it.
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
// - The gimmick log ("automation_logs") stays in the state: nothing an
//   operation runs reads it, so the working copy starts with an empty one
//   and what the operation appended is added to the state's on success.
//
// While the operation runs, each lent member's place in the state holds a
// marker, and find_member and member_or_null stop the program with the
// member's name when they meet it: a rule that reads the state as it was
// before the operation (the rules after routing compare before and after)
// must not misread a lent member as missing. A lent world document as it
// was before the operation is read through original().

#include <cstdint>
#include <string_view>

#include "corvalen/domain/chat_receipts.h"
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

    // The state before the operation, its lent members replaced by the
    // marker. The small members are the originals, untouched.
    const Json& before() const { return state_; }

    // A lent world document as it was before the operation (the member of
    // the working copy while the operation has not written it), or the
    // member of the state when it was not lent.
    const Json& original(std::string_view key) const;

    void expire_receipts(std::int64_t now);

    // The working copy replaces the state.
    void commit();

    // Keeps a lent world document as it is, once, in every operation under
    // way, before `state` (the working copy or a copy of it) writes it.
    static void note_write(const Json& state, std::string_view key);

private:
    void check_unannounced_writes() const;

    Json& state_;
    Json working_;
    TakenReceipts expired_;
    // The lent world documents as they were, taken at their first write.
    Json::object_t originals_;
#ifndef NDEBUG
    // Every lent world document as it was, to catch a write not announced;
    // the number of records, to catch one written before the operation can
    // no longer be refused.
    Json::object_t witnesses_;
    std::size_t records_size_ = 0;
#endif
    bool lend_records_ = false;
    bool lend_audit_ = false;
    bool lend_sealed_audit_ = false;
    bool lend_sealed_records_ = false;
    bool lend_unsealed_records_ = false;
    bool lend_sealed_messages_ = false;
    bool lend_messages_ = false;
    bool lend_index_ = false;
    bool keep_logs_ = false;
    bool lend_document_ = false;
    bool lend_base_document_ = false;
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

// The world document of `state`, to be written.
inline Json& writable_document(Json& state) { return writable_lent_member(state, "document"); }

// A count, over the whole process, of the world documents handed out to be
// written (writable_lent_member) and of the states installed in a trial
// play's host (note_world_documents_replaced). While it stands still, no
// document has changed since: a cache of what was built from a document
// may skip reading it again. Writing a document by any other way breaks
// that promise (builds with assertions catch it in an operation).
std::uint64_t world_document_writes();
void note_world_documents_replaced();

// A binary value of this subtype marks a lent member's place while the
// operation runs: no JSON text reads as a binary value, so no state holds
// one of its own.
inline constexpr std::uint8_t kLentMarkerSubtype = 0x4c;
Json lent_marker();
inline bool is_lent_marker(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kLentMarkerSubtype;
}
// Stops the program: `key` was read from a state whose member is lent.
[[noreturn]] void lent_member_read(std::string_view key);

}  // namespace corvalen::domain::session_detail
