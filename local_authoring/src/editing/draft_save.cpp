// The whole-document save of a draft (in place or as a new draft) and the
// save-operation records that let a resent save be answered without being
// applied twice.

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/json_digest.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

// Counted in the units of require_text_field, which takes it as the upper limit for an operation
// id.
constexpr std::size_t kMaxOperationIdChars = 160;
constexpr std::size_t kMaxDraftNameChars = 120;

constexpr std::string_view kSaveMismatchMessage = "同じ保存操作の内容を変更できません。";
constexpr std::string_view kConflictMessage =
    "ほかの編集で下書きが更新されました。読み直すか、新しい下書きとして保存してください。";
constexpr std::string_view kNoModeMessage = "下書きの保存方法を選択してください。";

// Update rewrites the draft named in the request; New leaves that draft alone and writes a second
// one.
enum class SaveMode { Update, New };

// Accepts two spellings for each mode; a missing or unknown one gives nothing, so the caller
// refuses the save instead of picking a default.
std::optional<SaveMode> read_mode(const Json& body) {
    const std::string* mode = detail::text_member(body, "mode");
    if (mode == nullptr) return std::nullopt;
    if (*mode == "update" || *mode == "overwrite") return SaveMode::Update;
    if (*mode == "new" || *mode == "fork") return SaveMode::New;
    return std::nullopt;
}

// Whether the stored record answers this request: by digest in the current
// form, by the whole body in the older one.
bool same_save(const Json& stored, const std::string& digest, const Json& body) {
    // A record that has a digest is decided by it alone, since compaction or the save itself left
    // no body to compare.
    if (const Json* hash = detail::find_member(stored, "body_hash")) {
        return detail::is_text_equal(*hash, digest);
    }
    return json_equal(member_or_null(stored, "body"), body);
}

}  // namespace

// Used both when a save is recorded and when an old record is compacted. The two must agree, or a
// resend of a compacted save would be taken for a changed one.
std::string request_body_digest(const Json& body) { return json_sha256(body); }

// Replaces a stored save body by its digest so that records stop carrying whole documents. Running
// it again changes nothing, because a converted record has no body left.
std::expected<void, LocalApiError> compact_save_operations(ProjectState& state) {
    for (auto& [key, record] : state.save_operations) {
        if (!record.is_object()) continue;
        const auto body = record.find("body");
        // Deletion records also keep a "body", but without a "document"; they must stay whole
        // because their replay compares that body.
        if (body == record.end() || !body->is_object() || !body->contains("document")) continue;
        record["body_hash"] = request_body_digest(*body);
        record.erase("body");
    }
    return {};
}

// Returns the id of the draft that was written. Its own changes to the state come after the last
// check, so a refused save leaves drafts, active draft and operation records as they were.
std::expected<std::string, LocalApiError> save_draft_document(ProjectState& state, std::string_view draft_id,
                                                              const Json& body,
                                                              const ProjectDocumentCheck& check_document) {
    const auto found = state.drafts.find(draft_id);
    if (found == state.drafts.end()) return std::unexpected(not_found_error());
    // A copy, so the stored draft stays unchanged until the finished record is put back.
    Json record = found->second;

    auto operation_id = require_text_field(body, "operation_id", kMaxOperationIdChars);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));
    // The draft id is part of the key, so the same operation id sent for two drafts names two
    // separate saves.
    const std::string key = std::string(draft_id) + ":" + *operation_id;
    const std::string digest = request_body_digest(body);

    // Must come before the revision check: once the first save has landed, a resend may carry a
    // revision that is out of date and would be answered as a conflict.
    if (const auto stored = state.save_operations.find(key); stored != state.save_operations.end()) {
        if (!same_save(stored->second, digest, body)) {
            return std::unexpected(api_error("operation_mismatch", kSaveMismatchMessage));
        }
        const std::string* written = detail::text_member(stored->second, "draft_id");
        if (written == nullptr) return std::unexpected(not_found_error());
        return *written;
    }

    const auto mode = read_mode(body);
    if (!mode) return std::unexpected(invalid_request_error(kNoModeMessage));
    // Only an update can overwrite another edit, so only it needs the revision: expecting 4 while
    // the record holds 5 is a conflict, and so is a missing or non-integer value.
    if (*mode == SaveMode::Update) {
        const Json& expected = member_or_null(body, "expected_draft_revision");
        if (!detail::non_negative_integer(expected) || !json_equal(expected, member_or_null(record, "draft_revision"))) {
            return std::unexpected(api_error("conflict", kConflictMessage));
        }
    }

    const Json& document = member_or_null(body, "document");
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    // The project check is optional; without one, the document has passed just the parse above.
    if (check_document) {
        if (auto ok = check_document(state, document); !ok) return std::unexpected(std::move(ok.error()));
    }

    std::string written_id;
    std::vector<EntityChange> changes;
    if (*mode == SaveMode::New) {
        written_id = new_local_id("draft");
        auto name = require_text_field(body, "name", kMaxDraftNameChars);
        if (!name) return std::unexpected(std::move(name.error()));
        const std::string* world = detail::text_member(state.world, "id");
        if (world == nullptr) return std::unexpected(not_found_error());
        record = new_draft_record(written_id, *world, *name, document);
    } else {
        written_id = std::string(draft_id);
        // Compared while the record still holds the old document, so this has to run before the
        // new one is applied.
        changes = diff_document_entities(member_or_null(record, "document"), document);
    }
    apply_saved_document_to_draft(record, document, changes, *mode == SaveMode::New ? NewDraft::Yes : NewDraft::No);

    state.drafts.insert_or_assign(written_id, std::move(record));
    state.active_draft_id = written_id;
    // Stored under the requesting draft's key but naming the draft written, so a resend of a "new"
    // save gets the same id and makes no second draft.
    state.save_operations.insert_or_assign(key, Json::object({{"body_hash", digest}, {"draft_id", written_id}}));
    return written_id;
}

}  // namespace corvalen::local_authoring
