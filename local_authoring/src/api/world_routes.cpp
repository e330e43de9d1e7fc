/*
 * Answers the HTTP-style requests under /worlds/{w}: reading the world, a draft or a version, and
 * creating, saving or deleting drafts and versions. route_world_request matches the method and
 * path segments, compares the world id, then hands over to one handler. The creating handlers
 * check the body first and touch the in-memory ProjectState last, so a refused request has
 * inserted nothing. What they add, or are about to replace, is noted in a RecordRestorePoint.
 * insert_version_record stands apart from the routes: it inserts a version for another caller and
 * commits the state itself.
 */
#include "api/api_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/world_template.h"

namespace corvalen::local_authoring {
namespace {

using detail::ApiRequest;
using detail::RecordRestorePoint;
using detail::member_or_null;
using Answer = std::expected<Json, LocalApiError>;

// These limits count Unicode characters after trimming, not bytes, because require_text_field
// measures that way. A name of 120 three-byte kana, 360 bytes long, still passes.
constexpr std::size_t kMaxDraftNameChars = 120;
constexpr std::size_t kMaxVersionNameChars = 120;
constexpr std::size_t kMaxOperationIdChars = 160;
constexpr std::size_t kMaxIdChars = 200;

// Given when an operation id comes back with a request digest other than the stored one, or when
// its stored record cannot be read as a draft creation.
LocalApiError reused_operation_error() {
    return api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。");
}

// Creations and copies of drafts share one replay key space, so an
// operation id names one draft whichever route made it.
std::string draft_creation_key(std::string_view operation_id) {
    // The id "op1" becomes "create-draft:op1". The route must not enter the key: it is part of the
    // digest, which is how one id used on both routes gets noticed.
    return "create-draft:" + std::string(operation_id);
}

// A resend of a finished creation: the same route and body give the draft
// it made; anything else under that operation id is refused.
std::optional<Answer> replay_draft_creation(const ProjectState& state, const std::string& key,
                                            const std::string& digest) {
    // No record under the key means a first request, and the empty optional tells the handler to
    // go on and create the draft.
    const auto stored = state.save_operations.find(key);
    if (stored == state.save_operations.end()) return std::nullopt;
    const Json& stored_digest = member_or_null(stored->second, "request_digest");
    const Json& draft_id = member_or_null(stored->second, "draft_id");
    // A missing member reads as null and so fails the is_string tests. An incomplete record is
    // therefore refused instead of being answered as a replay.
    if (!stored_digest.is_string() || stored_digest.get_ref<const std::string&>() != digest || !draft_id.is_string()) {
        return std::unexpected(reused_operation_error());
    }
    // The view is built from the state as it is now, so a resend shows the draft with whatever was
    // saved to it since its creation.
    return draft_json_view(state, draft_id.get_ref<const std::string&>());
}

// Last step of both creating routes. It has no failure path before the state changes, so callers
// must have checked the name, the document and the replay key already.
Answer add_draft(ProjectState& state, const std::string& world, const std::string& name, const Json& document,
                 const std::string& key, const std::string& digest, RecordRestorePoint& records) {
    const std::string draft_id = new_local_id("draft");
    // Must come before the insert_or_assign on save_operations below, while the state still holds
    // what the key had before this request.
    records.keep_save_operation(state, key);
    // The record is built before the map changes. That matters for a copy, where document refers
    // into a record of this same state.
    state.drafts.insert_or_assign(draft_id, new_draft_record(draft_id, world, name, document));
    records.added_draft(draft_id);
    // A project without drafts shows the new one; otherwise the author's
    // current draft stays the shown one.
    if (state.active_draft_id.empty() || !state.drafts.contains(state.active_draft_id)) {
        // An active id that names no stored draft counts as having none, so a stale id is replaced
        // here as well.
        state.active_draft_id = draft_id;
    }
    // The digest and draft id stored here are exactly what replay_draft_creation reads when the
    // same request comes again.
    state.save_operations.insert_or_assign(
        key, Json::object({{"created_at", now_epoch_ms()}, {"draft_id", draft_id}, {"request_digest", digest}}));
    return draft_json_view(state, draft_id);
}

// The pointer leads into the map itself, not to a copy, and is null when the id is unknown. Do not
// keep it past a change that removes or replaces the record.
const Json* find_record(const JsonMap& map, std::string_view id) {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// POST /worlds/{w}/drafts
Answer handle_create_draft(ProjectSession& session, const std::string& world, const Json& body,
                           RecordRestorePoint& records) {
    auto name = require_text_field(body, "name", kMaxDraftNameChars);
    if (!name) return std::unexpected(std::move(name.error()));
    auto operation_id = require_text_field(body, "operation_id", kMaxOperationIdChars);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));
    // Uses the trimmed operation id, so "op1" and "op1 " share one key.
    const std::string key = draft_creation_key(*operation_id);
    // The digest takes the body as sent, not the trimmed fields. If "op1" first creates a draft
    // here and then arrives at draft-copies, the key matches but the route differs, and the answer
    // is operation_mismatch.
    const std::string digest = request_body_digest(Json::object({{"body", body}, {"route", "drafts"}}));
    // Asked before the version is looked up, so a resend is still answered from its record after
    // the source version has been deleted.
    if (auto replayed = replay_draft_creation(session.state, key, digest)) return std::move(*replayed);

