#pragma once
// Pushing a saved local version to the linked web world or to a new one.
// The attempt is recorded in the link before the upload and settled only
// when its outcome is known; an unsettled attempt is asked about before
// anything is sent again.

#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "corvalen/authoring/error.h"
#include "corvalen/authoring/login.h"
#include "corvalen/authoring/sync_project.h"
#include "corvalen/authoring/sync_status.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

struct PushRequest {
    std::optional<std::string_view> version_id;
    std::optional<std::string_view> world_id;
    bool create = false;
    std::optional<std::string_view> expected_latest_version_id;
};

// The service never received the unsettled operation.
struct NeverReceived {};

// Asks the service about the pending operation: its import answer, or
// never received (404).
std::expected<std::variant<Json, NeverReceived>, Error> check_previous_push(const WebClient& client,
                                                                              SyncProgress& progress,
                                                                              const Pending& pending);

// Checks an import answer against the pending record, records the pair and
// settles the record; gives the status object.
std::expected<Json, Error> push_result(SyncContext& context, const Json& answer, const WebWorld* target);
inline std::expected<Json, Error> read_push_result(SyncContext& context, const Json& answer, const WebWorld* target) {
    return push_result(context, answer, target);
}

// The status object with "conflict": true.
Json conflict_status(const SyncContext& context, const WebWorld& world);

std::expected<Json, Error> push_version(const SyncAccount& account, SyncContext& context, SyncProjectStore& store,
                                        const PushRequest& request);

}  // namespace corvalen::authoring
