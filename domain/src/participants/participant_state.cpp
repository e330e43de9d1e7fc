#include "corvalen/domain/participant_state.h"

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

std::string upsert_participant(Json& state, std::string_view role, std::string_view identity_id,
                               std::string_view display_name) {
    std::string id = new_prefixed_id("participant");
    Json capabilities = Json::array();
    if (role == "gm") {
        for (const char* capability : kGmCapabilities) capabilities.push_back(capability);
    }
    Json record = Json::object();
    record["id"] = id;
    record["identity_id"] = std::string(identity_id);
    record["display_name"] = std::string(display_name);
    record["role"] = std::string(role);
    record["capabilities"] = std::move(capabilities);
    record["connected"] = false;
    record["ready"] = false;
    writable_object_member(state, "participants")[id] = std::move(record);
    return id;
}

}  // namespace corvalen::domain
