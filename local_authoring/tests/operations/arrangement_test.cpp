// The store's arrangement routine on its own: the request record, the edit
// batch's preconditions and a failed commit.
#include <gtest/gtest.h>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "operations/operations_fixture.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

// Only the position varies: every transform built here has the same rotation and unit scale.
Json transform_at(double x, double y, double z) {
    return {{"position", {x, y, z}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1.0, 1.0, 1.0}}};
}

// One edit in the form the batch takes: its type, its target object and the whole new transform.
Json set_transform(const std::string& id, Json transform) {
    return {{"target_object_id", id}, {"transform", std::move(transform)}, {"type", "object.set_transform"}};
}

// The batch's preconditions are the object revisions of the draft that was
// rendered: an object changed since is refused by the draft rules even when
// the draft revision matches.
TEST(ApplyArrangement, PreconditionsComeFromTheRenderedDraft) {
    // The boxes go in before the copy at `rendered`, so both the rendered draft and `current` hold
    // box.a and box.b. The two then differ in a single object revision.
    auto state = testing::one_draft_state();
    Json& document = state.drafts["draft_a"]["document"];
    add_template_box(document, "box.a", "A", "mesh", {0, 0.5, 0}, {1, 1, 1}, "#aa3333");
    add_template_box(document, "box.b", "B", "mesh", {2, 0.5, 0}, {1, 1, 1}, "#aa3333");
    const Json rendered = state.drafts["draft_a"];
    Json current = rendered;
    // Only the revision of box.b moves; the draft revision stays equal to the one in the request.
    // A conflict below can therefore come only from the object's own revision.
    current["entity_revisions"]["object:box.b"] = 9;
    ArrangeRequest request{"draft_a", rendered["draft_revision"].get<std::uint64_t>(), "op", std::nullopt, "align",
                           {"box.a", "box.b"}, "x", "min", std::nullopt};
    // The edit targets box.b, the object whose revision differs; box.a is selected in the request
    // but not edited.
    const Json operations = Json::array({set_transform("box.b", transform_at(0, 1, 0))});

    // The control case: with the rendered draft as the current one, the same request and edits go
    // through.
    auto fresh = apply_arrangement(request, rendered, operations, rendered);
    ASSERT_TRUE(fresh) << fresh.error().message;
    auto stale = apply_arrangement(request, current, operations, rendered);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "conflict");
}

TEST(ArrangeRequestRecord, ReadingAndTheStoredForm) {
    // The positional form follows the field order of the struct. Six of the nine values are
    // enough: the three after the object ids may be left out, and the null in fourth place reads
    // as no scene.
    const Json six = Json::parse(R"(["d", 3, "op", null, "ground", ["a"]])");
    auto read = read_arrange_request_value(six);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->mode, "ground");
    EXPECT_FALSE(read->scene_id);
    // The stored form is keyed by field name and drops what was not given, so neither the scene
    // nor the three trailing fields appear, not even as null.
    EXPECT_TRUE(json_equal(arrange_request_json(*read),
                           Json({{"draft_id", "d"}, {"draft_revision", 3}, {"mode", "ground"},
                                 {"object_ids", {"a"}}, {"operation_id", "op"}})));
    // Three values stop before the mode and are refused; ten are one more than the struct has
    // fields and are refused too.
    EXPECT_FALSE(read_arrange_request_value(Json::parse(R"(["d", 3, "op"])")));
    EXPECT_FALSE(read_arrange_request_value(Json::parse(R"(["d",3,"op",null,"align",["a"],"x","min",null,1])")));
    // The keyed form is read as well, but a key the struct lacks is refused, and the message names
    // it.
    auto extra = read_arrange_request_value(
        Json({{"draft_id", "d"}, {"draft_revision", 1}, {"operation_id", "o"}, {"mode", "align"},
              {"object_ids", {"a"}}, {"zoom", 1}}));
    ASSERT_FALSE(extra);
    EXPECT_NE(extra.error().find("unknown field `zoom`"), std::string::npos) << extra.error();
    auto scalar = read_arrange_request_value(Json(5));
    ASSERT_FALSE(scalar);
    EXPECT_EQ(scalar.error(), "invalid type: integer `5`, expected struct ArrangeRequest");
}

// A commit that fails puts the state from before the call back: the draft,
// the active draft and the records are as the reload left them.
TEST(ArrangeObjectsRequest, FailedCommitRestoresTheState) {
    testing::TempDir dir;
    auto session = create_project_session(dir / "world", "街");
    ASSERT_TRUE(session);
    const std::string draft_id = session->state.active_draft_id;
    Json& document = session->state.drafts[draft_id]["document"];
    add_template_box(document, "box.a", "A", "mesh", {0, 0.5, 0}, {1, 1, 1}, "#aa3333");
    add_template_box(document, "box.b", "B", "mesh", {2, 0.5, 0}, {1, 1, 1}, "#aa3333");
    {
        // The boxes were added in memory only. Committing them first lets the reload inside the
        // later calls find them; the lock lives only for this block.
        auto lock = acquire_project_lock(session->root);
        ASSERT_TRUE(commit_project_state(session->root, session->state));
    }
    testing::FaultyFileSystem faulty;
    session->fs = &faulty;
    const Json rendered = session->state.drafts[draft_id];
    ArrangeRequest request{draft_id, rendered["draft_revision"].get<std::uint64_t>(), "op", std::nullopt, "align",
                           {"box.a", "box.b"}, "x", "min", std::nullopt};
    // This call goes through the lock and the reload, so the fresh counter in `faulty` ends up
    // holding their cost in steps.
    ASSERT_TRUE(find_arrangement_replay(*session, request));
    const int steps_of_lock_and_reload = faulty.steps;
    // If the lookup took 7 steps, the failure is set at 14: the arrangement spends the next 7 on
    // its own lock and reload, and the failure lands beyond them.
    faulty.fail_at = faulty.steps + steps_of_lock_and_reload;
    // Cloned after the lookup, so the expected state is the reloaded one and not the one built by
    // hand above.
    const ProjectState before = clone_project_state(session->state);

    auto result = arrange_objects_request(*session, request,
                                          Json::array({set_transform("box.b", transform_at(0, 0.5, 0))}), rendered);
    ASSERT_FALSE(result);
    // Shows that the planned failure was reached; a request refused for some other reason would
    // also return an error.
    EXPECT_TRUE(faulty.failed);
    EXPECT_TRUE(json_equal(session->state.drafts[draft_id], before.drafts.at(draft_id)));
    EXPECT_EQ(session->state.active_draft_id, before.active_draft_id);
    // The record's key joins the draft id, the word arrange and the operation id. Left behind, it
    // would mark a failed operation as done.
    EXPECT_FALSE(session->state.save_operations.contains(draft_id + ":arrange:op"));
}

}  // namespace
}  // namespace corvalen::local_authoring
