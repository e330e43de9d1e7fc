#include "session/lent_members.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/lookup.h"
#include "session/packed_history.h"

namespace corvalen::domain::session_detail {
namespace {

constexpr std::string_view kRecords = "operations";
constexpr std::string_view kAudit = "audit";
constexpr std::string_view kMessages = "messages";
constexpr std::string_view kLogs = "automation_logs";
// The members held outside the working copy, kept at their first write: the
// world documents first, then two records that grow with the play and that
// no operation's rules write: the trigger areas' record (a pose of every
// object an area tracks), written by the host's evaluation of the areas,
// and the record of the area events delivered (thousands) with the order in
// which they expire, written once an event's gimmicks have run and nothing
// can refuse it any more. Last, the objects' run-time entries, written an
// entry at a time.
constexpr std::string_view kHeldMembers[] = {"document",        "base_document",        "area_membership",
                                             "external_events", "external_event_order", "runtime_objects"};
constexpr std::size_t kHeldWorldDocuments = 2;
constexpr std::size_t kHeldRuntimeObjects = 5;

// A lent log as it was lent: the entries from `size` on cut off.
Json appended_taken_back(Json& lent, std::size_t size) {
    Json log = std::move(lent);
    if (log.is_array() && log.size() >= size) {
        log.erase(log.begin() + static_cast<std::ptrdiff_t>(size), log.end());
    }
    return log;
}

// The innermost operation under way on this thread: an operation's rules
// may admit another one (nothing does today, but the chain costs nothing).
thread_local LentMembers* active_operation = nullptr;

}  // namespace

Json lent_marker() { return Json::binary({}, kLentMarkerSubtype); }

namespace {

// The marker of a document held by the operation with this serial number.
Json held_marker(std::uint64_t serial) {
    std::vector<std::uint8_t> bytes(sizeof serial);
    std::memcpy(bytes.data(), &serial, sizeof serial);
    return Json::binary(std::move(bytes), kHeldMarkerSubtype);
}

std::optional<std::uint64_t> held_serial(const Json& marker) {
    if (!is_held_marker(marker)) return std::nullopt;
    const auto& bytes = marker.get_binary();
    std::uint64_t serial = 0;
    if (bytes.size() != sizeof serial) return std::nullopt;
    std::memcpy(&serial, bytes.data(), sizeof serial);
    return serial;
}

std::atomic<std::uint64_t> next_serial{1};

}  // namespace

DomainError internal_operation_error() {
    return DomainError{"internal_error", "内部エラーのため操作を受け付けませんでした。状態は変わっていません。"};
}

LentMembers::LentMembers(Json& state, LendMessages messages)
    : state_(state), serial_(next_serial.fetch_add(1, std::memory_order_relaxed)), outer_(active_operation) {
    active_operation = this;
    if (!state.is_object()) {
        working_ = state;
        return;
    }
    lend_records_ = member_or_null(state, kRecords).is_object();
    if (lend_records_) records_size_ = member_or_null(state, kRecords).size();
    const Json& audit = member_or_null(state, kAudit);
    lend_audit_ = audit.is_array();
    lend_sealed_audit_ = member_or_null(state, kSealedAudit).is_array();
    lend_sealed_records_ = member_or_null(state, kSealedRecords).is_array();
    lend_unsealed_records_ = member_or_null(state, kUnsealedRecords).is_array();
    if (lend_audit_) audit_size_ = audit.size();
    const Json& log = member_or_null(state, kMessages);
    lend_messages_ = messages == LendMessages::Yes && log.is_array();
    if (lend_messages_) messages_size_ = log.size();
    // The sealed lines go with the live ones: lent when the log is.
    lend_sealed_messages_ = lend_messages_ && member_or_null(state, kSealedMessages).is_array();
    lend_index_ = find_member(state, kChatReceiptIndexKey) != nullptr;
    keep_logs_ = member_or_null(state, kLogs).is_array();

    const auto lent = [&](std::string_view key) {
        return (lend_records_ && key == kRecords) || (lend_audit_ && key == kAudit) ||
               (lend_sealed_audit_ && key == kSealedAudit) ||
               (lend_sealed_records_ && key == kSealedRecords) ||
               (lend_sealed_messages_ && key == kSealedMessages) ||
               (lend_unsealed_records_ && key == kUnsealedRecords) ||
               (lend_messages_ && key == kMessages) || (lend_index_ && key == kChatReceiptIndexKey) ||
               (keep_logs_ && key == kLogs);
    };
    // The lent members and the held documents leave the state (null in their
    // place) before the rest is copied: one copy of the whole map, node for
    // node, costs less than building it member by member. They (a held
    // document's marker) then go into the copy, and their places in the
    // state take the lent marker. The gimmick log stays in the state, and the
    // copy starts with an empty one.
    auto& members = state.get_ref<Json::object_t&>();
    std::vector<std::pair<Json::object_t::iterator, Json>> taken;
    Json logs;
    Json::object_t::iterator logs_place = members.end();
    for (auto it = members.begin(); it != members.end(); ++it) {
        const auto document = held_index(it->first);
        if (it->first == kLogs && keep_logs_) {
            logs = std::move(it->second);
            it->second = nullptr;
            logs_place = it;
            taken.emplace_back(it, Json::array());
        } else if (document && !is_held_marker(it->second)) {
            // The world documents are held outside the copy, which keeps a
            // marker of this operation in their place. An operation under
            // way outside this one that holds the document keeps it: its
            // marker is copied like a small member.
            held_[*document] = std::make_unique<Json>(std::move(it->second));
            it->second = nullptr;
            taken.emplace_back(it, held_marker(serial_));
        } else if (lent(it->first)) {
            taken.emplace_back(it, std::move(it->second));
            it->second = nullptr;
        }
    }
    working_ = state;
    if (logs_place != members.end()) logs_place->second = std::move(logs);
    auto& copy = working_.get_ref<Json::object_t&>();
    auto place = copy.begin();
    for (auto& [member, value] : taken) {
        // Both maps hold the same keys in the same order.
        while (place->first != member->first) ++place;
        if (member != logs_place) member->second = lent_marker();
        place->second = std::move(value);
    }
}

LentMembers* LentMembers::entries_holder() const {
    for (LentMembers* operation = outer_; operation != nullptr; operation = operation->outer_) {
        if (operation->held_[kHeldRuntimeObjects]) return operation;
    }
    return nullptr;
}

LentMembers::~LentMembers() {
    active_operation = outer_;
    if (committed_) return;
    // The entries written in the member an operation outside holds go back
    // there as they were.
    if (LentMembers* holder = entries_holder(); holder != nullptr && !outer_entry_originals_.empty()) {
        Json& entries = *holder->held_[kHeldRuntimeObjects];
        for (auto& [id, entry] : outer_entry_originals_) {
            if (!entries.is_object()) break;
            if (entry) {
                entries[id] = std::move(*entry);
            } else {
                entries.erase(id);
            }
            note_runtime_entry_written(id);
        }
    }
    if (!state_.is_object()) return;
    // The records and the index the expiry took from are the lent ones.
    if (lend_records_) put_back_receipts(working_, expired_);
    if (lend_records_) {
        Json records = std::move(working_[std::string(kRecords)]);
#ifndef NDEBUG
        if (records.is_object() && records.size() != records_size_) {
            std::fprintf(stderr, "an operation wrote a record before it could be refused: a refusal could not "
                                 "take it back\n");
            std::abort();
        }
#endif
        state_[std::string(kRecords)] = std::move(records);
    }
    if (lend_audit_) state_[std::string(kAudit)] = appended_taken_back(working_[std::string(kAudit)], audit_size_);
    for (const auto& [lent, member] : {std::pair{lend_sealed_audit_, kSealedAudit},
                                       std::pair{lend_sealed_records_, kSealedRecords},
                                       std::pair{lend_sealed_messages_, kSealedMessages},
                                       std::pair{lend_unsealed_records_, kUnsealedRecords}}) {
        if (!lent) continue;
        const std::string key(member);
        state_[key] = std::move(working_[key]);
    }
    if (lend_messages_) {
        state_[std::string(kMessages)] = appended_taken_back(working_[std::string(kMessages)], messages_size_);
    }
    if (lend_index_) {
        const std::string key(kChatReceiptIndexKey);
        state_[key] = std::move(working_[key]);
    }
    for (std::size_t i = 0; i < kHeld; ++i) {
        if (!held_[i]) continue;
        const std::string name(kHeldMembers[i]);
        if (!originals_[i] && i == kHeldRuntimeObjects && !entry_originals_.empty()) {
            Json& entries = *held_[i];
            for (auto& [id, entry] : entry_originals_) {
                if (entry) {
                    entries[id] = std::move(*entry);
                } else {
                    entries.erase(id);
                }
            }
        }
        state_[name] = originals_[i] ? std::move(*originals_[i]) : std::move(*held_[i]);
    }
}

Json LentMembers::restored_entries(std::size_t i) const {
    Json member = *held_[i];
    if (i != kHeldRuntimeObjects || !member.is_object()) return member;
    for (const auto& [id, entry] : entry_originals_) {
        if (entry) {
            member[id] = *entry;
        } else {
            member.erase(id);
        }
    }
    return member;
}

std::optional<std::size_t> LentMembers::held_index(std::string_view key) {
    static_assert(std::size(kHeldMembers) == kHeld);
    for (std::size_t i = 0; i < kHeld; ++i) {
        if (kHeldMembers[i] == key) return i;
    }
    return std::nullopt;
}

LentMembers* LentMembers::holder(const Json& marker) {
    const auto serial = held_serial(marker);
    if (!serial) return nullptr;
    for (LentMembers* operation = active_operation; operation != nullptr; operation = operation->outer_) {
        if (operation->serial_ == *serial) return operation;
    }
    return nullptr;
}

const Json& LentMembers::original(std::string_view key) const {
    if (const auto i = held_index(key);
        i && *i == kHeldRuntimeObjects && !held_[*i] && !outer_entry_originals_.empty()) {
        if (!restored_) {
            Json member = member_or_null(state_, key);
            for (const auto& [id, entry] : outer_entry_originals_) {
                if (!member.is_object()) break;
                if (entry) {
                    member[id] = *entry;
                } else {
                    member.erase(id);
                }
            }
            restored_ = std::move(member);
        }
        return *restored_;
    }
    if (const auto i = held_index(key); i && held_[*i]) {
        if (originals_[*i]) return *originals_[*i];
        if (*i != kHeldRuntimeObjects || entry_originals_.empty()) return *held_[*i];
        // Built once: an entry not written yet is as it was, and one written
        // since keeps its first state in entry_originals_.
        if (!restored_) restored_ = restored_entries(*i);
        return *restored_;
    }
    return member_or_null(state_, key);
}

const Json& LentMembers::original_runtime_object(std::string_view id) const {
    const std::string_view key = kHeldMembers[kHeldRuntimeObjects];
    if (const auto kept = outer_entry_originals_.find(id); kept != outer_entry_originals_.end()) {
        static const Json missing;
        return kept->second ? *kept->second : missing;
    }
    if (held_[kHeldRuntimeObjects] && !originals_[kHeldRuntimeObjects]) {
        static const Json missing;
        if (const auto kept = entry_originals_.find(id); kept != entry_originals_.end()) {
            return kept->second ? *kept->second : missing;
        }
        return member_or_null(*held_[kHeldRuntimeObjects], id);
    }
    return member_or_null(original(key), id);
}

void LentMembers::expire_receipts(std::int64_t now) { expire_chat_receipts(working_, now, expired_); }

std::expected<void, DomainError> LentMembers::check() const {
    if (faulted_) return std::unexpected(internal_operation_error());
    if (!working_.is_object()) return {};
    for (std::size_t i = 0; i < kHeld; ++i) {
        if (!held_[i]) continue;
        const auto member = working_.find(kHeldMembers[i]);
        // Its marker, or a document written through a copy of the working
        // copy and moved over it: either way asked for.
        const bool kept = member != working_.end() &&
                          (held_serial(*member) == serial_ || (!member->is_binary() && copied_[i]));
        if (!kept) {
            std::fprintf(stderr,
                         "an operation replaced the state's \"%.*s\" without writable_lent_member: the operation "
                         "is refused\n",
                         static_cast<int>(kHeldMembers[i].size()), kHeldMembers[i].data());
            return std::unexpected(internal_operation_error());
        }
    }
    return {};
}

std::expected<void, DomainError> LentMembers::commit() {
    if (auto checked = check(); !checked) return checked;
    if (keep_logs_ && working_[std::string(kLogs)].is_array()) {
        Json logs = std::move(state_[std::string(kLogs)]);
        for (Json& entry : working_[std::string(kLogs)]) logs.push_back(std::move(entry));
        if (logs.size() > kMaxAutomationLogEntries) {
            logs.erase(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(logs.size() - kMaxAutomationLogEntries));
        }
        working_[std::string(kLogs)] = std::move(logs);
    }
    for (std::size_t i = 0; i < kHeld; ++i) {
        if (!held_[i] || !working_.is_object()) continue;
        Json& member = working_[std::string(kHeldMembers[i])];
        if (held_serial(member) == serial_) member = std::move(*held_[i]);
    }
    // The entries written in a member held outside are the outer
    // operation's to put back now, as they were before this one wrote them
    // (unless it kept them from before already).
    if (!outer_entry_originals_.empty() && outer_ != nullptr) {
        LentMembers& outer = *outer_;
        const bool holds = outer.held_[kHeldRuntimeObjects] != nullptr;
        for (auto& [id, entry] : outer_entry_originals_) {
            if (!holds) {
                outer.outer_entry_originals_.try_emplace(id, std::move(entry));
            } else if (!outer.originals_[kHeldRuntimeObjects]) {
                outer.entry_originals_.try_emplace(id, std::move(entry));
            }
        }
        outer.restored_.reset();
        outer_entry_originals_.clear();
    }
    state_ = std::move(working_);
    committed_ = true;
    // Only the outermost operation seals: one under way outside it cuts its
    // audit off by the length it had at its start.
    if (outer_ == nullptr) {
        seal_audit(state_);
        seal_operation_records(state_);
        seal_messages(state_);
    }
    return {};
}

void LentMembers::fault(std::string_view what) {
    std::fprintf(stderr, "internal error in an operation, which is refused: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    for (LentMembers* operation = active_operation; operation != nullptr; operation = operation->outer_) {
        operation->faulted_ = true;
    }
}

const Json* LentMembers::before_member(const Json& found, std::string_view key) const {
    const auto i = held_index(key);
    if (is_lent_marker(found)) {
        if (i && held_[*i]) return &original(key);
        return lent_read(state_, key);
    }
    // The run-time entries an operation outside holds, some written in place
    // by this one: read as they were before it.
    if (i && *i == kHeldRuntimeObjects && !outer_entry_originals_.empty()) return &original(key);
    return marked_member(state_, found, key);
}

const Json* LentMembers::held(const Json& marker, std::string_view key) {
    const auto i = held_index(key);
    LentMembers* operation = holder(marker);
    if (i && operation != nullptr && operation->held_[*i]) return operation->held_[*i].get();
    fault("the state's member \"" + std::string(key) + "\" is held by no operation under way");
    return nullptr;
}

const Json* LentMembers::lent_read(const Json& state, std::string_view key) {
#ifndef NDEBUG
    (void)state;
    std::fprintf(stderr, "the state's member \"%.*s\" is lent to an operation's working copy: read it there\n",
                 static_cast<int>(key.size()), key.data());
    std::abort();
#else
    fault("the state's member \"" + std::string(key) + "\" is lent to an operation's working copy: read it there");
    for (LentMembers* operation = active_operation; operation != nullptr; operation = operation->outer_) {
        if (&operation->state_ != &state) continue;
        if (held_index(key)) return &operation->original(key);
        return find_member(operation->working_, key);
    }
    return nullptr;
#endif
}

Json& LentMembers::writable(Json& state, std::string_view key) {
    const auto i = held_index(key);
    if (i && *i < kHeldWorldDocuments) note_world_documents_replaced();
    if (i == kHeldRuntimeObjects) note_runtime_entries_replaced();
    if (i && state.is_object()) {
        const auto member = state.find(key);
        if (member != state.end() && is_held_marker(*member)) {
            LentMembers* operation = holder(*member);
            if (operation == nullptr || !operation->held_[*i]) {
                fault("the state's member \"" + std::string(key) + "\" is held by no operation under way");
                *member = Json();
                return *member;
            }
            Json& document = *operation->held_[*i];
            if (&state == &operation->working_) {
                if (!operation->originals_[*i]) operation->originals_[*i] = operation->restored_entries(*i);
                return document;
            }
            // A copy of the working copy writes a document of its own.
            operation->copied_[*i] = true;
            *member = document;
            return *member;
        }
    }
    return state[std::string(key)];
}

Json& LentMembers::writable_entry(Json& state, std::string_view key, std::string_view id) {
    const auto i = held_index(key);
    if (i && state.is_object()) {
        const auto member = state.find(key);
        if (member != state.end() && is_held_marker(*member)) {
            LentMembers* operation = holder(*member);
            // The operation whose working copy this is: the holder's own, or
            // one under way inside the holder.
            LentMembers* writer = nullptr;
            if (operation != nullptr) {
                for (LentMembers* under = active_operation; under != nullptr; under = under->outer_) {
                    if (&under->working_ == &state) {
                        writer = under;
                        break;
                    }
                    if (under == operation) break;
                }
            }
            if (writer != nullptr && operation->held_[*i] && operation->held_[*i]->is_object()) {
                Json& entries = *operation->held_[*i];
                const auto entry = entries.find(id);
                const auto before = [&] { return entry == entries.end() ? std::nullopt : std::optional<Json>(*entry); };
                if (writer != operation) {
                    if (!writer->outer_entry_originals_.contains(id)) {
                        writer->outer_entry_originals_.emplace(std::string(id), before());
                    }
                } else if (!operation->originals_[*i] && !operation->entry_originals_.contains(id)) {
                    // Kept whole already, or this entry kept before.
                    operation->entry_originals_.emplace(std::string(id), before());
                }
                note_runtime_entry_written(id);
                return writable_object(entry == entries.end() ? entries[std::string(id)] : *entry);
            }
        }
        // A state no operation holds (the host's, between operations): the
        // entry alone is written, unless the member is to be made an object.
        if (member != state.end() && member->is_object()) {
            note_runtime_entry_written(id);
            return writable_object_member(*member, id);
        }
    }
    return writable_object_member(writable_object(writable(state, key)), id);
}

const Json* marked_member(const Json& state, const Json& found, std::string_view key) {
    if (is_held_marker(found)) return LentMembers::held(found, key);
    if (is_lent_marker(found)) return LentMembers::lent_read(state, key);
    return &found;
}

Json* marked_member(Json& state, Json& found, std::string_view key) {
    if (is_held_marker(found)) return &LentMembers::writable(state, key);
    // Nothing is written into the state before the operation: the
    // operation is refused, and a write would outlive the refusal.
    if (is_lent_marker(found)) {
        (void)LentMembers::lent_read(state, key);
        return nullptr;
    }
    return &found;
}

namespace {
std::atomic<std::uint64_t> document_writes{0};
}  // namespace

std::uint64_t world_document_writes() { return document_writes.load(std::memory_order_acquire); }

void note_world_documents_replaced() { document_writes.fetch_add(1, std::memory_order_acq_rel); }

namespace {

// The ids of the run-time entries handed out to be written, the last
// kJournalLength of them, each at its place in the count of writes.
constexpr std::uint64_t kJournalLength = 4096;

struct RuntimeEntryJournal {
    std::mutex mutex;
    std::uint64_t writes = 0;
    // The count of writes at the last whole member handed out.
    std::uint64_t replaced_at = 0;
    std::vector<std::string> ids = std::vector<std::string>(kJournalLength);
};

RuntimeEntryJournal& runtime_entry_journal() {
    static RuntimeEntryJournal journal;
    return journal;
}

}  // namespace

std::uint64_t runtime_entry_writes() {
    RuntimeEntryJournal& journal = runtime_entry_journal();
    const std::lock_guard lock(journal.mutex);
    return journal.writes;
}

void note_runtime_entry_written(std::string_view id) {
    RuntimeEntryJournal& journal = runtime_entry_journal();
    const std::lock_guard lock(journal.mutex);
    journal.ids[journal.writes % kJournalLength].assign(id);
    ++journal.writes;
}

void note_runtime_entries_replaced() {
    RuntimeEntryJournal& journal = runtime_entry_journal();
    const std::lock_guard lock(journal.mutex);
    journal.replaced_at = ++journal.writes;
}

std::optional<std::vector<std::string>> runtime_entries_written_since(std::uint64_t writes) {
    RuntimeEntryJournal& journal = runtime_entry_journal();
    const std::lock_guard lock(journal.mutex);
    if (writes > journal.writes || writes < journal.replaced_at || journal.writes - writes > kJournalLength) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    ids.reserve(journal.writes - writes);
    for (std::uint64_t at = writes; at < journal.writes; ++at) ids.push_back(journal.ids[at % kJournalLength]);
    return ids;
}

std::span<const std::string_view> held_member_keys() { return kHeldMembers; }

Json& writable_lent_member(Json& state, std::string_view key) { return LentMembers::writable(state, key); }

Json& writable_runtime_object(Json& state, std::string_view id) {
    return LentMembers::writable_entry(state, kHeldMembers[kHeldRuntimeObjects], id);
}

}  // namespace corvalen::domain::session_detail

namespace corvalen::domain {

const Json* BeforeOperation::marked(const Json& found, std::string_view key) const {
    if (lent_ != nullptr) return lent_->before_member(found, key);
    return session_detail::marked_member(*state_, found, key);
}

const Json& BeforeOperation::runtime_object(std::string_view id) const {
    if (lent_ != nullptr) return lent_->original_runtime_object(id);
    return member_or_null(member_or_null(*this, "runtime_objects"), id);
}

}  // namespace corvalen::domain
