/*
 * Runs JSON character records through three functions: a check of the whole record, a check of its
 * HUD entries against its statuses, and a cleanup that removes a sort reference whose status is
 * gone. The last two also take earlier data, so a reference that was already there is treated
 * differently from a new one. The whole-record check and the cleanup can both change the record
 * they are given.
 */
#include <gtest/gtest.h>

#include "corvalen/domain/characters/character_record.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

TEST(CheckCharacterRecord, RefusalsInCheckOrder) {
    struct Case {
        const char* record;
        DomainError error;  // empty code: passes
    };
    auto invalid = [](const char* message) { return DomainError{"invalid_character", message}; };
    // Several rows hold two faults and expect the error of the one checked first, so a bad listed
    // wins over a bad stowed. Null is refused for listed, stowed and hud_status_ids but passes for
    // avatar_asset_id and order, whose rows go on to the next fault. In ["a", "a", 3] the
    // duplicate is reported, not the 3.
    const Case cases[] = {
        {R"({"controllers": [], "listed": 1})", invalid("表示色・担当者・編集可能項目の指定には対応していません")},
        {R"({"listed": null, "stowed": 1})", invalid("HUDの表示状態はtrue/falseで指定してください")},
        {R"({"stowed": null})", invalid("仕舞う状態はtrue/falseで指定してください")},
        {R"({"hud_status_ids": null})", invalid("HUDの項目はステータスIDの配列で指定してください")},
        {R"({"hud_status_ids": ["a", ""]})", invalid("HUDのステータスIDは空でない文字列です")},
        {R"({"hud_status_ids": ["a", "a", 3]})", invalid("HUDのステータスIDが重複しています")},
        {R"({"avatar_asset_id": 5})", invalid("アバター素材IDは文字列で指定してください")},
        {R"({"avatar_asset_id": null, "order": "1"})", invalid("並び順は有限の数値です")},
        {R"({"order": null, "statuses": {}})", invalid("項目は配列で指定してください")},
        {R"({"statuses": [{"name": "", "value": 1, "id": "a"}]})", {"invalid_command", "nameが必要です"}},
        {R"({"statuses": [{"name": "HP", "value": 1, "id": "a"}, {"name": "HP", "value": 2, "id": "b"}]})",
         {"duplicate_name", "同じ分類の項目名は重複できません"}},
        {R"({"statuses": [{"name": "HP", "value": "1", "id": "a"}]})", invalid("ステータスは数値です")},
        {R"({"statuses": [{"name": "HP", "value": 1}]})", {"invalid_command", "idが必要です"}},
        {R"({"statuses": [{"name": "HP", "value": 1, "id": "a"}, {"name": "MP", "value": 1, "id": "a"}]})",
         invalid("ステータスIDが重複しています")},
        {R"({"parameters": [{"name": "職業", "value": 1}]})", invalid("パラメータは文字列です")},
        {R"({"parameters": [{"name": "x", "value": "a"}, {"name": "x", "value": "b"}]})",
         {"duplicate_name", "同じ分類の項目名は重複できません"}},
        {R"({"sort_status_id": "zz"})", invalid("並び順にはキャラクターの数値ステータスを1つ指定してください")},
        // A status and a parameter may share a name.
        {R"({"statuses": [{"name": "x", "value": 1, "id": "a"}], "parameters": [{"name": "x", "value": "b"}],
             "sort_status_id": "a", "order": 3})",
         {}},
    };
    for (const auto& c : cases) {
        Json record = json(c.record);
        auto result = check_character_record(record);
        if (c.error.code.empty()) {
            // The streamed text is evaluated only on failure, so error() is not read from a result
            // that holds a value.
            EXPECT_TRUE(result.has_value()) << c.record << " " << result.error().message;
        } else {
            ASSERT_FALSE(result.has_value()) << c.record;
            EXPECT_EQ(result.error(), c.error) << c.record;
        }
    }
}

TEST(CheckCharacterRecord, MissingListsBecomeEmpty) {
    Json record = json(R"({"statuses": null})");
    ASSERT_TRUE(check_character_record(record));
    EXPECT_EQ(compact(record), R"({"parameters":[],"statuses":[]})");
}

// "hp" matches a status id and "MP" a status name. "old" matches neither and passes only while the
// earlier list holds it; with a null list it counts as new and is refused.
TEST(CheckHudStatuses, NewEntriesMustNameAStatus) {
    const Json record = json(R"({"hud_status_ids": ["hp", "MP", "old"],
        "statuses": [{"id": "hp", "name": "HP"}, {"id": "", "name": "MP"}]})");
    EXPECT_TRUE(check_hud_statuses(record, json(R"(["old"])")));
    EXPECT_EQ(check_hud_statuses(record, Json()).error(),
              (DomainError{"invalid_character", "HUDには既存のステータスを選んでください"}));
}

TEST(DropStaleSortStatus, OnlyTheStoredReferenceWhoseStatusIsGone) {
    const Json stored = json(R"({"sort_status_id": "hp"})");
    Json gone = json(R"({"sort_status_id": "hp", "statuses": [{"id": "mp"}]})");
    drop_stale_sort_status(gone, stored);
    EXPECT_FALSE(gone.contains("sort_status_id"));
    Json kept = json(R"({"sort_status_id": "hp", "statuses": [{"id": "hp"}]})");
    drop_stale_sort_status(kept, stored);
    EXPECT_TRUE(kept.contains("sort_status_id"));
    // "mp" has no status either, but it differs from the stored "hp", so it stays. A dangling
    // reference like this is what check_character_record refuses in the "zz" row.
    Json other = json(R"({"sort_status_id": "mp", "statuses": []})");
    drop_stale_sort_status(other, stored);
    EXPECT_TRUE(other.contains("sort_status_id"));
}

}  // namespace
}  // namespace corvalen::domain
