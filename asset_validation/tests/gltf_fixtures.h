/*
 * Builds small glTF models in memory for the tests. The add_ methods append raw data to one byte
 * buffer and matching entries to the JSON, and return the new entry's index, which the caller
 * passes on: views feed accessors, accessors feed a mesh node, and nodes feed the scene.
 * Serialising comes last, because it fixes the declared buffer length. The builder does not check
 * the model, and its JSON is public, so a test can break one field of a good model before writing
 * it out.
 */
#pragma once
// A small builder of glTF fixtures: JSON plus one binary buffer, written as
// a GLB or as glTF JSON with the buffer embedded as a base64 data URI.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation::testing {

// Packs three bytes at a time into 24 bits and emits four 6-bit symbols. A short last group is
// filled with zero bits and its missing symbols become '=': the single byte 0x4D gives "TQ==".
inline std::string base64(const std::vector<std::uint8_t>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < data.size()) v |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

struct Gltf {
    Json json = Json{{"asset", Json{{"version", "2.0"}}}};
    std::vector<std::uint8_t> bin;

    // Appends bytes to the binary buffer (4-byte aligned) and a view on them.
    std::size_t add_view(const void* data, std::size_t size, std::optional<std::size_t> stride = std::nullopt) {
        while (bin.size() % 4 != 0) bin.push_back(0);
        const std::size_t offset = bin.size();
        bin.resize(offset + size);
        // An empty vector may hand over a null pointer, which memcpy must not get even for zero
        // bytes; the view is still recorded with length 0.
        if (size > 0) std::memcpy(bin.data() + offset, data, size);
        Json view{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
        if (stride) view["byteStride"] = *stride;
        json["bufferViews"].push_back(view);
        return json["bufferViews"].size() - 1;
    }

    // The count is taken as given and not compared with the view's size, so an accessor can be
    // declared that does not match its data.
    std::size_t add_accessor(std::size_t view, int component_type, std::size_t count, const char* type) {
        json["accessors"].push_back(
            Json{{"bufferView", view}, {"componentType", component_type}, {"count", count}, {"type", type}});
        return json["accessors"].size() - 1;
    }

    std::size_t add_positions(const std::vector<float>& xyz) {
        // Three floats of 4 bytes make one element: nine values give 36 bytes and a count of 3.
        return add_accessor(add_view(xyz.data(), xyz.size() * 4), 5126, xyz.size() / 3, "VEC3");
    }

    std::size_t add_indices(const std::vector<std::uint16_t>& indices) {
        return add_accessor(add_view(indices.data(), indices.size() * 2), 5123, indices.size(), "SCALAR");
    }

    std::size_t add_floats(const std::vector<float>& values) {
        return add_accessor(add_view(values.data(), values.size() * 4), 5126, values.size(), "SCALAR");
    }

    // A mesh of one primitive and a node showing it; returns the node.
    std::size_t add_mesh_node(std::size_t positions, std::optional<std::size_t> indices = std::nullopt,
                              int mode = 4) {
        Json primitive{{"attributes", Json{{"POSITION", positions}}}, {"mode", mode}};
        if (indices) primitive["indices"] = *indices;
        json["meshes"].push_back(Json{{"primitives", Json::array({primitive})}});
        json["nodes"].push_back(Json{{"mesh", json["meshes"].size() - 1}});
        return json["nodes"].size() - 1;
    }

    void set_scene(const std::vector<std::size_t>& roots) {
        json["scenes"] = Json::array({Json{{"nodes", roots}}});
        json["scene"] = 0;
    }

    // Declares the binary buffer with its true length.
    void finish_buffer() {
        // An existing entry is kept, so the length stays that of the first call; add the views
        // before it.
        if (!json.contains("buffers")) json["buffers"] = Json::array({Json{{"byteLength", bin.size()}}});
    }

    std::string glb() {
        finish_buffer();
        return make_glb(to_compact_json(json), bin);
    }

    std::string gltf_json() {
        finish_buffer();
        // The URI goes into a copy, so the builder can still be written as a GLB afterwards.
        Json copy = json;
        copy["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin);
        return to_compact_json(copy);
    }

    // Takes its arguments by value, so padding changes only the copies. JSON is padded with spaces
    // and binary data with zeros, as GLB chunks need lengths divisible by 4: the 42 bytes of the
    // triangle below become a 44-byte chunk while byteLength stays 42.
    static std::string make_glb(std::string json_text, std::vector<std::uint8_t> bin, bool with_bin = true) {
        while (json_text.size() % 4 != 0) json_text += ' ';
        while (bin.size() % 4 != 0) bin.push_back(0);
        std::string out;
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        };
        // The total covers the 12-byte file header and an 8-byte header for each chunk.
        const std::size_t total = 12 + 8 + json_text.size() + (with_bin ? 8 + bin.size() : 0);
        out += "glTF";
        u32(2);
        u32(static_cast<std::uint32_t>(total));
        u32(static_cast<std::uint32_t>(json_text.size()));
        u32(0x4E4F534A);
        out += json_text;
        if (with_bin) {
            u32(static_cast<std::uint32_t>(bin.size()));
            u32(0x004E4942);
            out.append(reinterpret_cast<const char*>(bin.data()), bin.size());
        }
        return out;
    }
};

// One triangle (0,0,0), (1,0,0), (0,1,0) under one root node.
inline Gltf one_triangle() {
    Gltf g;
    const auto positions = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const auto indices = g.add_indices({0, 1, 2});
    g.set_scene({g.add_mesh_node(positions, indices)});
    return g;
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace corvalen::asset_validation::testing
