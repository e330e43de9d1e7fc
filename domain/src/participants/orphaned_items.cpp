#include "corvalen/domain/participant_roles.h"

namespace corvalen::domain {

// FIXME: a stand-in until the item rules land: their reclaim_orphaned_items
// (items.h) becomes the body, `(void)reclaim_orphaned_items(state, rules);`.
// Until then a kick, a ban or a demotion leaves stored items stored.
ModerationSeams default_moderation_seams(const DocumentRules& rules) {
    (void)rules;
    return ModerationSeams{[](Json&) {}};
}

}  // namespace corvalen::domain
