/*
 * Builds a standalone root document for each of nine top-level protocol types. Each function hands
 * one schema type to root_schema_document() and returns the result by value, so the caller owns
 * it. Nothing is stored here; protocol_root_schema() is the lookup by name that uses cached
 * documents.
 */
#include "corvalen/protocol/schema_documents.h"

#include "schema_body.h"

namespace corvalen::protocol {

Json session_command_root_schema() { return root_schema_document(schema_type::SessionCommand); }
Json draft_command_root_schema() { return root_schema_document(schema_type::DraftCommand); }
Json client_frame_root_schema() { return root_schema_document(schema_type::ClientFrame); }
Json world_document_root_schema() { return root_schema_document(schema_type::WorldDocument); }
Json session_ack_root_schema() { return root_schema_document(schema_type::SessionAck); }
Json draft_ack_root_schema() { return root_schema_document(schema_type::DraftAck); }
Json error_response_root_schema() { return root_schema_document(schema_type::ErrorResponse); }
Json server_frame_root_schema() { return root_schema_document(schema_type::ServerFrame); }
Json session_projection_root_schema() { return root_schema_document(schema_type::SessionProjection); }

}  // namespace corvalen::protocol
