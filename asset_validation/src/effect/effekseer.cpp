/*
 * Checks a nested effect package from the inside: its metafile must account for every archive
 * entry, and its effect binary may name just those entries. validate_effekseer_package reads the
 * ZIP, matches the declared files against the entries, then handles each file by its type. For the
 * effect itself it calls parse_effekseer_binary, which unwraps a container if there is one and
 * walks the path tables at the head of the binary. The budget and the decoded total belong to the
 * caller, so both carry on from what the outer package has used. The first failed check ends the
 * run.
 */
#include "effect/effekseer.h"

#include <array>
#include <string>

namespace corvalen::asset_validation::effect {
namespace {

// Assembles the value low byte first, whatever the host's byte order: 10 07 00 00 gives 0x710 =
// 1808. There is no bounds check here, so callers first make sure that four bytes remain at `at`.
std::uint32_t u32_at(ByteView b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A buffer that is too short counts as a missing tag. `tag` must be four characters long, because
// the size test covers exactly four bytes.
bool has_tag(ByteView b, std::size_t at, std::string_view tag) {
    return b.size() >= at + 4 && std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                                            [](char t, std::uint8_t c) { return static_cast<std::uint8_t>(t) == c; });
}

AssetError fail(std::string_view text) { return effect_package_error(text); }

// Paths from the binary and from dependency lists both pass through here, so one rule governs
// them: acceptable as a package path, listed in the metafile and present in the archive.
bool is_declared_entry(std::string_view path, const Json& files, const EffectArchive& archive) {
    return is_safe_package_path(path) && files.contains(path) && archive.contains(std::string(path));
}

// Expects a code point that is not a surrogate; decode_path has sorted those out before it calls.
// U+3042 takes the three-byte branch and becomes E3 81 82.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16LE code units (terminator included) to UTF-8; none when a unit other
// than the last is 0, the last is not 0, or a surrogate is unpaired.
std::optional<std::string> decode_path(ByteView b, std::size_t at, std::uint32_t units) {
    auto unit = [&](std::uint32_t i) {
        return static_cast<char16_t>(b[at + 2 * i] | (b[at + 2 * i + 1] << 8));
    };
    // `units` must be at least 1, or the index would wrap, and all units must lie inside `b`.
    // parse_effekseer_binary checks both before it calls.
    if (unit(units - 1) != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::uint32_t i = 0; i + 1 < units; ++i) {
        const char16_t u = unit(i);
        if (u == 0) {
            return std::nullopt;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half has to come before the terminator. A high surrogate in the last text
            // position therefore gets 0 as its partner and fails the range test.
            const char16_t low = i + 2 < units ? unit(i + 1) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips
            // the low half, which the next round would otherwise reject as unpaired.
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            // Backslashes become slashes before the lookup, so Tex\a.png is searched for as
            // Tex/a.png.
            append_utf8(out, u == u'\\' ? U'/' : static_cast<char32_t>(u));
        }
    }
    return out;
}

// Each comparison adds 0 or 1, so version 0 has one table, version 5 two, version 8 three, version
// 9 five, and version 15 or later six. A wrong count would leave paths unchecked or read other
// data as paths.
std::uint32_t path_table_count(std::uint32_t version) {
    return 1 + (version >= 1) + (version >= 6) + 2 * (version >= 9) + (version >= 15);
}

// The "BIN_" chunk of an "EFKE" container.
std::expected<ByteView, AssetError> container_binary(ByteView bytes) {
    if (bytes.size() < 9) {
        return std::unexpected(fail("Effekseerの実行データがありません。"));
    }
    std::optional<ByteView> binary;
    // Chunks start behind the tag and the four bytes that follow it. `at` never passes the end of
    // the buffer, which keeps the unsigned subtractions below from wrapping.
    std::size_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            return std::unexpected(fail("Effekseerのチャンクが破損しています。"));
        }
        const bool is_binary = has_tag(bytes, at, "BIN_");
        at += 4;
        if (bytes.size() - at < 4) {
            return std::unexpected(fail("Effekseerのバイナリが破損しています。"));
        }
        const std::uint32_t size = u32_at(bytes, at);
        at += 4;
        if (size > bytes.size() - at) {
            return std::unexpected(fail("Effekseerのチャンクが破損しています。"));
        }
        if (is_binary) {
            // The walk goes on after the binary is found, so a second one, or a damaged chunk
            // further back, still fails the container.
            if (binary) {
                return std::unexpected(fail("Effekseerの実行データが重複しています。"));
            }
            binary = bytes.subspan(at, size);
        }
        // A chunk at offset 8 with size 20 has its body at 16 and the next chunk at 36; no padding
        // is assumed. Chunks with other tags are stepped over unread.
        at += size;
    }
    if (!binary) {
        return std::unexpected(fail("Effekseerの実行データがありません。"));
    }
    if (binary->size() < 4) {
        return std::unexpected(fail("Effekseerの実行データが不正です。"));
    }
    return *binary;
}

}  // namespace

