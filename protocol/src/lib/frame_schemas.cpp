// Schemas of the frames of a live session: what a client sends, what it
// receives, and the projection frames and pose samples they carry. The
// system publishes these schemas but neither sends nor receives the frames.

#include <cstdint>

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

// A presence frame names at most this many peers whose spatial audio the
// sender receives, each by a participant id of at most 160 characters.
inline constexpr std::uint64_t kMaxSpatialSources = 64;
inline constexpr std::uint64_t kMaxParticipantIdLength = 160;

namespace {

// Builds a oneOf of frames told apart by type, which sits beside the frame's other keys. Every
// variant requires session_id, and every one but subscribe also requires csrf_token.
Json client_frame_body(SchemaGenerator& g) {
    // Returns a fresh string schema on each call, so the variants share no Json value. Changing it
    // here alters the token in every variant that requires one, but not the optional token of
    // subscribe, which is written out separately.
    auto csrf = [] { return string_schema(); };
    // An id in this list must have 1 to 160 characters, so "" is refused. The participant ids in
    // the other frames are plain strings without these limits.
    Json spatial_id = string_schema();
    add_length_limit(spatial_id, LengthLimit::MinLength, 1);
    add_length_limit(spatial_id, LengthLimit::MaxLength, kMaxParticipantIdLength);
    // The id schema is moved into the list here, so its length limits have to be set before this
    // line; a limit added to spatial_id afterwards would not reach the list.
    Json spatial = list_schema(std::move(spatial_id));
    // This limits the number of entries, not their length: 64 ids match and 65 do not. There is no
    // lower limit, so an empty list matches.
    add_length_limit(spatial, LengthLimit::MaxItems, kMaxSpatialSources);

    std::vector<Json> variants;
    // The only client frame in which the token may be missing. {"type": "subscribe", "session_id":
    // "s"} is the smallest one that matches, and either cursor key may be given without the other.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .optional("csrf_token", string_schema())
                                       .optional("resume_cursor", string_schema())
                                       .optional("cursor", string_schema())
                                       .optional("projection_deltas", boolean_schema())
                                       .build(),
                                   "type", "subscribe"));
    // The complete session envelope goes under command, so its operation_id and expected_epoch
    // stay separate from the keys of the frame.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("csrf_token", csrf())
                                       .required("command", ref(g, schema_type::SessionCommand))
                                       .build(),
                                   "type", "command"));
    // receiving_spatial_from may be left out, but as an omissible key it does not accept null,
    // just like show_nameplates in the session settings. A client with nothing to list drops the
    // key or sends []. The list schema is moved in here, so spatial cannot be used again below.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("csrf_token", csrf())
                                       .required("pose", ref(g, schema_type::PresencePose))
                                       .omissible("receiving_spatial_from", std::move(spatial))
                                       .build(),
                                   "type", "presence"));
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("csrf_token", csrf())
                                       .required("readiness", ref(g, schema_type::PhysicsReadiness))
                                       .build(),
                                   "type", "physics_ready"));
    // The epoch, generation and sequence of the report are inside update; the frame itself only
    // adds the session and the token.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("csrf_token", csrf())
                                       .required("update", ref(g, schema_type::PhysicsUpdate))
                                       .build(),
                                   "type", "physics_update"));
    // signal is a free object, so its contents are not described or checked by this schema. The
    // two signal frames differ in what accompanies it: host_generation here, channel_id in
    // media_signal.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("csrf_token", csrf())
                                       .required("to", string_schema())
                                       .required("host_generation", uint64_schema())
                                       .required("signal", free_object_schema())
                                       .build(),
                                   "type", "peer_signal"));
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("csrf_token", csrf())
                                       .required("to", string_schema())
                                       .required("channel_id", string_schema())
                                       .required("signal", free_object_schema())
                                       .build(),
                                   "type", "media_signal"));
    return one_of_schema(std::move(variants));
}

// Builds the frames a client receives, tagged with type like those it sends. None of them carries
// a csrf_token. Some tags occur in both directions with different keys, so a frame must be checked
// against the union for its direction.
Json server_frame_body(SchemaGenerator& g) {
    std::vector<Json> variants;
    // snapshot and full_replacement use the same ProjectionFrame record, so only the tag separates
    // them. The record also has an optional boolean named full_replacement, which is a different
    // thing from the tag.
    variants.push_back(tagged_record_variant(g, schema_type::ProjectionFrame, "type", "snapshot"));
    // This payload is an anyOf of two records and not a single record, so under the tag
    // state_delta a receiver must be ready for either a delta or a full projection.
    variants.push_back(tagged_record_variant(g, schema_type::ProjectionUpdateFrame, "type", "state_delta"));
    variants.push_back(tagged_record_variant(g, schema_type::ProjectionFrame, "type", "full_replacement"));
    // operation_id is also a required key of the session command, so a client can pair an
    // acknowledgement with the command it sent.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("operation_id", string_schema())
                                       .required("data", ref(g, schema_type::SessionAck))
                                       .build(),
                                   "type", "ack"));
    // Carries no session_id, unlike most frames here, so a receiver cannot rely on finding one.
    // Apart from the tag it has the shape of ErrorResponse.
    variants.push_back(tag_variant(RecordSchema{}.required("error", ref(g, schema_type::ErrorDetail)).build(),
                                   "type", "error"));
    // The pose is the same PresencePose that clients send; participant_id is added to say whose
    // pose it is.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("participant_id", string_schema())
                                       .required("pose", ref(g, schema_type::PresencePose))
                                       .build(),
                                   "type", "presence"));
    // Both tags take the same record, and data is left open. Each pass builds its own schema, so
    // the two variants could be given different fields without affecting each other.
    for (const char* tag : {"peer_host", "peer_personal"}) {
        variants.push_back(tag_variant(RecordSchema{}
                                           .required("session_id", string_schema())
                                           .required("data", free_object_schema())
                                           .build(),
                                       "type", tag));
    }
    // The counterpart of the client's peer_signal: from takes the place of to, and host_generation
    // is still required.
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("from", string_schema())
                                       .required("host_generation", uint64_schema())
                                       .required("signal", free_object_schema())
                                       .build(),
                                   "type", "peer_signal"));
    variants.push_back(tag_variant(RecordSchema{}
                                       .required("session_id", string_schema())
                                       .required("from", string_schema())
                                       .required("channel_id", string_schema())
                                       .required("signal", free_object_schema())
                                       .build(),
                                   "type", "media_signal"));
    // Both keys are optional, so a bare {"type": "resync_required"} matches and a receiver must
    // handle it without a session or a reason.
    variants.push_back(tag_variant(RecordSchema{}
                                       .optional("session_id", string_schema())
                                       .optional("reason", string_schema())
                                       .build(),
                                   "type", "resync_required"));
    return one_of_schema(std::move(variants));
}

