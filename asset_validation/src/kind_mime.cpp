#include <algorithm>
#include <array>
#include <utility>

#include "corvalen/asset_validation/portable.h"

namespace corvalen::asset_validation {
namespace {

constexpr std::array<std::string_view, 4> kImageTypes = {"image/png", "image/jpeg", "image/webp",
                                                         "application/octet-stream"};
constexpr std::array<std::string_view, 5> kModelTypes = {"model/gltf-binary", "model/gltf+json", "application/json",
                                                         "application/vrm", "application/octet-stream"};
constexpr std::array<std::string_view, 3> kMotionTypes = {"model/gltf-binary", "application/vrma",
                                                          "application/octet-stream"};
constexpr std::array<std::string_view, 8> kAudioTypes = {"audio/ogg",   "audio/mpeg",  "audio/mp3",
                                                         "audio/wav",   "audio/wave",  "audio/x-wav",
                                                         "application/ogg", "application/octet-stream"};
constexpr std::array<std::string_view, 1> kEffectTypes = {"application/vnd.corvalen.effect+zip"};
constexpr std::array<std::string_view, 5> kDependencyTypes = {"image/png", "image/jpeg", "image/webp",
                                                              "application/gltf-buffer", "application/octet-stream"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& types, std::string_view mime_type) {
    return std::find(types.begin(), types.end(), mime_type) != types.end();
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kMimeAliases = {{
    {"audio/mp3", "audio/mpeg"},
    {"audio/wave", "audio/wav"},
    {"audio/x-wav", "audio/wav"},
    {"application/ogg", "audio/ogg"},
    {"application/vrm", "model/gltf-binary"},
    {"application/vrma", "model/gltf-binary"},
    {"application/json", "model/gltf+json"},
}};

}  // namespace

bool is_supported_kind_mime(std::string_view kind, std::string_view mime_type) {
    if (kind == "image" || kind == "texture" || kind == "character_image") {
        return listed(kImageTypes, mime_type);
    }
    if (kind == "model" || kind == "avatar_model") {
        return listed(kModelTypes, mime_type);
    }
    if (kind == "avatar_motion") {
        return listed(kMotionTypes, mime_type);
    }
    if (kind == "audio") {
        return listed(kAudioTypes, mime_type);
    }
    if (kind == "effect") {
        return listed(kEffectTypes, mime_type);
    }
    if (kind == "gltf_dependency") {
        return listed(kDependencyTypes, mime_type);
    }
    return false;
}

std::string_view canonical_mime_type(std::string_view mime_type) {
    for (const auto& [alias, canonical] : kMimeAliases) {
        if (alias == mime_type) {
            return canonical;
        }
    }
    return mime_type;
}

}  // namespace corvalen::asset_validation
