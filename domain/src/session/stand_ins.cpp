/*
 * Answers true for any state, without looking into it.
 */
#include "session/stand_ins.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

bool local_area_checks_supported(const Json&) { return true; }

}  // namespace corvalen::domain
