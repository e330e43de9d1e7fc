#include "session/stand_ins.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

bool local_area_checks_supported(const Json&) { return true; }

void store_chat_receipt(Json& state, std::string_view operation_key, Json receipt, std::string chat_digest) {
    Json record = Json::object();
    record["ack"] = std::move(receipt);
    record["chat_digest"] = std::move(chat_digest);
    writable_object_member(state, "operations")[std::string(operation_key)] = std::move(record);
}

}  // namespace corvalen::domain
