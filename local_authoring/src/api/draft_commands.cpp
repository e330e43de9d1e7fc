#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "api/api_internal.h"
#include "editing/draft_archive.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/protocol/edit_operation.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/document.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

// The actor of every command of the local API.
constexpr std::string_view kLocalAuthor = "local-author";

const domain::EditingServices& draft_services() {
    static const domain::EditingServices services = domain::draft_session_hooks(
        domain::validation_document_rules(), [](const Json& document) {
            const auto names = validation::collect_document_capabilities(document);
            return std::vector<std::string>(names.begin(), names.end());
        });
    return services;
}

// The project check of a whole document, and the handouts' assets, which
// an export would otherwise be the first to refuse.
std::expected<void, LocalApiError> check_edited_document(const ProjectState& state, const Json& document) {
    if (auto ok = check_document_against_project(state, document); !ok) return ok;
    return check_handout_assets(document, state);
}

// Refuses `after` only where `before` passed: an entry that already failed
// may be edited without being mended first.
std::expected<void, LocalApiError> check_introduced(const ProjectState& state, const Json& before, const Json& after) {
    auto checked = check_edited_document(state, after);
    if (checked || check_edited_document(state, before)) return checked;
    return {};
}

// Each member of the document the batch changed, taken one entry at a time
// for a collection (objects, scenes, automations, handouts by id): every
// project check looks at one entry at a time, so an entry alone fails the
// check exactly when it fails it in the document.
std::expected<void, LocalApiError> check_changed_entries(const ProjectState& state, const Json& before,
                                                         const Json& after) {
    if (!after.is_object()) return {};
    for (const auto& [key, value] : after.items()) {
        const Json& old = member_or_null(before, key);
        if (json_equal(old, value)) continue;
        if (!value.is_object() || !old.is_object()) {
            if (auto ok = check_introduced(state, Json::object({{key, old}}), Json::object({{key, value}})); !ok) {
                return ok;
            }
            continue;
        }
        for (const auto& [id, entry] : value.items()) {
            const Json& old_entry = member_or_null(old, id);
            if (json_equal(old_entry, entry)) continue;
            if (auto ok = check_introduced(state, Json::object({{key, Json::object({{id, old_entry}})}}),
                                           Json::object({{key, Json::object({{id, entry}})}}));
                !ok) {
                return ok;
            }
        }
    }
    return {};
}

// An edit batch may not leave the draft naming assets the project lacks or
// of the wrong kind: the next save or export would refuse it. A draft that
// already fails (imported so, or its asset deleted since) stays editable by
// batches that break nothing new.
std::expected<void, LocalApiError> check_batch_result(const ProjectState& state, const Json& before,
                                                      const Json& after) {
    auto checked = check_edited_document(state, after);
    if (checked || check_edited_document(state, before)) return checked;
    return check_changed_entries(state, before, after);
}

// The draft's document; null when there is none.
const Json& draft_document(const ProjectState& state, const std::string& draft_id) {
    static const Json none;
    const auto draft = state.drafts.find(draft_id);
    return draft == state.drafts.end() ? none : member_or_null(draft->second, "document");
}

// The document as it was before the writes `written` kept.
Json document_before(const domain::DocumentJournal& written, const Json& after) {
    Json before = after;
    domain::DocumentJournal copy = written;
    copy.restore(before);
    return before;
}

// The places the batch wrote, as a document of those entries alone (and of
// the members of the document it wrote): what the project's checks see of
// the batch's result.
Json written_part(const domain::DocumentJournal& written, const Json& after) {
    Json part = Json::object();
    for (const auto& place : written.places()) {
        if (place.collection != domain::kDocumentMember) continue;
        if (const Json* member = detail::find_member(after, place.id)) part[place.id] = *member;
    }
    for (const auto& place : written.places()) {
        // An entry of a collection written whole is in the part already.
        const bool member_written =
            written.places().contains(domain::DocumentJournal::Place{std::string(domain::kDocumentMember), place.collection});
        if (place.collection == domain::kDocumentMember || member_written) continue;
        const Json* entry = detail::find_member(member_or_null(after, place.collection), place.id);
        if (entry == nullptr) continue;
        Json& collection = part[place.collection];
        if (!collection.is_object()) collection = Json::object();
        collection[place.id] = *entry;
    }
    return part;
}

