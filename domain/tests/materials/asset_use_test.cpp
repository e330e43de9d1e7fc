/*
 * Checks which assets a change may newly use. scan_new_asset_uses compares an old JSON value with
 * a new one, newly_used_assets finds the values to compare for a command in the session state, and
 * two smaller checks cover effect actions and depth backgrounds. The state from session() holds
 * both the table of asset sources and the document, so a row's outcome depends on the entries
 * there: for i1, own passes, foreign gives not_authorized, and an id without an entry gives
 * server_required. A reference that the old value already held passes even where it would be
 * refused as new.
 */
#include "corvalen/domain/asset_use.h"

#include <gtest/gtest.h>

#include <string>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// These texts go with the codes server_required, not_authorized and invalid_effect_asset, in this
// order.
constexpr const char* kUnlisted = "初めて使う素材はサーバーで確認してください";
constexpr const char* kNotOwn = "新しく使用する素材は自分のライブラリから選択してください";
constexpr const char* kNotEffect = "エフェクトの再生にはエフェクト素材を選択してください";

// "own", "builtin" and "fx" may be used by identity "i1"; "foreign" and
// "other_session" may not; "model" is usable but no image.
Json session() {
    // Each call parses a fresh value, so a test may edit or erase parts of its copy. Several
    // entries serve one rule each: root, child and grandchild form a parent chain, loop_a and
    // loop_b are each other's parent, and "unlisted" is already in use in places although it has
    // no source entry. Handout h1 exists twice, and the one outside the document is the one whose
    // asset_ids list "foreign". Changing an entry here can alter the meaning of rows in several
    // tables below.
    return json(R"({"id":"session_1","_asset_use_sources":{
        "own":{"owner_identity_id":"i1","kind":"image"},
        "own2":{"owner_identity_id":"i1","kind":"image"},
        "builtin":{"builtin":true,"kind":"image"},
        "this_session":{"builtin":true,"session_scope":"session_1"},
        "other_session":{"builtin":true,"session_scope":"session_2"},
        "foreign":{"owner_identity_id":"i2"},
        "not_object":"x",
        "model":{"owner_identity_id":"i1","kind":"model"},
        "fx":{"owner_identity_id":"i1","kind":"effect"}},
      "document":{"objects":{
        "root":{"components":{"model":{"asset_id":"own"}}},
        "child":{"parent_id":"root","components":{"model":{"asset_id":"own2"}}},
        "grandchild":{"parent_id":"child","components":{"model":{"asset_id":"builtin"}}},
        "loop_a":{"parent_id":"loop_b","asset_id":"own"},
        "loop_b":{"parent_id":"loop_a","asset_id":"unlisted"},
        "plain":{"components":{"material":{"preset":"pbr","parameters":{"base_color_asset_id":"own"}}}}},
        "model_lod_sets":{"own":[{"asset_id":"own2"}]},
        "handouts":{"h1":{"id":"h1","body":"![](asset://unlisted) "}}},
      "handouts":{"h1":{"body":"![a](asset://unlisted) text","asset_ids":["foreign"]}},
      "characters":{"c1":{"avatar_asset_id":"unlisted"}},
      "participants":{"p1":{"identity_id":"i1","scene_id":"s1"}},
      "scene_states":{"s1":{"audio":{"bgm1":{"asset_id":"unlisted"}}}}})");
}

// Both values are JSON text that the loop parses. A previous of "null" means that nothing existed
// before, so every reference in next counts as new.
struct ScanCase {
    const char* name;
    const char* previous;
    const char* next;
    const char* code;  // empty: passes
    const char* message;
};

