/*
 * Plans how the assets of an archive enter a project and rewrites the ids that refer to them. The
 * plan starts from the ids a document uses, adds their dependencies depth first, gives each asset
 * a project id and copies its record under that id. The resulting id map serves twice: for the
 * dependency lists of the planned records and, through remap_asset_ids, for any JSON value the
 * caller hands over. Nothing is written to disk here; the project folder is only asked which file
 * names exist.
 */
#include "api/api_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/validation/asset_kinds.h"
#include "corvalen/validation/asset_refs.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

// Matches by key name alone: "floor_asset_id" counts by its ending, while "asset_ids" does not and
// is left to is_id_list_key.
bool is_scalar_id_key(std::string_view key) {
    return key == "asset" || key == "asset_id" || key == "asset_ref" || key.ends_with("_asset_id");
}

bool is_id_list_key(std::string_view key) {
    return key == "assets" || key == "asset_ids" || key == "dependency_asset_ids";
}

// A text without an entry in the map stays as it is, so references to assets outside the plan
// survive.
void remap_text(Json& value, const AssetIdMap& ids) {
    if (!value.is_string()) return;
    const auto it = ids.find(value.get_ref<const std::string&>());
    if (it != ids.end()) value = it->second;
}

void remap_member(std::string_view key, Json& value, const AssetIdMap& ids);

// Bare strings are left alone here: whether a text is an asset id depends on its key, which only
// remap_member sees.
void remap_value(Json& value, const AssetIdMap& ids) {
    if (value.is_array()) {
        for (auto& element : value) remap_value(element, ids);
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) remap_member(key, member, ids);
    }
}

void remap_member(std::string_view key, Json& value, const AssetIdMap& ids) {
    // Records of where assets came from are bookkeeping, not references.
    if (key == "_asset_use_sources" || key == "avatar_motion_sources") return;
    if (is_scalar_id_key(key)) remap_text(value, ids);
    if (is_id_list_key(key) && value.is_array()) {
        for (auto& element : value) remap_text(element, ids);
    } else if ((key == "asset_refs" || key == "model_lod_sets") && value.is_object()) {
        // The ids are the member names here, so the object is built anew under the mapped names;
        // names without a mapping are kept.
        Json renamed = Json::object();
        for (auto& [name, entry] : value.items()) {
            const auto it = ids.find(name);
            renamed[it == ids.end() ? name : it->second] = std::move(entry);
        }
        value = std::move(renamed);
    } else if (key == "body" && value.is_string()) {
        value = validation::process_handout_markdown(value.get_ref<const std::string&>(), ids);
    }
    // Descends last, into what the steps above produced. Ids already replaced are plain strings,
    // which remap_value ignores, so with a map of a to b and b to c an "a" becomes "b" and not
    // "c".
    remap_value(value, ids);
}

LocalApiError broken_dependencies_error() {
    return invalid_request_error("素材の依存関係が循環しているか、必要な素材が不足しています。");
}

// Archive ids in an order where every asset follows its dependencies.
struct Planner {
    // Held by reference, so the archive map must outlive the planner.
    const JsonMap& archive;
    std::map<std::string, int, std::less<>> marks;  // 1 while visiting, 2 when done
    std::vector<std::string> order;

    // Appends an id only after its dependencies: if a needs b and b needs c, the order becomes c,
    // b, a. An asset shared by two others is listed once.
    std::expected<void, LocalApiError> visit(const std::string& id) {
        const auto mark = marks.find(id);
        if (mark != marks.end()) {
            // Mark 1 means the id was reached again from within its own dependencies, as in a, b,
            // a: a cycle without a valid order.
            if (mark->second == 1) return std::unexpected(broken_dependencies_error());
            return {};
        }
        const auto record = archive.find(id);
        if (record == archive.end()) return std::unexpected(broken_dependencies_error());
        // Must be set before the recursion, or a cycle would never end.
        marks.emplace(id, 1);
        const Json& deps = member_or_null(record->second, "dependency_asset_ids");
        // A missing list, or one that is not an array, counts as no dependencies.
        if (deps.is_array()) {
            for (const auto& dep : deps) {
                if (!dep.is_string()) return std::unexpected(broken_dependencies_error());
                if (auto ok = visit(dep.get<std::string>()); !ok) return ok;
            }
        }
        marks[id] = 2;
        order.push_back(id);
        return {};
    }
};

std::string stored_path(std::string_view project_id) { return "assets/" + std::string(project_id) + ".bin"; }

}  // namespace

void remap_asset_ids(Json& value, const AssetIdMap& ids) { remap_value(value, ids); }

std::expected<AssetImportPlan, LocalApiError> import_assets_into_project(const std::filesystem::path& root,
                                                                         const JsonMap& project_assets,
                                                                         const JsonMap& archive_assets,
                                                                         const Json& document) {
    validation::AssetIdSet referenced;
    validation::collect_asset_ids(document, referenced, validation::AssetScanMode::InUse);
    Planner planner{archive_assets, {}, {}};
    for (const auto& id : referenced) {
        // References to assets the archive does not carry are the document
        // rules' business (they may name assets of the project).
        if (!archive_assets.contains(id)) continue;
        if (auto ok = planner.visit(id); !ok) return std::unexpected(std::move(ok.error()));
    }

    AssetImportPlan plan;
    // A file without a record also blocks its id, so a planned asset never takes the path of a
    // file already in the folder.
    const auto taken = [&](const std::string& id) {
        return project_assets.contains(id) || plan.assets.contains(id) ||
               project_file_exists(root, stored_path(id));
    };
    for (const auto& archive_id : planner.order) {
        // An archive's id becomes part of a file name only when it is a safe
        // one; anything else gets a fresh id.
        std::string project_id = archive_id;
        if (!validation::is_asset_entry_path(stored_path(archive_id)) || taken(project_id)) {
            do {
                project_id = new_local_id("asset");
            } while (taken(project_id));
        }
        plan.ids.emplace(archive_id, project_id);
        Json record = archive_assets.at(archive_id);
        // Setting members below needs an object, so any other value is replaced by an empty one.
        if (!record.is_object()) record = Json::object();
        record["id"] = project_id;
        record["owner"] = "local-author";
        record["path"] = stored_path(project_id);
        plan.assets.emplace(project_id, PlannedAsset{archive_id, std::move(record)});
    }
    // Each dependency has an entry in plan.ids by now, since visit either ordered it or failed.
    // The lists thus name the project ids, including those that were drawn anew.
    for (auto& [project_id, planned] : plan.assets) {
        auto deps = planned.record.find("dependency_asset_ids");
        if (deps == planned.record.end() || !deps->is_array()) continue;
        for (auto& dep : *deps) remap_text(dep, plan.ids);
    }
    return plan;
}

}  // namespace corvalen::local_authoring
