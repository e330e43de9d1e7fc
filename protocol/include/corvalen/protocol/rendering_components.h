#pragma once
// The rendering components an author sets on world-document objects with
// "object.set_component" (subsurface scattering, volumetric fog, rain and the
// interior-mapping or PBR material), and the published "rendering-components"
// schema document that describes them.
//
// The typed records exist to build the document's example values: each
// writer turns a record into the JSON value the component takes. Nothing
// parses components into these records; world documents hold them as JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema.h"

namespace corvalen::protocol {

struct SubsurfaceMaterial {
    std::uint8_t index = 0;  // order of first appearance in the loaded object
    bool enabled = false;
    std::string color;  // "#rrggbb"
    double strength = 0.0;
    double thickness = 0.0;
};

struct Subsurface {
    std::vector<SubsurfaceMaterial> materials;
};

struct VolumetricFog {
    bool enabled = false;
    std::array<double, 3> size{};  // width, height, depth in metres
    std::string color;
    double density = 0.0;
    double anisotropy = 0.0;
};

struct Rain {
    double intensity = 0.0;
    std::array<double, 3> size{};
};

enum class InteriorLayout { BackWall, Atlas3x2 };

struct InteriorParameters {
    InteriorLayout layout = InteriorLayout::BackWall;
    double depth_m = 0.0;
    std::optional<std::string> texture_asset_id;
    std::optional<std::string> base_color;
};

// The material preset "interior_mapping".
struct InteriorMaterial {
    InteriorParameters parameters;
};

enum class PbrAlphaMode { Opaque, Mask, Blend };

struct PbrUvTransform {
    std::optional<std::array<double, 2>> repeat;  // U, V
    std::optional<std::array<double, 2>> offset;  // U, V
    std::optional<double> rotation_deg;
};

struct PbrParameters {
    std::optional<std::string> base_color_asset_id;
    std::optional<std::string> normal_asset_id;
    std::optional<std::string> height_asset_id;
    std::optional<double> height_scale;
    std::optional<double> parallax_scale;
    std::optional<std::string> roughness_asset_id;
    std::optional<double> roughness;
    std::optional<std::string> metalness_asset_id;
    std::optional<double> metalness;
    std::optional<std::string> environment_asset_id;
    std::optional<double> environment_intensity;
    std::optional<double> environment_rotation_deg;
    std::optional<std::string> ao_asset_id;
    std::optional<std::string> emissive_asset_id;
    std::optional<std::string> alpha_asset_id;
    std::optional<PbrAlphaMode> alpha_mode;
    std::optional<double> alpha_cutoff;
    std::optional<double> opacity;
    std::optional<PbrUvTransform> uv_transform;
};

// The material preset "pbr" (also what a material without a preset means).
struct PbrMaterial {
    std::optional<std::string> preset;
    PbrParameters parameters;
};

// One component value: its single key ("subsurface", "volumetric_fog",
// "rain", or "material" for both materials) mapped to the record.
using RenderingComponent = std::variant<Subsurface, VolumetricFog, Rain, InteriorMaterial, PbrMaterial>;

// Writers: members in declaration order, unset optional fields left out.
Json write_rendering_component(const RenderingComponent& component);
Json write_subsurface(const Subsurface& value);
Json write_subsurface_material(const SubsurfaceMaterial& value);
Json write_volumetric_fog(const VolumetricFog& value);
Json write_rain(const Rain& value);
Json write_interior_material(const InteriorMaterial& value);
Json write_interior_parameters(const InteriorParameters& value);
Json write_pbr_material(const PbrMaterial& value);
Json write_pbr_parameters(const PbrParameters& value);
Json write_pbr_uv_transform(const PbrUvTransform& value);
Json write_pbr_alpha_mode(PbrAlphaMode mode);

// The example PBR material of the schema for one alpha mode.
RenderingComponent pbr_parameters_example(PbrAlphaMode mode);

// The body of the root type `RenderingComponent` (an "anyOf" of the five
// one-key objects, with its description and the eight examples).
Json rendering_component_schema(SchemaGenerator& generator);

// The whole "rendering-components" document, generated afresh.
Json rendering_components_root_schema();

}  // namespace corvalen::protocol
