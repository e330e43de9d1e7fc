/*
 * Checks the reader for draft operations, in which `type` names the command and `payload` holds
 * its data as a separate member. The tag is settled first and decides which payload record is
 * read, so a bad tag hides any fault in the payload. The payload records for batches and leases
 * are then tested through their own readers, including their array forms. Some cases pass an entry
 * list instead of parsed JSON in order to repeat a key.
 */
#include "corvalen/protocol/draft_operation.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::expect_cases;
using testing::outcome;
using testing::parse;

// Shared tail of the unknown-variant messages, listing the six accepted tags in the order the
// reader prints them.
constexpr const char* kDraftTags =
    "one of `edit.batch`, `edit.undo`, `edit.redo`, `lease.acquire`, `lease.renew`, `lease.release`";

// A draft command's members, as the envelope hands them on.
std::string draft(std::string_view json) {
    // Reads through InputValue::direct, yet the table below shows `{}` accepted as the unit value
    // of a one-key tag, and surplus array elements reported as `in sequence`.
    const Json v = parse(json);
    return outcome(read_draft_operation(InputValue::direct(v)));
}

TEST(DraftOperation, TagThenPayload) {
    // Members other than `type` and `payload`, such as `operation_id`, are passed over. The undo
    // and redo payloads carry no data but must be present: `{}` and `[]` read, null does not. A
    // one-key tag is first looked up by name, so `{"edit.Undo": 1}` reports the unknown variant,
    // while `{"edit.redo": 1}` gets as far as judging the 1. Integer tags are refused here, unlike
    // those of edit operations.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"operation_id": "op1", "type": "edit.undo", "payload": {}})", "ok"},
        {R"({"operation_id": "op1", "type": "edit.undo"})", "missing field `payload`"},
        {R"({"type": "edit.undo", "payload": []})", "ok"},
        {R"({"type": "edit.undo", "payload": null})", "invalid type: null, expected struct Empty"},
        {R"({"type": "edit.redo", "payload": [1]})", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type": {"edit.redo": null}, "payload": {}})", "ok"},
        {R"({"type": {"edit.redo": {}}, "payload": {}})", "ok"},
        {R"({"type": {"edit.redo": 1}, "payload": {}})", "invalid type: integer `1`, expected unit"},
        {R"({"type": {}, "payload": {}})", "invalid value: map, expected map with a single key"},
        {R"({"type": {"edit.redo": null, "edit.undo": null}, "payload": {}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type": 3, "payload": {}})", "invalid type: integer `3`, expected string or map"},
        {R"({"type": null, "payload": {}})", "invalid type: null, expected string or map"},
        {R"({"type": ["edit.undo"], "payload": {}})", "invalid type: sequence, expected string or map"},
        {R"({"type": "edit.Undo", "payload": {}})", std::string("unknown variant `edit.Undo`, expected ") + kDraftTags},
        {R"({"type": {"edit.Undo": 1}, "payload": {}})",
         std::string("unknown variant `edit.Undo`, expected ") + kDraftTags},
        // A bad tag is reported before a missing or bad payload.
        {R"({"type": "edit.nope"})", std::string("unknown variant `edit.nope`, expected ") + kDraftTags},
        {R"({"payload": {}})", "missing field `type`"},
        {R"({})", "missing field `type`"},
        {R"({"type": "edit.batch", "payload": {"operations": []}})", "ok"},
        {R"({"type": "edit.batch", "payload": {}})", "missing field `operations`"},
        {R"({"type": "lease.acquire", "payload": {"mode": "lease"}})",
         "unknown variant `lease`, expected `edit` or `grab`"},
        {R"({"type": "lease.renew", "payload": {"generation": 3}})", "missing field `token`"},
        {R"({"type": "lease.release", "payload": ["t", 3]})", "ok"},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(draft(json), expected) << json;
}

