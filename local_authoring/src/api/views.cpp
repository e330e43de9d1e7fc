/*
 * Builds the JSON the API shows for assets, drafts and the world, and checks documents against the
 * project they belong to. The views are copies, so shaping them for a reader leaves the state
 * alone. A draft's view walks its document for asset ids, follows their dependencies and attaches
 * a view of each asset found. The checks share one routine that takes the policy on unchecked
 * models as a parameter, and the request lookup runs the strict one before it hands a document
 * out.
 */
#include <deque>

#include "api/api_internal.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/validation/asset_refs.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

std::string content_url(std::string_view asset_id) {
    std::string url = "/api/assets/";
    percent_encode_into(asset_id, url);
    url += "/content";
    return url;
}

// The url is present only beside a true can_use, so a draft or revoked asset is still listed but
// carries no content address.
Json asset_view_with_use(const Json& record, std::string_view id) {
    Json view = asset_json_view(record);
    const bool usable = is_ready_asset(&record) != nullptr;
    view["can_use"] = usable;
    if (usable) view["url"] = content_url(id);
    return view;
}

// The asset ids `document` uses, with every dependency they pull in.
validation::AssetIdSet used_asset_ids(const ProjectState& state, const Json& document) {
    // The set doubles as the visited marks of a breadth-first walk: only an id newly inserted is
    // queued. If a document uses A, A depends on B and B on A, the queue holds A, then B, then
    // nothing, so a cycle ends.
    validation::AssetIdSet ids;
    validation::collect_asset_ids(document, ids, validation::AssetScanMode::InUse);
    std::deque<std::string> pending(ids.begin(), ids.end());
    while (!pending.empty()) {
        const std::string id = std::move(pending.front());
        pending.pop_front();
        const auto record = state.assets.find(id);
        // An id without a record stays in the result but leads no further; callers have to look it
        // up again before using it.
        if (record == state.assets.end()) continue;
        const Json& deps = member_or_null(record->second, "dependency_asset_ids");
        if (!deps.is_array()) continue;
        for (const auto& dep : deps) {
            if (dep.is_string() && ids.insert(dep.get<std::string>()).second) pending.push_back(dep.get<std::string>());
        }
    }
    return ids;
}

}  // namespace

// Strips the members that are for the project's own use and returns a copy; a record that is not
// an object comes back unchanged.
Json asset_json_view(const Json& record) {
    if (!record.is_object()) return record;
    Json view = record;
    for (const char* internal : {"path", "upload_size", "included"}) view.erase(internal);
    // Indexing adds a null member when metadata is absent, so the one test covers both a missing
    // and a malformed value, and readers can count on an object.
    if (!view["metadata"].is_object()) view["metadata"] = Json::object();
    return view;
}

// Hands back the pointer it was given, or null when the asset can't be used, so the result lives
// only as long as the caller's record. The status must be exactly "ready"; a missing revoked
// member counts as not revoked.
const Json* is_ready_asset(const Json* record) {
    if (record == nullptr || !record->is_object()) return nullptr;
    const Json& status = member_or_null(*record, "status");
    const Json& revoked = member_or_null(*record, "revoked");
    if (!status.is_string() || status.get_ref<const std::string&>() != "ready") return nullptr;
    if (revoked.is_boolean() && revoked.get<bool>()) return nullptr;
    return record;
}

// Lists every asset of the project whether or not it is usable, where draft_json_view lists just
// those its document reaches.
Json draft_asset_use_catalog(const ProjectState& state) {
    Json catalog = Json::object();
    for (const auto& [id, record] : state.assets) catalog[id] = asset_view_with_use(record, id);
    return catalog;
}

// Asset ids the project has no record for are skipped, so the view can hold fewer assets than the
// document names.
std::expected<Json, LocalApiError> draft_json_view(const ProjectState& state, std::string_view draft_id) {
    const auto draft = state.drafts.find(draft_id);
    if (draft == state.drafts.end() || !draft->second.is_object()) return std::unexpected(not_found_error());
    Json view = draft->second;
    Json assets = Json::object();
    for (const auto& id : used_asset_ids(state, member_or_null(view, "document"))) {
        const auto record = state.assets.find(id);
        if (record != state.assets.end()) assets[id] = asset_view_with_use(record->second, id);
    }
    view["assets"] = std::move(assets);
    return view;
}