// The error on its own, without a type tag, unlike the error frame above.
Json error_response_body(SchemaGenerator& g) {
    return RecordSchema{}.required("error", ref(g, schema_type::ErrorDetail)).build();
}

// Only the session and the projection are required. A reader must not count on the revision or the
// cursors, which the delta frame below does guarantee.
Json projection_frame_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("session_id", string_schema())
        .required("data", ref(g, schema_type::SessionProjection))
        .optional("projection_revision", uint64_schema())
        .optional("projection_cursor", string_schema())
        .optional("resume_cursor", string_schema())
        .optional("full_replacement", boolean_schema())
        .build();
}

// The alternatives are joined with anyOf because they overlap: both have session_id, data and the
// cursor keys. A oneOf would reject a frame that happened to fit both.
Json projection_update_frame_body(SchemaGenerator& g) {
    Json schema = any_of_schema({ref(g, schema_type::ProjectionDeltaFrame), ref(g, schema_type::ProjectionFrame)});
    add_text_metadata(schema, "description", "Legacy full state_delta frames remain readable during a rolling client update.");
    return schema;
}

// Every key is required, so a delta that removes nothing still sends removed_fields as []. data is
// a free object instead of a SessionProjection because a delta need not hold the whole projection.
// base_cursor and projection_cursor are separate keys and both must be present.
Json projection_delta_frame_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("session_id", string_schema())
        .required("data", free_object_schema())
        .required("removed_fields", list_schema(string_schema()))
        .required("base_cursor", string_schema())
        .required("state_epoch", uint64_schema())
        .required("projection_revision", uint64_schema())
        .required("projection_cursor", string_schema())
        .required("resume_cursor", string_schema())
        .required("full_replacement", boolean_schema())
        .build();
}

// Every key is optional, so {} is a valid pose and a reader has to treat each part as possibly
// missing. Note that speaking is a number, not a flag, and that avatar_state is not checked
// further. The record is shared by the presence frames of both directions, so a change affects
// what clients send as well as what they receive.
Json presence_pose_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("head", ref(g, schema_type::PoseTransform))
        .optional("left_hand", ref(g, schema_type::PoseTransform))
        .optional("right_hand", ref(g, schema_type::PoseTransform))
        .optional("body", ref(g, schema_type::PoseTransform))
        .optional("state_epoch", uint64_schema())
        .optional("presence_generation", string_schema())
        .optional("sequence", uint64_schema())
        .optional("avatar_state", free_object_schema())
        .optional("corrected", boolean_schema())
        .optional("timestamp", double_schema())
        .optional("speaking", double_schema())
        .optional("expression", string_schema())
        .optional("avatar_asset_id", string_schema())
        .optional("fly", boolean_schema())
        .optional("sprinting", boolean_schema())
        .optional("stance", ref(g, schema_type::AvatarStance))
        .optional("grounded", boolean_schema())
        .optional("vertical_velocity", double_schema())
        .build();
}

// Unlike Transform it has no scale and adds an optional tracked flag, so neither record can stand
// in for the other where scale is required. A part that is present must give both position and
// rotation.
Json pose_transform_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("position", vec3_schema())
        .required("rotation", vec4_schema())
        .optional("tracked", boolean_schema())
        .build();
}

}  // namespace

// The bodies above already refer to some of these names, for instance ProjectionDeltaFrame, so the
// names must be declared before this point; these lines attach each one to its body.
CORVALEN_SCHEMA_TYPE(ClientFrame, client_frame_body)
CORVALEN_SCHEMA_TYPE(ServerFrame, server_frame_body)
CORVALEN_SCHEMA_TYPE(ErrorResponse, error_response_body)
CORVALEN_SCHEMA_TYPE(ProjectionFrame, projection_frame_body)
CORVALEN_SCHEMA_TYPE(ProjectionUpdateFrame, projection_update_frame_body)
CORVALEN_SCHEMA_TYPE(ProjectionDeltaFrame, projection_delta_frame_body)
CORVALEN_SCHEMA_TYPE(PresencePose, presence_pose_body)
CORVALEN_SCHEMA_TYPE(PoseTransform, pose_transform_body)

}  // namespace corvalen::protocol
