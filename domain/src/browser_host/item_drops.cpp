// Dropped items in the author's trial play: what rides along with a falling
// item, and when a dropped item has left the world or come to rest.

#include <vector>

#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/spawn_points.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// Where a scene without a usable spawn point lets items fall to.
constexpr double kDefaultFallLimit = -kItemFallMargin;

// The limit lies kItemFallMargin below the spawn point's height, which is the second coordinate: a
// spawn point at [4, 10, -2] gives 10 - kItemFallMargin. A missing or malformed position gives the
// same limit as a spawn height of 0.
double fall_limit_of(const Json& state, std::optional<std::string_view> scene, const DocumentRules& rules) {
    auto position = spawn_point_position(state, scene, rules);
    if (!position || !position->is_array() || position->size() < 2 || !(*position)[1].is_number()) {
        return kDefaultFallLimit;
    }
    return (*position)[1].get<double>() - kItemFallMargin;
}

// This pair lets drop_data_of read merged Json objects and layered views alike; a view looks up
// each member through its layers without building the merged object.
const Json& field(const Json& object, std::string_view key) { return member_or_null(object, key); }
const Json& field(const EffectiveObject& object, std::string_view key) { return object.member(key); }

// Without any dropped item the result stays empty. Its unset fall_limit then makes
// settle_item_drops return at once and spares host_physics_update its working copy.
template <class Objects>
ItemDropData drop_data_of(const Json& state, std::optional<std::string_view> scene, const Objects& objects,
                          const DocumentRules& rules) {
    ItemDropData data;
    bool any_dropped = false;
    for (const auto& [id, object] : objects) {
        if (field(object, "item_drop_origin").is_object()) {
            any_dropped = true;
            break;
        }
    }
    if (!any_dropped) return data;

    std::vector<std::string> stack;
    std::map<std::string, std::vector<std::string>, std::less<>> children;
    // One pass collects the falling items as starting points and indexes all objects by parent, so
    // the walk below need not search the list again.
    for (const auto& [id, object] : objects) {
        if (is_true(field(object, "item_dropping"))) stack.push_back(std::string(id));
        if (const auto parent = as_text(field(object, "parent_id"))) children[std::string(*parent)].push_back(std::string(id));
    }
    // Each children list is taken once, so a parent cycle ends the walk.
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const auto found = children.find(id);
        if (found == children.end()) continue;
        // Moved out before the erase, which destroys the list. If A is falling, B hangs on A and C
        // on B, the walk takes [B] and then [C], and carried_ids becomes {B, C}. A itself is added
        // only if it is reached as a child.
        std::vector<std::string> taken = std::move(found->second);
        children.erase(found);
        for (auto& child : taken) {
            // The insert copies the id, so it has to come before the move on the next line.
            data.carried_ids.insert(child);
            stack.push_back(std::move(child));
        }
    }
    data.fall_limit = fall_limit_of(state, scene, rules);
    return data;
}

}  // namespace

ItemDropData item_drop_data(const Json& state, std::optional<std::string_view> scene, const ObjectList& objects,
                            const DocumentRules& rules) {
    return drop_data_of(state, scene, objects, rules);
}

ItemDropData item_drop_data(const Json& state, std::optional<std::string_view> scene,
                            const EffectiveObjectViews& objects, const DocumentRules& rules) {
    return drop_data_of(state, scene, objects, rules);
}

// Returns whether anything changed. An error partway leaves the items already handled changed in
// the state, so a caller that needs all or nothing must pass a copy.
std::expected<bool, DomainError> settle_item_drops(const ItemDropData& drops, Json& state,
                                                   const std::set<std::string, std::less<>>& ids,
                                                   const DocumentRules& rules) {
    if (!drops.fall_limit) return false;
    bool changed = false;
    for (const std::string& id : ids) {
        // A copy, so the flags tested below are those from before this round changes the item.
        const Json entry = member_or_null(member_or_null(state, "runtime_objects"), id);
        if (!member_or_null(entry, "item_drop_origin").is_object()) continue;
        if (is_true(member_or_null(entry, "deleted"))) continue;
        auto world = compute_object_world_matrix(state, id, 0, rules);
        if (!world) return std::unexpected(world.error());
        // Element 13 is the world height in a column-major matrix, so a parent's movement counts
        // too. The comparison is strict: with a limit of -20, an item at -20 stays and one at
        // -20.5 is settled. This test comes first, so an item asleep below the limit is also
        // settled.
        if (*drops.fall_limit > (*world)[13]) {
            if (auto settled = settle_dropped_item(state, id); !settled) return std::unexpected(settled.error());
            changed = true;
        } else if (is_true(member_or_null(entry, "item_dropping")) && is_true(member_or_null(entry, "sleeping"))) {
            // Only the falling mark goes; item_drop_origin stays, so the object still counts as a
            // dropped item after coming to rest.
            session_detail::writable_runtime_object(state, id).erase("item_dropping");
            changed = true;
        }
    }
    if (changed) increment_counter(state, "_browser_physics_revision");
    return changed;
}

}  // namespace corvalen::domain
