/*
 * Checks how an avatar set is approved and then copied into a character. check_avatar_set_use
 * looks the set up in the state and returns its avatar or a refusal, and
 * resolve_character_avatar_set, which reports the same ownership refusal, writes the avatar into
 * the character it is given.
 */
#include "corvalen/domain/avatar_sets.h"

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// closed_foreign breaks two rules at once, being unavailable and owned by i2, so its refusal shows
// which rule is checked first. no_model has text in place of the avatar object, and no_asset has
// an avatar without an asset_id.
const Json kState = json(R"({"_avatar_set_sources":{
    "mine":{"avatar":{"asset_id":"vrm.mine","preset":"vrm"},"owner_identity_id":"i1"},
    "closed_foreign":{"avatar":{"asset_id":"vrm.x"},"owner_identity_id":"i2","available":false},
    "foreign":{"avatar":{"asset_id":"vrm.y"},"owner_identity_id":"i2"},
    "no_asset":{"avatar":{"preset":"standard"},"owner_identity_id":"i1"},
    "no_model":{"avatar":"text","owner_identity_id":"i1"}}})");

// Existence comes first, then availability, then ownership: closed_foreign is refused for its
// model and not for its owner. An avatar that is not an object counts as a missing set.
TEST(AvatarSetUse, RefusalsInOrder) {
    struct Case {
        const char* set;
        std::optional<std::string_view> identity;
        const char* code;
        const char* message;
    } cases[] = {
        {"missing", std::nullopt, "server_required", "アバターセットをサーバーで確認してください"},
        {"no_model", "i1", "server_required", "アバターセットをサーバーで確認してください"},
        {"closed_foreign", "i1", "not_authorized", "アバターセットのモデルを利用できません"},
        {"foreign", "i1", "not_authorized", "自分のアバターセットを選択してください"},
        {"mine", "i2", "not_authorized", "自分のアバターセットを選択してください"},
    };
    for (const auto& c : cases) {
        const auto result = check_avatar_set_use(kState, c.set, c.identity);
        ASSERT_FALSE(result.has_value()) << c.set;
        EXPECT_EQ(result.error(), (DomainError{c.code, c.message})) << c.set;
    }
    // A state without the table refuses each set, whereas the asset checks pass when their table
    // is absent.
    EXPECT_FALSE(check_avatar_set_use(json("{}"), "mine", std::nullopt).has_value());
}

TEST(AvatarSetUse, WithoutIdentityOnlyExistenceCounts) {
    // With no identity, availability and ownership are both skipped, so the set that i1 is refused
    // above is returned here.
    const auto result = check_avatar_set_use(kState, "closed_foreign", std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(compact(*result), R"({"asset_id":"vrm.x"})");
    EXPECT_EQ(compact(*check_avatar_set_use(kState, "mine", "i1")), R"({"asset_id":"vrm.mine","preset":"vrm"})");
}

TEST(CharacterAvatarSet, AppliesClearsAndRefuses) {
    Json character = json(R"({"avatar_set_id":"mine"})");
    ASSERT_TRUE(resolve_character_avatar_set(kState, character, "i1"));
    EXPECT_EQ(compact(character),
              R"({"avatar_asset_id":"vrm.mine","avatar_config":{"asset_id":"vrm.mine","preset":"vrm"},"avatar_set_id":"mine"})");

    // An empty id removes avatar_config but keeps the last avatar_asset_id, so the character still
    // shows vrm.mine.
    character["avatar_set_id"] = "";
    ASSERT_TRUE(resolve_character_avatar_set(kState, character, "i1"));
    EXPECT_EQ(compact(character), R"({"avatar_asset_id":"vrm.mine","avatar_set_id":""})");

    // A set whose avatar names no asset overwrites the old id with null, so vrm.mine does not
    // linger.
    character["avatar_set_id"] = "no_asset";
    ASSERT_TRUE(resolve_character_avatar_set(kState, character, std::nullopt));
    EXPECT_TRUE(character["avatar_asset_id"].is_null());

    Json refused = json(R"({"avatar_set_id":"foreign","avatar_asset_id":"old"})");
    // The copy proves that a refused call leaves the character as it was, with no half-applied
    // set.
    const Json before = refused;
    EXPECT_EQ(resolve_character_avatar_set(kState, refused, "i1").error().message, "自分のアバターセットを選択してください");
    EXPECT_EQ(refused, before);

    Json numeric = json(R"({"avatar_set_id":3})");
    EXPECT_EQ(resolve_character_avatar_set(kState, numeric, "i1").error(),
              (DomainError{"invalid_avatar", "アバターセットIDは文字列です"}));
}

}  // namespace
}  // namespace corvalen::domain
