// Writes the seed corpus of the effect archive fuzz target, made with the
// tests' ZIP and image fixture builders: make_effect_seeds <folder>.
#include <filesystem>
#include <fstream>
#include <string>

#include "effect/zip_builder.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;
using namespace corvalen::asset_validation::testing;

namespace {

// Creates missing parent folders first, since opening a stream does not. The temporary stream is
// flushed and closed at the end of its statement, and a rerun replaces the old seed of that name.
void write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path folder = fs::path(argv[1]) / "effect_archive";

    const std::string png = make_png(2, 2);
    // The manifest refers to other entries by name, so "a.png" here must match the entry's name
    // exactly.
    write(folder, "seed1.zip", zip_of({file_entry("manifest.json",
                            R"({"format":"corvalen-effect","version":1,"target":"screen","renderer":"image",)"
                            R"("image":"a.png"})"),
                 file_entry("a.png", png)}));
    // Adds a folder entry "t/", a texture inside it and a LICENSE.txt that the manifest does not
    // mention.
    write(folder, "seed2.zip", zip_of({file_entry("manifest.json",
                            R"({"format":"corvalen-effect","version":1,"target":"screen","renderer":"glsl",)"
                            R"("fragment_shader":"s.glsl","textures":{"u_t":"t/a.png"},)"
                            R"("parameters":{"u_k":{"type":"color","default":"#112233"}}})",
                            true),
                 file_entry("s.glsl", "vec4 corvalenEffect(vec2 uv) { return vec4(uv, 0.0, 1.0); }", true),
                 file_entry("t/", ""), file_entry("t/a.png", png), file_entry("LICENSE.txt", "CC0")}));
    const Bytes binary = {'S', 'K', 'F', 'E', 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0};
    // The iterator pair keeps the whole of binary; its zero bytes would cut a C string short.
    const Bytes inner = zip_of({file_entry("metafile.json", R"({"files":{"e.efk":{"type":"Effect"},"a":{"type":"Curve"}}})"),
                                file_entry("e.efk", std::string(binary.begin(), binary.end())), file_entry("a", "c")});
    // Starts with empty content, then takes the finished archive as its data, giving a ZIP within
    // a ZIP.
    ZipEntry nested = file_entry("w.efkpkg", "");
    nested.data = inner;
    write(folder, "seed3.zip", zip_of({file_entry("manifest.json",
                            R"({"format":"corvalen-effect","version":1,"target":"world","renderer":"effekseer",)"
                            R"("effect":"w.efkpkg"})"),
                 nested}));
    // The inner archive on its own: a readable ZIP with metafile.json but no manifest.json at the
    // top level.
    write(folder, "seed4.zip", inner);
    return 0;
}
