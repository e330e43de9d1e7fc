#pragma once
// The value checks that presence samples and physics updates share.

#include <cmath>
#include <cstddef>
#include <optional>

#include "corvalen/protocol/json.h"

namespace corvalen::domain::detail {

// A coordinate further out than this is no place in a world.
inline constexpr double kMaxWorldCoordinate = 100000.0;
// Rotations are unit quaternions; the browser's float maths may drift a
// little from length 1.
inline constexpr double kMinRotationLengthSquared = 0.99;
inline constexpr double kMaxRotationLengthSquared = 1.01;

inline std::optional<double> finite_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// An array of exactly `count` finite numbers, each within `limit` of 0 when
// one is given.
inline bool finite_numbers(const Json& value, std::size_t count, std::optional<double> limit) {
    if (!value.is_array() || value.size() != count) return false;
    for (const Json& element : value) {
        const auto number = finite_number(element);
        if (!number || (limit && std::fabs(*number) > *limit)) return false;
    }
    return true;
}

// Four finite numbers (x, y, z, w) of squared length 0.99 to 1.01.
inline bool unit_rotation(const Json& rotation) {
    if (!finite_numbers(rotation, 4, std::nullopt)) return false;
    double length_squared = 0.0;
    for (const Json& element : rotation) length_squared += element.get<double>() * element.get<double>();
    return length_squared >= kMinRotationLengthSquared && length_squared <= kMaxRotationLengthSquared;
}

}  // namespace corvalen::domain::detail
