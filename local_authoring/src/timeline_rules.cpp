/*
 * Splits steps into runs by comparing neighbours only, so a time that comes back later starts a
 * new run: times 0, 0, 5, 0 give 2, 1, 1.
 */
#include "timeline_rules.h"

#include "json_members.h"

namespace corvalen::local_authoring::detail {
std::vector<std::size_t> time_group_sizes(const Json& steps) {
    std::vector<std::size_t> sizes;
    if (!steps.is_array()) return sizes;
    const Json* previous = nullptr;
    for (const Json& step : steps) {
        const Json& at = member_or_null(step, "at_ms");
        if (previous != nullptr && json_equal(*previous, at)) {
            // A non-null `previous` means an earlier step has pushed a size, so `back()` is valid.
            ++sizes.back();
        } else {
            sizes.push_back(1);
        }
        previous = &at;
    }
    return sizes;
}

}  // namespace corvalen::local_authoring::detail
