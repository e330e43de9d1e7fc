// The codec accepts a few spellings besides the canonical object form: the
// array form of a record, a union's tag given by its index, a unit
// enumeration as a one-key object, an audience scope by index. Each must read
// to exactly the record its canonical form gives, so that writing the record
// back yields the one canonical text and no later reader of the JSON can see
// the alternative spelling.

#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/draft_operation.h"
#include "corvalen/protocol/edit_operation.h"

namespace corvalen::protocol {
namespace {

using testing::parse;

struct Pair {
    const char* canonical;
    const char* alternative;
};

template <class Reader>
void expect_same_record(Reader reader, const Pair& p) {
    const Json a = parse(p.canonical);
    const Json b = parse(p.alternative);
    auto ra = reader(InputValue::buffered(a));
    auto rb = reader(InputValue::buffered(b));
    ASSERT_TRUE(ra.has_value()) << p.canonical << ": " << ra.error().message;
    ASSERT_TRUE(rb.has_value()) << p.alternative << ": " << rb.error().message;
    EXPECT_EQ(*ra, *rb) << p.canonical << " vs " << p.alternative;
}

TEST(AlternativeForms, EditOperationsReadAsTheirCanonicalForm) {
    const Pair pairs[] = {
        {R"({"type": "object.delete", "target_object_id": "o"})", R"([8, "o"])"},
        {R"({"type": "object.delete", "target_object_id": "o", "force_release": true})",
         R"({"type": 8, "force_release": true, "target_object_id": "o"})"},
        {R"({"type": "object.set_transform", "target_object_id": "o",)"
         R"( "transform": {"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}, "scope": "scene"})",
         R"(["object.set_transform", "o", [[1.0, 2, 3], [0, 0, 0, 1], [1, 1, 1]], null, null, null, {"scene": {}}])"},
        {R"({"type": "object.create", "object": {"kind": "light", "name": "灯"}})",
         R"([2, [{"light": null}, null, "灯"]])"},
        {R"({"type": "document.set_model_lod", "base_asset_id": "n",)"
         R"( "levels": [{"asset_id": "m", "switch_below_screen_height": 0.2}]})",
         R"([1, "n", [["m", 0.2]]])"},
        {R"({"type": "collection.delete", "collection": "cutins", "id": "c"})",
         R"([11, {"cutins": null}, "c"])"},
        {R"({"type": "collection.upsert", "collection": "automations", "entity": {"id": "g", "order": 3,)"
         R"( "audience": {"scope": "participants", "participant_ids": ["p"]},)"
         R"( "actions": [{"type": "state.set", "scope": "session", "key": "k", "value": 1}], "enabled": true}})",
         R"(["collection.upsert", {"automations": {}}, {"id": "g", "order": 3.0,)"
         R"( "audience": [3, ["p"]], "actions": [[12, "session", "k", 1]], "enabled": true}])"},
        {R"({"type": "lua.upsert", "script_id": "s", "value": {"source": "return 1"}})",
         R"([18, {"source": "return 1"}, null, null, null, "s"])"},
    };
    for (const auto& p : pairs) expect_same_record(&read_edit_operation, p);
}

TEST(AlternativeForms, DraftPayloadsReadAsTheirCanonicalForm) {
    const Pair pairs[] = {
        {R"({"operations": [{"type": "object.delete", "target_object_id": "o"}], "lease_token": "t"})",
         R"([[[8, "o"]], "t"])"},
        {R"({"mode": "grab", "resource_ids": [{"collection": "handouts", "id": "h"}]})",
         R"([{"grab": null}, null, [[{"handouts": {}}, "h"]]])"},
    };
    expect_same_record(&read_edit_batch, pairs[0]);
    expect_same_record(&read_lease_acquire, pairs[1]);

    const Json canonical = parse(R"({"type": "edit.redo", "payload": {}})");
    const Json one_key = parse(R"({"type": {"edit.redo": {}}, "payload": []})");
    auto a = read_draft_operation(InputValue::direct(canonical));
    auto b = read_draft_operation(InputValue::direct(one_key));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace corvalen::protocol
