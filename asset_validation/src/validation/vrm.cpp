/*
 * Checks the VRM 1.0 extension of a glTF document: its version, licence metadata, thumbnail and
 * humanoid bones. validate_vrm_meta walks the raw JSON through member, which turns a missing key
 * into a null pointer, and passes the values to small predicates for text, enumerations and
 * indices. The first broken rule ends the check with a message for that rule. Success guarantees
 * that the extension holds a meta object, which validate_model relies on when it copies the
 * licence.
 */
#include "corvalen/asset_validation/vrm.h"

#include <array>
#include <string>
#include <set>
#include <string_view>


namespace corvalen::asset_validation {
namespace {

std::unexpected<AssetError> vrm_fail(std::string message) { return std::unexpected(invalid_request(std::move(message))); }

// Gives null both for a missing key and for a parent that is not an object, so lookups can be
// chained with one test per step. A key whose value is JSON null still gives a non-null pointer.
// The result points into object and lives no longer than it.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// True when something other than white space is left. The text came through
// the JSON reader, so it is valid UTF-8.
bool not_blank(std::string_view text) {
    // Decodes one code point per round: the lead byte gives the length and top bits, and each
    // following byte adds six bits. For E3 80 80 the lead leaves 3, and two shifts by six make
    // 0x3000, the ideographic space, which counts as blank.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t c = byte;
        if (byte >= 0xF0) {
            length = 4;
            c = byte & 0x07;
        } else if (byte >= 0xE0) {
            length = 3;
            c = byte & 0x0F;
        } else if (byte >= 0xC0) {
            length = 2;
            c = byte & 0x1F;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!is_white_space(c)) return true;
        i += length;
    }
    return false;
}

// The limit is in UTF-8 bytes, not characters, so a kana or common kanji uses three. The order
// matters: the pointer and the type must be tested before the string is taken by reference.
bool good_text(const Json* value, std::size_t max_bytes) {
    return value && value->is_string() && value->get_ref<const std::string&>().size() <= max_bytes &&
           not_blank(value->get_ref<const std::string&>());
}

// The field is optional, but an explicit JSON null is present and not a string, so it fails.
// Matching is exact, including case.
template <std::size_t N>
bool absent_or_one_of(const Json* value, const std::array<std::string_view, N>& allowed) {
    if (value == nullptr) return true;
    if (!value->is_string()) return false;
    for (std::string_view a : allowed) {
        if (value->get_ref<const std::string&>() == a) return true;
    }
    return false;
}

// Accepts both the signed and unsigned integer forms of the JSON value. 3 passes; -1, 3.0 and "3"
// give no value.
std::optional<std::uint64_t> as_uint(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 15> kRequiredBones = {
    "hips",          "spine",         "head",         "leftUpperArm", "leftLowerArm",
    "leftHand",      "rightUpperArm", "rightLowerArm", "rightHand",   "leftUpperLeg",
    "leftLowerLeg",  "leftFoot",      "rightUpperLeg", "rightLowerLeg", "rightFoot"};

}  // namespace

std::expected<void, AssetError> validate_vrm_meta(const Json& gltf, std::size_t node_count) {
    const Json* vrm = member(gltf, "extensions");
    vrm = vrm ? member(*vrm, "VRMC_vrm") : nullptr;
    const Json* spec_version = vrm ? member(*vrm, "specVersion") : nullptr;
    // The version must be the string "1.0"; a JSON number 1.0 is refused.
    if (spec_version == nullptr || !spec_version->is_string() || *spec_version != "1.0") {
        return vrm_fail("着用アバターにはVRM 1.0を使用してください。");
    }
    const Json* meta = member(*vrm, "meta");
    const Json empty = Json::object();
    // A missing or malformed meta is treated as an empty object, so it fails at the required name
    // below. The reference may bind to the local empty object, which therefore has to outlive it.
    const Json& m = (meta && meta->is_object()) ? *meta : empty;

    for (const char* key : {"name", "licenseUrl"}) {
        if (!good_text(member(m, key), kMaxVrmTextBytes)) return vrm_fail(std::string("VRM meta.") + key + "が不正です。");
    }
    const Json* authors = member(m, "authors");
    bool authors_ok = authors && authors->is_array() && !authors->empty() && authors->size() <= kMaxVrmAuthors;
    if (authors_ok) {
        for (const Json& author : *authors) {
            // One bad entry spoils the whole list.
            if (!good_text(&author, kMaxVrmAuthorBytes)) authors_ok = false;
        }
    }
    if (!authors_ok) return vrm_fail("VRMの作者情報が不正です。");

    const std::pair<const char*, bool> enums[] = {
        {"avatarPermission", absent_or_one_of<3>(member(m, "avatarPermission"),
                                                 {"everyone", "onlySeparatelyLicensedPerson", "onlyAuthor"})},
        {"commercialUsage", absent_or_one_of<3>(member(m, "commercialUsage"),
                                                {"corporation", "personalProfit", "personalNonProfit"})},
        {"creditNotation", absent_or_one_of<2>(member(m, "creditNotation"), {"unnecessary", "required"})},
        {"modification",
         absent_or_one_of<3>(member(m, "modification"),
                             {"allowModificationRedistribution", "allowModification", "prohibited"})},
    };
    for (const auto& [key, ok] : enums) {
        if (!ok) return vrm_fail(std::string("VRM meta.") + key + "が不正です。");
    }
    for (const char* key : {"allowExcessivelyViolentUsage", "allowExcessivelySexualUsage",
                            "allowPoliticalOrReligiousUsage", "allowAntisocialOrHateUsage", "allowRedistribution"}) {
        const Json* value = member(m, key);
        if (value && !value->is_boolean()) return vrm_fail(std::string("VRM meta.") + key + "が不正です。");
    }
    // The thumbnail is an index into the images array at the root of the document, not in the
    // extension. With 2 images, only 0 and 1 pass.
    if (const Json* thumbnail = member(m, "thumbnailImage")) {
        const Json* images = member(gltf, "images");
        const auto index = as_uint(*thumbnail);
        if (!index || images == nullptr || !images->is_array() || *index >= images->size()) {
            return vrm_fail("VRMのthumbnailImageが不正です。");
        }
    }

    const Json* humanoid = member(*vrm, "humanoid");
    const Json* bones = humanoid ? member(*humanoid, "humanBones") : nullptr;
    if (bones == nullptr || !bones->is_object()) return vrm_fail("VRMのボーン情報がありません。");
    std::set<std::uint64_t> used;
    // Covers each listed bone, including names outside kRequiredBones, so an optional bone also
    // needs a node in range that no other bone uses. If hips and spine both name node 4, the
    // second insert fails.
    for (const auto& [name, bone] : bones->items()) {
        const Json* node = member(bone, "node");
        const auto index = node ? as_uint(*node) : std::nullopt;
        if (!index || *index >= node_count) return vrm_fail("VRMのボーンnodeが範囲外です。");
        if (!used.insert(*index).second) return vrm_fail("VRMのボーンnodeを重複指定できません。");
    }
    // Looking for the key is enough here, because the loop above has already proved the node of
    // each bone present.
    for (std::string_view bone : kRequiredBones) {
        if (!bones->contains(bone)) return vrm_fail("VRMに必須ボーン " + std::string(bone) + " がありません。");
    }
    return {};
}

}  // namespace corvalen::asset_validation
