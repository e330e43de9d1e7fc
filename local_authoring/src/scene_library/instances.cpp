// Inserting a saved scene into a draft: the entry's assets are imported into
// the project, the insert is computed, and the project's new assets are
// committed by the local API entry afterwards.

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/protocol/json_digest.h"
#include "scene_library/library_internal.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

// The entry id is part of the key, so one operation id used for two entries gives two separate
// records, such as "scene-instances:scene_a:op1" and "scene-instances:scene_b:op1".
std::string instances_key(std::string_view entry_id, std::string_view operation_id) {
    return "scene-instances:" + std::string(entry_id) + ":" + std::string(operation_id);
}

// The library-to-project ids of an earlier insert under the same key whose
// project assets still exist; operation_mismatch for other content.
std::expected<AssetIdMap, LocalApiError> earlier_import(const ProjectState& state, const std::string& key,
                                                        const std::string& digest) {
    AssetIdMap reused;
    const auto stored = state.save_operations.find(key);
    if (stored == state.save_operations.end()) return reused;
    if (!detail::is_text_equal(member_or_null(stored->second, "request_digest"), digest)) {
        return std::unexpected(api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。"));
    }
    const Json& map = member_or_null(stored->second, "asset_map");
    // A record without a usable map counts as nothing imported, so the insert goes on and imports
    // all the assets.
    if (!map.is_object()) return reused;
    for (const auto& [library_id, project_id] : map.items()) {
        // An asset since removed from the project is left out here, which makes the caller import
        // it again under a new id.
        if (project_id.is_string() && state.assets.contains(project_id.get_ref<const std::string&>())) {
            reused.emplace(library_id, project_id.get<std::string>());
        }
    }
    return reused;
}

}  // namespace

// Changes session.state in memory (assets and the operation record) and copies asset files, while
// the library is only read. The new document goes back to the caller in the result.
std::expected<Json, LocalApiError> insert_library_instances(const SceneLibrary& library, ProjectSession& session,
                                                            std::string_view entry_id, const Json& body) {
    auto operation_id = require_operation_id(body);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));
    // A resend (same entry, operation id and body) reuses the assets the
    // first insert imported instead of importing them again under new ids.
    const std::string key = instances_key(entry_id, *operation_id);
    // Covers the whole body, so the same operation id with another draft or other bindings is
    // refused as a mismatch.
    const std::string digest = json_sha256(body);
    auto reused = earlier_import(session.state, key, digest);
    if (!reused) return std::unexpected(std::move(reused.error()));

    auto target = lookup_request_draft(session, body);
    if (!target) return std::unexpected(std::move(target.error()));
    auto scene = read_library_scene(library, entry_id);
    if (!scene) return std::unexpected(std::move(scene.error()));
    Json snapshot = member_or_null(*scene, "snapshot");
    const Json& assets = member_or_null(*scene, "assets");
    if (!assets.is_object()) return std::unexpected(not_found_error());

    JsonMap library_assets;
    for (const auto& [id, record] : assets.items()) {
        // Only assets without a reusable project copy go into the import plan.
        if (!reused->contains(id)) library_assets.emplace(id, record);
    }
    // The ids are replaced in two passes, reused ones first and newly planned ones after the
    // import plan exists. With img1 reused as p4 and img2 planned as p9, the snapshot ends up
    // naming p4 and p9.
    remap_asset_ids(snapshot, *reused);
    auto plan = import_assets_into_project(session.root, session.state.assets, library_assets,
                                           member_or_null(snapshot, "document"));
    if (!plan) return std::unexpected(std::move(plan.error()));
    remap_asset_ids(snapshot, plan->ids);

    const Json& given_bindings = member_or_null(body, "scene_bindings");
    // Missing or null bindings become an empty object; a value of another kind is passed on as
    // given.
    const Json bindings = given_bindings.is_null() ? Json::object() : given_bindings;
    auto inserted = domain::insert_library_scene(snapshot, *target, bindings, domain::validation_document_rules());
    if (!inserted) return std::unexpected(api_error(inserted.error().code, inserted.error().message));
    // Comes before the copy loop, so a document that fails here causes no asset copies and no new
    // entries in session.state.assets.
    if (auto ok = parse_and_check_world_document((*inserted)["document"]); !ok) {
        return std::unexpected(std::move(ok.error()));
    }

    // The plan is keyed by the new project id, while archive_id is the asset's id in the library
    // and finds its source record.
    for (auto& [project_id, planned] : plan->assets) {
        // The const lookup cannot add a missing key, so archive_id must be one of the ids in
        // assets.
        const Json& library_record = assets[planned.archive_id];
        auto source = library_asset_path(library, library_record);
        if (!source) return std::unexpected(std::move(source.error()));
        const std::string* destination = detail::text_member(planned.record, "path");
        auto copied = copy_asset_file(*session.fs, library.root(), *source, session.root,
                                      destination == nullptr ? std::nullopt : std::optional<std::string_view>(*destination),
                                      planned.record);
        if (!copied) return std::unexpected(std::move(copied.error()));
        // Registered only once its file has been copied, so a failed copy never adds its own
        // record.
        session.state.assets.insert_or_assign(project_id, planned.record);
    }
    // Must follow the loop above: the document now names the new project ids, and they are in
    // session.state.assets only from there on.
    if (auto ok = check_document_against_project(session.state, (*inserted)["document"]); !ok) {
        return std::unexpected(std::move(ok.error()));
    }

    // Holds reused and new ids together, because this record replaces the earlier one under the
    // same key. With the new ids alone, a further resend would no longer find the reused assets
    // and would import them again.
    Json asset_map = Json::object();
    for (const auto& [library_id, project_id] : *reused) asset_map[library_id] = project_id;
    for (const auto& [library_id, project_id] : plan->ids) asset_map[library_id] = project_id;
    session.state.save_operations.insert_or_assign(
        key, Json::object({{"asset_map", std::move(asset_map)}, {"created_at", now_epoch_ms()}, {"request_digest", digest}}));
    (*inserted)["preview_assets"] = draft_asset_use_catalog(session.state);
    // The preview catalogue in the result was built after the new assets were registered, so it is
    // drawn from a state that includes them.
    return std::move(*inserted);
}

}  // namespace corvalen::local_authoring
