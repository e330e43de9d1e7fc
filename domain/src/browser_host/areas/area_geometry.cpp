/*
 * Turns JSON numbers, positions and rotations into 32-bit values, refusing malformed ones with a
 * fixed text, and composes an object's world matrix from its transform and its ancestors'. The
 * matrix function calls itself along parent_id; all levels share a cache of finished matrices and
 * a chain of the ids still in progress. Small predicates at the end recognise area objects, area
 * automations and a character's entity.
 */
#include "corvalen/domain/areas/area_geometry.h"

#include <cmath>
#include <optional>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"

namespace corvalen::domain {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

bool is_text(const Json& value, std::string_view text) {
    const auto found = as_text(value);
    return found && *found == text;
}

}  // namespace

std::optional<double> area_number(const Json& value) {
    // Unsigned comes first, since is_number_integer also holds for unsigned values and the signed
    // read would turn the largest ones negative.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return std::nullopt;
}

std::expected<Vec3f, std::string> read_area_position(const Json& value) {
    if (!value.is_array() || value.size() != 3) return failure(kPositionArity);
    Vec3f out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = area_number(value[i]);
        // Tested as a double, before narrowing to float. The limit itself is allowed.
        if (!number || !std::isfinite(*number) || std::abs(*number) > kMaxAreaCoordinate) {
            return failure(kPositionInvalid);
        }
        out[i] = static_cast<float>(*number);
    }
    return out;
}

std::expected<Quatf, std::string> read_area_rotation(const Json& value) {
    // The bounds as 32-bit floats: 0.89999998 and 1.10000002.
    constexpr float kMinLengthSquared = 0.9f;
    constexpr float kMaxLengthSquared = 1.1f;
    if (!value.is_array() || value.size() != 4) return failure(kRotationArity);
    Quatf q{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = area_number(value[i]);
        if (!number || !std::isfinite(*number)) return failure(kRotationInvalid);
        q[i] = static_cast<float>(*number);
    }
    // An infinite component (too large for 32 bits) fails this test too.
    const float length_squared = runtime_core::quat_length_squared(q);
    // Written as a negated range so that NaN fails too. A lone w of 1.04 has squared length 1.0816
    // and is normalised to 1; 1.05 gives 1.1025 and is refused.
    if (!(length_squared >= kMinLengthSquared && length_squared <= kMaxLengthSquared)) {
        return failure(kRotationNotUnit);
    }
    return runtime_core::quat_normalize(q);
}

// The chain has to be fresh for each object asked for: a failure leaves the ids it passed in
// there. The cache can be shared while the objects stay unchanged.
std::expected<Mat4f, std::string> area_object_world_matrix(std::string_view id, const AreaObjectMap& objects,
                                                           AreaWorldCache& cache, AreaChain& chain) {
    if (const auto cached = cache.find(id); cached != cache.end()) return cached->second;
    if (chain.size() >= kMaxAreaChain) return failure(kHierarchyInvalid);
    // An id already in the chain is its own ancestor, as when A's parent is B and B's is A.
    if (!chain.emplace(id).second) return failure(kHierarchyInvalid);
    const auto found = objects.find(id);
    if (found == objects.end()) return failure(kParentMissing);
    const Json& object = found->second;
    const Json* transform = find_member(object, "transform");
    static const Json kNull;
    // An object without a transform fails at the scale read below; it does not count as
    // untransformed.
    const Json& t = transform != nullptr && transform->is_object() ? *transform : kNull;

    const auto scale = read_area_position(member_or_null(t, "scale"));
    if (!scale) return std::unexpected(scale.error());
    for (const float s : *scale) {
        if (s <= 0.0f) return failure(kScaleInvalid);
    }
    const auto rotation = read_area_rotation(member_or_null(t, "rotation"));
    if (!rotation) return std::unexpected(rotation.error());
    const auto position = read_area_position(member_or_null(t, "position"));
    if (!position) return std::unexpected(position.error());

    Mat4f world = mat4_from_scale_rotation_translation(*scale, *rotation, *position);
    if (const auto parent = as_text(member_or_null(object, "parent_id"))) {
        const auto parent_world = area_object_world_matrix(*parent, objects, cache, chain);
        if (!parent_world) return parent_world;
        // The parent goes on the left, so its scale applies to the child's position: an unrotated
        // parent at x 10 with scale 2 puts a child at x 3 at 16.
        world = mul_mat4(*parent_world, world);
    }
    // The negated comparison also refuses a NaN determinant.
    if (!mat4_is_finite(world) || !(std::abs(runtime_core::mat4_determinant(world)) >= kMinAreaDeterminant)) {
        return failure(kTransformInvalid);
    }
    chain.erase(chain.find(id));
    cache.emplace(std::string(id), world);
    return world;
}

bool is_area_object(const Json& object) {
    if (is_true(member_or_null(member_or_null(member_or_null(object, "components"), "collision"), "is_trigger"))) {
        return true;
    }
    const Json& kind = member_or_null(object, "kind");
    return is_text(kind, "volume") || is_text(kind, "trigger");
}

bool is_area_automation(const Json& automation) {
    const Json& enabled = member_or_null(automation, "enabled");
    // Only an explicit false disables an automation; an absent or non-boolean value leaves it
    // enabled.
    if (enabled.is_boolean() && !enabled.get<bool>()) return false;
    const Json& type = member_or_null(member_or_null(automation, "trigger"), "type");
    return is_text(type, "area.entered") || is_text(type, "area.exited");
}

bool is_character_entity_of(std::string_view character_id, const Json& object) {
    return is_text(
        member_or_null(member_or_null(member_or_null(object, "components"), "character_entity"), "character_id"),
        character_id);
}

}  // namespace corvalen::domain
