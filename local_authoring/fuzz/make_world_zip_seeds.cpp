// Writes the seed corpus of the world ZIP fuzz target into <dir>/world_zip:
// a valid world without assets (stored and deflate) and bent variants.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/archive_fixtures.h"

namespace t = corvalen::local_authoring::testing;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "world_zip";
    // Creates missing parents as well and accepts a folder that already exists, so the seeds can
    // be written again over older ones.
    std::filesystem::create_directories(dir);
    const std::string world = corvalen::to_compact_json(t::world_package(t::world_document_using({})));
    // Declares no assets, which matches the world built above. asset.zip reuses this text
    // unchanged although it carries a picture, so there the manifest and the entries disagree.
    const std::string manifest =
        R"({"asset_bytes":0,"assets":[],"document":"world.json","format":"tessil-world","format_version":1,"schema_version":"1.0.0"})";
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("stored.zip", t::build_raw_zip({t::raw_entry("world.json", world), t::raw_entry("manifest.json", manifest)}));
    auto deflated = std::vector{t::raw_entry("world.json", world), t::raw_entry("manifest.json", manifest)};
    // Method 8 is deflate in the ZIP format. It is set before the archive is built, and names and
    // contents stay those of stored.zip.
    for (auto& e : deflated) e.method = 8;
    write("deflate.zip", t::build_raw_zip(deflated));
    write("asset.zip", t::build_raw_zip({t::raw_entry("world.json", world), t::raw_entry("manifest.json", manifest),
                                         t::raw_entry("assets/0000.png", t::kPixelPng)}));
    // Has the same two entries as stored.zip; only the options given to the builder differ.
    write("comment.zip", t::build_raw_zip({t::raw_entry("world.json", world), t::raw_entry("manifest.json", manifest)},
                                          t::zip_options("comment", "gap")));
    return 0;
}
