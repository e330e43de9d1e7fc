/*
 * Exercises saving a draft document, mostly on a project state in memory and finally through a
 * project folder on disk. An accepted save leaves a record in save_operations, keyed by source
 * draft and operation id, with a digest of the request body and the id of the draft that was
 * written. A resend with the same digest gets that draft id back without a second write, and a
 * different body under the same key is refused. Otherwise the request is checked step by step, and
 * the first failing check decides the error, so the order of the checks is tested as well.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "corvalen/local_authoring/project.h"
#include "operations/operations_fixture.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::one_draft_state;
using testing::reference_checks;

const std::string kConflict = "ほかの編集で下書きが更新されました。読み直すか、新しい下書きとして保存してください。";

// Returns a copy, so a test can edit the document without touching the state it came from.
Json draft_document(const ProjectState& state, const std::string& id) { return state.drafts.at(id).at("document"); }

// Changes one object and nothing else, which lets a test expect exactly one entity revision to
// move.
Json renamed(Json document, std::string_view name) {
    document["objects"]["object.spawn"]["name"] = name;
    return document;
}

// The default revision 0 fits the draft of one_draft_state, which has not been saved yet.
Json update_body(const ProjectState& state, std::string_view operation, Json document, Json revision = 0) {
    (void)state;
    return Json::object({{"operation_id", operation},
                         {"mode", "update"},
                         {"expected_draft_revision", std::move(revision)},
                         {"document", std::move(document)}});
}

// Binds reference_checks as the project checks; a test that needs another check calls
// save_draft_document itself.
std::expected<std::string, LocalApiError> save(ProjectState& state, std::string_view draft, const Json& body) {
    return save_draft_document(state, draft, body, reference_checks);
}

TEST(SaveDraft, UpdateWritesTheDocumentInPlace) {
    ProjectState state = one_draft_state();
    const Json document = renamed(draft_document(state, "draft_a"), "出口");
    const Json body = update_body(state, " op-1 ", document);
    auto saved = save(state, "draft_a", body);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, "draft_a");
    const Json& record = state.drafts.at("draft_a");
    EXPECT_EQ(record["draft_revision"], 1);
    EXPECT_TRUE(json_equal(record["document"], document));
    // Only the renamed object gets a count. Entities that the save did not change have no entry at
    // all.
    EXPECT_EQ(record["entity_revisions"], json_text(R"({"object:object.spawn": 1})"));
    EXPECT_EQ(state.save_operations.size(), 1u);
    // The key uses the trimmed operation id, but the digest is taken over the body as sent, with
    // the spaces around op-1 still in it.
    EXPECT_EQ(state.save_operations.at("draft_a:op-1"),
              Json::object({{"body_hash", request_body_digest(body)}, {"draft_id", "draft_a"}}));
}

TEST(SaveDraft, ResentUpdateReplaysAfterLaterEdits) {
    ProjectState state = one_draft_state();
    const Json body = update_body(state, "op", renamed(draft_document(state, "draft_a"), "a"));
    ASSERT_TRUE(save(state, "draft_a", body));
    // With the draft at 7, the expected revision 0 in the body is stale. The resend can succeed
    // only if the stored record is consulted before the revision is compared.
    state.drafts.at("draft_a")["draft_revision"] = 7;
    const ProjectState before = clone_project_state(state);
    // Same content with other key order and spacing: the same digest.
    const Json resent = json_text(to_pretty_json(body));
    auto replayed = save(state, "draft_a", resent);
    ASSERT_TRUE(replayed) << replayed.error().message;
    EXPECT_EQ(*replayed, "draft_a");
    // Equal text before and after shows that the replay neither raises the revision nor adds a
    // record.
    EXPECT_EQ(write_project_state(state), write_project_state(before));
}

TEST(SaveDraft, ChangedResendIsAMismatch) {
    ProjectState state = one_draft_state();
    const Json body = update_body(state, "op", renamed(draft_document(state, "draft_a"), "a"));
    ASSERT_TRUE(save(state, "draft_a", body));
    // Each change alters the digest: another name, 0.0 in place of 0, and a member the first
    // request did not have. Unlike in a draft deletion, an extra member counts as a change here,
    // because the digest covers the whole body.
    for (const auto& [pointer, value] : std::vector<std::pair<Json::json_pointer, Json>>{
             {"/document/objects/object.spawn/name"_json_pointer, "b"},
             {"/expected_draft_revision"_json_pointer, 0.0},
             {"/note"_json_pointer, true},
         }) {
        Json changed = body;
        // For /note the member does not exist yet, and the assignment through the pointer creates
        // it.
        changed[pointer] = value;
        EXPECT_EQ(save(state, "draft_a", changed).error(),
                  api_error("operation_mismatch", "同じ保存操作の内容を変更できません。"))
            << pointer.to_string();
    }
    // The key holds the draft: the same operation id elsewhere is another save.
    state.drafts.emplace("draft_b", new_draft_record("draft_b", "world_1", "二", draft_document(state, "draft_a")));
    // The copied body still expects revision 0, which fits because draft_b is a new record.
    Json other = body;
    other["document"] = draft_document(state, "draft_b");
    EXPECT_TRUE(save(state, "draft_b", other));
}

TEST(SaveDraft, NewModeLeavesTheSourceDraftAlone) {
    ProjectState state = one_draft_state();
    const Json source = state.drafts.at("draft_a");
    // This mode ignores expected_draft_revision, so a text passes where an update refuses even
    // 0.0. The name is trimmed before it is stored.
    const Json body = Json::object({{"operation_id", "op"},
                                    {"mode", "fork"},
                                    {"expected_draft_revision", "anything"},
                                    {"name", "  写し "},
                                    {"document", renamed(draft_document(state, "draft_a"), "b")}});
    auto saved = save(state, "draft_a", body);
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_NE(*saved, "draft_a");
    EXPECT_TRUE(saved->starts_with("draft_"));
    // The prefix draft_ has 6 characters and is followed by 32 more, 38 in all.
    EXPECT_EQ(saved->size(), 6u + 32u);
    EXPECT_EQ(state.drafts.at("draft_a"), source);
    EXPECT_EQ(state.active_draft_id, *saved);
    const Json& record = state.drafts.at(*saved);
    EXPECT_EQ(record["name"], "写し");
    EXPECT_EQ(record["id"], *saved);
    EXPECT_EQ(record["world_id"], "world_1");
    // The new draft counts from 0 with no entity revisions, although its document differs from the
    // source draft's.
    EXPECT_EQ(record["draft_revision"], 0);
    EXPECT_EQ(record["entity_revisions"], Json::object());
    // The key names the draft the request was sent to, while draft_id in the record names the
    // draft that was created. A resend to draft_a therefore finds the new id.
    EXPECT_EQ(state.save_operations.at("draft_a:op")["draft_id"], *saved);

    // The resend names the new draft, also once that draft is gone (whose
    // view then answers not_found).
    EXPECT_EQ(save(state, "draft_a", body), *saved);
    state.drafts.erase(*saved);
    EXPECT_EQ(save(state, "draft_a", body), *saved);
}

TEST(SaveDraft, RefusalsInOrder) {
    const Json document = one_draft_state().drafts.at("draft_a").at("document");
    const LocalApiError no_mode = invalid_request_error("下書きの保存方法を選択してください。");
    const LocalApiError conflict = api_error("conflict", kConflict);
    struct Case {
        const char* name;
        const char* draft;
        Json body;
        LocalApiError error;
    };
    // Many bodies have more than one fault, and the expected error tells which check comes first.
    // The update without revision also lacks a document, yet answers conflict, so the revision is
    // compared before the document is read. The lengths 161 and 121 are one above the limits of
    // 160 and 120. A missing document gives the same error as parsing null.
    const Case cases[] = {
        {"unknown draft before the operation id", "draft_x", Json::object(), not_found_error()},
        {"no operation id", "draft_a", Json::object({{"mode", "update"}}),
         invalid_request_error("operation_idは1〜160文字で指定してください。")},
        {"operation id too long", "draft_a", Json::object({{"operation_id", std::string(161, 'x')}}),
         invalid_request_error("operation_idは1〜160文字で指定してください。")},
        {"no mode", "draft_a", Json::object({{"operation_id", "o"}, {"document", document}}), no_mode},
        {"mode not a text", "draft_a", Json::object({{"operation_id", "o"}, {"mode", 1}}), no_mode},
        {"unknown mode", "draft_a", Json::object({{"operation_id", "o"}, {"mode", "replace"}}), no_mode},
        {"update without revision", "draft_a", Json::object({{"operation_id", "o"}, {"mode", "update"}}), conflict},
        {"update with float revision", "draft_a",
         Json::object({{"operation_id", "o"}, {"mode", "overwrite"}, {"expected_draft_revision", 0.0}}), conflict},
        {"update with stale revision", "draft_a",
         Json::object({{"operation_id", "o"}, {"mode", "update"}, {"expected_draft_revision", 3}}), conflict},
        {"update without document", "draft_a",
         Json::object({{"operation_id", "o"}, {"mode", "update"}, {"expected_draft_revision", 0}}),
         parse_and_check_world_document(nullptr).error()},
        {"new without name", "draft_a", Json::object({{"operation_id", "o"}, {"mode", "new"}, {"document", document}}),
         invalid_request_error("nameは1〜120文字で指定してください。")},
        {"new with long name", "draft_a",
         Json::object({{"operation_id", "o"}, {"mode", "new"}, {"name", std::string(121, 'n')}, {"document", document}}),
         invalid_request_error("nameは1〜120文字で指定してください。")},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh state, so no case can depend on what an earlier one left behind.
        ProjectState state = one_draft_state();
        const std::string before = write_project_state(state);
        auto saved = save(state, c.draft, c.body);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
        EXPECT_EQ(write_project_state(state), before) << c.name;
    }
}

TEST(SaveDraft, ProjectChecksRunBeforeTheNameIsRead) {
    ProjectState state = one_draft_state();
    Json document = draft_document(state, "draft_a");
    // The asset id is not in the project, so the reference check has something to refuse in a
    // document that is otherwise the draft's own.
    document["objects"]["object.floor"]["components"]["model"] = Json::object({{"asset_id", "missing"}});
    // The name is left out on purpose. If it were read first, the error would be about the name
    // and not about the model.
    const Json body = Json::object({{"operation_id", "o"}, {"mode", "new"}, {"document", document}});
    EXPECT_EQ(save(state, "draft_a", body).error(),
              invalid_request_error("配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。"));
    // The local API's own check (avatar sets) runs in the same place.
    const auto refuse_all = [](const ProjectState&, const Json&) -> std::expected<void, LocalApiError> {
        return std::unexpected(api_error("avatar_set_unavailable", "アバターセットがこのプロジェクトにありません。"));
    };
    // The draft's own document is sent back with a fitting revision, so the callback is what
    // refuses, and its error code reaches the caller as it is.
    EXPECT_EQ(save_draft_document(state, "draft_a", update_body(state, "o", draft_document(state, "draft_a")),
                                  refuse_all)
                  .error()
                  .code,
              "avatar_set_unavailable");
}

// A predicate written as a bare expression runs, so a document holding one
// must save; the same text as an automation's script must not.
TEST(SaveDraft, BareExpressionPredicateSaves) {
    ProjectState state = one_draft_state();
    Json document = draft_document(state, "draft_a");
    // The source is a comparison, which is valid Lua as an expression but not as a statement.
    document["lua_scripts"] = json_text(R"({"p": {"id": "p", "source": "event.type() == \"custom.x\""}})");
    document["automations"] = json_text(R"({"g": {"id": "g", "trigger": {"type": "custom.x"},
        "capabilities": {"actions": []}, "condition": {"type": "lua.predicate", "script_id": "p"}}})");
    document["feature_declarations"].push_back("lua.execute");
    std::sort(document["feature_declarations"].begin(), document["feature_declarations"].end());
    auto saved = save(state, "draft_a", update_body(state, "op", document));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(json_equal(draft_document(state, "draft_a")["lua_scripts"], document["lua_scripts"]));

    // A fresh state keeps the second save apart from the first, which has already used "op" and
    // raised the revision to 1.
    ProjectState other = one_draft_state();
    // The automation now also names p as its script. Run as a chunk, the text is parsed as the
    // call event.type(), after which == cannot follow, hence the syntax error near '=='.
    document["automations"]["g"]["script_id"] = "p";
    auto refused = save(other, "draft_a", update_body(other, "op", document));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_lua");
    EXPECT_EQ(refused.error().message, "syntax error: world-script:1: unexpected symbol near '=='");
}

TEST(SaveDraft, OlderRecordWithTheWholeBodyReplays) {
    ProjectState state = one_draft_state();
    const Json body = update_body(state, "op", draft_document(state, "draft_a"));
    // This older form keeps the request body itself where newer records keep body_hash, and a
    // resend has to be matched against either.
    state.save_operations.emplace("draft_a:op", Json::object({{"body", body}, {"draft_id", "draft_a"}}));
    EXPECT_EQ(save(state, "draft_a", body), "draft_a");
    // Still 0: the answer came from the record, and no save took place.
    EXPECT_EQ(state.drafts.at("draft_a")["draft_revision"], 0);
    Json changed = body;
    changed["expected_draft_revision"] = 1;
    EXPECT_EQ(save(state, "draft_a", changed).error().code, "operation_mismatch");
    // A stored record without a text draft id cannot be answered.
    state.save_operations["draft_a:op"]["draft_id"] = 5;
    // The body still matches, so the request gets past the mismatch check and fails on the stored
    // id, which is a number.
    EXPECT_EQ(save(state, "draft_a", body).error(), not_found_error());
}

TEST(RequestBodyDigest, HashesTheCompactText) {
    // sha256 of {"a":1,"b":"\u0001\n"} as the JSON writer spells it.
    EXPECT_EQ(to_compact_json(json_text(R"({"b": "\u0001\n", "a": 1})")), "{\"a\":1,\"b\":\"\\u0001\\n\"}");
    // Spacing and member order drop out because the digest is taken from the compact text, which
    // puts "a" before "b" in both cases.
    EXPECT_EQ(request_body_digest(json_text(R"({"b": "\u0001\n", "a": 1})")),
              request_body_digest(json_text(R"({"a":1,"b":"\u0001\n"})")));
    // 1 and 1.0 are written differently and so have different digests. This is why a resend with
    // revision 0.0 in place of 0 is a mismatch.
    EXPECT_NE(request_body_digest(json_text(R"({"a": 1})")), request_body_digest(json_text(R"({"a": 1.0})")));
    // sha256("{}")
    EXPECT_EQ(request_body_digest(Json::object()),
              "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(CompactSaveOperations, RewritesOnlyOlderSaveRecords) {
    ProjectState state = one_draft_state();
    const Json save_body = json_text(R"({"operation_id": "o", "document": {}})");
    // One record is due for rewriting and three must stay. The deletion record also has a body,
    // but its draft_id sits inside that body and not beside it. The third is compact already, and
    // the last is not an object and must be passed over without an error.
    state.save_operations = {
        {"draft_a:o", Json::object({{"body", save_body}, {"draft_id", "draft_a"}})},
        {"delete-draft:o", json_text(R"({"body": {"draft_id": "x", "expected_draft_revision": 1}, "result": {}})")},
        {"draft_a:p", json_text(R"({"body_hash": "h", "draft_id": "draft_a"})")},
        {"odd", Json("text")},
    };
    // A copy taken before the call, since the compaction changes the map in place.
    const JsonMap untouched = state.save_operations;
    ASSERT_TRUE(compact_save_operations(state));
    EXPECT_EQ(state.save_operations.at("draft_a:o"),
              Json::object({{"body_hash", request_body_digest(save_body)}, {"draft_id", "draft_a"}}));
    EXPECT_EQ(state.save_operations.at("delete-draft:o"), untouched.at("delete-draft:o"));
    EXPECT_EQ(state.save_operations.at("draft_a:p"), untouched.at("draft_a:p"));
    EXPECT_EQ(state.save_operations.at("odd"), "text");
}

}  // namespace
}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring {
namespace {

// A save as the local API runs it: under the lock, on the reloaded state,
// committed, and seen by the next reader of the folder.
TEST(SaveDraft, CommittedSaveIsWhatTheFolderShows) {
    testing::TempDir dir;
    auto created = create_project_folder(dir / "p", "街");
    ASSERT_TRUE(created) << created.error().message;
    // The id is read from the created project because it is not known beforehand.
    const std::string draft = created->state.active_draft_id;
    {
        // Reloading, saving and committing all happen while the lock object is alive. It ends with
        // this block, before the folder is read again.
        auto lock = acquire_project_lock(created->root);
        ASSERT_TRUE(lock);
        ProjectState state = created->state;
        // Reloaded after the lock is taken, so that the save builds on what the folder holds at
        // that moment.
        ASSERT_TRUE(reload_project_state(created->root, state));
        Json document = state.drafts.at(draft).at("document");
        document["objects"]["object.spawn"]["name"] = "入口";
        const Json body = Json::object({{"operation_id", "op"},
                                        {"mode", "update"},
                                        {"expected_draft_revision", 0},
                                        {"document", document}});
        // The save changes the state in memory; the commit after it is what brings the change into
        // the folder.
        ASSERT_EQ(save_draft_document(state, draft, body, testing::reference_checks), draft);
        ASSERT_TRUE(commit_project_state(created->root, state));
    }
    auto index = read_project_index(dir / "p");
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ((*index)["drafts"][0]["draft_revision"], 1);
    auto reopened = load_project(dir / "p");
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(reopened->state.drafts.at(draft)["document"]["objects"]["object.spawn"]["name"], "入口");
    // world.json shows the document of the saved draft, which is also the active one here.
    EXPECT_EQ(testing::read_json(dir / "p/world.json")["document"]["objects"]["object.spawn"]["name"], "入口");
}

}  // namespace
}  // namespace corvalen::local_authoring
