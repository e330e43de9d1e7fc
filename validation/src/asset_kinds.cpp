/*
 * Answers questions about asset types and archive entry names from constant tables and byte tests,
 * with no state and no required order of calls. The extension lookup does not test whether the
 * kind accepts the type: it gives an answer for any pair, so acceptance has to be asked
 * separately.
 */
#include "corvalen/validation/asset_kinds.h"

#include <array>
#include <span>

namespace corvalen::validation {
namespace {

// Accepted by every kind except "effect". It has no extension of its own, so such an asset gets
// "bin".
constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr std::array<std::string_view, 4> kImageMimes = {"image/png", "image/jpeg", "image/webp", kOctetStream};
constexpr std::array<std::string_view, 5> kModelMimes = {"model/gltf-binary", "model/gltf+json", "application/vrm",
                                                         "application/json", kOctetStream};
constexpr std::array<std::string_view, 3> kMotionMimes = {"model/gltf-binary", "application/vrma", kOctetStream};
constexpr std::array<std::string_view, 8> kAudioMimes = {"audio/ogg",   "audio/mpeg", "audio/mp3",
                                                         "audio/wav",   "audio/wave", "audio/x-wav",
                                                         "application/ogg", kOctetStream};
constexpr std::array<std::string_view, 5> kGltfDependencyMimes = {"image/png", "image/jpeg", "image/webp",
                                                                  "application/gltf-buffer", kOctetStream};
constexpr std::array<std::string_view, 1> kEffectMimes = {kEffectPackageMime};

// The span lets lists of different lengths share one table. It only borrows, so the lists must
// stay at namespace scope.
struct KindMimes {
    std::string_view kind;
    std::span<const std::string_view> mimes;
};

constexpr std::array<KindMimes, 9> kAcceptedMimes = {{
    {"image", kImageMimes},
    {"texture", kImageMimes},
    {"character_image", kImageMimes},
    {"model", kModelMimes},
    {"avatar_model", kModelMimes},
    {"avatar_motion", kMotionMimes},
    {"audio", kAudioMimes},
    {"gltf_dependency", kGltfDependencyMimes},
    {"effect", kEffectMimes},
}};

struct MimeExtension {
    std::string_view mime;
    std::string_view extension;
};

// Types whose extension does not depend on the kind.
constexpr std::array<MimeExtension, 13> kExtensions = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"audio/ogg", "ogg"},
    {"application/ogg", "ogg"},
    {"audio/wav", "wav"},
    {"audio/wave", "wav"},
    {"audio/x-wav", "wav"},
    {"audio/mpeg", "mp3"},
    {"audio/mp3", "mp3"},
    {"model/gltf+json", "gltf"},
    {"application/json", "gltf"},
    {kEffectPackageMime, kEffectPackageExtension},
}};

// Written as plain ranges, the test does not depend on the locale, and bytes above 127 fail
// whether char is signed or not.
bool is_file_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

bool asset_kind_accepts_mime(std::string_view kind, std::string_view mime) {
    for (const auto& entry : kAcceptedMimes) {
        if (entry.kind != kind) continue;
        for (const auto accepted : entry.mimes) {
            if (accepted == mime) return true;
        }
        // Each kind has one row, so the first match settles the answer.
        return false;
    }
    return false;
}

std::string_view asset_file_extension(std::string_view kind, std::string_view mime) {
    // One binary container type serves several kinds, so the kind picks the extension. Types like
    // this are handled before the table, which knows only the MIME type.
    if (mime == "model/gltf-binary") {
        if (kind == "avatar_model") return "vrm";
        if (kind == "avatar_motion") return "vrma";
        return "glb";
    }
    // A plain "model" may also carry this type and then gets "glb".
    if (mime == "application/vrm") return kind == "avatar_model" ? "vrm" : "glb";
    if (mime == "application/vrma") return kind == "avatar_motion" ? "vrma" : "bin";
    for (const auto& entry : kExtensions) {
        if (entry.mime == mime) return entry.extension;
    }
    // Also reached by accepted types without a row, such as "application/gltf-buffer".
    return "bin";
}

bool is_asset_entry_path(std::string_view entry_name) {
    constexpr std::string_view kPrefix = "assets/";
    if (!entry_name.starts_with(kPrefix)) return false;
    const std::string_view file_name = entry_name.substr(kPrefix.size());
    // "assets/" alone leaves an empty name and fails. The limit excludes the prefix, so a whole
    // entry name may have 207 bytes.
    if (file_name.empty() || file_name.size() > kMaxAssetFileNameBytes) return false;
    // Both names consist of allowed bytes, so the loop below would let these path steps through.
    if (file_name == "." || file_name == "..") return false;
    for (const char c : file_name) {
        // Slash and backslash are not allowed bytes, so "assets/a/b.png" fails at its second
        // slash.
        if (!is_file_name_byte(c)) return false;
    }
    return true;
}

bool is_allowed_archive_entry(std::string_view entry_name) {
    // Compared exactly, so "World.json" or "data/world.json" is refused.
    if (entry_name == "manifest.json" || entry_name == "world.json") return true;
    return is_asset_entry_path(entry_name);
}

}  // namespace corvalen::validation
