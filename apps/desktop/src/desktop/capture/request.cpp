// Capture request records: the compact texts in field order, the value
// forms for the page, and the readers on the codec's record frame.

#include <cmath>
#include <limits>
#include <set>

#include "corvalen/desktop/capture_request.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::desktop::capture {
namespace {

namespace p = corvalen::protocol;
namespace kind = corvalen::protocol::kind;
using p::Presence;

// --- writing -------------------------------------------------------------------

void put_ids(JsonWriter& w, const std::vector<std::string>& ids) {
    // An empty list is written as `[]`; leaving the member out altogether is the caller's
    // decision.
    w.begin_array();
    for (const auto& id : ids) w.string(id);
    w.end_array();
}

void put_triple(JsonWriter& w, const std::array<double, 3>& v) {
    w.begin_array();
    for (double d : v) w.floating(d);
    w.end_array();
}

// The order of the calls is the order of the members in the text. `key` returns the writer, which
// lets a helper put its value straight after the key. Optional members without a value are left
// out, not written as null.
void put_camera(JsonWriter& w, const Camera& c) {
    w.begin_object();
    w.key("projection").string(c.projection);
    w.key("view").string(c.view);
    if (c.position) put_triple(w.key("position"), *c.position);
    if (c.target) put_triple(w.key("target"), *c.target);
    w.key("fov").floating(c.fov);
    if (c.orthographic_size) w.key("orthographic_size").floating(*c.orthographic_size);
    if (c.fit) w.key("fit").string(*c.fit);
    if (c.object_ids) put_ids(w.key("object_ids"), *c.object_ids);
    w.end_object();
}

void put_arrangement(JsonWriter& w, const Arrangement& a) {
    w.begin_object();
    w.key("mode").string(a.mode);
    put_ids(w.key("object_ids"), a.object_ids);
    if (a.axis) w.key("axis").string(*a.axis);
    if (a.anchor) w.key("anchor").string(*a.anchor);
    if (a.surface_object_ids) put_ids(w.key("surface_object_ids"), *a.surface_object_ids);
    w.end_object();
}

// Absent members are not treated alike: `scene_id` and `camera` are written as null, while
// `arrangement` is left out.
void put_request(JsonWriter& w, const RenderSceneRequest& r) {
    w.begin_object();
    w.key("draft_id").string(r.draft_id);
    w.key("draft_revision").unsigned_integer(r.draft_revision);
    w.key("scene_id");
    r.scene_id ? w.string(*r.scene_id) : w.null();
    w.key("camera");
    // put_camera returns nothing, so the other branch is cast to void to give both sides of the
    // conditional the same type.
    r.camera ? put_camera(w, *r.camera) : void(w.null());
    if (r.arrangement) put_arrangement(w.key("arrangement"), *r.arrangement);
    w.key("width").unsigned_integer(r.width);
    w.key("height").unsigned_integer(r.height);
    w.key("snapshot").value(r.snapshot);
    w.end_object();
}

// Writes into a writer of its own and then adds the text to `out`, so what the caller already had
// there is kept, and `out` is untouched if `put` throws.
template <class Put, class Record>
void append(std::string& out, Put put, const Record& record) {
    JsonWriter w;
    put(w, record);
    out += w.text();
}

// JSON has no form for NaN or infinity, so such numbers become null in the page's values.
Json number_value(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

Json triple_value(const std::array<double, 3>& v) {
    Json out = Json::array();
    for (double d : v) out.push_back(number_value(d));
    return out;
}

// --- reading -------------------------------------------------------------------

p::ReadResult<std::uint32_t> read_u32(const p::InputValue& v) {
    // Accepts whole numbers from 0 to 4294967295. 4294967296 is a number of the right sort but out
    // of range, so it is reported as an invalid value, and so is a signed one; any other kind,
    // such as text, is reported as an invalid type.
    constexpr std::string_view kExpectU32 = "u32";
    switch (v.kind()) {
        case p::ValueKind::Unsigned:
            if (v.unsigned_integer() <= std::numeric_limits<std::uint32_t>::max()) {
                return static_cast<std::uint32_t>(v.unsigned_integer());
            }
            return std::unexpected(p::invalid_value(v, kExpectU32));
        case p::ValueKind::Signed:
            return std::unexpected(p::invalid_value(v, kExpectU32));
        default:
            return std::unexpected(p::invalid_type(v, kExpectU32));
    }
}

// The path is read as text, and a wrong kind gives the text reader's own error. Whether the path
// exists is not looked at here.
p::ReadResult<std::filesystem::path> read_path(const p::InputValue& v) {
    auto text = kind::Text::read(v);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::filesystem::path(std::move(*text));
}

// The key names must agree with put_camera, camera_to_value and kCameraFields. A key added here
// but not to kCameraFields would be read, yet its repetition would go unnoticed.
constexpr auto kCameraLayout =
    p::record<Camera>("Camera", p::field<kind::Text>("projection", &Camera::projection, Presence::Defaulted),
                      p::field<kind::Text>("view", &Camera::view, Presence::Defaulted),
                      p::field<kind::Vec3>("position", &Camera::position),
                      p::field<kind::Vec3>("target", &Camera::target),
                      p::field<kind::F64>("fov", &Camera::fov, Presence::Defaulted),
                      p::field<kind::F64>("orthographic_size", &Camera::orthographic_size),
                      p::field<kind::Text>("fit", &Camera::fit),
                      p::field<kind::List<kind::Text>>("object_ids", &Camera::object_ids))
        .refusing_unknown_keys();

// The same agreement holds between this layout, put_arrangement, arrangement_to_value and
// kArrangementFields.
constexpr auto kArrangementLayout =
    p::record<Arrangement>("Arrangement", p::field<kind::Text>("mode", &Arrangement::mode),
                           p::field<kind::List<kind::Text>>("object_ids", &Arrangement::object_ids),
                           p::field<kind::Text>("axis", &Arrangement::axis),
                           p::field<kind::Text>("anchor", &Arrangement::anchor),
                           p::field<kind::List<kind::Text>>("surface_object_ids", &Arrangement::surface_object_ids))
        .refusing_unknown_keys();

// These functions wrap the layouts because kind::With takes a reader function as its template
// argument; that is how a camera or arrangement is read inside a request.
p::ReadResult<Camera> read_camera_value(const p::InputValue& v) { return p::read_record(v, kCameraLayout); }
p::ReadResult<Arrangement> read_arrangement_value(const p::InputValue& v) {
    return p::read_record(v, kArrangementLayout);
}

// The request's array form needs every element, nulls included.
constexpr auto kRequestLayout =
    p::record<RenderSceneRequest>(
        "RenderSceneRequest", p::field<kind::Text>("draft_id", &RenderSceneRequest::draft_id),
        p::field<kind::U64>("draft_revision", &RenderSceneRequest::draft_revision),
        p::field<kind::Text>("scene_id", &RenderSceneRequest::scene_id, Presence::OptionalElementNeeded),
        p::field<kind::With<read_camera_value>>("camera", &RenderSceneRequest::camera,
                                                Presence::OptionalElementNeeded),
        p::field<kind::With<read_arrangement_value>>("arrangement", &RenderSceneRequest::arrangement,
                                                     Presence::OptionalElementNeeded),
        p::field<kind::With<read_u32>>("width", &RenderSceneRequest::width),
        p::field<kind::With<read_u32>>("height", &RenderSceneRequest::height),
        p::field<kind::AnyJson>("snapshot", &RenderSceneRequest::snapshot))
        .refusing_unknown_keys();

p::ReadResult<RenderSceneRequest> read_request_value(const p::InputValue& v) {
    return p::read_record(v, kRequestLayout);
}

// Unknown keys of a job are skipped.
constexpr auto kJobLayout =
    p::record<CaptureJob>("CaptureJob", p::field<kind::Text>("job_id", &CaptureJob::job_id),
                          p::field<kind::With<read_path>>("project_path", &CaptureJob::project_path),
                          p::field<kind::With<read_request_value>>("request", &CaptureJob::request));

// A parsed value cannot show a repeated key, so the record levels of the
// text are listed once more before the typed read. Only declared fields
// count; a record's nested records are looked at in turn.
struct Level {
    // `fields` are the keys whose repetition counts, and `nested` names those whose values are
    // records with a level of their own. Both are views, so the arrays behind them must outlive
    // the level; the ones below are namespace constants.
    std::span<const std::string_view> fields;
    std::span<const std::pair<std::string_view, const Level*>> nested;
};

constexpr std::array<std::string_view, 8> kCameraFields{"projection", "view", "position", "target", "fov",
                                                        "orthographic_size", "fit", "object_ids"};
constexpr std::array<std::string_view, 5> kArrangementFields{"mode", "object_ids", "axis", "anchor",
                                                             "surface_object_ids"};
// `snapshot` is listed here but has no entry in kRequestNested: a second `snapshot` key is found,
// repeated keys inside the snapshot are not looked for.
constexpr std::array<std::string_view, 8> kRequestFields{"draft_id", "draft_revision", "scene_id", "camera",
                                                         "arrangement", "width", "height", "snapshot"};
constexpr std::array<std::string_view, 3> kJobFields{"job_id", "project_path", "request"};

// The levels are built from the inside out, since each one points at those nested in it.
constexpr Level kCameraLevel{kCameraFields, {}};
constexpr Level kArrangementLevel{kArrangementFields, {}};
constexpr std::array<std::pair<std::string_view, const Level*>, 2> kRequestNested{
    {{"camera", &kCameraLevel}, {"arrangement", &kArrangementLevel}}};
constexpr Level kRequestLevel{kRequestFields, kRequestNested};
constexpr std::array<std::pair<std::string_view, const Level*>, 1> kJobNested{{{"request", &kRequestLevel}}};
constexpr Level kJobLevel{kJobFields, kJobNested};

// Finds the first repeated declared key, outer level before inner ones. `{"width":1,"width":2}` at
// the request level gives "width", while an unknown key that occurs twice is passed over and left
// to the typed read.
std::optional<std::string> repeated_field(std::string_view text, const Level& level) {
    auto members = list_json_object_members(text);
    if (!members) return std::nullopt;  // not an object: the typed read says what it is
    std::set<std::string_view> seen;
    for (const auto& m : *members) {
        if (std::ranges::find(level.fields, m.key) == level.fields.end()) continue;
        // The set holds views of the keys, not copies, so it is usable only while `members` and
        // the text are alive.
        if (!seen.insert(m.key).second) return m.key;
    }
    for (const auto& m : *members) {
        for (const auto& [key, nested] : level.nested) {
            if (m.key != key) continue;
            // The value's offsets cut its text out of the enclosing text, and the same search runs
            // on that piece. A value such as null is no object and ends the search there.
            if (auto r = repeated_field(text.substr(m.value_begin, m.value_end - m.value_begin), *nested)) return r;
        }
    }
    return std::nullopt;
}

// Where a record's own error is reported: just after the value.
JsonError error_at_end(std::string_view text, std::string message) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
    }
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return JsonError{std::move(message), line, column};
}

