/*
 * Erases entries from the state's leases by their holder, either for one participant or for a set
 * of them in a single pass.
 */
#include "corvalen/domain/participant_leases.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

template <typename Held>
void erase_leases(Json& state, Held held) {
    Json* leases = find_member(state, "leases");
    if (leases == nullptr || !leases->is_object()) return;
    // erase hands back the iterator after the removed entry, so the loop advances by itself only
    // past leases that stay.
    for (auto it = leases->begin(); it != leases->end();) {
        if (held(*it)) {
            it = leases->erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// A lease whose holder is missing or not text belongs to nobody, so neither release function
// removes it.
bool lease_held_by(std::string_view participant_id, const Json& lease) {
    const auto holder = as_text(member_or_null(lease, "holder"));
    return holder && *holder == participant_id;
}

bool lease_held_by_any(const IdSet& participant_ids, const Json& lease) {
    const auto holder = as_text(member_or_null(lease, "holder"));
    return holder && participant_ids.contains(*holder);
}

void release_participant_leases(Json& state, std::string_view participant_id) {
    erase_leases(state, [&](const Json& lease) { return lease_held_by(participant_id, lease); });
}

void release_leases_held_by_any(Json& state, const IdSet& participant_ids) {
    if (participant_ids.empty()) return;
    erase_leases(state, [&](const Json& lease) { return lease_held_by_any(participant_ids, lease); });
}

}  // namespace corvalen::domain
