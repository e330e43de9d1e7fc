/*
 * Takes an object out of the socket it hangs on and puts it directly under the document root
 * without moving it in the world. The work runs in three stages: find the parent and see that it
 * is a socket, compute and check the new local transform, then write the record and hand a
 * "socket.removed" event to the automations. The first write comes after the last transform check.
 */
#include "corvalen/domain/draft_socket_removal.h"

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/runtime_core/transform.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// Either sign is enough: the kind "socket", or a non-null "socket" component on an object of
// another kind.
bool is_socket(const Json& object) {
    if (as_text(member_or_null(object, "kind")) == std::optional<std::string_view>("socket")) return true;
    return !member_or_null(member_or_null(object, "components"), "socket").is_null();
}

}  // namespace

std::expected<void, DomainError> remove_socket(Json& state, const Json& participant,
                                               std::string_view object_id, std::int64_t now,
                                               const EditingServices& services) {
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(object.error());
    const auto parent_id = as_text(member_or_null(*object, "parent_id"));
    // An object without a parent, or with a parent that is no socket, is a success that changes
    // nothing and raises no event.
    if (!parent_id) return {};
    const std::string socket_id(*parent_id);
    auto parent = resolve_object(state, socket_id);
    if (!parent) return std::unexpected(parent.error());
    if (!is_socket(*parent)) return {};

    auto root = required_string_field(member_or_null(state, "document"), "root_object_id");
    if (!root) return std::unexpected(root.error());
    // Copied because the text lies in the state, which is written further down.
    const std::string root_id(*root);
    auto root_world = compute_object_world_matrix(state, root_id, 0, services.rules);
    if (!root_world) return std::unexpected(root_world.error());
    auto world = compute_object_world_matrix(state, object_id, 0, services.rules);
    if (!world) return std::unexpected(world.error());
    // The local transform is the world pose seen from the root. With plain translations, a root at
    // (1, 0, 0) and an object at (4, 0, 2) give (3, 0, 2).
    auto local = runtime_core::checked_local_transform_from_world(*root_world, *world);
    if (!local) return std::unexpected(invalid_transform_error(local.error().message));
    Json transform = runtime_core::write_transform(*local);
    if (auto ok = services.rules.validate_transform(transform); !ok) {
        return std::unexpected(invalid_transform_error(ok.error()));
    }

    Json& record = session_detail::writable_runtime_object(state, object_id);
    record["parent_id"] = root_id;
    record["transform"] = std::move(transform);
    bump_entity_revisions(state, "object", object_id);

    Json event = Json::object();
    event["type"] = "socket.removed";
    event["object_id"] = socket_id;
    event["payload"] = Json::object();
    event["payload"]["object_id"] = object_id;
    event["payload"]["socket_id"] = socket_id;
    event["payload"]["participant_id"] = member_or_null(participant, "id");
    // Runs last, so the automations see the object already under the root.
    return services.trigger_automations(state, participant, event, now);
}

}  // namespace corvalen::domain
