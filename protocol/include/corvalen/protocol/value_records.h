#pragma once
// The small value records that protocol records embed: the strict reading of
// a Transform, PoseTransform, StateSet and its untagged Scalar. They check
// shape and JSON types only; a zero scale or an unnormalised rotation is read
// without complaint and judged by the rules that use the record.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::protocol {

// Transform {position, rotation, scale}, all required, on the path of `v`
// (surplus elements: "fewer elements in array" direct, "N elements in
// sequence" buffered).
ReadResult<runtime_core::Transform> read_transform(const InputValue& v);
// The strict direct-path reading of a JSON value (a document object's transform).
ReadResult<runtime_core::Transform> read_transform_value(const Json& value);
// "position" 0, "rotation" 1, "scale" 2; any other key (nullopt) is ignored.
std::optional<std::size_t> identify_transform_field(std::string_view key);

struct PoseTransform {
    std::array<double, 3> position{};
    std::array<double, 4> rotation{};
    std::optional<bool> tracked;
    friend bool operator==(const PoseTransform&, const PoseTransform&) = default;
};
ReadResult<PoseTransform> read_pose_transform(const InputValue& v);

// The value of a state entry: a number (any JSON number, as a double), a text
// (kept a text even when it spells a number) or a boolean, tried in that order.
using Scalar = std::variant<double, std::string, bool>;
// Null, arrays and objects fail with
// "data did not match any variant of untagged enum Scalar".
ReadResult<Scalar> read_scalar(const InputValue& v);

struct StateSet {
    StateScope scope = StateScope::Session;
    std::string key;
    Scalar value;
    friend bool operator==(const StateSet&, const StateSet&) = default;
};
ReadResult<StateSet> read_state_set(const InputValue& v);

}  // namespace corvalen::protocol