// The shared path of all four readers. `level` and `read` must describe the same record. The
// result type is taken from what `read` yields, with its error replaced by a JsonError that has a
// position.
template <class Read>
auto read_text(std::string_view text, const Level& level, Read read)
    -> std::expected<typename decltype(read(std::declval<const p::InputValue&>()))::value_type, JsonError> {
    // Parsing comes first, so a syntax error keeps the parser's own position and the repetition
    // check only sees text that parsed. A repeated key is reported ahead of a wrong type or a
    // missing field.
    auto value = parse_json_value(text);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto key = repeated_field(text, level)) return std::unexpected(error_at_end(text, p::duplicate_field(*key).message));
    // `value` has to stay alive during the typed read, which works on it directly; the finished
    // record is then moved out.
    auto record = read(p::InputValue::direct(*value));
    if (!record) return std::unexpected(error_at_end(text, std::move(record.error().message)));
    return std::move(*record);
}

}  // namespace

// This writer and the two below add to the end of `out` and do not clear it first.
void write_render_scene_request(std::string& out, const RenderSceneRequest& request) {
    append(out, put_request, request);
}
void write_camera(std::string& out, const Camera& camera) { append(out, put_camera, camera); }
void write_arrangement(std::string& out, const Arrangement& arrangement) {
    append(out, put_arrangement, arrangement);
}