TEST(DraftOperation, DuplicateMembersOfAnEntryList) {
    // Entries hold pointers to their values, so `undo` and `empty` must stay alive until both
    // reads are done. The list form lets a test present the same key twice in a chosen order.
    const Json undo = "edit.undo";
    const Json empty = Json::object();
    const Entry twice_type[] = {{"type", &undo}, {"type", &undo}, {"payload", &empty}};
    EXPECT_EQ(outcome(read_draft_operation(InputValue::entries(twice_type, ReadPath::Buffered))),
              "duplicate field `type`");
    // The repeated payload comes before the tag in this list, and the duplicate is still what gets
    // reported.
    const Entry twice_payload[] = {{"payload", &empty}, {"payload", &empty}, {"type", &undo}};
    EXPECT_EQ(outcome(read_draft_operation(InputValue::entries(twice_payload, ReadPath::Buffered))),
              "duplicate field `payload`");
}

TEST(DraftOperation, SharedPayloadsKeepTheirTag) {
    const Json v = parse(R"({"type": "lease.release", "payload": {"token": "t", "generation": 4, "expires_at": 1}})");
    auto op = read_draft_operation(InputValue::direct(v));
    ASSERT_TRUE(op.has_value()) << op.error().message;
    EXPECT_EQ(op->type, DraftOperationType::LeaseRelease);
    // `expires_at` is no field of the token and is dropped. std::get throws if the payload holds a
    // different alternative, so this line also checks which record the tag selected.
    EXPECT_EQ(std::get<LeaseToken>(op->payload), (LeaseToken{"t", 4}));

    // One list mixes both spellings of an edit operation: an object with a text tag, and an array
    // whose 9 is the index of `object.duplicate`.
    const Json batch = parse(R"({"type": "edit.batch", "payload": {"operations": [)"
                             R"({"type": "object.delete", "target_object_id": "a"}, [9, "b"]], "lease_token": "t"}})");
    auto b = read_draft_operation(InputValue::direct(batch));
    ASSERT_TRUE(b.has_value()) << b.error().message;
    const auto& eb = std::get<EditBatch>(b->payload);
    // Fatal on purpose, since the next line indexes the second element.
    ASSERT_EQ(eb.operations.size(), 2u);
    EXPECT_EQ(eb.operations[1].type, EditOperationType::ObjectDuplicate);
    EXPECT_EQ(eb.lease_token, "t");
    // A lease token without a generation is accepted; the reader does not require the two
    // together.
    EXPECT_FALSE(eb.lease_generation.has_value());
}

TEST(DraftOperation, TagIdentification) {
    EXPECT_EQ(identify_draft_operation_tag("lease.renew"), DraftOperationType::LeaseRenew);
    EXPECT_EQ(outcome(identify_draft_operation_tag("edit.Undo")),
              std::string("unknown variant `edit.Undo`, expected ") + kDraftTags);
    // The byte 0xFE cannot occur in UTF-8, so the message shows the replacement character U+FFFD,
    // encoded as EF BF BD, in its place.
    EXPECT_EQ(outcome(identify_draft_operation_tag_bytes("edit\xfe")),
              std::string("unknown variant `edit\xEF\xBF\xBD`, expected ") + kDraftTags);
    EXPECT_EQ(draft_operation_tag(DraftOperationType::EditRedo), "edit.redo");
}

TEST(EditBatch, Forms) {
    // The list of operations is the one required field, so `[[]]` reads with the other three
    // places left off, while `[]` fails with length 0. The generation is unsigned: -1 is an
    // integer of invalid value, whereas "1" is already the wrong type. A fault in a nested
    // operation surfaces with its own message, without the position in the list: the second
    // operation simply reports a missing `name`.
    expect_cases(&read_edit_batch,
                 {
                     {R"({"operations": []})", "ok"},
                     {R"({"operations": [], "lease_generation": null})", "ok"},
                     {R"({"operations": [], "lease_generation": 1})", "ok"},
                     {R"({"operations": [], "lease_generation": -1})", "invalid value: integer `-1`, expected u64"},
                     {R"({"operations": [], "lease_generation": "1"})", "invalid type: string \"1\", expected u64"},
                     {R"({})", "missing field `operations`"},
                     {R"({"operations": null})", "invalid type: null, expected a sequence"},
                     {R"({"operations": [], "act_id": "act_1"})", "ok"},
                     {R"({"operations": [], "act_id": 1})", "invalid type: integer `1`, expected a string"},
                     {R"([])", "invalid length 0, expected struct EditBatch with 4 elements"},
                     {R"([[]])", "ok"},
                     {R"([[], "t", 1, "act_1"])", "ok"},
                     {R"([[], "t", 1, "act_1", 2])", "invalid length 5, expected 4 elements in sequence"},
                     {R"({"operations": [{"type": "object.delete", "target_object_id": "a"}, {"type": "object.rename",)"
                      R"( "target_object_id": "b"}]})",
                      "missing field `name`"},
                     {R"(true)", "invalid type: boolean `true`, expected struct EditBatch"},
                 });
}

