#include "corvalen/authoring/sync_status.h"

#include <algorithm>

#include "corvalen/authoring/preferences.h"

namespace corvalen::authoring {

Error invalid_response_error() {
    return make_error("invalid_response", "ワールドまたはバージョンの情報を確認できませんでした。");
}

Json item_json(const Item& item) {
    return Json{{"id", item.id}, {"name", item.name}, {"created_at", item.created_at}};
}

std::expected<Item, Error> read_version_item(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_response_error());
    const auto id = value.find("id");
    const auto name = value.find("name");
    if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string()) {
        return std::unexpected(invalid_response_error());
    }
    Item item{id->get<std::string>(), name->get<std::string>(), 0};
    if (!is_valid_remote_id(item.id)) return std::unexpected(invalid_response_error());
    if (const auto created = value.find("created_at"); created != value.end()) {
        if (created->is_number_unsigned()) {
            const auto n = created->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(invalid_response_error());
            item.created_at = static_cast<std::int64_t>(n);
        } else if (created->is_number_integer()) {
            item.created_at = created->get<std::int64_t>();
        } else {
            return std::unexpected(invalid_response_error());
        }
    }
    return item;
}

std::expected<std::vector<Item>, Error> read_version_list(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_response_error());
    const auto versions = value.find("versions");
    if (versions == value.end() || !versions->is_array()) return std::unexpected(invalid_response_error());
    std::vector<Item> items;
    for (const auto& entry : *versions) {
        auto item = read_version_item(entry);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.id > b.id;
    });
    return items;
}

std::expected<Item, Error> select_web_version(const WebWorld& world, std::optional<std::string_view> version_id) {
    if (!world.can_export) return std::unexpected(make_error("permission_denied", "ワールドの書き出し権限がありません。"));
    if (world.versions.empty()) {
        return std::unexpected(make_error("invalid_request", "Web版でバージョンを保存してから取り込んでください。"));
    }
    if (!version_id) return world.versions.front();
    for (const auto& v : world.versions) {
        if (v.id == *version_id) return v;
    }
    return std::unexpected(make_error("invalid_request", "Web版のバージョンが見つかりません。"));
}

bool find_link_pair(std::span<const Pair> pairs, std::span<const Item> web_versions) {
    const std::string_view target = web_versions.empty() ? std::string_view("none") : web_versions.front().id;
    return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.web_id == target; });
}

Json web_sync_status(std::span<const Item> local_versions, const Link* link, const WebWorld* world) {
    Json status = Json::object();
    status["world"] = world ? item_json(world->world) : Json(nullptr);
    status["versions"] = Json::array();
    if (world) {
        for (const auto& v : world->versions) status["versions"].push_back(item_json(v));
    }
    status["local_versions"] = Json::array();
    for (const auto& v : local_versions) status["local_versions"].push_back(item_json(v));
    status["pairs"] = Json::array();
    status["pending_target_world_id"] = nullptr;
    status["pending_version_id"] = nullptr;
    if (link) {
        for (const auto& p : link->pairs) {
            status["pairs"].push_back(Json{{"local_id", p.local_id},
                                           {"web_id", p.web_id},
                                           {"direction", p.direction == PairDirection::Upload ? "upload" : "download"}});
        }
        if (link->pending) {
            if (link->pending->target) status["pending_target_world_id"] = *link->pending->target;
            status["pending_version_id"] = link->pending->local_id;
        }
    }
    return status;
}

Json add_local_drafts(Json status, const Json& project_index) {
    Json drafts = nullptr;
    if (project_index.is_object()) {
        if (const auto it = project_index.find("drafts"); it != project_index.end()) drafts = *it;
    }
    status["local_drafts"] = std::move(drafts);
    return status;
}

}  // namespace corvalen::authoring
