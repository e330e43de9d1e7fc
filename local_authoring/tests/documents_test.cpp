/*
 * Checks how a project state turns into world.json and the manifest, and how a package and its
 * asset list turn back into a state. Small states are built from JSON text, and results are mostly
 * compared as compact text, which also fixes member order and the form of numbers. The last two
 * tests compare the view and the kept texts with the whole writers. Those writers are the
 * reference there, so their own output has to be pinned by the fixed texts in the earlier tests.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/validation/asset_refs.h"
#include "documents/document_texts.h"
#include "documents/package_view.h"

namespace corvalen::local_authoring {
namespace {

// EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
// value. Bad text is reported and the test goes on with null.
Json parse(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

TEST(DefaultWorldDocument, EmptyTemplate) {
    const Json doc = default_world_document("empty");
    // The exact count makes a member added to or dropped from the template show up here.
    EXPECT_EQ(doc.size(), 12u);
    EXPECT_FALSE(doc.contains("model_lod_sets"));
    ASSERT_EQ(doc["objects"].size(), 4u);
    for (const char* id : {"object.root", "object.floor", "object.spawn", "object.light"}) {
        EXPECT_TRUE(doc["objects"].contains(id)) << id;
    }
    // The root belongs to no scene and has a null parent, while the other three objects are tied
    // to the one scene.
    EXPECT_TRUE(doc["objects"]["object.root"]["parent_id"].is_null());
    EXPECT_FALSE(doc["objects"]["object.root"].contains("scene_id"));
    EXPECT_FALSE(doc["objects"]["object.spawn"].contains("components"));
    for (const char* id : {"object.floor", "object.spawn", "object.light"}) {
        EXPECT_EQ(doc["objects"][id]["scene_id"], "scene.start");
    }
    EXPECT_TRUE(doc["automations"].empty());
    EXPECT_EQ(doc["scene_presets"].size(), 1u);
    EXPECT_EQ(doc["initial_scene_id"], "scene.start");
    EXPECT_EQ(to_compact_json(doc["feature_declarations"]),
              R"(["material.preset","object.collision","object.physics","object.transform","object.visibility"])");
    // The floor is 0.2 high and centred at -0.1, so its upper face lies at -0.1 + 0.1 = 0. The
    // text also keeps 0.0 and 0 apart, which a comparison by value could let pass.
    EXPECT_EQ(to_compact_json(doc["objects"]["object.floor"]["transform"]),
              R"({"position":[0.0,-0.1,0.0],"rotation":[0,0,0,1],"scale":[1,1,1]})");
    EXPECT_EQ(to_compact_json(doc["objects"]["object.floor"]["components"]),
              R"({"collision":{"enabled":true,"shape":"box"},"geometry":{"primitive":"box","size":[20.0,0.2,20.0]},)"
              R"("interaction":{"grabbable":false,"usable":false},"material":{"parameters":{"base_color":"#27334a"},)"
              R"("preset":"pbr"},"physics":{"body_type":"static"},"visibility":{"audience":{"scope":"all"},)"
              R"("render_enabled":true}})");
    EXPECT_EQ(to_compact_json(doc["objects"]["object.light"]),
              R"({"components":{"light":{"color":"#fff4df","intensity":2,"type":"directional"}},"id":"object.light",)"
              R"("kind":"light","name":"照明","order":0,"parent_id":"object.root","scene_id":"scene.start",)"
              R"("transform":{"position":[3,6,2],"rotation":[0,0,0,1],"scale":[1,1,1]}})");
    EXPECT_EQ(to_compact_json(doc["scene_presets"]["scene.start"]),
              R"({"audience":{"scope":"all"},"id":"scene.start","mask":["objects"],"object_overrides":{},)"
              R"("spawn_object_id":"object.spawn","title":"はじまり"})");
    // A new project starts from this document, so it has to pass the same check as one that was
    // edited.
    EXPECT_TRUE(parse_and_check_world_document(doc).has_value());
}

// The world has no default version and its settings are valid, so a test only supplies what it is
// about. Without a second argument no draft is active, even if some are given.
ProjectState state_with(const char* drafts_json, const char* active = "") {
    ProjectState s;
    s.world = {{"id", "world_1"}, {"name", "W"}, {"settings", {{"dice_system", "DiceBot"}}}};
    s.drafts = parse(drafts_json).get<JsonMap>();
    s.active_draft_id = active;
    return s;
}

TEST(WorldPackage, DocumentChoice) {
    ProjectState s = state_with(R"({"d":{"document":{"x":1}}})", "d");
    Json p = build_world_package(s);
    EXPECT_EQ(to_compact_json(p),
              R"({"document":{"x":1},"kind":"world","name":"W","schema_version":"1.0.0",)"
              R"("settings":{"dice_system":"DiceBot"}})");
    // A second build from the same state gives the same package.
    EXPECT_TRUE(json_equal(p, build_world_package(s)));

    // Mirrored versions: newest created_at, then greater id; a text date is 0.
    ProjectState m = state_with("{}");
    m.mirror_versions = true;
    // The date of c is text and counts as 0, although 900 would be the largest. That leaves a with
    // 200 ahead of b with 100.
    m.versions = parse(R"({"a":{"id":"a","created_at":200,"name":"A","document":{"v":"a"}},)"
                       R"("b":{"id":"b","created_at":100,"name":"B","document":{"v":"b"}},)"
                       R"("c":{"id":"c","created_at":"900","name":"C","document":{"v":"c"}}})")
                     .get<JsonMap>();
    p = build_world_package(m);
    EXPECT_EQ(p["document"]["v"], "a");
    EXPECT_EQ(p["source_version_name"], "A");
    // Ties with a at 200, so the greater id z wins. It has no name, and the package then carries a
    // null source_version_name instead of omitting it.
    m.versions["z"] = parse(R"({"id":"z","created_at":200,"document":{"v":"z"}})");
    p = build_world_package(m);
    EXPECT_EQ(p["document"]["v"], "z");
    EXPECT_TRUE(p["source_version_name"].is_null());

    // A draft, even an inactive one, switches mirroring off.
    ProjectState with_draft = m;
    // No draft is active here, so the package falls back to the empty template and not to a
    // version.
    with_draft.drafts["d"] = Json::object();
    p = build_world_package(with_draft);
    EXPECT_FALSE(p.contains("source_version_name"));
    EXPECT_TRUE(json_equal(p["document"], default_world_document("empty")));
    // Once that draft is active its missing document shows as null. The template stands in for a
    // missing active draft, not for a draft without a document.
    with_draft.active_draft_id = "d";
    EXPECT_TRUE(build_world_package(with_draft)["document"].is_null());

    ProjectState odd = state_with("{}");
    // A world that is no object still gives a package, with null for the members that cannot be
    // read.
    odd.world = 5;
    p = build_world_package(odd);
    EXPECT_TRUE(p["name"].is_null());
    EXPECT_TRUE(p["settings"].is_null());
}

TEST(Manifest, ListsReferencedAssetsClosedOverDependencies) {
    // The document names A through a model and M through a link in a handout; B comes in only as a
    // dependency of A.
    ProjectState s = state_with(R"({"d":{"document":{"objects":{"o":{"components":{"model":{"asset_id":"A"}}}},)"
                                R"json("handouts":{"h":{"body":"see ![x](asset://M)"}}}}})json",
                                "d");
    // A and B depend on each other, so following dependencies has to stop at assets already seen.
    // The entries 3 and X lead to no asset but stay in the record of A. U is ready yet unused and
    // must not be listed.
    s.assets = parse(R"({
      "A":{"id":"A","status":"ready","size":10,"path":"assets/a","owner":"o","hidden":true,"dependency_asset_ids":["B",3,"X"]},
      "B":{"id":"B","status":"missing","size":5,"path":"assets/b","dependency_asset_ids":["A"]},
      "M":{"id":"M","status":"ready","size":1.5,"metadata":{"source":"web"},"source":"old"},
      "U":{"id":"U","status":"ready","size":99},
      "P":{"id":"P","status":"pending","size":1}
    })")
                   .get<JsonMap>();
    // Only A counts towards asset_bytes: B is missing and the size of M is not a whole number,
    // which leaves 10. B also loses its path, owner and hidden are dropped from A, and the source
    // in the metadata of M wins over the one beside it.
    EXPECT_EQ(to_compact_json(build_manifest(s)),
              R"({"asset_bytes":10,"assets":[)"
              R"({"dependency_asset_ids":["B",3,"X"],"id":"A","included":true,"path":"assets/a","size":10},)"
              R"({"dependency_asset_ids":["A"],"id":"B","included":false,"size":5},)"
              R"({"id":"M","included":true,"metadata":{"source":"web"},"size":1.5,"source":"web"}],)"
              R"("document":"world.json","format":"tessil-world","format_version":1,"schema_version":"1.0.0"})");

    ProjectState none = s;
    // Without drafts the template is shown, which uses no assets, so the list is empty and the sum
    // is 0.
    none.drafts.clear();
    none.active_draft_id.clear();
    EXPECT_EQ(to_compact_json(build_manifest(none)["assets"]), "[]");
    EXPECT_EQ(build_manifest(none)["asset_bytes"], 0);
    // Not limited to what the document uses: A, B, M and U are listed, and only the pending P is
    // left out.
    EXPECT_EQ(build_manifest_assets(none).size(), 4u);
    EXPECT_FALSE(manifest_asset_entry(Json("ready")).has_value());
}

TEST(ReadManifestAssets, RecordsAndRefusals) {
    // License and source are copied into the metadata where it lacks them. Record a has no
    // metadata and gets a new object, b already has a license there and keeps it, and for c null
    // counts as absent.
    auto got = read_manifest_assets(parse(R"([
      {"id":"a","included":true,"license":{"name":"CC0"},"source":"s"},
      {"id":"b","included":"yes","metadata":{"license":"own"},"license":{"name":"other"}},
      {"id":"c","metadata":null,"license":{"name":"L"}}
    ])"));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(to_compact_json((*got)["a"]),
              R"({"id":"a","included":true,"license":{"name":"CC0"},"metadata":{"license":{"name":"CC0"},"source":"s"},)"
              R"("owner":"local-author","source":"s","status":"ready"})");
    // Only a real true in included makes an asset ready; the text yes does not.
    EXPECT_EQ((*got)["b"]["status"], "missing");
    EXPECT_EQ((*got)["b"]["metadata"]["license"], "own");
    EXPECT_EQ(to_compact_json((*got)["c"]["metadata"]), R"({"license":{"name":"L"}})");

    // An empty list is a valid manifest, whereas null is refused.
    EXPECT_TRUE(read_manifest_assets(Json::array())->empty());
    EXPECT_EQ(read_manifest_assets(nullptr).error(), invalid_request_error("manifestのassetsは配列です。"));
    EXPECT_EQ(read_manifest_assets(parse(R"([{"id":""}])")).error(), invalid_request_error("素材IDがありません。"));
    // A record that is no object is reported as one without an id.
    EXPECT_EQ(read_manifest_assets(parse(R"([7])")).error(), invalid_request_error("素材IDがありません。"));
    EXPECT_EQ(read_manifest_assets(parse(R"([{"id":"a"},{"id":"a"}])")).error(),
              invalid_request_error("素材IDが重複しています。"));
    // The source would have to be copied into metadata, but that is a number and cannot take
    // members. Only the code is checked, not the wording.
    EXPECT_EQ(read_manifest_assets(parse(R"([{"id":"a","metadata":3,"source":"s"}])")).error().code,
              "invalid_request");
}

TEST(WorldSettings, Checks) {
    const auto bad_dice = invalid_request_error("判定システムの指定が不正です。");
    // Covers the accepted characters besides letters and digits: dot, underscore, colon and
    // hyphen.
    EXPECT_TRUE(check_world_settings(parse(R"({"dice_system":"Sword.World_2:5-x"})")).has_value());
    // 128 characters is the longest accepted name; the next check goes one beyond it.
    EXPECT_TRUE(check_world_settings(Json{{"dice_system", std::string(128, 'a')}}).has_value());
    EXPECT_EQ(check_world_settings(Json{{"dice_system", std::string(129, 'a')}}).error(), bad_dice);
    EXPECT_EQ(check_world_settings(parse(R"({"dice_system":"a b"})")).error(), bad_dice);
    EXPECT_EQ(check_world_settings(parse(R"({"dice_system":"ダイス"})")).error(), bad_dice);
    EXPECT_EQ(check_world_settings(parse(R"({"dice_system":""})")).error(), bad_dice);
    // dice_system must be the only member: an extra one is refused even when the name is good, and
    // so is an object without it. A value that is no object gets the other message.
    EXPECT_EQ(check_world_settings(parse(R"({"dice_system":"x","extra":1})")).error(), bad_dice);
    EXPECT_EQ(check_world_settings(Json::object()).error(), bad_dice);
    EXPECT_EQ(check_world_settings(nullptr).error(), invalid_request_error("ワールド設定の形式が不正です。"));
}

// extra_members is spliced in just before the closing brace and so has to begin with a comma. The
// name has an ideographic space and a plain one in front and a plain one behind, which the new
// state must not keep.
Json package(const char* extra_members = "") {
    std::string text = R"({"kind":"world","schema_version":"1.0.0","name":"　 森の館 ","document":)" +
                       to_compact_json(default_world_document("empty")) + extra_members + "}";
    return parse(text);
}

TEST(ProjectStateFromPackage, BuildsNewState) {
    auto state = project_state_from_package(package(), Json::array());
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_EQ(state->format_version, 1u);
    EXPECT_EQ(state->generation, 0u);
    ASSERT_EQ(state->drafts.size(), 1u);
    // Binds to the single draft in the map; the size was asserted just before, because begin() of
    // an empty map must not be dereferenced.
    const auto& [draft_id, draft] = *state->drafts.begin();
    EXPECT_EQ(state->active_draft_id, draft_id);
    EXPECT_EQ(draft["world_id"], state->world["id"]);
    EXPECT_EQ(draft["name"], "森の館");
    EXPECT_EQ(draft["id"], draft_id);
    EXPECT_EQ(draft["draft_revision"], 0);
    EXPECT_EQ(draft["owner"], "local-author");
    // These hold the editing history and sharing of a draft, and a draft made from a package
    // starts without any.
    for (const char* empty : {"editors", "history", "entity_revisions", "leases", "operations", "redo"}) {
        EXPECT_TRUE(draft[empty].empty()) << empty;
    }
    EXPECT_EQ(draft.size(), 13u);
    const Json& world = state->world;
    EXPECT_EQ(world.size(), 13u);
    EXPECT_EQ(world["name"], "森の館");
    // The package has no settings, so the default is filled in.
    EXPECT_EQ(to_compact_json(world["settings"]), R"({"dice_system":"DiceBot"})");
    EXPECT_EQ(world["general_access"], "restricted");
    EXPECT_EQ(world["general_role"], "viewer");
    EXPECT_EQ(world["owner"], "local-author");
    EXPECT_EQ(world["shared"], false);
    EXPECT_LE(world["created_at"].get<std::uint64_t>(), world["updated_at"].get<std::uint64_t>());
    EXPECT_TRUE(state->assets.empty());
    EXPECT_TRUE(std::string(world["id"]).starts_with("world_"));
}

// Apart from the one marked below, each input has a single fault, and the message tells which
// check caught it.
TEST(ProjectStateFromPackage, RefusalsInOrder) {
    const auto bad_package = invalid_request_error("world.jsonの形式が不正です。");
    // A member the package does not know is refused outright, even if it is an empty list.
    EXPECT_EQ(project_state_from_package(package(R"(,"assets":[])"), Json::array()).error(), bad_package);
    Json wrong_kind = package();
    // The kind is compared with its case.
    wrong_kind["kind"] = "World";
    wrong_kind["name"] = "";  // the kind is looked at first
    EXPECT_EQ(project_state_from_package(wrong_kind, Json::array()).error(), bad_package);
    Json long_name = package();
    long_name["name"] = std::string(121, 'a');
    EXPECT_EQ(project_state_from_package(long_name, Json::array()).error(),
              invalid_request_error("nameは1〜120文字で指定してください。"));
    Json no_document = package();
    // A missing document is reported just like a null one.
    no_document.erase("document");
    EXPECT_EQ(project_state_from_package(no_document, Json::array()).error(),
              invalid_request_error("invalid type: null, expected struct WorldDocument"));
    // Settings given as null are an error, unlike settings left out, which get the default.
    EXPECT_EQ(project_state_from_package(package(R"(,"settings":null)"), Json::array()).error(),
              invalid_request_error("ワールド設定の形式が不正です。"));
    EXPECT_EQ(project_state_from_package(package(), nullptr).error(),
              invalid_request_error("manifestのassetsは配列です。"));
}

TEST(StripDefaultVersionId, RemovesOnlyThatMember) {
    ProjectState s;
    s.world = {{"default_version_id", "v"}, {"id", "w"}};
    strip_default_version_id(s);
    EXPECT_EQ(to_compact_json(s.world), R"({"id":"w"})");
    // With a world that is no object there is nothing to remove, and the value must stay as it is.
    s.world = 3;
    strip_default_version_id(s);
    EXPECT_EQ(s.world, 3);
}

}  // namespace
}  // namespace corvalen::local_authoring

#include "documents/package_view.h"

namespace corvalen::local_authoring {
namespace {

// Covers the three places a package's document can come from: the active draft, a mirrored version
// and the template. The view must give the same pretty text and compare equal to the built package
// in each.
TEST(WorldPackageView, ComparesAndWritesLikeTheBuiltPackage) {
    ProjectState drafted = state_with(R"({"d":{"document":{"x":[1,2.5]}}})", "d");
    ProjectState mirrored = state_with("{}");
    mirrored.mirror_versions = true;
    mirrored.versions["v"] = parse(R"({"id":"v","name":"ver","document":{"y":1}})");
    ProjectState templated = state_with("{}");
    for (const ProjectState* s : {&drafted, &mirrored, &templated}) {
        const Json built = build_world_package(*s);
        const auto view = detail::world_package_view(*s);
        EXPECT_EQ(detail::package_text(view), to_pretty_json(built));
        EXPECT_TRUE(detail::package_equals(view, built));
        Json edited = built;
        // One changed member and, further down, one added member must each break the equality.
        // Comparing only the members the view knows would miss the second.
        edited["document"] = 1;
        EXPECT_FALSE(detail::package_equals(view, edited));
        edited = built;
        edited["extra"] = 1;
        EXPECT_FALSE(detail::package_equals(view, edited));
    }
}

// The project file, world.json and the manifest written from kept texts
// are byte for byte those written whole, after each edit of a series that
// forgets what it wrote: entries changed, added and deleted, a collection
// replaced, another draft and a version beside the shown draft.
TEST(DocumentTexts, WriteWhatTheWholeWritersWrite) {
    // Holds the forms in which two writers could differ: negative zero, a large exponent, empty
    // arrays and objects, and nested lists with null. The assets are referred to by a model, a LOD
    // set, a panorama, a handout link and asset_refs.
    ProjectState state = state_with(R"json({
        "d": {"id": "d", "document": {
            "objects": {"a": {"id": "a", "name": "箱", "transform": {"position": [0.5, -0.0, 1e20]},
                              "components": {"model": {"asset_id": "m1"}}},
                        "b": {"id": "b", "children": [], "empty": {}, "list": [[1, {"k": null}], "x"]}},
            "asset_refs": {"r1": {}}, "model_lod_sets": {"m1": [{"asset_id": "m2"}]},
            "scene_presets": {"s": {"environment": {"panorama_asset_id": "p1"}}},
            "handouts": {"h": {"body": "![x](/api/assets/i1/content)"}}, "schema_version": "1.0.0"}},
        "e": {"id": "e", "document": {"objects": {"z": {"id": "z"}}}}})json",
                                    "d");
    state.versions["v"] = parse(R"({"id": "v", "document": {"objects": {"q": {"id": "q", "n": [1.5]}}}})");
    for (const char* id : {"m1", "m2", "p1", "i1", "r1"}) {
        state.assets[id] = Json::object({{"id", id}, {"status", "ready"}, {"path", std::string("assets/") + id}});
    }
    // Lives across all steps. A text that is not forgotten after a change would be written again
    // in its old form and show up as a difference.
    detail::ProjectDocumentTexts texts;
    // Writes the project file, the package and the manifest from the kept texts and compares each
    // with its whole writer. It dereferences the view's draft id, so each step needs a draft to be
    // shown.
    const auto expect_as_whole = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(detail::write_project_state_with(state, &texts), write_project_state(state));
        const auto view = detail::world_package_view(state);
        EXPECT_EQ(detail::package_text(view, &texts.drafts[*view.draft_id]), detail::package_text(view));
        EXPECT_EQ(to_compact_json(detail::build_manifest_with(state, &texts.drafts[*view.draft_id])),
                  to_compact_json(build_manifest(state)));
    };
    expect_as_whole("first");
    // Nothing has changed since the first step filled the texts, so this one runs on what was
    // kept.
    expect_as_whole("kept");
    // Refers into draft d and becomes invalid when that draft is erased near the end; it is not
    // used after that.
    Json& document = state.drafts["d"]["document"];
    // To be called after the document was changed and before the next comparison. It forgets the
    // named places and also the text of the draft's record, which contains the document.
    const auto edited = [&](std::initializer_list<std::pair<const char*, const char*>> places) {
        validation::DocumentEdit edit;
        for (const auto& [collection, id] : places) edit.places.push_back({collection, id, nullptr});
        texts.drafts["d"].forget(edit);
        texts.forget_draft_record("d");
    };
    document["objects"]["a"]["name"] = "改名";
    document["objects"]["c"] = parse(R"({"id": "c", "components": {"audio": {"asset_id": "m2"}}})");
    edited({{"objects", "a"}, {"objects", "c"}});
    expect_as_whole("changed and added");
    document["objects"].erase("b");
    document["handouts"] = Json::object();
    // The first place names a deleted entry. The second, with document as its collection, stands
    // for a whole member that was replaced.
    edited({{"objects", "b"}, {"document", "handouts"}});
    expect_as_whole("deleted and replaced");
    // Nothing is forgotten here, because the texts are kept per draft and showing another one
    // changes none of them.
    state.active_draft_id = "e";
    expect_as_whole("another draft shown");
    // Records added and removed beside the kept ones; a record whose
    // members changed but not its document.
    state.drafts["f"] = parse(R"({"id": "f", "document": {"objects": {"y": {"id": "y"}}}})");
    state.drafts.erase("d");
    state.versions.erase("v");
    // Changes the record but not its document, so forgetting the record is enough. The added and
    // removed records around it need no call at all.
    state.drafts["e"]["draft_revision"] = 3;
    texts.forget_draft_record("e");
    expect_as_whole("drafts added, removed and changed");
}

}  // namespace
}  // namespace corvalen::local_authoring
