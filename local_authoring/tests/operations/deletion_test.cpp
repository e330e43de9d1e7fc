/*
 * Runs the draft and version deletion handlers directly on a project state in memory and reads
 * back what they changed. A finished deletion leaves a record in save_operations under a prefixed
 * key such as delete-draft:op, holding the request's target and the answer given. A resend is
 * answered from that record, and the same operation id with another target or revision is refused
 * by it. Deletions also shrink older save records in the same map to a digest, which the last test
 * covers.
 */
#include <gtest/gtest.h>

#include "operations/operations_fixture.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;

const LocalApiError kMismatch = api_error("operation_mismatch", "同じ削除操作の対象や内容を変更できません。");

ProjectState three_drafts(std::string_view active) {
    ProjectState state = testing::one_draft_state();
    // Copied before the clear below, which destroys the record it comes from.
    const Json document = state.drafts.at("draft_a").at("document");
    state.drafts.clear();
    // Inserted out of order, so that the smallest id, draft_a, is not the first one added.
    for (const char* id : {"draft_b", "draft_a", "draft_c"}) {
        state.drafts.emplace(id, new_draft_record(id, "world_1", id, document));
    }
    // The other two drafts stay at revision 0, so a request has to carry the revision of its own
    // target.
    state.drafts.at("draft_b")["draft_revision"] = 3;
    state.active_draft_id = active;
    state.versions.emplace("version_1", json_text(R"({"id": "version_1", "name": "v1"})"));
    state.versions.emplace("version_2", json_text(R"({"id": "version_2", "name": "v2"})"));
    return state;
}

// The revision is a Json value rather than an integer so that the refusal cases can send 3.0, -1
// or "0".
Json draft_body(std::string_view operation, Json revision) {
    return Json::object({{"operation_id", operation}, {"expected_draft_revision", std::move(revision)}});
}

Json result(Json active, std::string_view deleted) {
    return Json::object({{"active_draft_id", std::move(active)}, {"deleted_id", deleted}, {"ok", true}});
}

TEST(DeleteDraft, ActiveDraftPassesToTheSmallestRemainingId) {
    ProjectState state = three_drafts("draft_b");
    auto deleted = handle_delete_draft(state, "draft_b", draft_body("op", 3));
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(*deleted, result("draft_a", "draft_b"));
    EXPECT_EQ(state.active_draft_id, "draft_a");
    EXPECT_EQ(state.drafts.size(), 2u);
    EXPECT_EQ(state.versions.size(), 2u);
    // The stored body is rebuilt from the target and the revision; the operation id appears only
    // in the key.
    EXPECT_EQ(state.save_operations.at("delete-draft:op"),
              Json::object({{"body", {{"draft_id", "draft_b"}, {"expected_draft_revision", 3}}},
                            {"result", result("draft_a", "draft_b")}}));

    // A resend answers the stored result although the draft is gone and the
    // active draft has moved on; extra members are not part of the request.
    state.active_draft_id = "draft_c";
    // The spaces and the ideographic space U+3000 are trimmed from the operation id, so this
    // request finds the record stored under delete-draft:op.
    Json resent = draft_body("  op\u3000", 3);
    resent["confirm"] = true;
    EXPECT_EQ(handle_delete_draft(state, "draft_b", resent), result("draft_a", "draft_b"));
    EXPECT_EQ(state.active_draft_id, "draft_c");

    // The same id for another target or revision is refused.
    EXPECT_EQ(handle_delete_draft(state, "draft_c", draft_body("op", 0)).error(), kMismatch);
    // draft_b is already gone, so a mismatch instead of not_found shows that the stored record is
    // compared before the draft is looked up.
    EXPECT_EQ(handle_delete_draft(state, "draft_b", draft_body("op", 4)).error(), kMismatch);
}

TEST(DeleteDraft, InactiveDraftLeavesTheActiveOne) {
    ProjectState state = three_drafts("draft_b");
    EXPECT_EQ(handle_delete_draft(state, "draft_a", draft_body("op", 0)), result("draft_b", "draft_a"));
    EXPECT_EQ(state.active_draft_id, "draft_b");
}

TEST(DeleteDraft, LastDraftLeavesNoActiveDraft) {
    ProjectState state = testing::one_draft_state();
    // The answer spells "no active draft" as null, while the state holds an empty string.
    EXPECT_EQ(handle_delete_draft(state, "draft_a", draft_body("op", 0)), result(nullptr, "draft_a"));
    EXPECT_EQ(state.active_draft_id, "");
    EXPECT_TRUE(state.drafts.empty());
}

