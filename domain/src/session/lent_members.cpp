#include "session/lent_members.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
// The world documents: lent whole, kept at their first write.
constexpr std::string_view kWorldDocuments[] = {"document", "base_document"};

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

bool is_world_document(std::string_view key) {
    for (std::string_view document : kWorldDocuments) {
        if (document == key) return true;
    }
    return false;
}

}  // namespace

Json lent_marker() { return Json::binary({}, kLentMarkerSubtype); }

void lent_member_read(std::string_view key) {
    std::fprintf(stderr, "the state's member \"%.*s\" is lent to an operation's working copy: read it there\n",
                 static_cast<int>(key.size()), key.data());
    std::abort();
}

LentMembers::LentMembers(Json& state, LendMessages messages)
    : state_(state), outer_(active_operation) {
    active_operation = this;
    if (!state.is_object()) {
        working_ = state;
        return;
    }
    lend_records_ = member_or_null(state, kRecords).is_object();
#ifndef NDEBUG
    if (lend_records_) records_size_ = member_or_null(state, kRecords).size();
#endif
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
    lend_document_ = find_member(state, kWorldDocuments[0]) != nullptr;
    lend_base_document_ = find_member(state, kWorldDocuments[1]) != nullptr;

    const auto lent = [&](std::string_view key) {
        return (lend_records_ && key == kRecords) || (lend_audit_ && key == kAudit) ||
               (lend_sealed_audit_ && key == kSealedAudit) ||
               (lend_sealed_records_ && key == kSealedRecords) ||
               (lend_sealed_messages_ && key == kSealedMessages) ||
               (lend_unsealed_records_ && key == kUnsealedRecords) ||
               (lend_messages_ && key == kMessages) || (lend_index_ && key == kChatReceiptIndexKey) ||
               (keep_logs_ && key == kLogs) ||
               (lend_document_ && key == kWorldDocuments[0]) || (lend_base_document_ && key == kWorldDocuments[1]);
    };
    // The lent members leave the state (null in their place) before the rest
    // is copied: one copy of the whole map, node for node, costs less than
    // building it member by member. They then go into the copy, and their
    // places in the state take the marker. The gimmick log stays in the
    // state, and the copy starts with an empty one.
    auto& members = state.get_ref<Json::object_t&>();
    std::vector<std::pair<Json::object_t::iterator, Json>> taken;
    Json logs;
    Json::object_t::iterator logs_place = members.end();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == kLogs && keep_logs_) {
            logs = std::move(it->second);
            it->second = nullptr;
            logs_place = it;
            taken.emplace_back(it, Json::array());
        } else if (lent(it->first)) {
#ifndef NDEBUG
            if (is_world_document(it->first)) witnesses_.emplace(it->first, it->second);
#endif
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

LentMembers::~LentMembers() {
    active_operation = outer_;
    if (committed_) return;
    check_unannounced_writes();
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
    for (std::string_view key : kWorldDocuments) {
        const bool lent = key == kWorldDocuments[0] ? lend_document_ : lend_base_document_;
        if (!lent) continue;
        const std::string name(key);
        auto original = originals_.find(name);
        state_[name] = original != originals_.end() ? std::move(original->second) : std::move(working_[name]);
    }
}

const Json& LentMembers::original(std::string_view key) const {
    if (auto found = originals_.find(key); found != originals_.end()) return found->second;
    const bool lent = key == kWorldDocuments[0] ? lend_document_ : key == kWorldDocuments[1] && lend_base_document_;
    return lent ? member_or_null(working_, key) : member_or_null(state_, key);
}

void LentMembers::expire_receipts(std::int64_t now) { expire_chat_receipts(working_, now, expired_); }

void LentMembers::commit() {
    check_unannounced_writes();
    if (keep_logs_ && working_[std::string(kLogs)].is_array()) {
        Json logs = std::move(state_[std::string(kLogs)]);
        for (Json& entry : working_[std::string(kLogs)]) logs.push_back(std::move(entry));
        if (logs.size() > kMaxAutomationLogEntries) {
            logs.erase(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(logs.size() - kMaxAutomationLogEntries));
        }
        working_[std::string(kLogs)] = std::move(logs);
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
}

void LentMembers::note_write(const Json&, std::string_view key) {
    if (!is_world_document(key)) return;
    // Every operation under way keeps its original, whichever state is
    // written: a rule may run part of its work on a copy of the working
    // copy and move that copy over it on success (a manual gimmick run
    // does), and the document written there then replaces the lent one.
    for (LentMembers* operation = active_operation; operation != nullptr; operation = operation->outer_) {
        const bool lent = key == kWorldDocuments[0] ? operation->lend_document_ : operation->lend_base_document_;
        if (lent && !operation->originals_.contains(key)) {
            operation->originals_.emplace(std::string(key), member_or_null(operation->working_, key));
        }
    }
}

void LentMembers::check_unannounced_writes() const {
#ifndef NDEBUG
    for (const auto& [key, witness] : witnesses_) {
        if (originals_.contains(key)) continue;
        if (json_equal(member_or_null(working_, key), witness)) continue;
        std::fprintf(stderr, "an operation wrote the state's \"%s\" without writable_lent_member: a refusal "
                             "could not put it back\n", key.c_str());
        std::abort();
    }
#endif
}

namespace {
std::atomic<std::uint64_t> document_writes{0};
}  // namespace

std::uint64_t world_document_writes() { return document_writes.load(std::memory_order_acquire); }

void note_world_documents_replaced() { document_writes.fetch_add(1, std::memory_order_acq_rel); }

Json& writable_lent_member(Json& state, std::string_view key) {
    if (is_world_document(key)) note_world_documents_replaced();
    LentMembers::note_write(state, key);
    return state[std::string(key)];
}

}  // namespace corvalen::domain::session_detail
