/*
 * Exercises the validation of a glTF document's VRM 1.0 extension, comparing the exact Japanese
 * message of each rejection. Each test starts from a minimal document that passes, breaks or
 * replaces one part of it and runs it through a helper that flattens the result to "ok" or the
 * error message. Since the rest stays valid, the message shows which rule fired. A few cases break
 * several members at once to pin down which one is reported.
 */
#include "corvalen/asset_validation/vrm.h"

#include <gtest/gtest.h>

namespace corvalen::asset_validation {
namespace {

const char* const kBones[] = {"hips",          "spine",        "head",          "leftUpperArm",
                              "leftLowerArm",  "leftHand",     "rightUpperArm", "rightLowerArm",
                              "rightHand",     "leftUpperLeg", "leftLowerLeg",  "leftFoot",
                              "rightUpperLeg", "rightLowerLeg", "rightFoot"};
// The fifteen bones take nodes 0 to 14, so 15 to 19 stay free for tests that add a bone without
// causing a duplicate.
constexpr std::size_t kNodes = 20;

// Holds what validation requires and leaves out the optional permission members, the thumbnail and
// the optional bones. The single image makes 0 the only thumbnail index that can be in range.
Json valid_gltf() {
    Json bones = Json::object();
    int node = 0;
    for (const char* bone : kBones) bones[bone] = Json{{"node", node++}};
    Json meta{{"name", "Avatar"}, {"licenseUrl", "https://example.invalid/license"}, {"authors", {"someone"}}};
    return Json{{"images", Json::array({Json::object()})},
                {"extensions",
                 {{"VRMC_vrm", {{"specVersion", "1.0"}, {"meta", meta}, {"humanoid", {{"humanBones", bones}}}}}}}};
}

// Returns a reference into `gltf`, so edits land in the document itself. Fetch it again after
// assigning a new document, as the old reference no longer holds.
Json& meta_of(Json& gltf) { return gltf["extensions"]["VRMC_vrm"]["meta"]; }
Json& bones_of(Json& gltf) { return gltf["extensions"]["VRMC_vrm"]["humanoid"]["humanBones"]; }

// The code check is non-fatal, so the message still reaches the caller's comparison when the code
// differs.
std::string check(const Json& gltf, std::size_t nodes = kNodes) {
    auto result = validate_vrm_meta(gltf, nodes);
    if (result) return "ok";
    EXPECT_EQ(result.error().code, "invalid_request");
    return result.error().message;
}

TEST(VrmMeta, OnlyTheRequiredBonesPass) { EXPECT_EQ(check(valid_gltf()), "ok"); }

TEST(VrmMeta, SpecVersionMustBeExactly1Point0) {
    // Json(1.0) is a number, not the string "1.0", and must fail like a wrong version.
    for (const Json& version : {Json("1.0-beta"), Json("1"), Json(1), Json(1.0), Json(nullptr)}) {
        Json g = valid_gltf();
        g["extensions"]["VRMC_vrm"]["specVersion"] = version;
        EXPECT_EQ(check(g), "着用アバターにはVRM 1.0を使用してください。") << to_compact_json(version);
    }
    Json g = valid_gltf();
    g["extensions"]["VRMC_vrm"].erase("specVersion");
    EXPECT_EQ(check(g), "着用アバターにはVRM 1.0を使用してください。");
}

// Limits are inclusive and counted in bytes: a name of kMaxVrmTextBytes passes and one byte more
// fails. Text holding only whitespace counts as empty, the ideographic space U+3000 included.
TEST(VrmMeta, TextMembers) {
    struct Case {
        const char* key;
        Json value;
        const char* expected;
    } cases[] = {
        {"name", "   ", "VRM meta.nameが不正です。"},
        {"name", "\u3000\t", "VRM meta.nameが不正です。"},
        {"name", std::string(kMaxVrmTextBytes, 'a'), "ok"},
        {"name", std::string(kMaxVrmTextBytes + 1, 'a'), "VRM meta.nameが不正です。"},
        {"name", 5, "VRM meta.nameが不正です。"},
        {"licenseUrl", "", "VRM meta.licenseUrlが不正です。"},
        {"licenseUrl", nullptr, "VRM meta.licenseUrlが不正です。"},
        {"authors", Json::array(), "VRMの作者情報が不正です。"},
        {"authors", Json::array({1}), "VRMの作者情報が不正です。"},
        {"authors", Json::array({" "}), "VRMの作者情報が不正です。"},
        {"authors", Json::array({std::string(kMaxVrmAuthorBytes, 'x')}), "ok"},
        {"authors", Json::array({std::string(kMaxVrmAuthorBytes + 1, 'x')}), "VRMの作者情報が不正です。"},
        {"authors", Json(std::vector<std::string>(kMaxVrmAuthors, "a")), "ok"},
        {"authors", Json(std::vector<std::string>(kMaxVrmAuthors + 1, "a")), "VRMの作者情報が不正です。"},
        {"authors", "someone", "VRMの作者情報が不正です。"},
    };
    for (const auto& c : cases) {
        Json g = valid_gltf();
        meta_of(g)[c.key] = c.value;
        EXPECT_EQ(check(g), c.expected) << c.key << " " << to_compact_json(c.value);
    }
    Json g = valid_gltf();
    meta_of(g).erase("name");
    EXPECT_EQ(check(g), "VRM meta.nameが不正です。");
    g = valid_gltf();
    // A missing meta object has no message of its own; it surfaces as a bad name.
    g["extensions"]["VRMC_vrm"].erase("meta");
    EXPECT_EQ(check(g), "VRM meta.nameが不正です。");
}

// These members may be absent, as the base document shows, but a null that is present fails. Flags
// must be real booleans: 0 and "false" are refused.
TEST(VrmMeta, EnumerationsAndFlags) {
    struct Case {
        const char* key;
        Json value;
        bool ok;
    } cases[] = {
        {"avatarPermission", "onlySeparatelyLicensedPerson", true},
        {"avatarPermission", "nobody", false},
        {"commercialUsage", "personalNonProfit", true},
        {"commercialUsage", "Corporation", false},
        {"creditNotation", "required", true},
        {"creditNotation", nullptr, false},
        {"modification", "allowModificationRedistribution", true},
        {"modification", 1, false},
        {"allowExcessivelyViolentUsage", false, true},
        {"allowExcessivelySexualUsage", "false", false},
        {"allowPoliticalOrReligiousUsage", 0, false},
        {"allowAntisocialOrHateUsage", true, true},
        {"allowRedistribution", "true", false},
        {"allowRedistribution", nullptr, false},
    };
    for (const auto& c : cases) {
        Json g = valid_gltf();
        meta_of(g)[c.key] = c.value;
        EXPECT_EQ(check(g), c.ok ? std::string("ok") : std::string("VRM meta.") + c.key + "が不正です。")
            << c.key << " " << to_compact_json(c.value);
    }
    // The first failing member in the order of the rules wins.
    Json g = valid_gltf();
    // allowRedistribution is set first and also sorts first by key, so reporting commercialUsage
    // proves that neither order decides.
    meta_of(g)["allowRedistribution"] = "yes";
    meta_of(g)["commercialUsage"] = "any";
    EXPECT_EQ(check(g), "VRM meta.commercialUsageが不正です。");
}

TEST(VrmMeta, ThumbnailImage) {
    // With one image, 1 is just past the end. 0.0 equals a valid index but is refused because it
    // is not an integer.
    for (const Json& value : {Json(1), Json(0.5), Json(0.0), Json(-1), Json("0")}) {
        Json g = valid_gltf();
        meta_of(g)["thumbnailImage"] = value;
        EXPECT_EQ(check(g), "VRMのthumbnailImageが不正です。") << to_compact_json(value);
    }
    Json g = valid_gltf();
    meta_of(g)["thumbnailImage"] = 0;
    EXPECT_EQ(check(g), "ok");
    // The same index 0 now points at nothing.
    g.erase("images");
    EXPECT_EQ(check(g), "VRMのthumbnailImageが不正です。");
}

TEST(VrmMeta, HumanBones) {
    Json g = valid_gltf();
    g["extensions"]["VRMC_vrm"].erase("humanoid");
    EXPECT_EQ(check(g), "VRMのボーン情報がありません。");
    g = valid_gltf();
    bones_of(g) = Json::array();
    EXPECT_EQ(check(g), "VRMのボーン情報がありません。");

    g = valid_gltf();
    // Node 3 already belongs to leftUpperArm, the fourth entry of kBones.
    bones_of(g)["jaw"] = Json{{"node", 3}};
    EXPECT_EQ(check(g), "VRMのボーンnodeを重複指定できません。");
    g = valid_gltf();
    bones_of(g)["jaw"] = Json{{"node", kNodes}};
    EXPECT_EQ(check(g), "VRMのボーンnodeが範囲外です。");
    g = valid_gltf();
    // Node 19 is the last valid index, and a bone outside the required set is accepted there.
    bones_of(g)["jaw"] = Json{{"node", kNodes - 1}};
    EXPECT_EQ(check(g), "ok");
    // 1.0 would collide with spine's node 1, yet the range message is expected: the type is
    // checked before duplicates.
    for (const Json& node : {Json(1.0), Json(-1), Json("1"), Json(nullptr)}) {
        g = valid_gltf();
        bones_of(g)["jaw"] = Json{{"node", node}};
        EXPECT_EQ(check(g), "VRMのボーンnodeが範囲外です。") << to_compact_json(node);
    }
    g = valid_gltf();
    bones_of(g)["jaw"] = Json::object();
    EXPECT_EQ(check(g), "VRMのボーンnodeが範囲外です。");

    g = valid_gltf();
    bones_of(g).erase("leftFoot");
    EXPECT_EQ(check(g), "VRMに必須ボーン leftFoot がありません。");
    // leftFoot is still missing here, so three bones are gone. Spine is named although head sorts
    // before it and leftFoot was erased earlier, so the report follows the validator's own bone
    // order.
    bones_of(g).erase("spine");
    bones_of(g).erase("head");
    EXPECT_EQ(check(g), "VRMに必須ボーン spine がありません。");
}

}  // namespace
}  // namespace corvalen::asset_validation
