// Operation records of the library: a resend after a lost answer gets the
// stored result instead of changing the library twice.

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/protocol/json_digest.h"
#include "scene_library/library_internal.h"

namespace corvalen::local_authoring {
namespace {

using detail::find_member;
using detail::member_or_null;

LocalApiError missing_operation_id() { return invalid_request_error("操作IDがありません。"); }

std::string operation_key(std::string_view kind, std::string_view subject, std::string_view operation_id) {
    std::string key(kind);
    key += ':';
    key += subject;
    key += ':';
    key += operation_id;
    return key;
}

// A record's age: its `at`, 0 when it is missing or not a non-negative
// integer, so hand-edited records go first.
std::uint64_t recorded_at(const Json& record) {
    return detail::non_negative_integer(member_or_null(record, "at")).value_or(0);
}

}  // namespace

std::expected<std::string, LocalApiError> require_operation_id(const Json& body) {
    const std::string* id = detail::text_member(body, "operation_id");
    if (id == nullptr || id->empty() || id->size() > kMaxOperationIdBytes || has_control_characters(*id)) {
        return std::unexpected(missing_operation_id());
    }
    return *id;
}

std::string request_hash_of(const Json& body) { return json_sha256(body); }

std::expected<std::optional<Json>, LocalApiError> replay_library_operation(const SceneLibrary& library,
                                                                           std::string_view kind,
                                                                           std::string_view subject,
                                                                           const Json& body) {
    auto id = require_operation_id(body);
    if (!id) return std::unexpected(std::move(id.error()));
    const Json* operations = find_member(library.catalog(), "operations");
    const Json* record = operations == nullptr ? nullptr : find_member(*operations, operation_key(kind, subject, *id));
    if (record == nullptr) return std::optional<Json>();
    if (!detail::is_text_equal(member_or_null(*record, "request_hash"), request_hash_of(body))) {
        return std::unexpected(api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。"));
    }
    return std::optional<Json>(member_or_null(*record, "result"));
}

std::expected<void, LocalApiError> record_library_operation(SceneLibrary& library, std::string_view kind,
                                                            std::string_view subject, const Json& body,
                                                            const Json& result) {
    Json& operations = library.catalog()["operations"];
    if (!operations.is_object()) operations = Json::object();
    auto id = require_operation_id(body);
    if (!id) return std::unexpected(std::move(id.error()));
    operations[operation_key(kind, subject, *id)] =
        Json::object({{"at", now_epoch_ms()}, {"request_hash", request_hash_of(body)}, {"result", result}});
    while (operations.size() > kMaxLibraryOperations) {
        // Keys iterate in byte order; only a strictly smaller `at` replaces
        // the candidate, so ties go to the first key.
        auto oldest = operations.begin();
        for (auto it = operations.begin(); it != operations.end(); ++it) {
            if (recorded_at(*it) < recorded_at(*oldest)) oldest = it;
        }
        operations.erase(oldest);
    }
    return {};
}

}  // namespace corvalen::local_authoring