TEST(DeleteDraft, Refusals) {
    const LocalApiError no_revision = invalid_request_error("削除する下書きのリビジョンを指定してください。");
    const LocalApiError conflict = api_error("conflict", "下書きが更新されています。読み直してから削除してください。");
    struct Case {
        const char* name;
        const char* draft;
        Json body;
        LocalApiError error;
    };
    // A revision that is not a non-negative integer counts as missing, even where its value is
    // wrong as well: 3.0 for draft_a, which is at 0, gives no_revision and not conflict. The stale
    // case sends 2 to draft_b, which is at 3.
    const Case cases[] = {
        {"no operation id", "draft_a", Json::object({{"expected_draft_revision", 0}}),
         invalid_request_error("operation_idは1〜160文字で指定してください。")},
        {"no revision", "draft_a", Json::object({{"operation_id", "o"}}), no_revision},
        {"float revision", "draft_a", draft_body("o", 3.0), no_revision},
        {"negative revision", "draft_a", draft_body("o", -1), no_revision},
        {"text revision", "draft_a", draft_body("o", "0"), no_revision},
        {"unknown draft", "draft_x", draft_body("o", 0), not_found_error()},
        {"stale revision", "draft_b", draft_body("o", 2), conflict},
    };
    for (const auto& c : cases) {
        ProjectState state = three_drafts("draft_a");
        // The whole state is compared in its written form, so a refusal that left a partial change
        // or an operation record would show up.
        const std::string before = write_project_state(state);
        EXPECT_EQ(handle_delete_draft(state, c.draft, c.body).error(), c.error) << c.name;
        EXPECT_EQ(write_project_state(state), before) << c.name;
    }
    // A draft whose stored revision is not a count cannot match any request.
    ProjectState state = three_drafts("draft_a");
    state.drafts.at("draft_a")["draft_revision"] = 0.0;
    // An equal number is not enough: stored 0.0 against requested 0 is a conflict. The refusal
    // records nothing, so "o" is still free for the deletion of draft_c below.
    EXPECT_EQ(handle_delete_draft(state, "draft_a", draft_body("o", 0)).error(), conflict);
    // A stored deletion does not excuse a resend without its revision.
    ASSERT_TRUE(handle_delete_draft(state, "draft_c", draft_body("o", 0)));
    EXPECT_EQ(handle_delete_draft(state, "draft_c", Json::object({{"operation_id", "o"}})).error(), no_revision);
}

TEST(DeleteVersion, RemovesOneVersionAndReplays) {
    ProjectState state = three_drafts("draft_c");
    const Json body = Json::object({{"operation_id", "op"}});
    // A version deletion carries no expected revision, and its answer repeats the active draft,
    // which it leaves as it was.
    EXPECT_EQ(handle_delete_version(state, "version_1", body), result("draft_c", "version_1"));
    EXPECT_EQ(state.versions.size(), 1u);
    EXPECT_EQ(state.drafts.size(), 3u);
    EXPECT_EQ(state.active_draft_id, "draft_c");
    EXPECT_EQ(state.save_operations.at("delete-version:op")["body"], Json::object({{"version_id", "version_1"}}));
    EXPECT_EQ(handle_delete_version(state, "version_1", body), result("draft_c", "version_1"));
    EXPECT_EQ(handle_delete_version(state, "version_2", body).error(), kMismatch);
    // A fresh operation id is needed to reach the lookup of the version; under "op" the stored
    // record would answer with a mismatch first.
    EXPECT_EQ(handle_delete_version(state, "version_9", Json::object({{"operation_id", "p"}})).error(),
              not_found_error());
    EXPECT_EQ(handle_delete_version(state, "version_2", Json::object()).error().code, "invalid_request");
    // Draft and version deletions keep apart under one operation id.
    EXPECT_EQ(handle_delete_draft(state, "draft_c", draft_body("op", 0)), result("draft_a", "draft_c"));
}

TEST(Deletion, CompactsOlderSaveRecords) {
    const Json save_body = json_text(R"({"operation_id": "s", "document": {"x": 1}})");
    // The digest takes the place of the whole body, so the record no longer carries the document
    // but can still be matched against a resend.
    const Json compacted = Json::object({{"body_hash", request_body_digest(save_body)}, {"draft_id", "draft_a"}});
    ProjectState state = three_drafts("draft_a");
    state.save_operations.emplace("draft_a:s", Json::object({{"body", save_body}, {"draft_id", "draft_a"}}));
    ASSERT_TRUE(handle_delete_version(state, "version_1", Json::object({{"operation_id", "v"}})));
    EXPECT_EQ(state.save_operations.at("draft_a:s"), compacted);

    // A replayed deletion compacts as well.
    state.save_operations["draft_a:s"] = Json::object({{"body", save_body}, {"draft_id", "draft_a"}});
    // version_1 no longer exists, so this call succeeds only through the stored result, and the
    // compaction has to happen on that path too.
    ASSERT_TRUE(handle_delete_version(state, "version_1", Json::object({{"operation_id", "v"}})));
    EXPECT_EQ(state.save_operations.at("draft_a:s"), compacted);
}

}  // namespace
}  // namespace corvalen::local_authoring
