// Writes a small seed corpus for each fuzz target, made with the same
// fixture encoders as the tests: make_seeds <folder>.
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_fixtures.h"
#include "gltf_corpus.h"
#include "gltf_fixtures.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;
using namespace corvalen::asset_validation::testing;

namespace {

void write(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    write(root / "image", "rgba.png", make_png(3, 2));
    write(root / "image", "palette.png", make_png(5, 3, 1, PNG_COLOR_TYPE_PALETTE));
    write(root / "image", "interlaced.png", make_png(9, 9, 16, PNG_COLOR_TYPE_GRAY_ALPHA, true));
    write(root / "image", "base.jpg", make_jpeg(16, 8));
    write(root / "image", "progressive.jpg", make_jpeg(16, 16, true));
    write(root / "image", "lossy.webp", make_webp(8, 8));
    write(root / "image", "lossless.webp", make_webp(8, 8, true));
    write(root / "audio", "short.wav", make_wav(8000, 1, 400));
    write(root / "audio", "short.mp3", encode_audio("mp3", "libmp3lame", 8000, 1, 2304, {{"id3v2_version", "0"}}));
    write(root / "audio", "short.ogg", encode_audio("ogg", "libvorbis", 44100, 1, 4096));
    Gltf triangle = one_triangle();
    write(root / "glb", "triangle.glb", triangle.glb());
    write(root / "glb", "triangle.gltf", triangle.gltf_json());
    Gltf strip;
    const auto p = strip.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    const auto mesh_node = strip.add_mesh_node(p, strip.add_indices({0, 1, 2, 3}), 5);
    strip.json["nodes"].push_back(
        corvalen::Json{{"scale", corvalen::Json::array({-1.0, 1.0, 1.0})}, {"children", {mesh_node}}});
    strip.set_scene({mesh_node + 1});
    write(root / "glb", "strip.glb", strip.glb());
    // Valid models of many shapes and their broken variants: signed and float
    // indices, schema ranges, unaligned chunks and offsets, short animation
    // outputs.
    for (const CorpusCase& c : gltf_corpus()) {
        write(root / "glb", "corpus-" + c.name + (c.bytes.starts_with("glTF") ? ".glb" : ".gltf"), c.bytes);
    }
    return 0;
}
