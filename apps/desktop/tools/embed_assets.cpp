// Build step: compresses the built front end and the published schema
// documents with Brotli and writes them as a generated C++ source plus one
// data file that the source pulls in with the assembler's .incbin.
//
//   corvalen_embed_assets --dist <web folder> --source <out.cpp> --blob <out.bin>
//
// The source carries a digest of the data file, so a compiler cache never
// reuses an object built from older data.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvalen/protocol/schema_catalogue.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string path;
    std::string compressed;
    std::size_t size = 0;
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Always rewritten (so the build sees the outputs as new); a compiler cache
// still hits, since the source names the data's digest.
bool write_file(const fs::path& path, const std::string& content) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), std::streamsize(content.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

bool compress(const std::string& data, std::string& out) {
    // The best ratio for the many small files; large models and fonts get a
    // cheaper setting so that a front-end change re-embeds in seconds.
    const int quality = data.size() <= 1'048'576 ? BROTLI_MAX_QUALITY : 9;
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

int fail(const std::string& message) {
    std::fprintf(stderr, "corvalen_embed_assets: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    if (!options.contains("--dist") || !options.contains("--source") || !options.contains("--blob")) {
        return fail("usage: --dist <folder> --source <file.cpp> --blob <file.bin>");
    }
    const fs::path dist = options["--dist"];
    std::map<std::string, std::string> files;  // key -> content

    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return fail("not a folder: " + dist.string());
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string key = "/" + fs::relative(it->path(), dist).generic_string();
        std::string content;
        if (!read_file(it->path(), content)) return fail("cannot read " + it->path().string());
        files[key] = std::move(content);
    }
    if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());

    for (const auto& entry : corvalen::protocol::schema_catalogue()) {
        const std::string key = "/schema/" + std::string(entry.name) + ".json";
        const std::string* text = corvalen::protocol::published_schema_file_text(entry.name);
        if (text == nullptr) return fail("no schema text for " + std::string(entry.name));
        if (files.contains(key)) return fail("the front end must not ship " + key + " itself");
        files[key] = *text;
    }

    std::vector<Entry> entries;
    std::string blob;
    for (auto& [key, content] : files) {
        Entry entry{key, {}, content.size()};
        if (!compress(content, entry.compressed)) return fail("cannot compress " + key);
        entries.push_back(std::move(entry));
    }

    std::ostringstream table;
    std::uint64_t digest = 1469598103934665603ull;  // FNV-1a over the data file
    for (const auto& entry : entries) {
        table << "    {" << cpp_string(entry.path) << ", {corvalen_embedded_blob + " << blob.size() << ", "
              << entry.compressed.size() << "}, " << entry.size << "},\n";
        blob += entry.compressed;
    }
    for (unsigned char c : blob) digest = (digest ^ c) * 1099511628211ull;

    const std::string blob_path = fs::absolute(options["--blob"]).string();
    std::ostringstream source;
    source << "// Generated by corvalen_embed_assets. Do not edit.\n"
           << "#include <cstdint>\n\n#include \"corvalen/desktop/shell/embedded_assets.h\"\n\n"
           << "extern \"C\" const std::uint8_t corvalen_embedded_blob[];\n"
           << "__asm__(\".section .rodata.corvalen_embedded,\\\"a\\\",@progbits\\n\"\n"
           << "        \".balign 16\\n\"\n"
           << "        \".globl corvalen_embedded_blob\\n\"\n"
           << "        \"corvalen_embedded_blob:\\n\"\n"
           << "        \".incbin " << cpp_string(cpp_string(blob_path)).substr(1, std::string::npos) << "\n"
           << "        \"\\n.byte 0\\n\"\n"
           << "        \"# data digest " << std::hex << digest << std::dec << " size " << blob.size() << "\\n\"\n"
           << "        \".previous\\n\");\n\n"
           << "namespace corvalen::desktop::shell::generated {\n"
           << "extern const EmbeddedAsset kBuiltinAssetEntries[];\n"
           << "extern const std::size_t kBuiltinAssetCount;\n"
           << "const EmbeddedAsset kBuiltinAssetEntries[] = {\n"
           << table.str() << "};\n"
           << "const std::size_t kBuiltinAssetCount = " << entries.size() << ";\n"
           << "}  // namespace corvalen::desktop::shell::generated\n";

    if (!write_file(options["--blob"], blob)) return fail("cannot write " + options["--blob"]);
    if (!write_file(options["--source"], source.str())) return fail("cannot write " + options["--source"]);
    return 0;
}