    Json document;
    // An absent version_id and an explicit null mean the same: start from the empty document. Any
    // other value must be a valid text, so a number is refused by require_text_field and does not
    // fall back to the empty document.
    if (const Json& version_id = member_or_null(body, "version_id"); !version_id.is_null()) {
        auto id = require_text_field(body, "version_id", kMaxIdChars);
        if (!id) return std::unexpected(std::move(id.error()));
        const Json* version = find_record(session.state.versions, *id);
        if (version == nullptr) return std::unexpected(not_found_error());
        // A stored document is checked again before it becomes a draft, and a version without one
        // hands null to that check.
        document = member_or_null(*version, "document");
        if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    } else {
        document = default_world_document("empty");
    }
    return add_draft(session.state, world, *name, document, key, digest, records);
}

// POST /worlds/{w}/draft-copies
Answer handle_copy_draft(ProjectSession& session, const std::string& world, const Json& body,
                         RecordRestorePoint& records) {
    auto name = require_text_field(body, "name", kMaxDraftNameChars);
    if (!name) return std::unexpected(std::move(name.error()));
    auto operation_id = require_text_field(body, "operation_id", kMaxOperationIdChars);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));
    const bool from_draft = !member_or_null(body, "source_draft_id").is_null();
    const bool from_version = !member_or_null(body, "base_version_id").is_null();
    // Equal flags mean that both sources were given or neither was. Only one true and one false
    // gets past, which lets the code below choose field and map from from_draft alone.
    if (from_draft == from_version) {
        return std::unexpected(
            invalid_request_error("source_draft_idとbase_version_idのどちらか一方を指定してください。"));
    }
    const std::string key = draft_creation_key(*operation_id);
    const std::string digest = request_body_digest(Json::object({{"body", body}, {"route", "draft-copies"}}));
    // As in handle_create_draft, the replay answer comes before the source lookup, so it does not
    // depend on the source still existing.
    if (auto replayed = replay_draft_creation(session.state, key, digest)) return std::move(*replayed);

    const char* field = from_draft ? "source_draft_id" : "base_version_id";
    auto source_id = require_text_field(body, field, kMaxIdChars);
    if (!source_id) return std::unexpected(std::move(source_id.error()));
    // The flag that picked the field name must also pick the map: a version id looked up among the
    // drafts would give not_found.
    const Json* source = find_record(from_draft ? session.state.drafts : session.state.versions, *source_id);
    if (source == nullptr) return std::unexpected(not_found_error());
    const Json& document = member_or_null(*source, "document");
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    return add_draft(session.state, world, *name, document, key, digest, records);
}

