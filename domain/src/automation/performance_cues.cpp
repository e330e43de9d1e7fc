/*
 * Takes one participant out of the recipients object of each performance cue that has one, and
 * leaves the cue itself in place even when no recipient remains.
 */
#include "corvalen/domain/performance_cues.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

void remove_cue_recipient(Json& state, std::string_view participant_id) {
    Json* cues = find_member(state, "performance_cues");
    if (cues == nullptr || !cues->is_array()) return;
    for (Json& cue : *cues) {
        if (Json* recipients = find_member(cue, "recipients"); recipients && recipients->is_object()) {
            if (auto it = recipients->find(participant_id); it != recipients->end()) recipients->erase(it);
        }
    }
}

}  // namespace corvalen::domain
