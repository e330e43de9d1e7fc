// Arranging objects of a draft with the transforms a capture's renderer
// computed: the request record, its replay record, and the one edit batch
// the operations become.

#include <set>

#include "api/api_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/validation/transform_audience.h"
#include "editing/draft_archive.h"
#include "json_members.h"

namespace corvalen::local_authoring {
namespace {

namespace p = corvalen::protocol;
namespace kind = corvalen::protocol::kind;
using detail::member_or_null;

// Inclusive: 128 operations pass, 129 are refused.
constexpr std::size_t kMaxArrangementOperations = 128;

constexpr std::string_view kMismatchMessage = "同じ配置操作IDの内容を変更できません。";
constexpr std::string_view kChangedDuringRender = "描画中に下書きが更新されました。読み直してから配置してください。";
constexpr std::string_view kTooManyOperations = "配置結果が上限を超えています。";
constexpr std::string_view kNoTarget = "配置結果の対象がありません。";
constexpr std::string_view kTransformOnly = "要求した物体の位置・回転・大きさだけを更新できます。";

// arrange_request_json writes these same nine names. A field added here but not there would be
// left out of the replay comparison, and two requests differing only in it would count as the
// same. A key outside the list refuses the request.
constexpr auto kArrangeRequestLayout =
    p::record<ArrangeRequest>("ArrangeRequest", p::field<kind::Text>("draft_id", &ArrangeRequest::draft_id),
                              p::field<kind::U64>("draft_revision", &ArrangeRequest::draft_revision),
                              p::field<kind::Text>("operation_id", &ArrangeRequest::operation_id),
                              p::field<kind::Text>("scene_id", &ArrangeRequest::scene_id),
                              p::field<kind::Text>("mode", &ArrangeRequest::mode),
                              p::field<kind::List<kind::Text>>("object_ids", &ArrangeRequest::object_ids),
                              p::field<kind::Text>("axis", &ArrangeRequest::axis),
                              p::field<kind::Text>("anchor", &ArrangeRequest::anchor),
                              p::field<kind::List<kind::Text>>("surface_object_ids",
                                                               &ArrangeRequest::surface_object_ids))
        .refusing_unknown_keys();

// Draft "d1" with operation "op7" gives "d1:arrange:op7", so the same operation id used on two
// drafts makes two separate records.
std::string record_key(const ArrangeRequest& request) {
    return request.draft_id + ":arrange:" + request.operation_id;
}

// The revision the rendered draft had for an object, 0 when it kept none.
std::uint64_t rendered_revision(const Json& rendered_draft, const std::string& id) {
    // Revisions are kept under "object:" plus the id: `{"object:chair": 4}` gives 4 for "chair". A
    // value that is not a non-negative integer counts as 0.
    const Json& revisions = member_or_null(rendered_draft, "entity_revisions");
    return detail::non_negative_integer(member_or_null(revisions, "object:" + id)).value_or(0);
}

bool is_transform_operation_member(const std::string& key) {
    return key == "type" || key == "target_object_id" || key == "transform";
}

// The checked targets in operation order.
std::expected<std::vector<std::string>, LocalApiError> check_operations(const ArrangeRequest& request,
                                                                        const Json& document,
                                                                        const Json& operations) {
    // Holds views into request.object_ids, which outlives this call.
    const std::set<std::string_view> requested(request.object_ids.begin(), request.object_ids.end());
    const Json& objects = member_or_null(document, "objects");
    const Json& root = member_or_null(document, "root_object_id");
    std::vector<std::string> targets;
    std::set<std::string> seen;
    for (const auto& operation : operations) {
        const std::string* target = detail::text_member(operation, "target_object_id");
        if (target == nullptr) return std::unexpected(invalid_request_error(kNoTarget));
        // A target must be one the request listed, named once, present in the document and not its
        // root. With object_ids [a, b], a second operation on a is refused because `seen` already
        // holds it. An extra member beside the three permitted ones also refuses the operation, so
        // nothing but a transform can be changed this way.
        const bool allowed = detail::is_text_equal(member_or_null(operation, "type"), "object.set_transform") &&
                             requested.contains(*target) && !seen.contains(*target) &&
                             !detail::is_text_equal(root, *target) && !member_or_null(objects, *target).is_null() &&
                             std::ranges::all_of(operation.items(), [](const auto& member) {
                                 return is_transform_operation_member(member.key());
                             });
        if (!allowed) return std::unexpected(invalid_request_error(kTransformOnly));
        // A missing transform reaches the validator as null, and the validator's own message goes
        // back to the caller.
        if (auto valid = validation::validate_transform(member_or_null(operation, "transform")); !valid) {
            return std::unexpected(invalid_request_error(valid.error().message));
        }
        seen.insert(*target);
        targets.push_back(*target);
    }
    return targets;
}

}  // namespace

std::expected<ArrangeRequest, std::string> read_arrange_request_value(const Json& value) {
    auto request = p::read_record(p::InputValue::direct(value), kArrangeRequestLayout);
    if (!request) return std::unexpected(std::move(request.error().message));
    return std::move(*request);
}

// This form is stored with the result and compared with the one made from a later request.
// Optional members are written only when set, so leaving out `axis` differs from giving it.
// Changing a name or a form here would make requests already stored look like different ones.
Json arrange_request_json(const ArrangeRequest& request) {
    Json out = Json::object({{"draft_id", request.draft_id},
                             {"draft_revision", request.draft_revision},
                             {"mode", request.mode},
                             {"object_ids", request.object_ids},
                             {"operation_id", request.operation_id}});
    if (request.scene_id) out["scene_id"] = *request.scene_id;
    if (request.axis) out["axis"] = *request.axis;
    if (request.anchor) out["anchor"] = *request.anchor;
    if (request.surface_object_ids) out["surface_object_ids"] = *request.surface_object_ids;
    return out;
}

// Three outcomes: nullopt for an operation id not seen on this draft, an error when the id is
// known with other content, and otherwise the stored result.
std::expected<std::optional<Json>, LocalApiError> lookup_arrangement_operation(const ProjectState& state,
                                                                               const ArrangeRequest& request) {
    const auto stored = state.save_operations.find(record_key(request));
    if (stored == state.save_operations.end()) return std::nullopt;
    if (!json_equal(member_or_null(stored->second, "request"), arrange_request_json(request))) {
        return std::unexpected(api_error("operation_mismatch", kMismatchMessage));
    }
    // A copy, so the `replayed` mark goes into the answer and not into the stored record. A record
    // without a result answers `{"replayed": true}`.
    Json result = member_or_null(stored->second, "result");
    if (result.is_null()) result = Json::object();
    if (result.is_object()) result["replayed"] = true;
    return std::optional<Json>(std::move(result));
}

// Works on copies and leaves `draft` as it was, so a failure at any point needs no undoing by the
// caller.
std::expected<AppliedArrangement, LocalApiError> apply_arrangement(const ArrangeRequest& request, const Json& draft,
                                                                   const Json& operations,
                                                                   const Json& rendered_draft) {
    const auto revision = detail::non_negative_integer(member_or_null(draft, "draft_revision"));
    // The revision must match exactly: a request made at revision 12 is a conflict once the draft
    // is at 13. A draft without a usable revision is a conflict as well.
    if (!revision || *revision != request.draft_revision) {
        return std::unexpected(api_error("conflict", kChangedDuringRender));
    }
    if (!operations.is_array()) return std::unexpected(invalid_request_error(kNoTarget));
    if (operations.size() > kMaxArrangementOperations) {
        return std::unexpected(invalid_request_error(kTooManyOperations));
    }
    auto targets = check_operations(request, member_or_null(draft, "document"), operations);
    if (!targets) return std::unexpected(std::move(targets.error()));
    // Sorting makes the preconditions and `changed_object_ids` independent of the order of the
    // operations; the operations themselves keep the order they came in.
    std::ranges::sort(*targets);

    AppliedArrangement applied{draft, nullptr};
    Json ack = nullptr;
    // An empty list still succeeds: no command is applied, `ack` stays null and the draft keeps
    // its revision.
    if (!operations.empty()) {
        Json preconditions = Json::array();
        // The revisions come from the draft that was rendered, not from the current one, so each
        // precondition states what the renderer saw.
        for (const auto& id : *targets) {
            preconditions.push_back(Json::object({{"entity_id", id},
                                                  {"entity_type", "object"},
                                                  {"revision", rendered_revision(rendered_draft, id)}}));
        }
        const Json command = Json::object({{"operation_id", request.operation_id},
                                           {"payload", Json::object({{"operations", operations}})},
                                           {"preconditions", std::move(preconditions)},
                                           {"type", "edit.batch"}});
        // Only checks that the command can be read; the parsed form is dropped and the JSON itself
        // is applied next.
        if (auto read = p::draft_command_from_value(command); !read) {
            return std::unexpected(invalid_request_error(read.error()));
        }
        auto answered = detail::apply_local_draft_command(applied.draft, command);
        if (!answered) return std::unexpected(std::move(answered.error()));
        ack = std::move(*answered);
    }
    // `draft_revision` is read from the edited copy, while `source_draft_revision` is the revision
    // the request started from.
    applied.result = Json::object({{"ack", std::move(ack)},
                                   {"changed_object_ids", *targets},
                                   {"draft_revision", member_or_null(applied.draft, "draft_revision")},
                                   {"operation_id", request.operation_id},
                                   {"replayed", false},
                                   {"source_draft_revision", request.draft_revision}});
    return applied;
}

// Answers a repeated request from its record without applying anything. State is reloaded only
// once the lock is held, so the lookup sees what the last holder of the lock committed.
std::expected<std::optional<Json>, LocalApiError> find_arrangement_replay(ProjectSession& session,
                                                                          const ArrangeRequest& request) {
    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(std::move(reloaded.error()));
    return lookup_arrangement_operation(session.state, request);
}

std::expected<Json, LocalApiError> arrange_objects_request(ProjectSession& session, const ArrangeRequest& request,
                                                           const Json& operations, const Json& rendered_draft) {
    // Held until the function returns, so no other holder of the lock can change the project
    // between the reload and the commit.
    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(std::move(reloaded.error()));
    // Must come before the revision check in apply_arrangement. Once the first attempt has moved
    // the draft on, a resend still carries the old revision and would be answered with a conflict
    // instead of its stored result.
    auto replay = lookup_arrangement_operation(session.state, request);
    if (!replay) return std::unexpected(std::move(replay.error()));
    if (*replay) return std::move(**replay);

    const auto draft = session.state.drafts.find(request.draft_id);
    if (draft == session.state.drafts.end()) return std::unexpected(not_found_error());
    // The arrangement is applied as a draft command under its operation id:
    // an id the draft's archive lists names a command already applied, which
    // an arrangement must neither apply again nor replace.
    auto resent = detail::answer_archived_resend(session.root, *session.fs, request.draft_id, draft->second,
                                                 "local-author", Json::object({{"operation_id", request.operation_id}}));
    if (!resent) return std::unexpected(std::move(resent.error()));
    if (*resent) return std::unexpected(api_error("operation_mismatch", "操作IDが再利用されています"));
    // The session is still unchanged here, so an error can be returned directly.
    auto applied = apply_arrangement(request, draft->second, operations, rendered_draft);
    if (!applied) return std::unexpected(std::move(applied.error()));

    // Taken after the last check that can refuse the request and before the first change, so that
    // a failed commit can put the whole state back.
    ProjectState saved = clone_project_state(session.state);
    session.state.drafts.insert_or_assign(request.draft_id, std::move(applied->draft));
    session.state.active_draft_id = request.draft_id;
    // Stored in the same commit as the edited draft, so a saved arrangement has its replay record
    // with it.
    session.state.save_operations.insert_or_assign(
        record_key(request),
        Json::object({{"request", arrange_request_json(request)}, {"result", applied->result}}));
    // Takes the draft now in the state, so it follows the insert above, and it precedes the
    // commit, which writes the draft as it stands after this call.
    detail::freeze_draft_archive(session.root, *session.fs, request.draft_id, session.state.drafts.at(request.draft_id),
                                 "local-author", Json::object({{"type", "edit.batch"}}), applied->result["ack"]);
    if (auto committed = detail::commit_session_state(session); !committed) {
        // Without this, the session would go on showing an arrangement, and a replay record for
        // it, that were never committed.
        session.state = std::move(saved);
        return std::unexpected(std::move(committed.error()));
    }
    return std::move(applied->result);
}

}  // namespace corvalen::local_authoring