// POST /worlds/{w}/versions
Answer handle_create_version(ProjectSession& session, const std::string& world, const Json& body,
                             RecordRestorePoint& records) {
    auto draft_id = require_text_field(body, "draft_id", kMaxIdChars);
    if (!draft_id) return std::unexpected(std::move(draft_id.error()));
    const Json* draft = find_record(session.state.drafts, *draft_id);
    if (draft == nullptr) return std::unexpected(not_found_error());
    const Json& revision = member_or_null(*draft, "draft_revision");
    // Guards against freezing a draft the author has not seen. If the client read revision 3 and a
    // save has since made it 4, the request gets a conflict. A body without draft_revision
    // compares as null.
    if (!json_equal(member_or_null(body, "draft_revision"), revision)) {
        return std::unexpected(api_error("conflict", "下書きが更新されています。読み直してください。"));
    }
    std::string name;
    if (!member_or_null(body, "name").is_null()) {
        auto given = require_text_field(body, "name", kMaxVersionNameChars);
        if (!given) return std::unexpected(std::move(given.error()));
        name = std::move(*given);
    } else {
        // The default number is the current count plus one: with two versions stored, the new one
        // is called "バージョン 3". It is only a label; records are found by version_id.
        name = "バージョン " + std::to_string(session.state.versions.size() + 1);
    }
    const Json& document = member_or_null(*draft, "document");
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    // A version must also fit the project's present state. The two draft creating routes run only
    // the first check, so a draft can exist that cannot yet become a version.
    if (auto ok = check_document_against_project(session.state, document); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const std::string version_id = new_local_id("version");
    // source_draft_id and source_revision record which state of the draft was frozen; the document
    // itself is stored in the record, so reading the version does not need the draft.
    Json record = Json::object({{"created_at", now_epoch_ms()},
                                {"document", document},
                                {"id", version_id},
                                {"name", name},
                                {"source_draft_id", *draft_id},
                                {"source_revision", revision},
                                {"world_id", world}});
    session.state.versions.insert_or_assign(version_id, record);
    records.added_version(version_id);
    return record;
}

}  // namespace

// Stores a version under an id and name the caller has chosen; a record already under that id is
// replaced. The checks match those of handle_create_version, but the record has no source draft,
// and the state is committed here instead of being noted in a restore point.
std::expected<void, LocalApiError> insert_version_record(ProjectSession& session, const VersionName& version,
                                                         const Json& document) {
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_document_against_project(session.state, document); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    // Fetched before the insert, so a failure to get the world id leaves the versions as they
    // were.
    auto world = world_id(session);
    if (!world) return std::unexpected(std::move(world.error()));
    session.state.versions.insert_or_assign(version.id, Json::object({{"created_at", now_epoch_ms()},
                                                                      {"document", document},
                                                                      {"id", version.id},
                                                                      {"name", version.name},
                                                                      {"world_id", *world}}));
    session.state.mirror_versions = true;
    return commit_project_state(session.root, session.state, *session.fs);
}

