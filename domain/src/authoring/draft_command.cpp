#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>
#include <vector>

#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_history.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/operation_admission.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {
namespace {

bool may_edit(const Json& draft, std::string_view actor) {
    if (as_text(member_or_null(draft, "owner")) == std::optional<std::string_view>(actor)) return true;
    const Json& editors = member_or_null(draft, "editors");
    if (!editors.is_array()) return false;
    for (const Json& editor : editors) {
        if (as_text(editor) == std::optional<std::string_view>(actor)) return true;
    }
    return false;
}

void purge_dead_leases(Json& leases, std::int64_t now) {
    if (!leases.is_object()) {
        leases = Json::object();
        return;
    }
    for (auto it = leases.begin(); it != leases.end();) {
        auto lifetime = check_lease(*it);
        const bool keep = lifetime && lifetime->kind == LeaseLifetimeKind::Timed && lifetime->expires_at > now;
        if (keep) {
            ++it;
        } else {
            it = leases.erase(it);
        }
    }
}

Json draft_editor_participant(std::string_view actor) {
    Json participant = Json::object();
    participant["capabilities"] = Json::array({"session_editor", "source_editor"});
    participant["id"] = actor;
    participant["identity_id"] = actor;
    participant["role"] = "gm";
    return participant;
}

// The draft's long members: the history and the operation records, never
// read by the working copy's failure path, and the document, which a
// command changes in a few places. They are moved into the working copy
// instead of copied, so that one command does not cost their size; a
// failure puts them back as they were: the history and the records are
// bounded only by a command that succeeds (the history's bound is the
// batch's last step), so a failure finds them as they were taken, grown at
// most at the end, and the document's journal holds every value the
// command replaced.
class GrowingMembers {
public:
    explicit GrowingMembers(Json& draft) : draft_(draft) {
        if (Json* history = find_member(draft, "history")) {
            had_history_ = true;
            if (history->is_array()) {
                history_length_ = history->size();
            } else {
                history_backup_ = *history;
            }
        }
        had_operations_ = find_member(draft, "operations") != nullptr;
        had_document_ = find_member(draft, "document") != nullptr;
    }

    // A working copy holding copies of the other members and the long
    // members themselves.
    Json take() {
        Json working = Json::object();
        for (const auto& [key, value] : draft_.items()) {
            if (key == "history" || key == "operations" || key == "document") continue;
            working[key] = value;
        }
        if (had_history_) working["history"] = std::move(draft_["history"]);
        if (had_operations_) working["operations"] = std::move(draft_["operations"]);
        if (had_document_) working["document"] = std::move(draft_["document"]);  // no marker here: a draft
        return working;
    }

    // After a failed command: the long members return, cut back to what
    // they held (a failure never changes an existing history entry: entries
    // are marked only after every check passed), the document with every
    // value the command wrote put back.
    void give_back(Json& working, DocumentJournal& journal) {
        if (had_history_) {
            Json history = std::move(working["history"]);
            if (history_backup_.is_null() && history.is_array()) {
                while (history.size() > history_length_) history.erase(history.size() - 1);
                draft_["history"] = std::move(history);
            } else {
                draft_["history"] = std::move(history_backup_);
            }
        }
        if (had_operations_) draft_["operations"] = std::move(working["operations"]);
        if (had_document_) {
            Json& document = working["document"];  // no marker here: a draft, which no operation lends
            journal.restore(document);
            draft_["document"] = std::move(document);  // no marker here: a draft, which no operation lends
        }
    }

private:
    Json& draft_;
    bool had_history_ = false;
    std::size_t history_length_ = 0;
    Json history_backup_;
    bool had_operations_ = false;
    bool had_document_ = false;
};

// The digest that stands for a recorded command: -0.0 hashes as 0.0, since
// the two are equal as JSON values and a whole command compares so.
std::string command_digest(const Json& command) { return json_sha256(command, FloatZero::Positive); }

// Whether `command` is the one `record` was made for: by JSON equality with
// a command kept whole, by digest with one kept by its digest.
bool records_command(const Json& record, const Json& command) {
    if (const auto digest = as_text(member_or_null(record, "command_sha256"))) {
        return *digest == command_digest(command);
    }
    return json_equal(member_or_null(record, "command"), command);
}

// Puts `command` into `record`, whole or, when long, by its digest.
void record_command(Json& record, const Json& command) {
    if (to_compact_json(command).size() > kWholeCommandRecordBytes) {
        record["command_sha256"] = command_digest(command);
    } else {
        record["command"] = command;
    }
}

std::uint64_t recorded_at(const Json& record) { return as_unsigned(member_or_null(record, "at")).value_or(0); }

// Removes the oldest records until at most kDraftOperationRecords remain,
// never the one under `kept` (the record just written: a clock set back, or
// a hand-edited `at`, must not make a resend of the latest command apply
// again).
void bound_operations(Json& operations, std::string_view kept = {}) {
    if (!operations.is_object() || operations.size() <= kDraftOperationRecords) return;
    // Oldest first by `at`, ties in key order (the order the keys iterate
    // in), and the excess at the front goes.
    std::vector<std::pair<std::uint64_t, std::size_t>> ages;
    ages.reserve(operations.size());
    std::size_t position = 0;
    for (auto it = operations.begin(); it != operations.end(); ++it, ++position) {
        if (!kept.empty() && it.key() == kept) continue;
        ages.emplace_back(recorded_at(*it), position);
    }
    const std::size_t excess = operations.size() - kDraftOperationRecords;
    std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(excess - 1), ages.end());
    std::vector<bool> drop(operations.size(), false);
    for (std::size_t k = 0; k < excess; ++k) drop[ages[k].second] = true;
    position = 0;
    for (auto it = operations.begin(); it != operations.end();) {
        it = drop[position++] ? operations.erase(it) : std::next(it);
    }
}