std::expected<void, AssetError> parse_effekseer_binary(ByteView bytes, const Json& files,
                                                       const EffectArchive& archive) {
    if (bytes.size() < 4) {
        return std::unexpected(fail("Effekseerの実行データが不正です。"));
    }
    ByteView binary = bytes;
    if (has_tag(bytes, 0, "EFKE")) {
        auto chunk = container_binary(bytes);
        if (!chunk) {
            return std::unexpected(chunk.error());
        }
        // From here on offsets count from the "SKFE" tag, whether the binary came bare or in a
        // container.
        binary = *chunk;
    }
    if (!has_tag(binary, 0, "SKFE")) {
        return std::unexpected(fail("Effekseerの実行データが不正です。"));
    }
    // Tag and version fill 8 bytes. Having them also guarantees that `binary.size() - at` cannot
    // wrap when `at` starts at 8.
    if (binary.size() <= 7) {
        return std::unexpected(fail("Effekseerのバイナリが破損しています。"));
    }
    const std::uint32_t version = u32_at(binary, 4);
    if (version > kMaxEffekseerBinaryVersion) {
        return std::unexpected(fail("Effekseerのバイナリバージョンに対応していません。"));
    }
    std::size_t at = 8;
    // A table is a count followed by that many paths, each a unit count and its UTF-16 text. A
    // count of 0 is valid. Bytes behind the last table are not examined.
    for (std::uint32_t table = 0; table < path_table_count(version); ++table) {
        if (binary.size() - at < 4) {
            return std::unexpected(fail("Effekseerのバイナリが破損しています。"));
        }
        const std::uint32_t count = u32_at(binary, at);
        at += 4;
        if (count > kMaxEffekseerPathsPerTable) {
            return std::unexpected(fail("Effekseerの参照数が上限を超えています。"));
        }
        for (std::uint32_t n = 0; n < count; ++n) {
            if (binary.size() - at < 4) {
                return std::unexpected(fail("Effekseerのバイナリが破損しています。"));
            }
            const std::uint32_t units = u32_at(binary, at);
            at += 4;
            if (units == 0 || units > kMaxEffekseerPathUnits) {
                return std::unexpected(fail("Effekseerの参照パスが不正です。"));
            }
            // Units are two bytes wide: "a.png" with its terminator is 6 units and needs 12 bytes.
            if (binary.size() - at < 2 * static_cast<std::size_t>(units)) {
                return std::unexpected(fail("Effekseerの参照パスが破損しています。"));
            }
            const auto path = decode_path(binary, at, units);
            if (!path) {
                return std::unexpected(fail("Effekseerの参照パスが不正です。"));
            }
            at += 2 * static_cast<std::size_t>(units);
            if (!is_declared_entry(*path, files, archive)) {
                return std::unexpected(fail("Effekseerの実行データがパッケージ外のリソースを参照しています。"));
            }
        }
    }
    return {};
}