namespace detail {

namespace {

// The routes that change a few records by name, as route_world_request
// matches them.
bool names_few_records(std::string_view method, const std::vector<std::string>& s) {
    // The counts include "worlds" and the world id: /worlds/{w}/drafts has 3 segments, a delete
    // has 4 and a save has 5. Draft commands are left out on purpose, since route_world_request
    // answers them before it makes a restore point. A new route that uses one must be added here
    // too.
    if (s.size() < 3 || s[0] != "worlds") return false;
    if (method == "POST" && s.size() == 3) return s[2] == "drafts" || s[2] == "draft-copies" || s[2] == "versions";
    if (method == "POST" && s.size() == 5) return s[2] == "drafts" && s[4] == "save";
    if (method == "DELETE" && s.size() == 4) return s[2] == "drafts" || s[2] == "versions";
    return false;
}

}  // namespace

// Looks only at the method and the shape of the path, so it is also true for a request that is
// later refused, for example for a wrong world id.
bool changes_few_records(const ApiRequest& request) { return names_few_records(request.method, request.segments); }

std::optional<Answer> route_world_request(ProjectSession& session, ApiRequest& request) {
    const auto& s = request.segments;
    const std::string& method = request.method;
    if (s.size() < 2) return std::nullopt;
    // The tail describes the segments after the first two, and nullptr accepts any text in its
    // place. {"drafts", nullptr} therefore fits a path of four segments whose third is "drafts",
    // with the draft id in s[3].
    const auto matches = [&](std::string_view m, std::initializer_list<const char*> tail) {
        if (method != m || s.size() != tail.size() + 2) return false;
        std::size_t i = 2;
        for (const char* part : tail) {
            if (part != nullptr && s[i] != part) return false;
            ++i;
        }
        return true;
    };
    // Only routes that exist look at the world id, so an unknown route under
    // any world answers alike.
    const bool known = matches("GET", {}) || matches("POST", {"drafts"}) || matches("POST", {"draft-copies"}) ||
                       matches("GET", {"drafts", nullptr}) || matches("GET", {"versions", nullptr}) ||
                       matches("POST", {"versions"}) || matches("POST", {"drafts", nullptr, "commands"}) ||
                       matches("POST", {"drafts", nullptr, "save"}) || matches("DELETE", {"drafts", nullptr}) ||
                       matches("DELETE", {"versions", nullptr});
    // An empty optional means that this router does not handle the request, unlike an error, which
    // is a final answer. A new route must be listed in known as well as handled below, or it ends
    // here.
    if (!known) return std::nullopt;
    auto world = world_id(session);
    if (!world) return std::unexpected(std::move(world.error()));
    if (s[1] != *world) return std::unexpected(not_found_error());

    if (matches("GET", {})) return world_json_view(session.state);
    if (matches("GET", {"drafts", nullptr})) return draft_json_view(session.state, s[3]);
    if (matches("GET", {"versions", nullptr})) {
        const Json* version = find_record(session.state.versions, s[3]);
        if (version == nullptr) return std::unexpected(not_found_error());
        return *version;
    }
    if (matches("POST", {"drafts", nullptr, "commands"})) {
        return handle_draft_command(session, s[3], request);
    }
    // Every other route changes a few records by name, and the entry gave
    // it their restore point (changes_few_records).
    if (!request.records) request.records = std::make_shared<RecordRestorePoint>(session.state);
    RecordRestorePoint& records = *request.records;
    if (matches("POST", {"drafts"})) return handle_create_draft(session, *world, request.body, records);
    if (matches("POST", {"draft-copies"})) return handle_copy_draft(session, *world, request.body, records);
    if (matches("POST", {"versions"})) return handle_create_version(session, *world, request.body, records);
    if (matches("POST", {"drafts", nullptr, "save"})) {
        // The draft and the replay records are kept before save_draft_document runs, as it may
        // change both.
        records.keep_draft(session.state, s[3]);
        records.keep_save_operations(session.state);
        auto saved = save_draft_document(session.state, s[3], request.body, check_document_against_project);
        if (!saved) return std::unexpected(std::move(saved.error()));
        // The id returned by the save is the one recorded and shown, not s[3], so the answer
        // follows the draft that was really written.
        records.added_draft(*saved);
        return draft_json_view(session.state, *saved);
    }
    if (matches("DELETE", {"drafts", nullptr})) {
        records.keep_draft(session.state, s[3]);
        // A deletion compacts every replay record.
        records.keep_save_operations(session.state);
        return handle_delete_draft(session.state, s[3], request.body);
    }
    if (matches("DELETE", {"versions", nullptr})) {
        records.keep_version(session.state, s[3]);
        records.keep_save_operations(session.state);
        return handle_delete_version(session.state, s[3], request.body);
    }
    // Reached only if a route is listed in known but has no branch above.
    return std::nullopt;
}

}  // namespace detail
}  // namespace corvalen::local_authoring
