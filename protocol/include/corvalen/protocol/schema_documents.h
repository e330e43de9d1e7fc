#pragma once
// The published protocol schema documents, one builder per root type. Each
// call makes the document afresh with its own generator (see schema.h); two
// calls give byte-identical text.

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

Json session_command_root_schema();    // "session-command", title "SessionCommand"
Json draft_command_root_schema();      // "draft-command", title "DraftCommand"
Json client_frame_root_schema();       // "client-frame", title "ClientFrame"
Json world_document_root_schema();      // "world-document", title "WorldDocument"
Json session_ack_root_schema();         // "session-ack", title "SessionAck"
Json draft_ack_root_schema();           // "draft-ack", title "DraftAck"
Json error_response_root_schema();      // "error-response", title "ErrorResponse"
Json server_frame_root_schema();        // "server-frame", title "ServerFrame"
Json session_projection_root_schema();  // "session-projection", title "SessionProjection"

}  // namespace corvalen::protocol
