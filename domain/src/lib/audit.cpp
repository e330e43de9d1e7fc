/*
 * Appends one entry to the state's audit array, creating the array when it is absent or null, and
 * takes ownership of the data passed in.
 */
#include "corvalen/domain/audit.h"

#include <utility>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

void append_audit(Json& state, const Json& actor, std::string_view kind, Json data,
                  std::int64_t at) {
    if (!state.is_object()) return;
    Json& audit = state["audit"];
    if (audit.is_null()) audit = Json::array();
    // An audit member of another type is left untouched and the entry is dropped.
    if (!audit.is_array()) return;
    Json entry = Json::object();
    entry["id"] = new_prefixed_id("audit");
    entry["actor"] = member_or_null(actor, "id");
    entry["kind"] = std::string(kind);
    entry["data"] = std::move(data);
    entry["at"] = at;
    entry["epoch"] = member_or_null(state, "state_epoch");
    audit.push_back(std::move(entry));
}

}  // namespace corvalen::domain
