#pragma once
// Version lists of a project and of its web world, the choice of the web
// version to bring in, and the status object of the sync commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/authoring/error.h"
#include "corvalen/authoring/sync_link.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

// One version, or a world itself.
struct Item {
    std::string id;
    std::string name;
    std::int64_t created_at = 0;  // the service's creation time; ordering only
    bool operator==(const Item&) const = default;
};

// A checked target world.
struct WebWorld {
    Item world;
    std::vector<Item> versions;  // newest first
    bool can_export = false;
};

// `invalid_response` "ワールドまたはバージョンの情報を確認できませんでした。".
Error invalid_response_error();

Json item_json(const Item& item);
std::expected<Item, Error> read_version_item(const Json& value);
// The "versions" member of an object, newest first: larger created_at,
// then larger id; equal entries keep their order.
std::expected<std::vector<Item>, Error> read_version_list(const Json& value);
std::expected<Item, Error> select_web_version(const WebWorld& world, std::optional<std::string_view> version_id);

// Whether a pair of the link has the newest web version's id ("none" for a
// world without versions) as its web id.
bool find_link_pair(std::span<const Pair> pairs, std::span<const Item> web_versions);

Json web_sync_status(std::span<const Item> local_versions, const Link* link, const WebWorld* world);
Json add_local_drafts(Json status, const Json& project_index);

}  // namespace corvalen::authoring
