// Writes the model check's corpus for the validator agreement test: one file
// a case, and cases.json with what each case expects and what validate_asset
// (kind "model") answered. write_corpus <folder>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "corvalen/asset_validation/portable.h"
#include "gltf_corpus.h"

namespace fs = std::filesystem;
using namespace corvalen::asset_validation;
using corvalen::Json;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_corpus <folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    Json cases = Json::array();
    for (const testing::CorpusCase& c : testing::gltf_corpus()) {
        const bool glb = c.bytes.starts_with("glTF");
        const std::string file = c.name + (glb ? ".glb" : ".gltf");
        std::ofstream(folder / file, std::ios::binary) << c.bytes;
        auto answer = validate_asset(Json{{"kind", "model"}}, testing::as_bytes(c.bytes));
        cases.push_back(Json{{"name", c.name},
                             {"file", file},
                             {"expected", c.expected},
                             {"answer", answer ? std::string("ok") : answer.error().message},
                             {"validator_valid", c.validator_valid},
                             {"difference", testing::difference_name(c.difference)}});
    }
    std::ofstream(folder / "cases.json", std::ios::binary) << corvalen::to_compact_json(cases);
    return 0;
}
