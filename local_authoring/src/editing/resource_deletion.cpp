// Deleting one draft or one saved version, with replay of a resent
// deletion: the stored result answers it although the target is gone.

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/project_operations.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

constexpr std::size_t kMaxOperationIdChars = 160;

constexpr std::string_view kMismatchMessage = "同じ削除操作の対象や内容を変更できません。";
constexpr std::string_view kNoRevisionMessage = "削除する下書きのリビジョンを指定してください。";
constexpr std::string_view kConflictMessage = "下書きが更新されています。読み直してから削除してください。";

// The stored result of an earlier deletion under `key` (null when the record
// has none), nothing when there was none, or the mismatch failure when the
// key was used for another target or revision.
std::expected<std::optional<Json>, LocalApiError> find_deletion_replay(const JsonMap& operations,
                                                                       const std::string& key,
                                                                       const Json& normalized) {
    // Three outcomes: no record means the deletion still has to be done, a record for other
    // content is an error, and a matching one gives back its result.
    const auto stored = operations.find(key);
    if (stored == operations.end()) return std::nullopt;
    // Compares only the fields the handlers put into the normalized body, so other members of the
    // request make no difference. The same operation id with revision 4 instead of 3 is a
    // mismatch.
    if (!json_equal(member_or_null(stored->second, "body"), normalized)) {
        return std::unexpected(api_error("operation_mismatch", kMismatchMessage));
    }
    // Wrapped explicitly so that a stored null still counts as a replay and is not confused with
    // "no record".
    return std::optional<Json>(member_or_null(stored->second, "result"));
}

// Call it after the target is erased and the active draft is settled, because it reports the
// active id it finds in the state.
Json deletion_result_json(ProjectState& state, const std::string& key, Json normalized,
                          std::string_view deleted_id) {
    Json result = Json::object({
        {"active_draft_id", state.active_draft_id.empty() ? Json(nullptr) : Json(state.active_draft_id)},
        {"deleted_id", deleted_id},
        {"ok", true},
    });
    // The body kept here has no "document", so compact_save_operations passes it over and a later
    // resend can still be compared.
    state.save_operations.insert_or_assign(key, Json::object({{"body", std::move(normalized)}, {"result", result}}));
    return result;
}

}  // namespace

// Checks the request, looks for a replay, checks the revision and only then deletes. Errors found
// along the way leave the drafts and the active draft unchanged.
std::expected<Json, LocalApiError> handle_delete_draft(ProjectState& state, std::string_view draft_id,
                                                       const Json& body) {
    auto operation_id = require_text_field(body, "operation_id", kMaxOperationIdChars);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));
    const Json& expected = member_or_null(body, "expected_draft_revision");
    if (!detail::non_negative_integer(expected)) return std::unexpected(invalid_request_error(kNoRevisionMessage));

    // Unlike a save key, this one leaves out the draft id, so reusing an operation id for another
    // draft finds the old record and is refused as a mismatch.
    const std::string key = "delete-draft:" + *operation_id;
    Json normalized = Json::object({{"draft_id", draft_id}, {"expected_draft_revision", expected}});
    // Has to precede the draft look-up: after a successful deletion the draft is gone, and a
    // resend would otherwise be answered as not found.
    auto replay = find_deletion_replay(state.save_operations, key, normalized);
    if (!replay) return std::unexpected(std::move(replay.error()));
    if (*replay) {
        if (auto ok = compact_save_operations(state); !ok) return std::unexpected(std::move(ok.error()));
        // The answer is the one stored at the time, so its active_draft_id may differ from the
        // draft that is active now.
        return std::move(**replay);
    }

    const auto draft = state.drafts.find(draft_id);
    if (draft == state.drafts.end()) return std::unexpected(not_found_error());
    const Json& revision = member_or_null(draft->second, "draft_revision");
    // A request expecting revision 3 is refused once the draft is at 4, so edits the sender has
    // not seen are not deleted. A stored draft without a usable revision is refused too.
    if (!detail::non_negative_integer(revision) || !json_equal(revision, expected)) {
        return std::unexpected(api_error("conflict", kConflictMessage));
    }
    // Runs before the erase so that a failure here would leave the draft in place. It touches only
    // the operation records, so the iterator found above stays valid.
    if (auto ok = compact_save_operations(state); !ok) return std::unexpected(std::move(ok.error()));
    state.drafts.erase(draft);
    // Deleting a draft that is not active keeps the current choice. With drafts a, b and c and b
    // active, deleting b makes a active; after the last draft the id is empty and is reported as
    // null.
    if (state.active_draft_id == draft_id) {
        // The map is ordered by key bytes, so the first entry is the smallest.
        state.active_draft_id = state.drafts.empty() ? std::string() : state.drafts.begin()->first;
    }
    return deletion_result_json(state, key, std::move(normalized), draft_id);
}

std::expected<Json, LocalApiError> handle_delete_version(ProjectState& state, std::string_view version_id,
                                                         const Json& body) {
    auto operation_id = require_text_field(body, "operation_id", kMaxOperationIdChars);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));

    // The prefix differs from that of draft deletions, so one operation id can serve for one of
    // each without clashing.
    const std::string key = "delete-version:" + *operation_id;
    // The version id is all that is compared, since this request carries no expected revision.
    Json normalized = Json::object({{"version_id", version_id}});
    auto replay = find_deletion_replay(state.save_operations, key, normalized);
    if (!replay) return std::unexpected(std::move(replay.error()));
    if (*replay) {
        if (auto ok = compact_save_operations(state); !ok) return std::unexpected(std::move(ok.error()));
        return std::move(**replay);
    }

    const auto version = state.versions.find(version_id);
    if (version == state.versions.end()) return std::unexpected(not_found_error());
    if (auto ok = compact_save_operations(state); !ok) return std::unexpected(std::move(ok.error()));
    // The active draft is left alone; the result simply reports it as it stands.
    state.versions.erase(version);
    return deletion_result_json(state, key, std::move(normalized), version_id);
}

}  // namespace corvalen::local_authoring