std::expected<void, AssetError> validate_effekseer_package(ByteView bytes, std::uint64_t& budget,
                                                           std::uint64_t& decoded_total, ImageCheck check_image) {
    auto archive = read_effect_zip(bytes, budget);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    const auto metafile = archive->find("metafile.json");
    if (metafile == archive->end() || metafile->second.size() > kMaxMetafileBytes) {
        return std::unexpected(fail("Effekseerパッケージにmetafile.jsonがありません。"));
    }
    auto meta = parse_json_value(as_text(metafile->second));
    if (!meta) {
        return std::unexpected(fail("Effekseerのmetafile.jsonが不正です。"));
    }
    if (!meta->is_object()) {
        return std::unexpected(fail("Effekseerのメタデータが不正です。"));
    }
    const Json* files = meta->contains("files") ? &(*meta)["files"] : nullptr;
    if (files == nullptr || !files->is_object() || files->empty() || files->size() > kMaxEffekseerFiles) {
        return std::unexpected(fail("Effekseerのファイル一覧が不正です。"));
    }
    // Together with the lookup of each name below, the equal count proves that no entry is
    // undeclared. The metafile must not list itself: with files {metafile.json, a} and entries
    // {metafile.json, a, x}, the count 3 = 2 + 1 would fit and x would go unnoticed.
    if (archive->size() != files->size() + 1 || files->contains("metafile.json")) {
        return std::unexpected(fail("Effekseerに未申告のファイルが含まれています。"));
    }

    static constexpr std::array<std::string_view, 7> kOpaqueTypes = {
        "Model", "Sound", "Curve", "Material", "CompiledModel", "CompiledCurve", "CompiledMaterial"};
    std::size_t effects = 0;
    for (const auto& [name, declaration] : files->items()) {
        const auto entry = archive->find(name);
        if (entry == archive->end() || !is_safe_package_path(name)) {
            return std::unexpected(fail("Effekseerの参照ファイルがありません。"));
        }
        // `declaration` is const, so a key has to be known to exist before it is indexed.
        if (declaration.is_object() && declaration.contains("dependencies")) {
            const Json& dependencies = declaration["dependencies"];
            if (!dependencies.is_array() || dependencies.size() > kMaxEffekseerDependencies) {
                return std::unexpected(fail("Effekseerの依存ファイル一覧が不正です。"));
            }
            for (const Json& dependency : dependencies) {
                if (!dependency.is_string() ||
                    !is_declared_entry(dependency.get_ref<const std::string&>(), *files, *archive)) {
                    return std::unexpected(fail("Effekseerの依存ファイルはパッケージ内の相対パスにしてください。"));
                }
            }
        }
        const Json* type = declaration.is_object() && declaration.contains("type") ? &declaration["type"] : nullptr;
        const std::string_view type_name =
            type != nullptr && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "";
        if (type_name == "Effect") {
            if (auto scanned = parse_effekseer_binary(entry->second, *files, *archive); !scanned) {
                return scanned;
            }
            ++effects;
        } else if (type_name == "Texture") {
            // Textures add to the same decoded total as those of the other renderers. Unlike
            // validate_effect_textures, this branch does not compare the file extension with the
            // image type.
            auto image = check_image(entry->second);
            if (!image) {
                return std::unexpected(image.error());
            }
            if (auto added = add_decoded_texture_bytes(*image, decoded_total); !added) {
                return added;
            }
        } else if (std::find(kOpaqueTypes.begin(), kOpaqueTypes.end(), type_name) != kOpaqueTypes.end()) {
            if (entry->second.empty()) {
                return std::unexpected(fail("Effekseerのリソースが空です。"));
            }
        } else {
            return std::unexpected(fail("Effekseerのリソース種類に対応していません。"));
        }
    }
    // Counted after the loop because both none and several are errors, and the order of the files
    // does not matter.
    if (effects != 1) {
        return std::unexpected(fail("Effekseerパッケージにはエフェクトを1件だけ同梱してください。"));
    }
    return {};
}

}  // namespace corvalen::asset_validation::effect
