#pragma once
// Taking a grabbed object out of its socket in a live session.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// When the object's (resolved) parent is a socket (`kind` "socket", or a
// non-null `components.socket`), moves it under the document root in
// `runtime_objects` keeping its world placement, raises "object:{id}" and
// dispatches "socket.removed" {object_id: socket, payload: {object_id,
// socket_id, participant_id}} to the automations, whose result is the
// result. An object in no socket is left alone. The document is not changed.
std::expected<void, DomainError> remove_socket(Json& state, const Json& participant,
                                               std::string_view object_id, std::int64_t now,
                                               const EditingServices& services);

}  // namespace corvalen::domain
