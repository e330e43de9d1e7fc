/*
 * Applies a list of edit operations to the draft held in a session state and records them as one
 * history entry. Each operation is checked and dispatched in list order through a shared batch
 * context, which gathers the touched (collection, id) pairs while the journal keeps the values
 * from before the writes. Once every operation has passed, the initial scene is settled and the
 * document is refreshed and checked as a whole. Change records are then built from the journal,
 * and from them come the revision bumps, the object follow-up and the history entry. The first
 * refusal ends the batch and is returned.
 */
#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_history.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/world_document_check.h"
#include "session/lent_members.h"

namespace corvalen::domain {

using editing_detail::BatchContext;
using editing_detail::PresetOrigins;
using editing_detail::TouchedSet;

namespace {

// The document's scene presets as they were before the batch: only they
// decide its first scene.
Json presets_before(const Json& state, const DocumentJournal& journal) {
    const Json& document = member_or_null(state, "document");
    Json presets = member_or_null(document, "scene_presets");
    if (journal.wrote_whole() || journal.wrote(kDocumentMember, "scene_presets")) {
        presets = journal.before(document, kDocumentMember, "scene_presets");
    }
    if (presets.is_object()) {
        // Undoes the single-preset writes on the copy. If the batch edited "a" and added "b", the
        // copy holds the new "a" and "b"; the journal gives the old "a", which is put back, and
        // null for "b", which is erased, leaving only the old "a".
        for (const auto& place : journal.places()) {
            if (place.collection != "scene_presets") continue;
            const Json& value = journal.before(document, place.collection, place.id);
            if (value.is_null() && !presets.contains(place.id)) continue;
            if (value.is_null()) {
                presets.erase(place.id);
            } else {
                presets[place.id] = value;
            }
        }
    }
    // Wrapped as a document with this one member, because first_scene_id reads the presets out of
    // a document.
    return Json::object({{"scene_presets", std::move(presets)}});
}

}  // namespace

// A refusal returns at once, and this function does not undo operations already applied to
// `state`. The caller owns the journal, so what was kept in it is still readable after the return.
std::expected<Json, DomainError> editing_detail::apply_edit_batch(Json& state, std::string_view actor,
                                                                  const Json& payload, const Json& participant,
                                                                  std::int64_t now, const EditingServices& services,
                                                                  DocumentJournal& journal) {
    const Json& operations = member_or_null(payload, "operations");
    if (!operations.is_array()) return std::unexpected(DomainError{"invalid_command", "operationsが必要です"});
    if (operations.empty() || operations.size() > kMaxEditBatchOperations) {
        return std::unexpected(edit_error(EditErrorKind::BatchSize));
    }

    // Stays empty when the key is absent or null. The limit counts bytes, not characters, so
    // Japanese text at three bytes a character reaches it about three times sooner than ASCII.
    std::string_view act_id;
    if (const Json* act = find_member(payload, "act_id"); act != nullptr && !act->is_null()) {
        const auto text = as_text(*act);
        if (!text || text->empty() || text->size() > kMaxActIdBytes) {
            return std::unexpected(DomainError{"invalid_command", "act_idは1〜160バイトの文字列で指定してください"});
        }
        act_id = *text;
    }

    Json batch_lease;
    // Either key alone is enough to demand a valid edit lease. With neither, `batch_lease` stays
    // null and the operations run without a batch-wide lease.
    if (find_member(payload, "lease_token") != nullptr || find_member(payload, "lease_generation") != nullptr) {
        auto token = required_string_field(payload, "lease_token");
        if (!token) return std::unexpected(token.error());
        const Json lease = member_or_null(member_or_null(state, "leases"), *token);
        if (!lease_valid_for(lease, participant, member_or_null(payload, "lease_generation"), LeaseModeQuery::Edit,
                             now)) {
            return std::unexpected(
                domain_error("FORBIDDEN", "この物体の操作は終了しています。もう一度選択してください"));
        }
        batch_lease = lease;
    }

    TouchedSet touched;
    PresetOrigins origins;
    BatchContext batch{state, participant, batch_lease, touched, origins, now, services, journal};

    // A refusal of one operation names its place in the batch.
    const auto at = [](std::size_t index, DomainError error) {
        // Zero-based: a refusal of the third operation carries 2. Errors found after the loop
        // concern the whole batch and get no index here.
        error.operation_index = index;
        return std::unexpected(std::move(error));
    };
    for (std::size_t index = 0; index < operations.size(); ++index) {
        // A copy, since the payload is const and a collection operation is replaced by its
        // rewritten form; the type is then read again from that form.
        Json op = operations[index];
        const auto listed_type = as_text(member_or_null(op, "type"));
        if (listed_type == std::optional<std::string_view>("collection.upsert") ||
            listed_type == std::optional<std::string_view>("collection.delete")) {
            auto rewritten = rewrite_collection_operation(op);
            if (!rewritten) return at(index, rewritten.error());
            op = std::move(*rewritten);
        }
        auto type = required_string_field(op, "type");
        if (!type) return at(index, type.error());
        std::expected<void, DomainError> applied;
        if (*type == "document.set_model_lod" || *type == "document.set_initial_scene" ||
            editing_detail::is_entity_operation(*type)) {
            applied = editing_detail::apply_document_edit(batch, op);
        } else if (type->starts_with("object.")) {
            applied = editing_detail::apply_object_edit(batch, op);
        } else {
            return at(index, domain_error("UNKNOWN_COMMAND", "未対応制作種別です"));
        }
        if (!applied) return at(index, applied.error());
    }

    const bool presets_touched = std::any_of(touched.begin(), touched.end(), [](const auto& pair) {
        return pair.first == "scene_presets";
    });
    // Compares the first scene of the old presets with that of the current document, so adding or
    // editing a preset that leaves the first scene the same does not touch the initial scene.
    if (presets_touched && editing_detail::first_scene_id(presets_before(state, journal)) !=
                               editing_detail::first_scene_id(member_or_null(state, "document"))) {
        Json& document = session_detail::writable_document(state);
        // Kept before ensure_initial_scene_id can overwrite it; afterwards the old value would be
        // gone from the document, and the change record needs it.
        journal.keep(document, kDocumentMember, "initial_scene_id");
        editing_detail::ensure_initial_scene_id(document);
        touched.emplace("document", "initial_scene_id");  // no marker here: a list of what was touched
    }
    if (auto ok = editing_detail::refresh_and_check_document(state, services, journal); !ok) {
        return std::unexpected(ok.error());
    }

    Json changes = Json::array();
    for (const auto& [collection, id] : touched) {
        // A touched entry may yield no record. It then adds nothing to the history, yet its
        // revisions are still bumped and its id is still listed in the result.
        if (auto record = build_change_record(journal, state, collection, id, origins)) {
            changes.push_back(std::move(*record));
        }
    }
    for (const auto& [collection, id] : touched) {
        bump_entity_revisions(state, entity_kind_for_collection(collection), id);
    }
    // Has to run before the history entry is recorded, because `changes` is moved away there.
    for (const Json& change : changes) {
        auto collection = required_string_field(change, "collection");
        auto id = required_string_field(change, "id");
        if (!collection || !id) continue;
        apply_object_changes(state, *collection, *id, member_or_null(change, "before"), member_or_null(change, "after"),
                             services);
    }
    const std::string history_id = record_history_entry(state, actor, std::move(changes), now, act_id);

    Json changed = Json::array();
    // Only ids are listed, without their collection, so one id touched in two collections appears
    // twice.
    for (const auto& [collection, id] : touched) changed.push_back(id);
    Json result = Json::object();
    result["changed"] = std::move(changed);
    result["history_id"] = history_id;
    return result;
}

std::expected<Json, DomainError> apply_edit_operations(Json& state, std::string_view actor,
                                                       const Json& payload, const Json& participant,
                                                       std::int64_t now,
                                                       const EditingServices& services) {
    // This journal lives only for the call; a caller that needs the earlier values afterwards uses
    // apply_edit_batch with its own.
    DocumentJournal journal;
    return editing_detail::apply_edit_batch(state, actor, payload, participant, now, services, journal);
}

}  // namespace corvalen::domain
