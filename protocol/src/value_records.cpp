/*
 * Reads small value records by handing constant layouts, which tie each JSON key to a struct
 * member and a kind of value, to the shared read_record. A scalar has no layout and is chosen by
 * the kind of the input.
 */
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {
namespace {

using runtime_core::Transform;

constexpr auto kTransformLayout = record<Transform>("Transform", field<kind::Vec3>("position", &Transform::position),
                                                  field<kind::Vec4>("rotation", &Transform::rotation),
                                                  field<kind::Vec3>("scale", &Transform::scale));

constexpr auto kPoseTransformLayout =
    record<PoseTransform>("PoseTransform", field<kind::Vec3>("position", &PoseTransform::position),
                          field<kind::Vec4>("rotation", &PoseTransform::rotation),
                          field<kind::Boolean>("tracked", &PoseTransform::tracked));

// `value` may be text, a number or a boolean, so it is read by a function and not by a fixed kind.
// The function is a template argument and must be declared before this point.
constexpr auto kStateSetLayout = record<StateSet>("StateSet", field<kind::Enum<StateScope>>("scope", &StateSet::scope),
                                                field<kind::Text>("key", &StateSet::key),
                                                field<kind::With<&read_scalar>>("value", &StateSet::value));

}  // namespace

ReadResult<Transform> read_transform(const InputValue& v) { return read_record(v, kTransformLayout); }

ReadResult<Transform> read_transform_value(const Json& value) { return read_transform(InputValue::direct(value)); }

std::optional<std::size_t> identify_transform_field(std::string_view key) { return kTransformLayout.keys.find(key); }

ReadResult<PoseTransform> read_pose_transform(const InputValue& v) { return read_record(v, kPoseTransformLayout); }

// The three numeric kinds merge into one number. The text is copied into a string of its own, so
// the result does not depend on the input. Any kind not listed ends in the no-match error.
ReadResult<Scalar> read_scalar(const InputValue& v) {
    switch (v.kind()) {
        case ValueKind::Unsigned:
        case ValueKind::Signed:
        case ValueKind::Float:
            return Scalar(v.number());
        case ValueKind::String:
            return Scalar(std::string(v.string()));
        case ValueKind::Boolean:
            return Scalar(v.boolean());
        default:
            return std::unexpected(untagged_no_match("Scalar"));
    }
}

ReadResult<StateSet> read_state_set(const InputValue& v) { return read_record(v, kStateSetLayout); }

}  // namespace corvalen::protocol
