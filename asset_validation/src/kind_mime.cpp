/*
 * Folds aliases of a MIME type into one spelling, so two names for one format compare equal once
 * both have passed through the lookup; matching is exact and case-sensitive.
 */
#include <array>
#include <utility>

#include "corvalen/asset_validation/portable.h"

namespace corvalen::asset_validation {
namespace {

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

// An unlisted type comes back as the caller's own view.
std::string_view canonical_mime_type(std::string_view mime_type) {
    for (const auto& [alias, canonical] : kMimeAliases) {
        if (alias == mime_type) {
            return canonical;
        }
    }
    return mime_type;
}

}  // namespace corvalen::asset_validation