// check_batch_result on the batch's own writes. Every project check looks
// at one entry at a time, and the batch changed only the entries it wrote:
// when those pass in the result, the whole result passes or fails only
// where the document already failed before, which check_batch_result then
// accepts. Anything else is decided on the whole documents, as before.
std::expected<void, LocalApiError> check_written_result(const ProjectState& state,
                                                        const domain::DocumentJournal& written, const Json& after) {
    if (!written.wrote_whole() && check_edited_document(state, written_part(written, after))) return {};
    return check_batch_result(state, document_before(written, after), after);
}

// What a draft command's request changes in the state, to be put back when
// a later step fails (the project's check of the result, the commit): the
// draft's record but for its document, copied (it holds only the newest of
// the draft's past), and the document's writes with the values they
// replaced, so that nothing as large as the world is copied.
struct DraftRestorePoint {
    std::string draft_id;
    Json record = Json::object();
    bool had_document = false;
    domain::DocumentJournal written;
    std::string active_draft_id;
    std::uint64_t generation = 0;
    Json world;

    DraftRestorePoint(const ProjectState& state, const std::string& id, const Json& draft)
        : draft_id(id), active_draft_id(state.active_draft_id), generation(state.generation), world(state.world) {
        if (!draft.is_object()) {
            record = draft;
            return;
        }
        for (const auto& [key, value] : draft.items()) {
            if (key == "document") {
                had_document = true;
            } else {
                record[key] = value;
            }
        }
    }

    void put_back(ProjectState& state) {
        const auto draft = state.drafts.find(draft_id);
        if (draft != state.drafts.end()) {
            Json document;
            if (had_document) {
                document = std::move(draft->second["document"]);
                written.restore(document);
            }
            draft->second = std::move(record);
            if (had_document) draft->second["document"] = std::move(document);
        }
        state.active_draft_id = std::move(active_draft_id);
        state.generation = generation;
        state.world = std::move(world);
    }
};

// The reader's text of a refused body says what was wrong, not where. For
// an edit batch the operation it refused is found by reading the
// operations one by one (only once the whole body has been refused), and
// within that operation the member by reading each member alone beside the
// tag: the first to give the same text is the one the reader stopped at, as
// it reads an object's members in key order. A text that already names its
// member ("missing field `transform`") is left alone.
struct ReadRefusal {
    std::optional<std::size_t> operation_index;
    std::string member;
};

bool reads_with_text(const Json& operation, const std::string& text) {
    auto read = protocol::read_edit_operation(protocol::InputValue::buffered(operation));
    return !read && protocol::render_read_error(read.error().message) == text;
}

std::string refused_member(const Json& operation, const std::string& text) {
    static constexpr std::array<std::string_view, 3> kNamingTexts = {"missing field ", "unknown field ",
                                                                     "duplicate field "};
    for (const auto prefix : kNamingTexts) {
        if (text.starts_with(prefix)) return {};
    }
    const Json& tag = member_or_null(operation, "type");
    for (const auto& [key, value] : operation.items()) {
        if (key == "type") continue;
        Json alone = Json::object({{key, value}});
        if (!tag.is_null()) alone["type"] = tag;
        if (reads_with_text(alone, text)) return key;
    }
    return {};
}

ReadRefusal locate_read_refusal(const Json& body, const std::string& text) {
    if (!detail::is_text_equal(member_or_null(body, "type"), "edit.batch")) return {};
    const Json& operations = member_or_null(member_or_null(body, "payload"), "operations");
    if (!operations.is_array()) return {};
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (!reads_with_text(operations[i], text)) continue;
        return {i, operations[i].is_object() ? refused_member(operations[i], text) : std::string()};
    }
    return {};
}

// An operation of a type the batch does not know is refused as the batch
// refuses it (an object edit and any other kind each with their own text),
// not with the reader's list of every type it does know.
std::optional<LocalApiError> unknown_operation_refusal(const Json& operation) {
    const Json& type = member_or_null(operation, "type");
    if (!type.is_string()) return std::nullopt;
    const auto& tag = type.get_ref<const std::string&>();
    if (protocol::identify_edit_operation_tag(tag)) return std::nullopt;
    return api_error("unknown_command", tag.starts_with("object.") ? "未対応Object編集です" : "未対応制作種別です");
}