std::expected<Json, DomainError> dispatch(Json& working, std::string_view actor, std::string_view type,
                                          const Json& command, std::int64_t now, const EditingServices& services,
                                          DocumentJournal& journal) {
    const Json participant = draft_editor_participant(actor);
    const Json& payload = member_or_null(command, "payload");
    if (type == "edit.batch") {
        return editing_detail::apply_edit_batch(working, actor, payload, participant, now, services, journal);
    }
    if (type == "edit.undo") {
        return apply_history_command(working, actor, HistoryDirection::Undo, participant, now, services, journal);
    }
    if (type == "edit.redo") {
        return apply_history_command(working, actor, HistoryDirection::Redo, participant, now, services, journal);
    }
    if (type == "lease.acquire" || type == "lease.renew" || type == "lease.release") {
        return apply_lease_command(working, participant, type, payload, now, services);
    }
    return std::unexpected(DomainError{"unknown_command", "未対応の制作コマンドです"});
}

}  // namespace

std::expected<Json, DomainError> apply_draft_command(Json& draft, std::string_view actor,
                                                     const Json& command, std::int64_t now,
                                                     const EditingServices& services, DocumentJournal* written) {
    if (!may_edit(draft, actor)) return std::unexpected(domain_error("FORBIDDEN", "Draftの編集権限が必要です"));
    auto operation_id = required_string_field(command, "operation_id");
    if (!operation_id) return std::unexpected(DomainError{"invalid_command", "operation_idが必要です"});
    const std::string key = std::string(actor) + ":" + std::string(*operation_id);

    const Json& operations = member_or_null(draft, "operations");
    if (operations.is_object() && operations.contains(key)) {
        const Json& record = operations[key];
        if (records_command(record, command)) return member_or_null(record, "ack");
        return std::unexpected(DomainError{"operation_mismatch", "操作IDが再利用されています"});
    }
    if (operations.is_object() == false && !operations.is_null()) {
        // A record whose writer never produces this cannot keep the replay
        // record; refusing keeps the resend guarantee instead of dropping it.
        return std::unexpected(DomainError{"invalid_command", "operationsが不正です"});
    }
    if (auto ok = check_preconditions(draft, command); !ok) return std::unexpected(ok.error());
    auto type = required_string_field(command, "type");
    if (!type) return std::unexpected(type.error());
    const std::string type_text(*type);

#ifndef NDEBUG
    // The journal's promise, checked: every write of the document was kept.
    const Json document_before = member_or_null(draft, "document");
#endif
    GrowingMembers growing(draft);
    Json working = growing.take();
    purge_dead_leases(working["leases"], now);
    if (!member_or_null(working, "redo").is_object()) working["redo"] = Json::object();

    DocumentJournal journal;
    auto result = dispatch(working, actor, type_text, command, now, services, journal);
    if (!result) {
        growing.give_back(working, journal);
        assert(json_identical(member_or_null(draft, "document"), document_before));
        return std::unexpected(result.error());
    }
    assert(journal.accounts_for(document_before, member_or_null(working, "document")));

    std::uint64_t revision = 0;
    if (type_text.starts_with("lease.")) {
        revision = as_unsigned(member_or_null(working, "draft_revision")).value_or(0);
    } else {
        revision = increment_counter(working, "draft_revision");
    }
    Json ack = Json::object();
    ack["draft_revision"] = revision;
    ack["operation_id"] = std::string(*operation_id);
    ack["result"] = std::move(*result);
    Json record = Json::object();
    record_command(record, command);
    record["ack"] = ack;
    record["at"] = now;
    Json& stored = working["operations"];
    if (!stored.is_object()) stored = Json::object();
    stored[key] = std::move(record);
    bound_operations(stored, key);
    draft = std::move(working);
    if (written != nullptr) *written = std::move(journal);
    return ack;
}

void bound_draft_records(Json& draft) {
    if (!draft.is_object()) return;
    bound_history(draft);
    Json* operations = find_member(draft, "operations");
    if (operations == nullptr || !operations->is_object()) return;
    bound_operations(*operations);
    for (auto& [key, record] : operations->items()) {
        Json* command = find_member(record, "command");
        if (command == nullptr || to_compact_json(*command).size() <= kWholeCommandRecordBytes) continue;
        record["command_sha256"] = command_digest(*command);
        record.erase("command");
    }
}

}  // namespace corvalen::domain
