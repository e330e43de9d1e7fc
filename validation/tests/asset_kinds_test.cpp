/*
 * Uses tables to fix three rules for assets: which MIME types a kind accepts, which file extension
 * a kind and MIME type produce, and which entry names an archive may contain. A row is one call,
 * and its inputs are printed when it fails, so a new case usually needs just another row.
 */
#include "corvalen/validation/asset_kinds.h"

#include <string>

#include <gtest/gtest.h>

namespace corvalen::validation {
namespace {

// Matching is exact, so different case or an added parameter such as charset is refused. The kind
// decides as well: application/octet-stream passes for texture but not for effect.
TEST(AssetKindAcceptsMime, Cases) {
    struct Case {
        const char* kind;
        const char* mime;
        bool accepted;
    };
    const Case cases[] = {
        {"image", "image/jpg", false},
        {"image", "image/jpeg", true},
        {"image", "image/png; charset=binary", false},
        {"image", "IMAGE/PNG", false},
        {"character_image", "image/webp", true},
        {"texture", "application/octet-stream", true},
        {"effect", "application/octet-stream", false},
        {"effect", "application/vnd.corvalen.effect+zip", true},
        {"avatar_motion", "application/vrm", false},
        {"avatar_motion", "application/vrma", true},
        {"avatar_model", "application/vrm", true},
        {"model", "application/json", true},
        {"model", "image/png", false},
        {"audio", "Audio/ogg", false},
        {"audio", "audio/x-wav", true},
        {"audio", "application/ogg", true},
        {"", "image/png", false},
        {"video", "application/octet-stream", false},
        {"gltf_dependency", "application/gltf-buffer", true},
        {"gltf_dependency", "model/gltf-binary", false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows all wrong rows.
    for (const auto& c : cases) EXPECT_EQ(asset_kind_accepts_mime(c.kind, c.mime), c.accepted) << c.kind << " " << c.mime;
}

// The extension depends on both inputs: model/gltf-binary becomes vrm, glb or vrma by kind. A pair
// with no specific extension gives bin, as application/vrma does for a model.
TEST(AssetFileExtension, Cases) {
    const char* cases[][3] = {
        {"avatar_model", "model/gltf-binary", "vrm"},
        {"model", "model/gltf-binary", "glb"},
        {"avatar_motion", "model/gltf-binary", "vrma"},
        {"model", "application/vrma", "bin"},
        {"avatar_motion", "application/vrma", "vrma"},
        {"model", "application/vrm", "glb"},
        {"avatar_model", "application/vrm", "vrm"},
        {"gltf_dependency", "application/gltf-buffer", "bin"},
        {"audio", "audio/mp3", "mp3"},
        {"audio", "audio/wave", "wav"},
        {"audio", "application/ogg", "ogg"},
        {"effect", "application/vnd.corvalen.effect+zip", "cveffect"},
        {"image", "application/octet-stream", "bin"},
        {"image", "image/jpeg", "jpg"},
        {"model", "application/json", "gltf"},
        {"model", "model/gltf+json", "gltf"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_file_extension(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// Names are compared exactly, so World.json and ./world.json are refused. Below assets/ a single
// level is allowed, and the names . and .. are refused while longer ones that start with a dot
// pass. The limit is 200 characters after the prefix, tested on both sides with 200 and 201.
TEST(IsAllowedArchiveEntry, Cases) {
    // The names are std::string so that the length rows can be built by concatenation.
    const std::pair<std::string, bool> cases[] = {
        {"world.json", true},
        {"manifest.json", true},
        {"World.json", false},
        {"./world.json", false},
        {"assets/", false},
        {"assets", false},
        {"assets/.", false},
        {"assets/..", false},
        {"assets/...", true},
        {"assets/.hidden", true},
        {"assets/0123.ogg", true},
        {"assets/a-b_c.D.png", true},
        {"assets/sub/a.png", false},
        {"assets/a b.png", false},
        {"assets/é.png", false},
        {"assets/" + std::string(200, 'a'), true},
        {"assets/" + std::string(201, 'a'), false},
        {"other/a.png", false},
    };
    for (const auto& [name, allowed] : cases) EXPECT_EQ(is_allowed_archive_entry(name), allowed) << name;
    // The narrower test: world.json may be in an archive but is not an asset entry.
    EXPECT_FALSE(is_asset_entry_path("world.json"));
    EXPECT_TRUE(is_asset_entry_path("assets/x"));
}

}  // namespace
}  // namespace corvalen::validation