// The automation an operation stores, or null: a collection upsert of the
// automations, or the automation upsert of the older form.
const Json* upserted_automation(const Json& operation) {
    const Json& type = member_or_null(operation, "type");
    if (detail::is_text_equal(type, "automation.upsert")) return &member_or_null(operation, "value");
    if (detail::is_text_equal(type, "collection.upsert") &&
        detail::is_text_equal(member_or_null(operation, "collection"), "automations")) {
        return &member_or_null(operation, "entity");
    }
    return nullptr;
}

// Members an action needs that the reader only calls a missing field; the
// document rules say in the author's words what the action lacks.
constexpr std::array<std::string_view, 2> kRuleTextsOfRequiredActionMembers = {
    "移動先のシーンを指定してください",
    "回収するObjectを指定してください",
};

std::optional<LocalApiError> automation_rule_refusal(const Json& operation, const Json& document) {
    const Json* automation = upserted_automation(operation);
    if (automation == nullptr || !automation->is_object()) return std::nullopt;
    const auto checked = validation::validate_automation(*automation, document, member_or_null(document, "objects"));
    if (checked || std::ranges::find(kRuleTextsOfRequiredActionMembers, checked.error().message) ==
                       kRuleTextsOfRequiredActionMembers.end()) {
        return std::nullopt;
    }
    return api_error("invalid_document", checked.error().message);
}

// The reader's refusal, its text kept whole; the member it stopped at, when
// found, goes before it as the caller's prefix ("name: invalid type: ...").
// An unknown operation type, or an automation action without a member the
// rules name, is answered as the rules answer it, at its operation's index.
LocalApiError read_refusal(const Json& body, const std::string& text, const Json& document) {
    const ReadRefusal found = locate_read_refusal(body, text);
    if (found.operation_index) {
        const Json& operation = member_or_null(member_or_null(body, "payload"), "operations")[*found.operation_index];
        auto ruled = unknown_operation_refusal(operation);
        if (!ruled) ruled = automation_rule_refusal(operation, document);
        if (ruled) {
            ruled->operation_index = found.operation_index;
            return std::move(*ruled);
        }
    }
    LocalApiError refused = invalid_request_error(found.member.empty() ? text : found.member + ": " + text);
    refused.operation_index = found.operation_index;
    return refused;
}

}  // namespace

