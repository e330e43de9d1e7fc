/*
 * Checks validate_interior_mapping by varying one part of a valid components object at a time. A
 * helper builds the object from JSON fragments and returns the validator's message, which is empty
 * when the object is accepted. The first test changes the geometry and the model around valid
 * parameters, the second changes the parameters on a valid plane, so the expected message points
 * to the part that was changed.
 */
#include "corvalen/validation/interior_mapping.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::message_of;

// The fragments are pasted in as raw JSON. A null parameters pointer leaves the member out
// altogether, which differs from passing the text "null". The extra text lands after the closing
// brace of the material, so it must begin with a comma, as in ,"model":null.
std::string check(const char* geometry, const char* parameters, const char* extra = "") {
    std::string components = std::string(R"({"geometry":)") + geometry +
                             R"(,"material":{"preset":"interior_mapping")" +
                             (parameters ? std::string(R"(,"parameters":)") + parameters : "") + "}" + extra + "}";
    return message_of(validate_interior_mapping(J(components)));
}

// This geometry and the parameters below it form the accepted pair that the cases start from. If
// either became invalid, rows that expect an empty message would fail along with the rest.
constexpr const char* kPlane = R"({"primitive":"plane","size":[2,1,1]})";
constexpr const char* kParams = R"({"layout":"atlas_3x2","depth_m":2})";

// Messages are compared in full, so a change of wording in the validator has to be made here too.
constexpr const char* kPlaneMessage = "奥行き背景にはモデル素材を指定せず、平面の形状を使用してください";
constexpr const char* kSizeMessage = "奥行き背景のsizeは[幅, 高さ, 1]です。幅と高さは0.001〜1000mで指定してください";
constexpr const char* kLayoutMessage = "奥行き背景の画像の配置にはback_wallかatlas_3x2を指定してください";
constexpr const char* kDepthMessage = "奥行き背景の奥行きは0.001〜1000mで指定してください";
constexpr const char* kColorMessage = "奥行き背景の色は#rrggbb形式で指定してください";
constexpr const char* kImageMessage = "奥行き背景の画像には有効な素材IDを指定してください";

TEST(ValidateInteriorMapping, PlaneAndSize) {
    EXPECT_EQ(check(kPlane, kParams), "");
    // The type must be given as "primitive"; the same plane under the key "shape" is refused.
    EXPECT_EQ(check(R"({"shape":"plane","size":[2,1,1]})", kParams), kPlaneMessage);
    EXPECT_EQ(check(R"({"primitive":"box","size":[2,1,1]})", kParams), kPlaneMessage);
    // A null model counts as no model, while an object with an id is refused.
    EXPECT_EQ(check(kPlane, kParams, R"(,"model":null)"), "");
    EXPECT_EQ(check(kPlane, kParams, R"(,"model":{"asset_id":"m"})"), kPlaneMessage);
    // The same holds for asset keys inside the geometry: null is ignored, and a set value is
    // refused even though the primitive is a plane.
    EXPECT_EQ(check(R"({"primitive":"plane","size":[2,1,1],"asset_id":null})", kParams), "");
    EXPECT_EQ(check(R"({"primitive":"plane","size":[2,1,1],"asset":"a"})", kParams), kPlaneMessage);
    EXPECT_EQ(check("null", kParams), kPlaneMessage);

    // Width and height may be exactly 0.001 or 1000; 0.0009 and 1000.5 are out. The third number
    // must equal 1, where 1.0 will do but the string "1" will not. A wrong count or a value that
    // is no array gives the same message.
    const std::pair<const char*, const char*> sizes[] = {
        {"[0.001,1000,1]", ""},   {"[1000,0.001,1.0]", ""},   {"[0.0009,1,1]", kSizeMessage},
        {"[1000.5,1,1]", kSizeMessage}, {"[1,1,2]", kSizeMessage}, {"[1,1,0]", kSizeMessage},
        {"[1,1]", kSizeMessage},  {"[1,1,1,1]", kSizeMessage}, {R"({"w":1})", kSizeMessage},
        {R"([1,1,"1"])", kSizeMessage},
    };
    for (const auto& [size, message] : sizes) {
        // The pointer from c_str() refers to a temporary string that lives to the end of this
        // statement, which is long enough because check copies the text into its own string.
        EXPECT_EQ(check((std::string(R"({"primitive":"plane","size":)") + size + "}").c_str(), kParams), message) << size;
    }
}

TEST(ValidateInteriorMapping, Parameters) {
    // With no parameters at all, the missing layout is what gets reported. Layout names are
    // case-sensitive and the depth limits are inclusive. The color and the texture id are
    // optional, but once the key is there its value must be valid: null is refused, unlike a null
    // model.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, kLayoutMessage},
        {R"({"layout":"atlas_2x3","depth_m":2})", kLayoutMessage},
        {R"({"layout":"BACK_WALL","depth_m":2})", kLayoutMessage},
        {R"({"layout":"back_wall"})", kDepthMessage},
        {R"({"layout":"back_wall","depth_m":0.001})", ""},
        {R"({"layout":"back_wall","depth_m":1000})", ""},
        {R"({"layout":"back_wall","depth_m":0})", kDepthMessage},
        {R"({"layout":"back_wall","depth_m":"5"})", kDepthMessage},
        {R"({"layout":"back_wall","depth_m":1,"base_color":"#A0b1C2"})", ""},
        {R"({"layout":"back_wall","depth_m":1,"base_color":"#fff"})", kColorMessage},
        {R"({"layout":"back_wall","depth_m":1,"base_color":"#ggg000"})", kColorMessage},
        {R"({"layout":"back_wall","depth_m":1,"base_color":"a0b1c2"})", kColorMessage},
        {R"({"layout":"back_wall","depth_m":1,"base_color":null})", kColorMessage},
        {R"({"layout":"back_wall","depth_m":1,"texture_asset_id":"room"})", ""},
        {R"({"layout":"back_wall","depth_m":1,"texture_asset_id":""})", kImageMessage},
        {R"({"layout":"back_wall","depth_m":1,"texture_asset_id":null})", kImageMessage},
        {R"({"layout":"back_wall","depth_m":1,"texture_asset_id":3})", kImageMessage},
    };
    for (const auto& [parameters, message] : cases) {
        EXPECT_EQ(check(kPlane, parameters), message) << (parameters ? parameters : "(none)");
    }
    // The texture id may have up to 200 bytes, so the pair of 200 and 201 checks the limit from
    // both sides.
    const std::string at_limit = R"({"layout":"back_wall","depth_m":1,"texture_asset_id":")" + std::string(200, 'x') + "\"}";
    EXPECT_EQ(check(kPlane, at_limit.c_str()), "");
    const std::string over_limit = R"({"layout":"back_wall","depth_m":1,"texture_asset_id":")" + std::string(201, 'x') + "\"}";
    EXPECT_EQ(check(kPlane, over_limit.c_str()), kImageMessage);
}

}  // namespace
}  // namespace corvalen::validation
