/*
 * Pins the JSON form of scene capture requests, of their camera and arrangement parts, and of the
 * job file that wraps a request with a job id and a project path. Most tests send text through a
 * reader and then through the matching writer and compare the exact output, so key order, number
 * format and the treatment of absent values are all fixed here. Refusals are compared by their
 * full message. The request and camera writers append to a string the caller owns, while the job
 * writer returns its text or an error.
 */
#include <gtest/gtest.h>

#include "corvalen/desktop/capture_request.h"

namespace corvalen::desktop::capture {
namespace {

// Gives a marker text for a request that was read, because error() may only be called on a failed
// result. A case that unexpectedly succeeds then shows up as "(read)" in the comparison.
std::string error_of(const std::expected<RenderSceneRequest, JsonError>& r) {
    return r ? std::string("(read)") : r.error().description;
}

TEST(CaptureRequest, MinimalRequestReadsAndWritesBack) {
    auto r = read_render_scene_request(R"({"draft_id":"d1","draft_revision":3,"width":256,"height":512,"snapshot":null})");
    ASSERT_TRUE(r) << r.error().description;
    EXPECT_FALSE(r->scene_id);
    EXPECT_FALSE(r->camera);
    EXPECT_FALSE(r->arrangement);
    std::string out;
    write_render_scene_request(out, *r);
    // The output is not the input text. Empty scene_id and camera are written as null, whereas an
    // empty arrangement leaves no key at all.
    EXPECT_EQ(out,
              R"({"draft_id":"d1","draft_revision":3,"scene_id":null,"camera":null,"width":256,"height":512,"snapshot":null})");
}

TEST(CaptureRequest, CameraDefaultsAndFloats) {
    auto c = read_camera("{}");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, Camera{});
    std::string out;
    write_camera(out, *c);
    EXPECT_EQ(out, R"({"projection":"perspective","view":"free","fov":50.0})");
    // The two writers order keys differently: write_camera keeps a fixed field order starting with
    // projection, while the value form comes out sorted by key, so fov is first.
    EXPECT_EQ(to_compact_json(camera_to_value(*c)), R"({"fov":50.0,"projection":"perspective","view":"free"})");

    // Whole numbers are accepted where floats are stored, and they are written back with a decimal
    // point: 45 becomes 45.0, and the position [1,2,3.5] becomes [1.0,2.0,3.5].
    auto full = read_camera(R"({"fov":45,"position":[1,2,3.5],"target":[0,0,0],"orthographic_size":2,"fit":"selection","object_ids":["a"],"projection":"orthographic","view":"top"})");
    ASSERT_TRUE(full) << full.error().description;
    EXPECT_EQ(full->fov, 45.0);
    out.clear();
    write_camera(out, *full);
    EXPECT_EQ(out,
              R"({"projection":"orthographic","view":"top","position":[1.0,2.0,3.5],"target":[0.0,0.0,0.0],"fov":45.0,"orthographic_size":2.0,"fit":"selection","object_ids":["a"]})");
    EXPECT_EQ(to_compact_json(camera_to_value(*full)),
              R"({"fit":"selection","fov":45.0,"object_ids":["a"],"orthographic_size":2.0,"position":[1.0,2.0,3.5],"projection":"orthographic","target":[0.0,0.0,0.0],"view":"top"})");