// Member names decide what is a reference: asset_id, names ending in _asset_id, asset, asset_ref,
// the elements of lists such as asset_ids, the keys of asset_refs and model_lod_sets, and images
// in a body. A plain link in a body is none. An old body image or an old asset_ids entry also lets
// the same id through in a new body. Keys and values differ: turning an asset_refs value from 1
// into an object naming "foreign" passes, while the values under model_lod_sets are scanned.
TEST(NewAssetUseScan, ComparesNewWithOld) {
    // An array element with an id is compared with the first old element of that id, wherever it
    // stands, and one without an id with the old element at its index. Swapping a and b therefore
    // passes, but the same swap without ids fails at index 0, where "foreign" meets "unlisted".
    // With two old elements named a, holding "unlisted" and then "foreign", a new a holding
    // "foreign" meets the first and is refused. The rows with ids of 24, 25 and 31 bytes require
    // ids to be compared in full, last byte and length included.
    const ScanCase cases[] = {
        {"unchanged unlisted id passes", R"({"asset_id":"unlisted"})", R"({"asset_id":"unlisted"})", "", ""},
        {"changed to unlisted", R"({"asset_id":"own"})", R"({"asset_id":"unlisted"})", "server_required", kUnlisted},
        {"foreign", "null", R"({"x":{"image_asset_id":"foreign"}})", "not_authorized", kNotOwn},
        {"not an object entry", "null", R"({"asset":"not_object"})", "server_required", kUnlisted},
        {"builtin of another session", "null", R"({"asset_ref":"other_session"})", "not_authorized", kNotOwn},
        {"builtin of this session", "null", R"({"asset_ref":"this_session"})", "", ""},
        {"empty id", "null", R"({"asset_id":""})", "", ""},
        {"_asset_id alone is a reference", "null", R"({"_asset_id":"foreign"})", "not_authorized", kNotOwn},
        {"non-string asset_id is not walked", "null", R"({"asset_id":{"asset_id":"foreign"}})", "", ""},
        {"new body image", R"({"body":"x"})", R"({"body":"![](asset://foreign) "})", "not_authorized", kNotOwn},
        {"body image already shown", R"({"body":"![](asset://foreign) "})", R"({"body":"![b](asset://foreign) more"})", "", ""},
        {"body image listed in old asset_ids", R"({"asset_ids":["foreign"]})", R"({"body":"![](asset://foreign) "})", "", ""},
        {"plain link is no image", "null", R"({"body":"[a](asset://foreign) "})", "", ""},
        {"new asset_ids element", R"({"asset_ids":["own"]})", R"({"asset_ids":["own","foreign"]})", "not_authorized", kNotOwn},
        {"old dependency kept", R"({"dependency_asset_ids":["foreign"]})", R"({"dependency_asset_ids":["foreign","own"]})", "", ""},
        {"new dependency", R"({"assets":["own"]})", R"({"assets":["own","unlisted"]})", "server_required", kUnlisted},
        {"new asset_refs key", R"({"asset_refs":{"own":1}})", R"({"asset_refs":{"own":{"asset_id":"foreign"},"unlisted":1}})",
         "server_required", kUnlisted},
        {"changed asset_refs value not checked", R"({"asset_refs":{"own":1}})", R"({"asset_refs":{"own":{"asset_id":"foreign"}}})",
         "", ""},
        {"new model_lod_sets key", "{}", R"({"model_lod_sets":{"foreign":[]}})", "not_authorized", kNotOwn},
        {"model_lod_sets values scanned", R"({"model_lod_sets":{"own":[{"asset_id":"own"}]}})",
         R"({"model_lod_sets":{"own":[{"asset_id":"unlisted"}]}})", "server_required", kUnlisted},
        {"sources skipped", "null", R"({"_asset_use_sources":{"a":{"asset_id":"unlisted"}}})", "", ""},
        {"reordered array with ids", R"([{"id":"a","asset_id":"unlisted"},{"id":"b","asset_id":"foreign"}])",
         R"([{"id":"b","asset_id":"foreign"},{"id":"a","asset_id":"unlisted"}])", "", ""},
        {"reordered array without ids", R"([{"asset_id":"unlisted"},{"asset_id":"foreign"}])",
         R"([{"asset_id":"foreign"},{"asset_id":"unlisted"}])", "not_authorized", kNotOwn},
        {"id match takes the first old element of that id",
         R"([{"id":"a","asset_id":"unlisted"},{"id":"a","asset_id":"foreign"}])", R"([{"id":"a","asset_id":"foreign"}])",
         "not_authorized", kNotOwn},
        {"id match ignores the position", R"([{"id":"a","asset_id":"unlisted"},{"id":"a","asset_id":"foreign"}])",
         R"([{"id":"x"},{"id":"a","asset_id":"foreign"}])", "not_authorized", kNotOwn},
        {"new element of an id", R"([{"id":"a"}])", R"([{"id":"b","asset_id":"unlisted"}])", "server_required", kUnlisted},
        {"long ids reordered", R"([{"id":"element_with_a_long_id_number_1","asset_id":"unlisted"},{"id":"element_with_a_long_id_number_2","asset_id":"foreign"}])",
         R"([{"id":"element_with_a_long_id_number_2","asset_id":"foreign"},{"id":"element_with_a_long_id_number_1","asset_id":"unlisted"}])", "", ""},
        {"long ids differing in the last byte", R"([{"id":"element_with_a_long_id_number_1","asset_id":"unlisted"}])",
         R"([{"id":"element_with_a_long_id_number_2","asset_id":"unlisted"}])", "server_required", kUnlisted},
        {"24-byte ids differing in the last byte", R"([{"id":"abcdefghijklmnopqrstuvw1","asset_id":"unlisted"}])",
         R"([{"id":"abcdefghijklmnopqrstuvw2","asset_id":"unlisted"}])", "server_required", kUnlisted},
        {"24-byte id against its 25-byte extension", R"([{"id":"abcdefghijklmnopqrstuvwx","asset_id":"unlisted"}])",
         R"([{"id":"abcdefghijklmnopqrstuvwxy","asset_id":"unlisted"}])", "server_required", kUnlisted},
        {"elements passing alone beside one its old value lets through",
         R"([{"id":"a","asset_id":"foreign"}])",
         R"([{"id":"b","asset_id":"own"},{"id":"a","asset_id":"foreign"},{"id":"c","asset_id":"own"}])", "", ""},
        {"an element its old value lets through in part", R"([{"id":"a","asset_id":"foreign","x":{"asset_id":"own"}}])",
         R"([{"id":"a","asset_id":"foreign","x":{"asset_id":"unlisted"}}])", "server_required", kUnlisted},
        {"an id passed before lets no other through", "null",
         R"([{"asset_id":"own"},{"asset_id":"own"},{"asset_id":"own2"},{"asset_id":"own_"}])", "server_required",
         kUnlisted},
        {"scalar elements keep the positions of objects", R"([1,{"asset_id":"unlisted"}])", R"([2,{"asset_id":"unlisted"}])", "", ""},
        {"members after skipped ones meet their old values", R"({"a":1,"asset_id":"unlisted","b":[1],"c":[{"asset_id":"unlisted"}]})",
         R"({"a":2,"asset_id":"unlisted","b":[2],"c":[{"asset_id":"unlisted"}]})", "", ""},
        {"material kind on unchanged object", R"({"preset":"pbr","parameters":{"normal_asset_id":"model"}})",
         R"({"preset":"pbr","parameters":{"normal_asset_id":"model"}})", "invalid_asset_kind",
         "PBRテクスチャには画像素材を選択してください。"},
        {"panorama kind on unchanged environment", R"({"environment":{"panorama_asset_id":"model"}})",
         R"({"environment":{"panorama_asset_id":"model"}})", "invalid_asset_kind", "パノラマ背景には画像素材を選択してください"},
        {"effect.play of a non-effect", "null", R"({"type":"effect.play","asset_id":"own"})", "invalid_effect_asset", kNotEffect},
        {"effect.play of an unlisted asset", "null", R"({"type":"effect.play","asset_id":"unlisted"})", "server_required",
         kUnlisted},
        {"effect.play at depth", "null", R"({"actions":[{"then":[{"type":"effect.play","asset_id":"model"}]}]})",
         "invalid_effect_asset", kNotEffect},
        {"effect.play of an effect", "null", R"({"type":"effect.play","asset_id":"fx"})", "", ""},
        {"scalars pass", "null", R"("foreign")", "", ""},
    };
    const Json state = session();
    for (const auto& c : cases) {
        // Some refusals ignore the old value. A model used as a PBR texture or as a panorama fails
        // even when previous and next are equal, because the kind is checked each time. For
        // effect.play the table lookup comes before the kind: "own" is refused as no effect, while
        // "unlisted" is refused as unlisted.
        const auto result = scan_new_asset_uses(state, state["_asset_use_sources"], "i1", json(c.previous), json(c.next));
        if (*c.code == '\0') {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error().message);
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), (DomainError{c.code, c.message})) << c.name;
        }
    }
}

TEST(NewAssetUseScan, StopsAtTheJsonNestingBound) {
    const Json state = session();
    Json deep = json(R"({"asset_id":"unlisted"})");
    // Each pass adds one array level, so the reference ends up 200 levels down, deeper than the
    // scan walks. The expected pass comes from that bound, since the same object at the top level
    // with no old value is refused.
    for (int i = 0; i < 200; ++i) deep = Json::array({deep});
    EXPECT_TRUE(scan_new_asset_uses(state, state["_asset_use_sources"], "i1", Json(), deep).has_value());
}

// An object with more members worth scanning than the scan keeps beside its
// walk over them: every member still meets its own old value, and a changed
// one among the last is found.
TEST(NewAssetUseScan, ObjectsWithManyScannedMembers) {
    const Json state = session();
    // Neighbouring members carry "unlisted" and "foreign" in swapped roles, in asset_id as well as
    // label_asset_id. A scan that compared a member with its neighbour's old value would see a
    // change and refuse, so a pass shows that each member met its own.
    const auto object_of = [](int members, const char* last) {
        Json object = Json::object();
        for (int i = 0; i < members; ++i) {
            // The padding makes text order equal number order for up to 100 members. Without it
            // m10 would sort before m2, and the member given the special asset would no longer be
            // the last one scanned in key order.
            const std::string key = std::string(i < 10 ? "m0" : "m") + std::to_string(i);
            const std::string asset = i + 1 == members ? last : (i % 2 == 0 ? "unlisted" : "foreign");
            object[key] = Json{{"asset_id", asset}, {"label_asset_id", i % 2 == 0 ? "foreign" : "unlisted"}};
            object["x" + key] = i;  // members not worth scanning between them
        }
        return object;
    };
    // The neighbouring sizes 15, 16 and 17 catch an error of one in how many members are kept, and
    // 40 goes well past them.
    for (const int members : {15, 16, 17, 40}) {
        EXPECT_TRUE(scan_new_asset_uses(state, state["_asset_use_sources"], "i1", object_of(members, "unlisted"),
                                        object_of(members, "unlisted"))
                        .has_value())
            << members;
        // Old and new differ in one place, the last member's asset_id, which goes from "own" to
        // "foreign". All other members repeat ids that their old values let through, so the
        // refusal can come from that last one alone.
        const auto changed = scan_new_asset_uses(state, state["_asset_use_sources"], "i1",
                                                 object_of(members, "own"), object_of(members, "foreign"));
        ASSERT_FALSE(changed.has_value()) << members;
        EXPECT_EQ(changed.error(), (DomainError{"not_authorized", kNotOwn})) << members;
    }
}

// A long reordered array in which elements that may use their assets alone
// and elements that keep an asset only their old value lets through
// alternate in runs: each of the latter still meets its old element, and a
// new foreign element anywhere among them is found.
TEST(NewAssetUseScan, LongArraysMatchEveryElementThatNeedsItsOldValue) {
    const Json state = session();
    constexpr int kElements = 40;
    const auto element = [](int i, const char* asset) {
        return Json{{"id", "e" + std::to_string(i)}, {"asset_id", asset}};
    };
    // Integer division makes runs of three: elements 0 to 2 hold "foreign", 3 to 5 "own", 6 to 8
    // "foreign" again, and so on.
    const auto asset_of = [](int i) { return (i / 3) % 2 == 0 ? "foreign" : "own"; };
    Json previous = Json::array();
    for (int i = 0; i < kElements; ++i) previous.push_back(element(i, asset_of(i)));
    Json reversed = Json::array();
    // Reversing makes matching by index fail: position 3 now holds e36 with "foreign", where the
    // old array had e3 with "own". The pass below therefore needs matching by id.
    for (int i = kElements - 1; i >= 0; --i) reversed.push_back(element(i, asset_of(i)));
    EXPECT_TRUE(scan_new_asset_uses(state, state["_asset_use_sources"], "i1", previous, reversed).has_value());
    // The positions cover both ends and places in between, so the search for old elements is tried
    // at its start, midway and after many matches.
    for (const int position : {0, 1, 7, 8, 9, 20, kElements - 1}) {
        Json next = reversed;
        // The old ids run from e0 to e39 and the replacements from e40 to e79, so the new element
        // has no old value and its "foreign" must be refused, even where the element it replaces
        // held "foreign" too.
        next[position] = element(kElements + position, "foreign");
        const auto result = scan_new_asset_uses(state, state["_asset_use_sources"], "i1", previous, next);
        ASSERT_FALSE(result.has_value()) << position;
        EXPECT_EQ(result.error(), (DomainError{"not_authorized", kNotOwn})) << position;
    }
}

// There is no old value here, unlike in ScanCase, because the command's type and payload decide
// where in the state it is found.
struct CommandCase {
    const char* name;
    const char* type;
    const char* payload;
    const char* code;
    const char* message;
};

// The command type decides what is compared. motion.play and motion.stop are not checked, and
// avatar.set looks at its own asset_id and leaves x_asset_id alone. audio.play compares with what
// the channel already plays: without a channel the payload meets bgm1, where "unlisted" is in use,
// and passes, while bgm2 has no old value and the same id is refused. handout.update accepts
// images from the old body as well as ids from the old asset_ids.
TEST(NewlyUsedAssets, ChoosesOldAndNewPerCommand) {
    // Duplicating counts as new use, so character.duplicate refuses the "unlisted" avatar that c1
    // already has. object.duplicate also takes in the descendants: starting at loop_a it reaches
    // loop_b and its "unlisted", and the walk must end although the parents form a cycle. An
    // upsert finds its old entity by id in the matching collection, and widget.upsert, which has
    // none, treats everything as new. For document.set_model_lod an unlisted base is refused with
    // one level and passes with an empty list, while a missing base_asset_id is a malformed
    // command.
    const CommandCase cases[] = {
        {"motion.play never checked", "motion.play", R"({"asset_id":"unlisted"})", "", ""},
        {"motion.stop never checked", "motion.stop", R"({"asset_id":"unlisted"})", "", ""},
        {"avatar.set", "avatar.set", R"({"asset_id":"foreign","other_asset_id":"own"})", "not_authorized", kNotOwn},
        {"avatar.set checks only its asset", "avatar.set", R"({"asset_id":"own","x_asset_id":"unlisted"})", "", ""},
        {"audio.play same asset", "audio.play", R"({"asset_id":"unlisted"})", "", ""},
        {"audio.play other channel", "audio.play", R"({"channel":"bgm2","asset_id":"unlisted"})", "server_required", kUnlisted},
        {"handout.update old body", "handout.update", R"({"handout_id":"h1","changes":{"body":"![](asset://unlisted) "}})", "", ""},
        {"handout.update old asset_ids", "handout.update", R"({"handout_id":"h1","changes":{"body":"![](asset://foreign) "}})", "", ""},
        {"character.update unchanged", "character.update", R"({"character_id":"c1","changes":{"avatar_asset_id":"unlisted"}})", "",
         ""},
        {"character.duplicate checks everything", "character.duplicate", R"({"character_id":"c1"})", "server_required", kUnlisted},
        {"other commands scan the payload", "chat.send", R"({"body":"![](asset://foreign) "})", "not_authorized", kNotOwn},
        {"duplicate checks descendants", "edit.batch",
         R"({"operations":[{"type":"object.duplicate","target_object_id":"root"}]})", "", ""},
        {"duplicate through a cycle", "edit.batch",
         R"({"operations":[{"type":"object.duplicate","target_object_id":"loop_a"}]})", "server_required", kUnlisted},
        {"set_component unchanged", "edit.batch",
         R"({"operations":[{"type":"object.set_component","target_object_id":"root","component":"model","value":{"asset_id":"own"}}]})",
         "", ""},
        {"set_component changed", "edit.batch",
         R"({"operations":[{"type":"object.set_component","target_object_id":"root","component":"model","value":{"asset_id":"foreign"}}]})",
         "not_authorized", kNotOwn},
        {"two operations, same new asset", "edit.batch",
         R"({"operations":[{"type":"cutin.upsert","value":{"id":"c","asset_id":"own"}},{"type":"object.set_component","target_object_id":"root","component":"model","value":{"asset_id":"unlisted"}}]})",
         "server_required", kUnlisted},
        {"collection.upsert", "edit.batch",
         R"({"operations":[{"type":"collection.upsert","collection":"handouts","entity":{"id":"h1","body":"![](asset://unlisted) "}}]})",
         "", ""},
        {"handout.upsert", "edit.batch",
         R"({"operations":[{"type":"handout.upsert","value":{"id":"h1","body":"![](asset://unlisted) "}}]})", "", ""},
        {"unknown upsert has no old value", "edit.batch",
         R"({"operations":[{"type":"widget.upsert","value":{"id":"h1","asset_id":"unlisted"}}]})", "server_required", kUnlisted},
        {"set_model_lod without base", "edit.batch", R"({"operations":[{"type":"document.set_model_lod"}]})", "invalid_command",
         "base_asset_idが必要です"},
        {"set_model_lod new base with levels", "edit.batch",
         R"({"operations":[{"type":"document.set_model_lod","base_asset_id":"unlisted","levels":[{"asset_id":"own"}]}]})",
         "server_required", kUnlisted},
        {"set_model_lod new base, empty levels", "edit.batch",
         R"({"operations":[{"type":"document.set_model_lod","base_asset_id":"unlisted","levels":[]}]})", "", ""},
        {"set_model_lod known base", "edit.batch",
         R"({"operations":[{"type":"document.set_model_lod","base_asset_id":"own","levels":[{"asset_id":"own2"}]}]})", "", ""},
        {"other operation", "edit.batch", R"({"operations":[{"type":"object.move","asset_id":"foreign"}]})", "not_authorized",
         kNotOwn},
    };
    const Json state = session();
    for (const auto& c : cases) {
        // The state is shared by all rows and i1 is the identity of participant p1 in scene s1,
        // which the audio.play rows need to find their old value.
        const auto result = newly_used_assets(state, "i1", c.type, json(c.payload));
        if (*c.code == '\0') {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error().message);
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), (DomainError{c.code, c.message})) << c.name;
        }
    }
}

TEST(NewlyUsedAssets, DuplicateChecksAssetsTheObjectsAlreadyUse) {
    Json state = session();
    // This is the passing duplicate of root from the table above with one change, two levels below
    // the object named in the command. The refusal shows that assets in an unchanged document are
    // checked again when copied, down to the grandchild.
    state["document"]["objects"]["grandchild"]["components"]["model"]["asset_id"] = "foreign";
    const auto result =
        newly_used_assets(state, "i1", "edit.batch", json(R"({"operations":[{"type":"object.duplicate","target_object_id":"root"}]})"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, kNotOwn);
}

TEST(NewlyUsedAssets, WithoutSourcesNothingIsChecked) {
    Json state = session();
    // Erasing the table switches the check off, which differs from an empty table, where each id
    // would be unlisted. The set_model_lod call lacks its base_asset_id and still passes, so the
    // missing table is noticed before the payload is examined.
    state.erase("_asset_use_sources");
    EXPECT_TRUE(newly_used_assets(state, "i1", "avatar.set", json(R"({"asset_id":"unlisted"})")));
    EXPECT_TRUE(newly_used_assets(state, "i1", "edit.batch", json(R"({"operations":[{"type":"document.set_model_lod"}]})")));
    EXPECT_TRUE(check_action_asset_use(state, json(R"("unlisted")")));
}

TEST(NewlyUsedAssets, AudioPlayNeedsAMember) {
    // No participant has identity i9, so there is no scene whose audio could serve as the old
    // value. The answer is about membership and not about the asset.
    const auto result = newly_used_assets(session(), "i9", "audio.play", json(R"({"asset_id":"own"})"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "not_member");
}

TEST(ActionAssetChecks, EffectAndDepthBackground) {
    const Json state = session();
    EXPECT_TRUE(check_action_asset_use(state, json(R"("fx")")));
    // A wrong kind, an id without an entry and null all get the same refusal here. In the scan,
    // effect.play with "unlisted" gives server_required instead, so the two paths must not be
    // assumed to report alike.
    for (const char* asset : {R"("own")", R"("unlisted")", "null"})
        EXPECT_EQ(check_action_asset_use(state, json(asset)).error(), (DomainError{"invalid_effect_asset", kNotEffect})) << asset;
    // This check takes the source table itself, not the state, and no identity, so the asset's
    // kind decides: "own" is an image, and "model" is refused although i1 owns it.
    EXPECT_TRUE(check_depth_background_asset(state["_asset_use_sources"],
                                             json(R"({"preset":"interior_mapping","parameters":{"texture_asset_id":"own"}})")));
    EXPECT_EQ(check_depth_background_asset(state["_asset_use_sources"],
                                           json(R"({"preset":"interior_mapping","parameters":{"texture_asset_id":"model"}})"))
                  .error(),
              (DomainError{"invalid_asset_kind", "奥行き背景には画像素材を選択してください。"}));
}

}  // namespace
}  // namespace corvalen::domain