TEST(LeaseAcquire, Forms) {
    // No field is required here, so both `{}` and `[]` read. Each resource inside the list does
    // need both its collection and its id, in object or array form.
    expect_cases(
        &read_lease_acquire,
        {
            {R"({})", "ok"},
            {R"([])", "ok"},
            {R"({"mode": "edit"})", "ok"},
            {R"({"mode": null})", "ok"},
            {R"({"mode": "lease"})", "unknown variant `lease`, expected `edit` or `grab`"},
            {R"({"resource_ids": [{"collection": "lua_scripts"}]})", "missing field `id`"},
            {R"({"resource_ids": [{"id": "x"}]})", "missing field `collection`"},
            {R"({"resource_ids": [["handouts", "handout.memo"]]})", "ok"},
            {R"({"resource_ids": [["handouts"]]})", "invalid length 1, expected struct LeaseResource with 2 elements"},
            {R"({"object_ids": [1]})", "invalid type: integer `1`, expected a string"},
            {R"(["grab", ["o"], [], "c", 5])", "invalid length 5, expected 4 elements in sequence"},
            {R"(5)", "invalid type: integer `5`, expected struct LeaseAcquire"},
        });
    // Null and an empty list are kept apart: null leaves the optional unset and equals a default
    // record, whereas `[]` stores an empty vector. Code that consumes the record can therefore
    // tell "not given" from "given as none".
    const Json nulls = parse(R"({"object_ids": null})");
    const Json empty = parse(R"({"object_ids": []})");
    auto a = read_lease_acquire(InputValue::buffered(nulls));
    auto b = read_lease_acquire(InputValue::buffered(empty));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->object_ids.has_value());
    EXPECT_EQ(b->object_ids, std::vector<std::string>{});
    EXPECT_EQ(*a, LeaseAcquire{});
    const Json resources = parse(R"({"resource_ids": [["handouts", "handout.memo"]]})");
    auto r = read_lease_acquire(InputValue::buffered(resources));
    ASSERT_TRUE(r.has_value());
    // The outer parentheses protect the commas in the braced list from the macro.
    EXPECT_EQ(r->resource_ids, (std::vector<LeaseResource>{{Collection::Handouts, "handout.memo"}}));
}

TEST(LeaseToken, Forms) {
    // Both fields are required, and `token` is checked first: an empty object names it, not
    // `generation`. An array needs both places filled.
    expect_cases(&read_lease_token,
                 {
                     {R"({"generation": 3})", "missing field `token`"},
                     {R"({})", "missing field `token`"},
                     {R"({"token": "t"})", "missing field `generation`"},
                     {R"({"token": "t", "generation": 3, "expires_at": 1})", "ok"},
                     {R"({"token": "t", "generation": -1})", "invalid value: integer `-1`, expected u64"},
                     {R"(["t"])", "invalid length 1, expected struct LeaseToken with 2 elements"},
                 });
}

TEST(LeaseKeys, Identification) {
    // These positions are also the places in the array form, as in `[[], "t", 1, "act_1"]`, where
    // the third element is the generation and the fourth the act id.
    EXPECT_EQ(identify_edit_batch_field("lease_generation"), 2u);
    EXPECT_EQ(identify_edit_batch_field("act_id"), 3u);
    EXPECT_EQ(identify_lease_acquire_field("connection_id"), 3u);
    EXPECT_EQ(identify_lease_token_field("generation"), 1u);
    EXPECT_EQ(identify_lease_resource_field("collection"), 0u);
    EXPECT_EQ(identify_lease_resource_field("Collection"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::protocol