std::expected<std::string, JsonError> write_capture_job(const CaptureJob& job) {
    const std::string& path = job.project_path.native();
    // A path on this platform may hold any bytes but zero and the slash that separates names,
    // while JSON text has to be Unicode. Such a path is refused before anything is written, as it
    // could not be read back unchanged.
    if (!is_valid_utf8(path)) return std::unexpected(JsonError{std::string(kPathNotUtf8)});
    JsonWriter w;
    w.begin_object();
    w.key("job_id").string(job.job_id);
    w.key("project_path").string(path);
    // The request is nested through the same function that writes it alone, so both forms have the
    // same members in the same order.
    put_request(w.key("request"), job.request);
    w.end_object();
    return w.take();
}

// Builds the form given to the page. Absent members are left out as in put_camera, so a null
// inside stands for a number that was not finite, not for a missing member.
Json camera_to_value(const Camera& c) {
    Json out = {{"projection", c.projection}, {"view", c.view}, {"fov", number_value(c.fov)}};
    if (c.position) out["position"] = triple_value(*c.position);
    if (c.target) out["target"] = triple_value(*c.target);
    if (c.orthographic_size) out["orthographic_size"] = number_value(*c.orthographic_size);
    if (c.fit) out["fit"] = *c.fit;
    if (c.object_ids) out["object_ids"] = *c.object_ids;
    return out;
}

// `mode` and `object_ids` are present even when empty; the other three appear only when set.
Json arrangement_to_value(const Arrangement& a) {
    Json out = {{"mode", a.mode}, {"object_ids", a.object_ids}};
    if (a.axis) out["axis"] = *a.axis;
    if (a.anchor) out["anchor"] = *a.anchor;
    if (a.surface_object_ids) out["surface_object_ids"] = *a.surface_object_ids;
    return out;
}

std::expected<RenderSceneRequest, JsonError> read_render_scene_request(std::string_view text) {
    return read_text(text, kRequestLevel, read_request_value);
}
std::expected<Camera, JsonError> read_camera(std::string_view text) {
    return read_text(text, kCameraLevel, read_camera_value);
}
std::expected<Arrangement, JsonError> read_arrangement(std::string_view text) {
    return read_text(text, kArrangementLevel, read_arrangement_value);
}
std::expected<CaptureJob, JsonError> read_capture_job(std::string_view text) {
    // kJobLevel reaches down through request to camera and arrangement, so one call checks the
    // whole job for repeated keys. An unknown key is skipped at the job's own level but still
    // refused inside the request.
    return read_text(text, kJobLevel, [](const p::InputValue& v) { return p::read_record(v, kJobLayout); });
}

}  // namespace corvalen::desktop::capture