// Drafts and versions appear as short summaries without their documents. The members set at the
// end replace any of the same name copied from the stored world.
Json world_json_view(const ProjectState& state) {
    Json view = state.world.is_object() ? state.world : Json::object();
    Json drafts = Json::array();
    for (const auto& [id, record] : state.drafts) {
        drafts.push_back(Json::object({{"created_at", member_or_null(record, "created_at")},
                                       {"draft_revision", member_or_null(record, "draft_revision")},
                                       {"id", id},
                                       {"name", member_or_null(record, "name")},
                                       {"updated_at", member_or_null(record, "updated_at")}}));
    }
    Json versions = Json::array();
    for (const auto& [id, record] : state.versions) {
        versions.push_back(Json::object({{"created_at", member_or_null(record, "created_at")},
                                         {"id", id},
                                         {"name", member_or_null(record, "name")},
                                         {"source_draft_id", member_or_null(record, "source_draft_id")}}));
    }
    view["active_draft_id"] = state.active_draft_id;
    view["can_edit"] = true;
    view["drafts"] = std::move(drafts);
    view["role"] = "owner";
    view["versions"] = std::move(versions);
    return view;
}

namespace {

// Stops at the first failure, in a fixed order: avatar sets, effect sync, then assets. Only the
// last depends on `unchecked`, and a missing avatar set has an error code of its own, while the
// other two report an invalid request.
std::expected<void, LocalApiError> check_against_project(const ProjectState& state, const Json& document,
                                                         UncheckedModels unchecked) {
    validation::AssetIdSet sets;
    validation::collect_avatar_set_ids(document, sets);
    // The walk passes over `operations` (a draft's operation log); in an
    // edit batch payload those are the edits themselves.
    if (const Json& operations = member_or_null(document, "operations"); operations.is_array()) {
        for (const auto& operation : operations) validation::collect_avatar_set_ids(operation, sets);
    }
    for (const auto& id : sets) {
        if (!state.avatar_sets.contains(id)) {
            return std::unexpected(
                api_error("avatar_set_unavailable", "アバターセットがこのプロジェクトにありません。"));
        }
    }
    if (auto ok = check_automation_effect_sync(document, state); !ok) {
        return std::unexpected(invalid_request_error(ok.error()));
    }
    if (auto ok = check_document_assets(document, state, unchecked); !ok) {
        return std::unexpected(invalid_request_error(ok.error()));
    }
    return {};
}

}  // namespace

std::expected<void, LocalApiError> check_document_against_project(const ProjectState& state, const Json& document) {
    return check_against_project(state, document, UncheckedModels::Refused);
}

// Differs from check_document_against_project only in letting unchecked models pass; the avatar
// set and effect checks are just as strict.
std::expected<void, LocalApiError> check_playable_document(const ProjectState& state, const Json& document) {
    return check_against_project(state, document, UncheckedModels::Pass);
}

// Finds the draft a request names and returns a copy of its document, so later changes to the
// session's state don't reach it. A wrong world, a malformed id and an unknown draft give the same
// not-found error.
std::expected<Json, LocalApiError> lookup_request_draft(const ProjectSession& session, const Json& body) {
    auto world = world_id(session);
    if (!world) return std::unexpected(std::move(world.error()));
    const Json& world_field = member_or_null(body, "world_id");
    const Json& draft_field = member_or_null(body, "draft_id");
    if (!world_field.is_string() || world_field.get_ref<const std::string&>() != *world || !draft_field.is_string()) {
        return std::unexpected(not_found_error());
    }
    const auto draft = session.state.drafts.find(draft_field.get_ref<const std::string&>());
    if (draft == session.state.drafts.end()) return std::unexpected(not_found_error());
    // The revision is compared before the document is checked, so a stale request hears of the
    // conflict and not of faults in a document it hasn't seen. A request expecting 4 when the
    // draft is at 5 stops here.
    if (!json_equal(member_or_null(body, "expected_draft_revision"), member_or_null(draft->second, "draft_revision"))) {
        return std::unexpected(api_error("conflict", "下書きが更新されています。読み直してください。"));
    }
    const Json& document = member_or_null(draft->second, "document");
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_document_against_project(session.state, document); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return document;
}

}  // namespace corvalen::local_authoring