    Camera odd;
    // JSON has no way to write infinity, so both output forms must fall back to null.
    odd.fov = std::numeric_limits<double>::infinity();
    out.clear();
    write_camera(out, odd);
    EXPECT_EQ(out, R"({"projection":"perspective","view":"free","fov":null})");
    EXPECT_TRUE(camera_to_value(odd)["fov"].is_null());
}

TEST(CaptureRequest, ArrangementLeavesOutWhatIsNone) {
    // An explicit null for axis reads the same as a missing key, and neither output form writes it
    // back.
    auto a = read_arrangement(R"({"mode":"ground","object_ids":["o1","o2"],"axis":null})");
    ASSERT_TRUE(a);
    std::string out;
    write_arrangement(out, *a);
    EXPECT_EQ(out, R"({"mode":"ground","object_ids":["o1","o2"]})");
    EXPECT_EQ(to_compact_json(arrangement_to_value(*a)), R"({"mode":"ground","object_ids":["o1","o2"]})");
    // A record may also be given as an array, with the fields by position. Three of the five
    // elements are enough here and the rest stay empty, but one is too few because object_ids must
    // be given.
    auto arr = read_arrangement(R"(["align",["x"],"y"])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->axis, "y");
    EXPECT_FALSE(arr->anchor);
    EXPECT_EQ(read_arrangement(R"(["align"])").error().description,
              "invalid length 1, expected struct Arrangement with 5 elements");
}

TEST(CaptureRequest, ReadingErrors) {
    // Holds neither the braces nor draft_revision, so each case can supply its own revision and
    // close the object itself.
    const std::string base = R"("draft_id":"d","width":256,"height":256,"snapshot":{})";
    struct Case {
        std::string text;
        std::string error;
    };
    // Each text is wrong in one way, except where several fields are missing: with only
    // draft_revision given, draft_id is the one reported. 4294967296 is 2^32, one more than a u32
    // can hold. A snapshot must be present even though null is a valid value for it, and a null
    // projection is refused although leaving the key out selects the default.
    const Case cases[] = {
        {"{" + base + R"(,"draft_revision":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"{" + base + R"(,"draft_revision":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"draft_id":"d","draft_revision":1,"width":4294967296,"height":256,"snapshot":{}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"draft_id":"d","draft_revision":1,"width":256,"snapshot":{}})", "missing field `height`"},
        {R"({"draft_revision":1})", "missing field `draft_id`"},
        {R"({"draft_id":"d","draft_revision":1,"width":256,"height":256})", "missing field `snapshot`"},
        {"{" + base + R"(,"draft_revision":1,"extra":1})",
         "unknown field `extra`, expected one of `draft_id`, `draft_revision`, `scene_id`, `camera`, `arrangement`, "
         "`width`, `height`, `snapshot`"},
        {"{" + base + R"(,"draft_revision":1,"camera":{"projection":null}})",
         "invalid type: null, expected a string"},
        {"{" + base + R"(,"draft_revision":1,"camera":{"position":[1,2]}})",
         "invalid length 2, expected an array of length 3"},
        {"{" + base + R"(,"draft_revision":1,"camera":5})", "invalid type: integer `5`, expected struct Camera"},
        {"{" + base + R"(,"draft_revision":1,"camera":{"view":"top","view":"front"}})",
         "duplicate field `view`"},
        {"{" + base + R"(,"draft_revision":1,"draft_revision":2})", "duplicate field `draft_revision`"},
        {"{" + base + R"(,"draft_revision":1} x)", "trailing characters"},
        {R"(["d",1,null,null,null,256])", "invalid length 6, expected struct RenderSceneRequest with 8 elements"},
        {"7", "invalid type: integer `7`, expected struct RenderSceneRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_render_scene_request(c.text)), c.error) << c.text;
    EXPECT_FALSE(read_camera(R"({"position":[1,2,3,4]})"));
    // Errors of a record carry a position.
    auto e = read_render_scene_request("{\n" + base + "}\n");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().line, 2u);
}

TEST(CaptureJobFile, WritesInFieldOrderAndReadsBack) {
    CaptureJob job{"capture-1-2", "/tmp/w 1", {}};
    job.request.draft_id = "d";
    job.request.width = 300;
    job.request.height = 256;
    // The keys are given out of order on purpose. In the written text document comes before
    // draft_revision and a before b, since the snapshot is sorted while the fields around it are
    // not.
    job.request.snapshot = {{"draft_revision", 0}, {"document", {{"b", 1}, {"a", 2}}}};
    auto text = write_capture_job(job);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"job_id":"capture-1-2","project_path":"/tmp/w 1","request":{"draft_id":"d","draft_revision":0,"scene_id":null,"camera":null,"width":300,"height":256,"snapshot":{"document":{"a":2,"b":1},"draft_revision":0}}})");
    auto back = parse_capture_job(*text + "\n");
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(*back, job);
    // Whitespace after the record is accepted, as the newline above shows, but other text is an
    // error.
    EXPECT_EQ(parse_capture_job(*text + "x").error().description, "trailing characters");

    CaptureJob bad = job;
    // The byte 0xFF never occurs in UTF-8, so this path cannot become a JSON string and the writer
    // has to return an error.
    bad.project_path = std::string("/tmp/\xff");
    EXPECT_EQ(write_capture_job(bad).error().description, "path contains invalid UTF-8 characters");
}

TEST(CaptureJobFile, ExtraKeysSkippedArrayFormAndErrors) {
    const std::string request = R"({"draft_id":"d","draft_revision":0,"width":256,"height":256,"snapshot":null})";
    // A job skips keys it does not know, unlike the request inside it, which refuses them.
    auto extra = parse_capture_job(R"({"job_id":"j","later":{"x":1},"project_path":"/p","request":)" + request + "}");
    ASSERT_TRUE(extra) << extra.error().description;
    EXPECT_EQ(extra->project_path, "/p");
    auto array = parse_capture_job(R"(["j","/p",)" + request + "]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->job_id, "j");
    EXPECT_EQ(parse_capture_job(R"(["j","/p"])").error().description,
              "invalid length 2, expected struct CaptureJob with 3 elements");
    EXPECT_EQ(parse_capture_job(R"({"project_path":"/p"})").error().description, "missing field `job_id`");
    EXPECT_EQ(parse_capture_job(R"({"job_id":"j","job_id":"k","project_path":"/p","request":)" + request + "}")
                  .error()
                  .description,
              "duplicate field `job_id`");
    // With 201 open brackets the depth limit is what gets reported, not the wrong type of the
    // first element.
    EXPECT_EQ(parse_capture_job("[" + std::string(200, '[')).error().description, "recursion limit exceeded");
}

}  // namespace
}  // namespace corvalen::desktop::capture
