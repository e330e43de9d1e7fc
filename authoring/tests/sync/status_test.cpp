/*
 * Checks, without starting a service, how version lists are read and ordered, how a web version is
 * chosen, what the status JSON contains and how a progress record reacts to phases and cancelling.
 * Expected status objects are compared as compact text, so an added, renamed or missing key shows
 * up as a failure. The progress test uses two records, because one that has reached its final
 * phase no longer takes a cancel request.
 */
#include <gtest/gtest.h>

#include <thread>

#include "corvalen/authoring/sync_progress.h"
#include "corvalen/authoring/sync_status.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

TEST(VersionList, OrderAndRules) {
    auto list = read_version_list(Json::parse(
        R"({"versions":[{"id":"a","name":"A","created_at":5},{"id":"b","name":"B","created_at":5},{"id":"c","name":"C"},{"id":"ab","name":"AB","created_at":5,"x":1}]})"));
    ASSERT_TRUE(list.has_value());
    // Newest first, and equal times by id in descending order: b, then ab, then a, since ab is
    // longer than its prefix a. A missing created_at becomes 0, and the unknown key x is ignored.
    EXPECT_EQ(*list, (std::vector<Item>{{"b", "B", 5}, {"ab", "AB", 5}, {"a", "A", 5}, {"c", "C", 0}}));
    EXPECT_EQ(read_version_list(Json::parse(R"({"versions":[{"id":"n","name":"N","created_at":-3}]})"))->front().created_at, -3);
    // 200 characters is the longest id accepted, and a name may be empty.
    EXPECT_TRUE(read_version_list(Json::parse("{\"versions\":[{\"id\":\"" + std::string(200, 'v') + "\",\"name\":\"\"}]}")).has_value());
    // One bad entry refuses the whole list. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer can hold, and 1.5 is not rounded.
    for (const std::string& bad : std::vector<std::string>{
             R"({"versions":{}})", R"({})", R"([])", R"({"versions":[{"id":"..","name":"x"}]})",
             "{\"versions\":[{\"id\":\"" + std::string(201, 'v') + "\",\"name\":\"\"}]}",
             R"({"versions":[{"id":"a","name":"x","created_at":1.5}]})",
             R"({"versions":[{"id":"a","name":"x","created_at":9223372036854775808}]})",
             R"({"versions":[{"id":"a"}]})", R"({"versions":[{"id":"a","name":3}]})", R"({"versions":[1]})"}) {
        EXPECT_EQ(read_version_list(Json::parse(bad)), std::unexpected(invalid_response_error())) << bad;
    }
}

TEST(SelectWebVersion, Rules) {
    WebWorld world{{"w", "W", 0}, {{"v9", "new", 9}, {"v3", "old", 3}}, true};
    EXPECT_EQ(select_web_version(world, std::nullopt)->id, "v9");
    EXPECT_EQ(select_web_version(world, "v3")->id, "v3");
    // Ids are compared exactly, upper and lower case included.
    EXPECT_EQ(select_web_version(world, "V3").error(), make_error("invalid_request", "Web版のバージョンが見つかりません。"));
    world.can_export = false;
    // The world still has versions here, so the refusal comes from the missing export right alone.
    EXPECT_EQ(select_web_version(world, std::nullopt).error(),
              make_error("permission_denied", "ワールドの書き出し権限がありません。"));
    world.can_export = true;
    world.versions.clear();
    EXPECT_EQ(select_web_version(world, std::nullopt).error(),
              make_error("invalid_request", "Web版でバージョンを保存してから取り込んでください。"));
}

TEST(WebSyncStatus, ObjectsWithAndWithoutLinkAndWorld) {
    const std::vector<Item> local = {{"l2", "二", 2}, {"l1", "一", 1}};
    const Json index = Json::parse(R"({"drafts":[{"id":"d"}]})");
    // Without link and world the keys are still present, as null or as empty lists, so a reader
    // need not test for them.
    EXPECT_EQ(to_compact_json(add_local_drafts(web_sync_status(local, nullptr, nullptr), index)),
              R"({"local_drafts":[{"id":"d"}],"local_versions":[{"created_at":2,"id":"l2","name":"二"},{"created_at":1,"id":"l1","name":"一"}],)"
              R"("pairs":[],"pending_target_world_id":null,"pending_version_id":null,"versions":[],"world":null})");
    // An index without a drafts entry, even one that is no object, gives null.
    EXPECT_TRUE(add_local_drafts(Json::object(), Json::array())["local_drafts"].is_null());

    Link link{"p", "e", "u", "w", {{"l1", "v1", PairDirection::Download}},
              Pending{"0f8fad5b-d9cb-469f-a165-70867728950e", "l2", "w", "v1"}};
    WebWorld world{{"w", "W", 4}, {{"v1", "V", 3}}, true};
    // Of the pending push only the version and the target are shown; its operation id and expected
    // version do not appear.
    EXPECT_EQ(to_compact_json(web_sync_status({}, &link, &world)),
              R"({"local_versions":[],"pairs":[{"direction":"download","local_id":"l1","web_id":"v1"}],)"
              R"("pending_target_world_id":"w","pending_version_id":"l2","versions":[{"created_at":3,"id":"v1","name":"V"}],)"
              R"("world":{"created_at":4,"id":"w","name":"W"}})");
    link.pending->target.reset();
    // A pending push to a new world has no target and so looks like no pending push in this field;
    // pending_version_id tells them apart.
    EXPECT_TRUE(web_sync_status({}, &link, &world)["pending_target_world_id"].is_null());
}

TEST(SyncProgressRecord, PhasesAndCancel) {
    auto progress = new_sync_progress();
    EXPECT_EQ(sync_progress_snapshot(*progress), (SyncProgressSnapshot{"Web版に接続しています", 0, std::nullopt, true}));
    ASSERT_TRUE(begin_sync_phase(*progress, "送信", 100).has_value());
    ASSERT_TRUE(add_sync_bytes(*progress, 40).has_value());
    EXPECT_EQ(sync_progress_snapshot(*progress), (SyncProgressSnapshot{"送信", 40, 100, true}));
    ASSERT_TRUE(begin_final_sync_phase(*progress, "保存").has_value());
    // The new phase drops the 40 bytes and the total of 100 and ends the time for cancelling.
    EXPECT_EQ(sync_progress_snapshot(*progress), (SyncProgressSnapshot{"保存", 0, std::nullopt, false}));
    // Once final, a cancel request is not taken any more.
    request_sync_cancel(*progress);
    EXPECT_TRUE(check_sync_cancel(*progress).has_value());

    auto other = new_sync_progress();
    // The request comes from another thread, as it may while a transfer runs; join makes sure it
    // has arrived before the checks.
    std::thread([&] { request_sync_cancel(*other); }).join();
    const Error cancelled = make_error("cancelled", "送受信をキャンセルしました。");
    EXPECT_EQ(check_sync_cancel(*other), std::unexpected(cancelled));
    EXPECT_EQ(begin_sync_phase(*other, "x", std::nullopt), std::unexpected(cancelled));
    EXPECT_EQ(begin_final_sync_phase(*other, "x"), std::unexpected(cancelled));
    EXPECT_EQ(add_sync_bytes(*other, 1), std::unexpected(cancelled));
    // The refused phases changed nothing: the message is still the first one.
    EXPECT_EQ(sync_progress_snapshot(*other).message, "Web版に接続しています");
}

}  // namespace
}  // namespace corvalen::authoring