namespace detail {

bool is_draft_command_request(const ApiRequest& request) {
    const auto& s = request.segments;
    return request.method == "POST" && s.size() == 5 && s[0] == "worlds" && s[2] == "drafts" && s[4] == "commands";
}

std::expected<Json, LocalApiError> apply_local_draft_command(Json& draft, const Json& command,
                                                             domain::DocumentJournal* written,
                                                             const validation::CapabilityCounts* checked) {
    domain::EditingServices services = draft_services();
    services.checked_document = checked;
    auto ack = domain::apply_draft_command(draft, kLocalAuthor, command, static_cast<std::int64_t>(now_epoch_ms()),
                                           services, written);
    if (!ack) {
        LocalApiError refused = api_error(ack.error().code, ack.error().message);
        refused.operation_index = ack.error().operation_index;
        return std::unexpected(std::move(refused));
    }
    return std::move(*ack);
}

// Whether the draft holds the record of the command's operation id: its
// answer is then the recorded one (or a refusal of other content), and the
// command changes nothing.
bool records_operation(const Json& draft, const Json& command) {
    const Json& operation_id = member_or_null(command, "operation_id");
    if (!operation_id.is_string()) return false;
    const Json& operations = member_or_null(draft, "operations");
    return operations.is_object() &&
           operations.contains(std::string(kLocalAuthor) + ":" + operation_id.get_ref<const std::string&>());
}

std::expected<Json, LocalApiError> handle_draft_command(ProjectSession& session, const std::string& draft_id,
                                                        ApiRequest& request) {
    const Json& body = request.body;
    // Every body is read as a draft command before anything else: the rules
    // below work on the untyped value and would take a member of the wrong
    // type as its default.
    if (auto read = protocol::draft_command_from_value(body); !read) {
        return std::unexpected(read_refusal(body, read.error(), draft_document(session.state, draft_id)));
    }
    if (auto ok = check_document_against_project(session.state, member_or_null(body, "payload")); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const auto draft = session.state.drafts.find(draft_id);
    if (draft == session.state.drafts.end()) return std::unexpected(not_found_error());
    // From here on the state changes in place; a failure, here or in the
    // entry's commit, puts back what the request changed.
    auto restore = std::make_shared<DraftRestorePoint>(session.state, draft_id, draft->second);
    request.put_back = [restore](ProjectState& state) { restore->put_back(state); };
    // The older records and history wait beside the project file: a resend
    // of a command the record no longer holds is answered from there, and an
    // undo or redo past the record's own entries brings them back first.
    auto resent = answer_archived_resend(session.root, *session.fs, draft_id, draft->second, kLocalAuthor, body);
    if (!resent) return std::unexpected(std::move(resent.error()));
    if (*resent) {
        request.commits_project = false;
        return std::move(**resent);
    }
    if (records_operation(draft->second, body)) {
        auto replayed = apply_local_draft_command(draft->second, body);
        if (replayed) request.commits_project = false;
        return replayed;
    }
    if (auto thawed = thaw_draft_history(session.root, *session.fs, draft_id, draft->second, kLocalAuthor, body);
        !thawed) {
        return std::unexpected(std::move(thawed.error()));
    }
    // A draft whose document passed the rules, as the session knows, has
    // its edit checked where the edit wrote.
    const validation::CapabilityCounts* checked = nullptr;
    if (session.known_files) {
        const auto known = session.known_files->checked_drafts.find(draft_id);
        if (known != session.known_files->checked_drafts.end()) checked = &known->second;
    }
    auto ack = apply_local_draft_command(draft->second, body, &restore->written, checked);
    if (!ack) return std::unexpected(std::move(ack.error()));
    // The texts kept of what the edit wrote stand no more for its entries.
    const Json& document = member_or_null(draft->second, "document");
    if (session.known_files && !restore->written.empty()) {
        session.known_files->documents.drafts[draft_id].forget(restore->written.edit_of(document));
    }
    // Every edit, undo and redo leaves a document the rules passed; a lease
    // leaves it as it was.
    if (!detail::is_text_equal(member_or_null(body, "type"), "edit.batch") &&
        !detail::is_text_equal(member_or_null(body, "type"), "edit.undo") &&
        !detail::is_text_equal(member_or_null(body, "type"), "edit.redo")) {
        if (checked != nullptr) request.checked_draft.emplace(draft_id, *checked);
    } else if (checked != nullptr) {
        validation::CapabilityCounts counts = *checked;
        counts.apply(document, restore->written.edit_of(document));
        request.checked_draft.emplace(draft_id, std::move(counts));
    } else {
        request.checked_draft.emplace(draft_id, validation::CapabilityCounts::of(document));
    }
    // Undo and redo bring back a state the draft held before; refusing one
    // that names an asset deleted since would leave the author no way back,
    // so only edit batches are checked (leases change no document). A
    // refusal here writes nothing: the entry puts the found state back.
    if (detail::is_text_equal(member_or_null(body, "type"), "edit.batch")) {
        if (auto ok = check_written_result(session.state, restore->written, member_or_null(draft->second, "document"));
            !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }
    freeze_draft_archive(session.root, *session.fs, draft_id, draft->second, kLocalAuthor, body, *ack);
    session.state.active_draft_id = draft_id;
    return std::move(*ack);
}

}  // namespace detail
}  // namespace corvalen::local_authoring

// The editor window's form of an answer: a draft command's answer with what
// it changed in the draft. Reading a draft of 10,000 objects back after
// every copy, deletion or undo of one cost the window the whole world each
// time; the history entry the command recorded (or undid, or redid) holds
// every entity it changed, before and after, and that is what the window
// needs to follow it.
namespace corvalen::local_authoring {
namespace {

// The kinds an entity revision is counted under (entity_kind_for_collection
// of each collection the draft rules edit).
constexpr std::array<std::string_view, 9> kRevisionKinds = {
    "object", "scene", "handout", "automation", "lua", "cutin", "character_templates", "model_lod_sets", "document",
};

// The draft a path names when it is a draft's command route.
std::optional<std::string> commanded_draft(std::string_view method, std::string_view path) {
    if (method != "POST") return std::nullopt;
    auto segments = detail::parse_api_path(path);
    if (!segments) return std::nullopt;
    const auto& s = *segments;
    if (s.size() != 5 || s[0] != "worlds" || s[2] != "drafts" || s[4] != "commands") return std::nullopt;
    return s[3];
}

const Json* entry_of(const Json& draft, const Json& history_id) {
    const Json& history = member_or_null(draft, "history");
    if (!history.is_array() || !history_id.is_string()) return nullptr;
    // The entry is among the newest: recorded now, or the one an undo or a
    // redo stepped (each editor's next step stays in the record).
    for (std::size_t i = history.size(); i-- > 0;) {
        if (json_equal(member_or_null(history[i], "id"), history_id)) return &history[i];
    }
    return nullptr;
}

// The draft's revisions of the entities the command touched.
Json touched_revisions(const Json& draft, const Json& ack, const Json& entries) {
    const Json& revisions = member_or_null(draft, "entity_revisions");
    Json out = Json::object();
    if (!revisions.is_object()) return out;
    const auto take = [&](const std::string& key) {
        if (const Json* found = domain::find_member(revisions, key)) out[key] = *found;
    };
    const Json& changed = member_or_null(member_or_null(ack, "result"), "changed");
    if (changed.is_array()) {
        for (const Json& id : changed) {
            if (!id.is_string()) continue;
            for (std::string_view kind : kRevisionKinds) take(std::string(kind) + ":" + id.get_ref<const std::string&>());
        }
    }
    for (const Json& entry : entries) {
        for (const Json& change : member_or_null(entry, "changes")) {
            const Json& collection = member_or_null(change, "collection");
            const Json& id = member_or_null(change, "id");
            if (collection.is_string() && id.is_string()) {
                take(domain::entity_kind_for_collection(collection.get_ref<const std::string&>()) + ":" +
                     id.get_ref<const std::string&>());
            }
            const Json& origins = member_or_null(change, "origin_object_ids");
            if (!origins.is_array()) continue;
            for (const Json& origin : origins) {
                if (origin.is_string()) take("object:" + origin.get_ref<const std::string&>());
            }
        }
    }
    take("document:initial_scene_id");
    return out;
}

// The step a command made in `draft`, or null: a command answered from
// its record (a resend) changed nothing now. An edit records one entry; an
// undo or a redo of an act steps each of its entries, in the order of the
// answer's "history_ids".
Json step_of(const Json& draft, const Json& ack) {
    if (!json_equal(member_or_null(ack, "draft_revision"), member_or_null(draft, "draft_revision"))) return Json();
    const Json& result = member_or_null(ack, "result");
    const Json& listed = member_or_null(result, "history_ids");
    const Json ids = listed.is_array() ? listed : Json::array({member_or_null(result, "history_id")});
    Json entries = Json::array();
    for (const Json& id : ids) {
        const Json* entry = entry_of(draft, id);
        if (entry == nullptr || !member_or_null(*entry, "changes").is_array()) return Json();
        entries.push_back(Json::object({{"changes", member_or_null(*entry, "changes")}, {"id", id}}));
    }
    if (entries.empty()) return Json();
    Json step = Json::object();
    step["entity_revisions"] = touched_revisions(draft, ack, entries);
    step["entries"] = std::move(entries);
    step["feature_declarations"] = member_or_null(member_or_null(draft, "document"), "feature_declarations");
    step["history_entries"] = member_or_null(member_or_null(draft, "archive"), "history_entries");
    return step;
}

}  // namespace

std::expected<std::string, LocalApiError> handle_editor_request_text(
    ProjectSession& session, std::string_view method, std::string_view path, Json body,
    std::optional<std::span<const std::uint8_t>> raw) {
    // A command the draft already recorded is answered from its record: it
    // changes nothing now.
    const auto draft_id = commanded_draft(method, path);
    const auto found = draft_id ? session.state.drafts.find(*draft_id) : session.state.drafts.end();
    const bool resent = found != session.state.drafts.end() && detail::records_operation(found->second, body);
    auto answer = handle_api_request_text(session, method, path, std::move(body), raw);
    if (!answer) return answer;
    JsonWriter writer;
    writer.begin_object().key("answer").json_text(*answer).key("step");
    Json step;
    if (draft_id && !resent) {
        const auto draft = session.state.drafts.find(*draft_id);
        auto ack = parse_json_value(*answer);
        if (draft != session.state.drafts.end() && ack) step = step_of(draft->second, *ack);
    }
    writer.value(step);
    writer.end_object();
    return writer.take();
}

}  // namespace corvalen::local_authoring
