#pragma once
// The manifest rules every renderer shares: allowed keys, uniform names,
// adjustable parameters, and the fragment shader body of a "glsl" effect.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"
#include "effect/archive.h"

namespace corvalen::asset_validation::effect {

using NameSet = std::set<std::string, std::less<>>;

// The gimmick editor lists every parameter; 16 keep that list usable and
// bound the uniforms the front end declares.
inline constexpr std::size_t kMaxEffectParameters = 16;
inline constexpr std::size_t kMaxParameterLabelBytes = 300;
// Parameter values travel to shaders as floats; the range keeps them far
// from float overflow.
inline constexpr double kMaxParameterMagnitude = 1'000'000.0;
// The Effekseer runtime has four dynamic inputs.
inline constexpr unsigned kMaxEffekseerInput = 3;
inline constexpr std::size_t kMinUniformNameBytes = 3;
inline constexpr std::size_t kMaxUniformNameBytes = 64;
inline constexpr std::size_t kMaxShaderBytes = 65536;

inline constexpr std::string_view kShaderEntryText =
    "vec4 corvalenEffect(vec2 uv)を定義してください。main・uniform・precision・プリプロセッサはコルバレンが設定します。";

// 3 to 64 bytes, "u_" first, then only ASCII letters, digits and "_".
bool is_uniform_name(std::string_view text);

// Succeeds when `value` is an object whose keys are all in `allowed`.
std::expected<void, AssetError> check_allowed_keys(const Json& value, std::initializer_list<std::string_view> allowed);

// Checks the manifest's `parameters` and returns a copy of them (an empty
// object when the manifest has none). Parameter names share one namespace
// with the texture names of the same manifest.
std::expected<Json, AssetError> validate_effect_parameters(const Json& manifest, const NameSet& texture_names);

// Maximal runs of ASCII letters, digits and "_", in order.
std::vector<std::string_view> shader_identifiers(std::string_view text);

// The body of `vec4 corvalenEffect(vec2 uv)`: UTF-8, 1 to 64 KiB, closed
// comments, and none of what the front end's wrapper declares itself.
std::expected<void, AssetError> validate_effect_shader(ByteView bytes);

}  // namespace corvalen::asset_validation::effect
