// Every fenced block of the guide documents is a test: each is run through
// what its info string says it is, so a guide can never show a form the
// server refuses.
//
// Fixture files. Every project the examples' session opens or creates has
// these, relative to its folder (the allowed folder of a registered
// connection), so an example uploads them with upload_asset:
//   assets-src/panorama.png   a 512x256 (2:1) grey PNG
//   assets-src/hint.png       a 64x64 grey PNG
//   assets-src/box.glb        a unit cube, glTF binary
//   assets-src/lod1.glb       a coarser cube (one quad a side), glTF binary
//   assets-src/flash.cveffect an image-renderer effect package
//                             (target "screen", image "flash.png", 64x64 PNG)
//   assets-src/bgm.wav        a short quiet 16-bit mono WAV (audio/wav)
//
// The session. One per topic ("guide" = instructions.md then guide.md;
// "api"; "zip"; "effects"), with the real MCP tools on the real project
// store: a registered-scope connection over a temporary data folder whose
// list already holds one fresh project, "ガイドの例", opened with
// open_project before the topic's first block. create_project (registered
// form: {"name": ...}) adds a project to that list. render_scene answers
// with a stand-in image of the requested size, and arrange_objects with
// one that moves nothing.
//
// Fence info strings and how each block is checked:
//   json world           a world document, or a world package ({"kind":"world",
//                        "schema_version","name","document"}): the document
//                        rules accept the document, the ZIP format rules the
//                        package
//   json world-manifest  a world ZIP's manifest.json: a ZIP of it and the
//                        topic's preceding `json world` block (as world.json)
//                        imports; each asset entry's file is the 1x1 PNG
//                        kPixelPng (70 bytes, SHA-256 4ff6ab670a58c142
//                        70e034e2090d9a432caa263a14e0a25785386b0c12f880b5)
//   json edit            the edit_draft arguments: {"operations": [...]} with,
//                        optionally, "draft_id", "operation_id",
//                        "preconditions", "lease_token", "lease_generation"
//                        (missing ones: the working draft, an operation id of
//                        the block's own, []); sent as edit_draft, in order
//   json call            {"name": tool, "arguments": {...}}: a tools/call, in
//                        order; must not answer an error
//   json answer          an answer of the preceding `json call`: each of its
//                        top-level names is in the real answer (compared with
//                        structuredContent when it shows "ok" and "result",
//                        with the whole tool result when it shows
//                        "structuredContent", else with structuredContent.result)
//   json changes         what the preceding `json call` of preview_automation
//                        changed: the `collection` and `id` of each of its
//                        `changes`, in order, exactly ([] for nothing), and
//                        the run was not refused (`ok` is not false)
//   json refusal         an error answer: parses; its message ("message" or
//                        "error"."message"), split at ": ", is text of the
//                        server's source (a part of one plain word, such as
//                        an action name, may be a value). Directly after a
//                        `json call` or `json edit` (nothing but blank lines
//                        between), it is that call's answer instead: the call
//                        must be refused with exactly this structuredContent
//                        (placeholders filled)
//   json manifest        an effect package's manifest.json: the package check
//                        accepts a package of it with a PNG under each image
//                        and texture path, the next `glsl` block under
//                        fragment_shader, and a minimal Effekseer package
//                        (one effect, no resources) under effect
//   glsl                 the shader of the preceding glsl manifest
//   lua                  a world script: the world-script check compiles it
//   json fragment        part of a larger document: a JSON object
//   text, sh, markdown, plain   not run
// Any other info string, a bare `json` among them, fails.
//
// Placeholders in `json call` and `json edit` blocks: the strings
// "<draft_id>" (the working draft: the fresh project's first draft, then
// the one the last create_project, open_project, create_draft,
// create_working_draft or prepare_draft gave), "<version_id>" (the last
// version save_version made), "<project_key>" (the selected project's key),
// "<draft_revision>" (the working draft's current revision, as a number),
// "<asset_id>" (the asset the last upload_asset registered) and
// "<asset_id:NAME>" (the asset an upload_asset of this topic registered with
// the name NAME, also as part of a text, such as an asset:// link in a
// handout body). Asset ids are the only ids the server makes up; object,
// scene, automation and other ids are the example's own.
// Beside what each fence says, every call and edit is held to the guides'
// common forms:
//   - each draft command an edit_draft, draft_history or draft_lease sends
//     (built as the tool builds it) reads as a draft command;
//   - a gimmick is an automation.upsert whose automation_id is its value's
//     id, named by `title` (no `name`), also in world documents;
//   - an edit that adds a scene leaves the first scene (initial_scene_id)
//     as it was, or makes it the one its document.set_initial_scene names;
//   - a trigger area an edit makes (kind "trigger", a volume with a
//     collision, or a collision with is_trigger) is walked into in the draft's trial play as soon as a
//     gimmick starts on entering it: the preview is opened, the author made
//     ready and moved there by presence samples, and the view that sample's
//     tick answers must show the gimmick's work; an area no such gimmick
//     ever names fails at the end of the topic.
// A failure names the document, the block's line and the server's answer.
// With CORVALEN_GUIDE_ANSWERS set, every call's answer is written to standard
// error, for writing `json answer` blocks.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "../../../asset_validation/tests/gltf_fixtures.h"
#include "archive/archive_fixtures.h"
#include "grey_png.h"
#include "corvalen/asset_validation/effect.h"
#include "corvalen/automation/lua_sandbox.h"
#include "corvalen/domain/areas/area_geometry.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/validation/document.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/capture_request.h"
#include "corvalen/local_authoring/mcp_render.h"
#include "corvalen/local_authoring/mcp_tools.h"

namespace corvalen::local_authoring {
namespace {

namespace fs = std::filesystem;
using testing::build_raw_zip;
using testing::kPixelPng;
using testing::make_png;
using testing::make_wav;
using testing::raw_entry;
using testing::TempDir;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A cube of the given half size, glTF binary.
std::string cube_glb(float h) {
    asset_validation::testing::Gltf g;
    const auto positions = g.add_positions({-h, -h, -h, h, -h, -h, h, h, -h, -h, h, -h,
                                            -h, -h, h,  h, -h, h,  h, h, h,  -h, h, h});
    const auto indices = g.add_indices({0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                        3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3});
    g.set_scene({g.add_mesh_node(positions, indices)});
    return g.glb();
}

std::string image_effect_package() {
    return build_raw_zip(
        {raw_entry("manifest.json",
                   R"({"format":"corvalen-effect","version":1,"target":"screen","renderer":"image","image":"flash.png"})"),
         raw_entry("flash.png", text_of(make_png(64, 64)))});
}

// An Effekseer package of one effect whose binary references nothing.
std::string minimal_effekseer_package() {
    std::string binary = "SKFE";
    binary += std::string("\x00\x00\x00\x00", 4);  // version 0: one path table
    binary += std::string("\x00\x00\x00\x00", 4);  // no paths
    return build_raw_zip({raw_entry("metafile.json", R"({"files":{"effect.efk":{"type":"Effect"}}})"),
                          raw_entry("effect.efk", binary)});
}

const std::vector<std::pair<std::string, std::string>>& fixture_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"assets-src/panorama.png", text_of(make_png(512, 256))},
        {"assets-src/hint.png", text_of(make_png(64, 64))},
        {"assets-src/box.glb", cube_glb(0.5f)},
        {"assets-src/lod1.glb", cube_glb(0.5f)},
        {"assets-src/flash.cveffect", image_effect_package()},
        {"assets-src/bgm.wav", make_wav(8000)},
    };
    return files;
}

void place_fixtures(const fs::path& root) {
    for (const auto& [relative, bytes] : fixture_files()) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
}

// The desktop's registered list, in memory, over the real folder store.
class GuideProjects : public RegisteredProjectSource {
public:
    GuideProjects(std::shared_ptr<McpProjectStore> store, fs::path worlds)
        : store_(std::move(store)), worlds_(std::move(worlds)) {}

    std::vector<RegisteredProject> entries;

    std::expected<std::vector<RegisteredProject>, LocalApiError> list_registered() override { return entries; }
    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_registered(std::string_view name) override {
        auto project = store_->create_project(worlds_ / ("world-" + std::to_string(entries.size() + 1)), name);
        if (!project) return project;
        place_fixtures((*project)->root());
        entries.insert(entries.begin(),
                       RegisteredProject{*(*project)->world_id(), std::string(name), (*project)->root().native()});
        return project;
    }

private:
    std::shared_ptr<McpProjectStore> store_;
    fs::path worlds_;
};

// --- fenced blocks ------------------------------------------------------------

struct Block {
    std::string document;  // "guide.md"
    int line = 0;          // of the opening fence, from 1
    std::string info;      // the info string, trimmed
    std::string text;
    bool follows_directly = false;  // only blank lines since the block before
};

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The fences of a CommonMark document: a line of three or more backticks or
// tildes (indented at most three spaces) opens a block, a line of at least as
// many of the same closes it.
std::vector<Block> fenced_blocks(const std::string& document, std::string_view text) {
    std::vector<Block> blocks;
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    std::optional<Block> open;
    std::string fence;
    bool blank_since_close = false;
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t indent = line.find_first_not_of(' ');
        const bool fence_line = indent != std::string::npos && indent <= 3 &&
                                (line.compare(indent, 3, "```") == 0 || line.compare(indent, 3, "~~~") == 0);
        if (open) {
            if (fence_line) {
                const std::string rest = trim(std::string_view(line).substr(indent));
                if (rest.size() >= fence.size() && rest.find_first_not_of(fence[0]) == std::string::npos) {
                    blocks.push_back(std::move(*open));
                    open.reset();
                    blank_since_close = true;
                    continue;
                }
            }
            open->text += line + "\n";
            continue;
        }
        if (!fence_line) {
            if (!trim(line).empty()) blank_since_close = false;
            continue;
        }
        const std::string_view rest = std::string_view(line).substr(indent);
        const std::size_t run = rest.find_first_not_of(rest[0]);
        fence = std::string(rest.substr(0, run));
        open = Block{document, number, run == std::string_view::npos ? std::string() : trim(rest.substr(run)), {},
                     blank_since_close};
    }
    if (open) blocks.push_back(std::move(*open));  // unclosed: runs to the end, as Markdown reads it
    return blocks;
}

// --- the server's own texts ---------------------------------------------------

// Every .cpp and .h under the modules' src and include folders, as one text.
const std::string& server_source_text() {
    static const std::string text = [] {
        std::string all;
        for (const char* module : {"local_authoring", "authoring", "validation", "asset_validation", "domain",
                                   "automation", "protocol", "runtime_core", "files"}) {
            for (const char* part : {"src", "include"}) {
                const fs::path folder = fs::path(CORVALEN_SOURCE_DIR) / module / part;
                if (!fs::is_directory(folder)) continue;
                for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                    const auto extension = entry.path().extension();
                    if (extension != ".cpp" && extension != ".h") continue;
                    std::ifstream file(entry.path(), std::ios::binary);
                    all.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
                }
            }
        }
        return all;
    }();
    return text;
}

bool is_plain_word(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
}

std::optional<std::string> unknown_message_part(std::string_view message) {
    const std::string& source = server_source_text();
    if (source.find(message) != std::string::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= message.size()) {
        const std::size_t end = message.find(": ", start);
        const std::string_view part = message.substr(start, end == std::string_view::npos ? end : end - start);
        if (!is_plain_word(part) && source.find(part) == std::string::npos) return std::string(part);
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return std::nullopt;
}


// --- real renders ---------------------------------------------------------------

// The render test runs the examples with the desktop executable's capture
// process instead of the stand-in image, and looks at what each render shows.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA, row by row
};

std::optional<Rgba> decode_rgba(const std::vector<std::uint8_t>& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Rgba out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::vector<std::uint8_t> read_guide_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One capture by `binary --capture-job`, as the desktop's runner starts it.
std::expected<CaptureOutput, LocalApiError> run_capture_process(const fs::path& binary, const fs::path& project,
                                                                const RenderSceneRequest& request) {
    static int captures = 0;
    TempDir folder;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    capture::CaptureJob job{"capture-" + std::to_string(::getpid()) + "-" +
                                std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
                                std::to_string(++captures),
                            project, request};
    auto text = capture::write_capture_job(job);
    if (!text) return std::unexpected(api_error("render_failed", "job: " + text.error().description));
    std::ofstream(folder / "job.json", std::ios::binary) << *text;
    const std::string command = "timeout 120 '" + binary.native() + "' --capture-job '" + (folder / "job.json").native() +
                                "' </dev/null >/dev/null 2>'" + (folder / "renderer.log").native() + "'";
    const int status = std::system(command.c_str());
    auto result = parse_json_value(text_of(read_guide_bytes(folder / "result.json")));
    if (status != 0 || !result || !result->is_object()) {
        return std::unexpected(api_error("render_failed", "the capture process ended with " + std::to_string(status) +
                                                              ": " + text_of(read_guide_bytes(folder / "renderer.log")).substr(0, 2000)));
    }
    if (result->contains("error")) return std::unexpected(api_error("render_failed", to_compact_json((*result)["error"])));
    return CaptureOutput{read_guide_bytes(folder / "scene.png"), result->value("metadata", Json()), std::nullopt};
}

// How an object placed by an example must show in its render: rendered
// once more with the object hidden, at least kSeenPixels pixels change
// (by more than kChange in a channel), and there the full render is lit:
// its lit side is at least kLitShare as bright as its colour itself
// (0..255). An object drawn almost black against a dark background changes
// pixels too, but nobody sees it.
constexpr int kSeenPixels = 40;
constexpr int kChange = 12;
constexpr double kLitShare = 0.4;

double brightness_of(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// The colour the views draw an object in: its "#rrggbb" base colour, the
// views' default grey for a shape without one, white for a model (its own
// materials).
double colour_brightness(const Json& object) {
    const Json components = object.value("components", Json::object());
    if (components.contains("model")) return 255.0;
    std::string colour = "#c8ccd4";
    if (components.contains("material") && components["material"].is_object()) {
        const Json parameters = components["material"].value("parameters", Json::object());
        const std::string given = parameters.is_object() ? parameters.value("base_color", "") : "";
        if (given.size() == 7 && given[0] == '#') colour = given;
    }
    const auto channel = [&](int at) { return double(std::stoi(colour.substr(at, 2), nullptr, 16)); };
    return brightness_of(channel(1), channel(3), channel(5));
}

struct Seen {
    int pixels = 0;
    double brightness = 0;  // of its lit side
};

// The pixels that change also hold the object's shadow on what is behind
// it, so the object's brightness is taken from the brighter part of them:
// the kLitPart quantile.
constexpr double kLitPart = 0.9;

Seen seen_between(const Rgba& shown, const Rgba& hidden) {
    Seen seen;
    if (shown.pixels.size() != hidden.pixels.size()) return seen;
    std::vector<double> brightness;
    for (std::size_t at = 0; at + 3 < shown.pixels.size(); at += 4) {
        int change = 0;
        for (int c = 0; c < 3; ++c) change = std::max(change, std::abs(int(shown.pixels[at + c]) - int(hidden.pixels[at + c])));
        if (change <= kChange) continue;
        brightness.push_back(brightness_of(shown.pixels[at], shown.pixels[at + 1], shown.pixels[at + 2]));
    }
    seen.pixels = static_cast<int>(brightness.size());
    if (brightness.empty()) return seen;
    const auto at = brightness.begin() + static_cast<std::ptrdiff_t>(kLitPart * double(brightness.size() - 1));
    std::nth_element(brightness.begin(), at, brightness.end());
    seen.brightness = *at;
    return seen;
}

// The camera a capture reports it used, as a request's camera.
std::optional<capture::Camera> used_camera(const Json& metadata) {
    const Json camera = metadata.value("camera", Json());
    if (!camera.is_object() || !camera.contains("position") || !camera.contains("target")) return std::nullopt;
    capture::Camera out;
    out.projection = camera.value("projection", "perspective");
    out.view = camera.value("view", "free");
    const auto point = [](const Json& value) {
        return std::array<double, 3>{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
    };
    out.position = point(camera["position"]);
    out.target = point(camera["target"]);
    if (camera.contains("fov") && camera["fov"].is_number()) out.fov = camera["fov"].get<double>();
    if (camera.contains("orthographic_size") && camera["orthographic_size"].is_number()) {
        out.orthographic_size = camera["orthographic_size"].get<double>();
    }
    return out;
}

// The objects a render must show: those of its selection, else of the
// rendered scene, that an example placed and that draw a shape or a model
// (meshes, panels and character pieces).
std::vector<std::string> objects_to_see(const RenderSceneRequest& request, const std::string& scene,
                                        const std::set<std::string>& placed) {
    std::optional<std::set<std::string>> selection;
    if (request.camera && request.camera->fit == std::optional<std::string>("selection") && request.camera->object_ids) {
        selection.emplace(request.camera->object_ids->begin(), request.camera->object_ids->end());
    }
    std::vector<std::string> ids;
    const Json& objects = request.snapshot["document"]["objects"];
    for (const auto& [id, object] : objects.items()) {
        const std::string kind = object.value("kind", "");
        if (!placed.contains(id) || (kind != "mesh" && kind != "panel" && kind != "character_entity")) continue;
        if (selection ? !selection->contains(id) : !(object.contains("scene_id") && object["scene_id"] == scene)) continue;
        const Json components = object.value("components", Json::object());
        if (!components.contains("geometry") && !components.contains("model")) continue;
        ids.push_back(id);
    }
    return ids;
}

// --- one topic's session ------------------------------------------------------

std::string describe(const LocalApiError& error) { return error.code + ": " + error.message; }

class ExampleSession {
public:
    // With `capture_binary`, renders are real (that executable's capture
    // process) and each render_scene must show the objects it looks at.
    explicit ExampleSession(std::optional<fs::path> capture_binary = std::nullopt)
        : store_(folder_project_store()), capture_binary_(std::move(capture_binary)) {
        fs::create_directories(dir_ / "worlds");
        source_ = std::make_shared<GuideProjects>(store_, dir_ / "worlds");
        connection_.emplace(open_mcp_registered(source_, store_));
        connection_->capture = [](const fs::path&, const RenderSceneRequest& request)
            -> std::expected<CaptureOutput, LocalApiError> {
            Json metadata = Json::object({{"scene_id", "scene.start"}});
            // An arrangement that moves nothing: the stand-in measures no models.
            if (request.arrangement) metadata["arrangement_operations"] = Json::array();
            return CaptureOutput{make_png(request.width, request.height), std::move(metadata), std::nullopt};
        };
        if (capture_binary_) {
            connection_->capture = [this](const fs::path& project, const RenderSceneRequest& request) {
                auto output = run_capture_process(*capture_binary_, project, request);
                if (output && !request.arrangement) last_render_ = {project, request, *output};
                return output;
            };
        }
        auto fresh = source_->create_registered("ガイドの例");
        if (!fresh) {
            setup_failure_ = describe(fresh.error());
            return;
        }
        fresh->reset();
        auto opened =
            call_mcp_tool(*connection_, "open_project", Json{{"project_key", registered_project_key(source_->entries[0])}});
        if (!opened) setup_failure_ = describe(opened.error());
        follow_selection();
    }

    // The failures of the topic's documents, in order; `examples` counts the
    // blocks that were run.
    std::vector<std::string> run(const std::vector<std::pair<std::string, std::string_view>>& documents,
                                 int& examples) {
        std::vector<std::string> failures;
        if (setup_failure_) return {"session set-up: " + *setup_failure_};
        for (const auto& [name, text] : documents) {
            const auto blocks = fenced_blocks(name, text);
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const Block& block = blocks[i];
                if (kNotRun.contains(block.info)) continue;
                ++examples;
                if (auto failure = check(blocks, i)) {
                    failures.push_back(block.document + " line " + std::to_string(block.line) + " (" + block.info +
                                       "): " + *failure);
                }
            }
        }
        for (const auto& [id, made] : areas_) {
            if (!made.walked) {
                failures.push_back(made.where + ": the area \"" + id +
                                   "\" made here has no \"area.entered\" gimmick by the end of the topic");
            }
        }
        return failures;
    }

private:
    struct MadeArea {
        std::string where;  // "guide.md line 12"
        bool walked = false;
    };

    static std::string where(const Block& block) { return block.document + " line " + std::to_string(block.line); }

    inline static const std::set<std::string> kNotRun = {"", "text", "sh", "markdown"};

    std::optional<std::string> check(const std::vector<Block>& blocks, std::size_t index) {
        const Block& block = blocks[index];
        if (block.info == "lua") {
            auto compiled = automation::run_world_script(block.text);
            if (!compiled) return "the world-script check refused it: " + compiled.error();
            return std::nullopt;
        }
        if (block.info == "glsl") {
            if (consumed_shaders_.contains(index)) return std::nullopt;
            return std::string("a glsl block must follow a `json manifest` of renderer \"glsl\"");
        }
        if (!block.info.starts_with("json")) return "unknown fence \"" + block.info + "\"";
        if (block.info == "json") return std::string("a json fence needs its kind: ```json edit, ```json call, ...");
        auto value = parse_json_value(block.text);
        if (!value) return "not JSON: " + value.error().description;
        const std::string kind = trim(std::string_view(block.info).substr(4));
        if (kind == "world") return check_world(*value);
        if (kind == "world-manifest") return check_world_manifest(block.text);
        // A refusal with nothing but blank lines between it and a call is
        // that call's answer.
        const Block* refusal = index + 1 < blocks.size() && blocks[index + 1].info == "json refusal" &&
                                       blocks[index + 1].follows_directly
                                   ? &blocks[index + 1]
                                   : nullptr;
        if (refusal != nullptr && (kind == "edit" || kind == "call")) answered_refusals_.insert(where(*refusal));
        if (kind == "edit") return run_edit(block, std::move(*value), refusal);
        if (kind == "call") return run_call(std::move(*value), block, refusal);
        if (kind == "answer") return check_answer(*value);
        if (kind == "changes") return check_changes(*value);
        if (kind == "refusal") {
            // A refusal right after a call is that call's own answer, compared whole there.
            if (answered_refusals_.contains(where(block))) return std::nullopt;
            return check_refusal(*value);
        }
        if (kind == "manifest") return check_manifest(blocks, index, *value);
        if (kind == "fragment") {
            if (!value->is_object()) return std::string("a fragment must be a JSON object");
            return std::nullopt;
        }
        return "unknown fence \"" + block.info + "\"";
    }

    std::optional<std::string> check_world(const Json& value) {
        Json package = value;
        if (value.is_object() && value.contains("document") && value.contains("kind")) {
            auto normalized = normalize_world_package(value);
            if (!normalized) return "the world package was refused: " + describe(normalized.error());
        } else {
            package = testing::world_package(value, "ガイドの例");
        }
        if (auto checked = validation::validate_world_document(package["document"]); !checked) {
            return "the document rules refused it: " + checked.error().message;
        }
        if (auto fault = document_gimmick_fault(package["document"])) return fault;
        last_world_package_ = std::move(package);
        return std::nullopt;
    }

    std::optional<std::string> check_world_manifest(const std::string& text) {
        if (!last_world_package_) return std::string("no `json world` block before this manifest");
        auto manifest = parse_json_value(text);
        std::vector<testing::RawEntry> entries = {raw_entry("world.json", to_compact_json(*last_world_package_)),
                                                  raw_entry("manifest.json", text)};
        if (manifest->is_object() && manifest->contains("assets") && (*manifest)["assets"].is_array()) {
            for (const auto& asset : (*manifest)["assets"]) {
                if (asset.is_object() && asset.contains("path") && asset["path"].is_string()) {
                    entries.push_back(raw_entry(asset["path"].get<std::string>(), kPixelPng));
                }
            }
        }
        const fs::path zip = dir_ / ("world-" + std::to_string(++zips_) + ".zip");
        std::ofstream(zip, std::ios::binary) << build_raw_zip(entries);
        auto imported = import_world_zip(zip, dir_ / ("imported-" + std::to_string(zips_)));
        if (!imported) return "the world ZIP import refused it: " + describe(imported.error());
        return std::nullopt;
    }

    std::optional<std::string> check_manifest(const std::vector<Block>& blocks, std::size_t index,
                                              const Json& manifest) {
        if (!manifest.is_object()) return std::string("a manifest must be a JSON object");
        std::vector<testing::RawEntry> entries = {raw_entry("manifest.json", blocks[index].text)};
        auto add = [&](const Json& path, std::string bytes) {
            if (path.is_string()) entries.push_back(raw_entry(path.get<std::string>(), std::move(bytes)));
        };
        if (manifest.contains("image")) add(manifest["image"], text_of(make_png(64, 64)));
        if (manifest.contains("effect")) add(manifest["effect"], minimal_effekseer_package());
        if (manifest.contains("textures") && manifest["textures"].is_object()) {
            for (const auto& texture : manifest["textures"]) add(texture, text_of(make_png(32, 32)));
        }
        if (manifest.contains("fragment_shader")) {
            std::size_t shader = index + 1;
            while (shader < blocks.size() && blocks[shader].info != "glsl") ++shader;
            if (shader == blocks.size()) return std::string("a glsl manifest needs the next `glsl` block");
            consumed_shaders_.insert(shader);
            add(manifest["fragment_shader"], blocks[shader].text);
        }
        const std::string zip = build_raw_zip(entries);
        auto checked = asset_validation::validate_effect_package(
            std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()));
        if (!checked) return "the effect package check refused it: " + checked.error().message;
        return std::nullopt;
    }

    std::optional<std::string> run_edit(const Block& block, Json arguments, const Block* refusal) {
        if (!arguments.is_object()) return std::string("an edit must be the edit_draft arguments object");
        if (arguments.contains("type")) {
            if (arguments["type"] != "edit.batch") return std::string("an edit's type, when given, is \"edit.batch\"");
            arguments.erase("type");
        }
        if (arguments.contains("payload")) {
            Json payload = arguments["payload"];
            arguments.erase("payload");
            if (payload.is_object() && payload.contains("operations")) arguments["operations"] = payload["operations"];
        }
        if (!arguments.contains("operations")) return std::string("an edit needs \"operations\"");
        if (!arguments.contains("draft_id")) arguments["draft_id"] = "<draft_id>";
        if (!arguments.contains("operation_id")) {
            arguments["operation_id"] = "guide-" + block.document + "-" + std::to_string(block.line);
        }
        if (!arguments.contains("preconditions")) arguments["preconditions"] = Json::array();
        return run_call(Json{{"name", "edit_draft"}, {"arguments", std::move(arguments)}}, block, refusal);
    }

    std::optional<std::string> run_call(Json call, const Block& block, const Block* refusal) {
        if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
            return std::string(R"(a call is {"name": "<tool>", "arguments": {...}})");
        }
        const std::string name = call["name"].get<std::string>();
        Json arguments = call.contains("arguments") ? call["arguments"] : Json::object();
        if (auto filled = fill_placeholders(arguments); filled) return "placeholder: " + *filled;
        last_answer_.reset();
        if (refusal != nullptr) return expect_refusal(name, arguments, *refusal);
        if (auto fault = draft_command_fault(name, arguments)) return fault;
        if (auto fault = call_gimmick_fault(arguments)) return fault;
        std::optional<std::string> first_scene;
        const bool adds = name == "edit_draft" && adds_scene(arguments);
        if (adds) {
            auto before = first_scene_of_draft();
            if (!before) return before.error();
            first_scene = *before;
        }
        auto answer = call_mcp_tool(*connection_, name, arguments);
        if (!answer) return "the server refused " + name + ": " + describe(answer.error());
        if (answer->contains("isError") && (*answer)["isError"] == true) {
            return "the server answered an error for " + name + ": " + to_compact_json((*answer)["structuredContent"]);
        }
        last_answer_ = *answer;
        last_tool_ = name;
        if (std::getenv("CORVALEN_GUIDE_ANSWERS") != nullptr) {
            std::cerr << name << " -> " << to_compact_json((*answer)["structuredContent"]).substr(0, 4000) << "\n";
        }
        const Json& result = (*answer)["structuredContent"]["result"];
        if (adds) {
            auto after = first_scene_of_draft();
            if (!after) return after.error();
            const std::string intended = intended_first_scene(arguments, *first_scene);
            if (*after != intended) {
                return "after the scene it adds, the play opens in \"" + *after + "\", not in \"" + intended +
                       "\": give a new scene an `order` after the first scene's";
            }
        }
        if (name == "render_scene" && capture_binary_) {
            if (auto unseen = objects_not_seen()) return unseen;
        }
        if (name == "edit_draft") {
            note_placed(arguments);
            note_areas(block, arguments);
            if (auto walked = walk_into_areas()) return walked;
        }
        if (name == "create_project" || name == "open_project") {
            follow_selection();
        } else if (name == "create_draft" || name == "create_working_draft" || name == "prepare_draft") {
            if (auto id = id_in(result, "draft_")) working_draft_ = *id;
        } else if (name == "save_version") {
            if (auto id = id_in(result, "version_")) version_ = *id;
        } else if (name == "upload_asset") {
            if (auto id = id_in(result, "")) {
                last_asset_ = *id;
                if (arguments.contains("name") && arguments["name"].is_string()) {
                    assets_by_name_[arguments["name"].get<std::string>()] = *id;
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> check_answer(const Json& shown) {
        if (!last_answer_) return std::string("an answer must follow a `json call` that succeeded");
        if (!shown.is_object()) return std::string("an answer must be a JSON object");
        const bool wrapped = shown.contains("ok") && shown.contains("result");
        const Json& real = shown.contains("structuredContent") ? *last_answer_
                           : wrapped                           ? (*last_answer_)["structuredContent"]
                                                               : (*last_answer_)["structuredContent"]["result"];
        for (const auto& [key, value] : shown.items()) {
            if (!real.is_object() || !real.contains(key)) {
                return "the real answer has no \"" + key + "\"; it was " + to_compact_json(real).substr(0, 600);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> check_changes(const Json& shown) {
        if (!last_answer_ || last_tool_ != "preview_automation") {
            return std::string("a `json changes` block must follow a `json call` of preview_automation that succeeded");
        }
        if (!shown.is_array()) return std::string("changes must be a JSON array");
        const Json& result = (*last_answer_)["structuredContent"]["result"];
        if (result.contains("ok") && result["ok"] == false) {
            return "the preview was refused when it ran: " + to_compact_json(result.value("error", Json())).substr(0, 400);
        }
        Json pairs = Json::array();
        if (result.contains("changes") && result["changes"].is_array()) {
            for (const auto& change : result["changes"]) {
                pairs.push_back(Json{{"collection", change.value("collection", Json())}, {"id", change.value("id", Json())}});
            }
        }
        if (pairs != shown) return "the preview changed " + to_compact_json(pairs) + ", not " + to_compact_json(shown);
        return std::nullopt;
    }

    std::optional<std::string> check_refusal(const Json& shown) {
        if (!shown.is_object()) return std::string("a refusal must be a JSON object");
        const Json* message = nullptr;
        if (shown.contains("message")) message = &shown["message"];
        if (shown.contains("error") && shown["error"].is_object() && shown["error"].contains("message")) {
            message = &shown["error"]["message"];
        }
        if (message == nullptr) return std::nullopt;
        if (!message->is_string()) return std::string("a refusal's message must be a string");
        if (auto unknown = unknown_message_part(message->get<std::string>())) {
            return "the server never says \"" + *unknown + "\"";
        }
        return std::nullopt;
    }

    // A call the next `json refusal` answers: it must be refused with
    // exactly that error (the structuredContent of the error result).
    std::optional<std::string> expect_refusal(const std::string& name, const Json& arguments, const Block& block) {
        auto shown = parse_json_value(block.text);
        if (!shown) return "the refusal after it is not JSON: " + shown.error().description;
        if (auto filled = fill_placeholders(*shown); filled) return "placeholder in the refusal: " + *filled;
        auto answer = call_mcp_tool(*connection_, name, arguments);
        Json real;
        if (!answer) {
            real = tool_error_result(answer.error())["structuredContent"];
        } else if (answer->contains("isError") && (*answer)["isError"] == true) {
            real = (*answer)["structuredContent"];
        } else {
            return "the refusal after it says " + name + " is refused, but it answered " +
                   to_compact_json((*answer)["structuredContent"]).substr(0, 600);
        }
        if (!json_equal(real, *shown)) return "it was refused with " + to_compact_json(real) + ", not as the refusal says";
        return std::nullopt;
    }

    // The draft command a tool sends to the draft's command route, built the
    // way the tool builds it; none for the other tools.
    static std::optional<Json> draft_command_of(const std::string& name, const Json& arguments) {
        auto copied = [&](Json payload, std::initializer_list<const char*> keys) {
            for (const char* key : keys) {
                if (arguments.contains(key)) payload[key] = arguments[key];
            }
            return payload;
        };
        const Json action = arguments.contains("action") ? arguments["action"] : Json();
        Json command = Json::object();
        command["operation_id"] = arguments.contains("operation_id") ? arguments["operation_id"] : Json();
        if (name == "edit_draft") {
            command["type"] = "edit.batch";
            command["preconditions"] = arguments.contains("preconditions") ? arguments["preconditions"] : Json::array();
            command["payload"] =
                copied(Json::object({{"operations", arguments["operations"]}}), {"lease_token", "lease_generation"});
        } else if (name == "draft_history" && action.is_string()) {
            command["type"] = "edit." + action.get<std::string>();
            command["payload"] = Json::object();
        } else if (name == "draft_lease" && action.is_string()) {
            command["type"] = "lease." + action.get<std::string>();
            command["payload"] = action == "acquire"
                                     ? copied(Json::object({{"mode", "edit"}}), {"object_ids", "resource_ids"})
                                     : copied(Json::object(), {"token", "generation"});
        } else {
            return std::nullopt;
        }
        return command;
    }

    // Every draft command an example sends must read as a draft command, so
    // that a route that reads its body strictly takes it as it stands.
    static std::optional<std::string> draft_command_fault(const std::string& name, const Json& arguments) {
        const auto command = draft_command_of(name, arguments);
        if (!command) return std::nullopt;
        if (auto read = protocol::draft_command_from_value(*command); !read) {
            return "its draft command does not read: " + read.error();
        }
        return std::nullopt;
    }

    // Gimmicks have one form in every topic: automation.upsert with an
    // automation_id equal to its value's id, the name the author sees in
    // `title`, as the editor writes them.
    static std::optional<std::string> operation_gimmick_fault(const Json& operation) {
        if (!operation.is_object() || !operation.contains("type")) return std::nullopt;
        const Json& type = operation["type"];
        if (type == "collection.upsert" && operation.contains("collection") && operation["collection"] == "automations") {
            return std::string("a gimmick is written with automation.upsert (automation_id and value), not collection.upsert");
        }
        if (type != "automation.upsert") return std::nullopt;
        const Json value = operation.contains("value") ? operation["value"] : Json();
        if (!value.is_object() || !value.contains("id") || !operation.contains("automation_id") ||
            operation["automation_id"] != value["id"]) {
            return std::string("an automation.upsert needs an automation_id equal to its value's id");
        }
        return gimmick_fault(value);
    }

    static std::optional<std::string> gimmick_fault(const Json& gimmick) {
        if (!gimmick.is_object()) return std::nullopt;
        if (gimmick.contains("name") || !gimmick.contains("title") || !gimmick["title"].is_string()) {
            return std::string("a gimmick's name is its `title` (and it has no `name`)");
        }
        return std::nullopt;
    }

    static std::optional<std::string> document_gimmick_fault(const Json& document) {
        if (!document.is_object() || !document.contains("automations") || !document["automations"].is_object()) {
            return std::nullopt;
        }
        for (const auto& [id, gimmick] : document["automations"].items()) {
            if (auto fault = gimmick_fault(gimmick)) return "gimmick \"" + id + "\": " + *fault;
        }
        return std::nullopt;
    }

    static std::optional<std::string> call_gimmick_fault(const Json& arguments) {
        if (!arguments.is_object()) return std::nullopt;
        if (arguments.contains("operations") && arguments["operations"].is_array()) {
            for (const auto& operation : arguments["operations"]) {
                if (auto fault = operation_gimmick_fault(operation)) return fault;
            }
        }
        if (arguments.contains("document")) return document_gimmick_fault(arguments["document"]);
        return std::nullopt;
    }

    // --- the first scene --------------------------------------------------------

    std::expected<Json, std::string> working_document() {
        auto draft = call_mcp_tool(*connection_, "get_draft", Json{{"draft_id", working_draft_}});
        if (!draft) return std::unexpected("get_draft " + working_draft_ + ": " + describe(draft.error()));
        return (*draft)["structuredContent"]["result"]["document"];
    }

    // The scene the play opens in.
    std::expected<std::string, std::string> first_scene_of_draft() {
        auto document = working_document();
        if (!document) return std::unexpected(document.error());
        const Json& first = (*document)["initial_scene_id"];
        return first.is_string() ? first.get<std::string>() : std::string();
    }

    static std::optional<std::string> added_scene_id(const Json& operation) {
        if (!operation.is_object() || !operation.contains("type")) return std::nullopt;
        const Json* scene = nullptr;
        if (operation["type"] == "scene.upsert" && operation.contains("value")) scene = &operation["value"];
        if (operation["type"] == "collection.upsert" && operation.contains("collection") &&
            operation["collection"] == "scene_presets" && operation.contains("entity")) {
            scene = &operation["entity"];
        }
        if (scene == nullptr || !scene->is_object() || !scene->contains("id") || !(*scene)["id"].is_string()) {
            return std::nullopt;
        }
        return (*scene)["id"].get<std::string>();
    }

    bool adds_scene(const Json& arguments) {
        if (!arguments.contains("operations") || !arguments["operations"].is_array()) return false;
        auto document = working_document();
        if (!document) return false;
        const Json& scenes = (*document)["scene_presets"];
        for (const auto& operation : arguments["operations"]) {
            const auto id = added_scene_id(operation);
            if (id && !(scenes.is_object() && scenes.contains(*id))) return true;
        }
        return false;
    }

    // The first scene stays as it was, unless the example chooses another.
    static std::string intended_first_scene(const Json& arguments, const std::string& before) {
        std::string intended = before;
        for (const auto& operation : arguments["operations"]) {
            if (operation.is_object() && operation.contains("type") &&
                operation["type"] == "document.set_initial_scene" && operation.contains("scene_id") &&
                operation["scene_id"].is_string()) {
                intended = operation["scene_id"].get<std::string>();
            }
        }
        return intended;
    }

    // --- what a real render shows -------------------------------------------------

    struct Render {
        fs::path project;
        RenderSceneRequest request;
        CaptureOutput output;
    };

    // Renders the scene again without each object it looks at, one at a
    // time, and names the first object that is not seen.
    std::optional<std::string> objects_not_seen() {
        if (!last_render_) return std::string("render_scene answered without a capture");
        const Render render = std::move(*last_render_);
        last_render_.reset();
        const std::string scene = render.output.metadata.value("scene_id", "");
        auto shown = decode_rgba(render.output.png);
        if (!shown) return std::string("the render is not a PNG");
        const auto ids = objects_to_see(render.request, scene, placed_);
        // The renders without an object keep the camera the first one used:
        // framing the scene or a selection again would move it.
        RenderSceneRequest fixed = render.request;
        if (auto used = used_camera(render.output.metadata)) fixed.camera = std::move(*used);
        std::optional<std::string> unseen;
        for (const auto& id : ids) {
            RenderSceneRequest without = fixed;
            Json& object = without.snapshot["document"]["objects"][id];
            if (!object.contains("components") || !object["components"].is_object()) object["components"] = Json::object();
            Json& visibility = object["components"]["visibility"];
            if (!visibility.is_object()) visibility = Json::object();
            visibility["render_enabled"] = false;
            auto hidden_output = run_capture_process(*capture_binary_, render.project, without);
            if (!hidden_output) return "rendering \"" + scene + "\" without \"" + id + "\": " + describe(hidden_output.error());
            auto hidden = decode_rgba(hidden_output->png);
            if (!hidden) return std::string("the render without an object is not a PNG");
            const Seen seen = seen_between(*shown, *hidden);
            const double lit = kLitShare * colour_brightness(render.request.snapshot["document"]["objects"][id]);
            if (std::getenv("CORVALEN_GUIDE_ANSWERS") != nullptr) {
                std::cerr << scene << " " << id << ": " << seen.pixels << " pixels, brightness " << seen.brightness
                          << " of " << lit << " needed\n";
            }
            if ((seen.pixels < kSeenPixels || seen.brightness < lit) && !unseen) {
                unseen = "in the render of \"" + scene + "\", \"" + id + "\" is not seen: " + std::to_string(seen.pixels) +
                       " pixels differ from the scene without it, its lit side of brightness " +
                       std::to_string(static_cast<int>(seen.brightness)) + " (at least " + std::to_string(kSeenPixels) +
                       " pixels of brightness " + std::to_string(static_cast<int>(lit)) + " are needed)";
            }
        }
        return unseen;
    }

    void note_placed(const Json& arguments) {
        if (!arguments.contains("operations") || !arguments["operations"].is_array()) return;
        for (const auto& operation : arguments["operations"]) {
            if (!operation.is_object() || operation.value("type", "") != "object.create" || !operation.contains("object")) {
                continue;
            }
            const Json& object = operation["object"];
            if (object.is_object() && object.contains("id") && object["id"].is_string()) {
                placed_.insert(object["id"].get<std::string>());
            }
        }
    }

    // --- trigger areas in the trial play ----------------------------------------

    void note_areas(const Block& block, const Json& arguments) {
        if (!arguments.contains("operations") || !arguments["operations"].is_array()) return;
        for (const auto& operation : arguments["operations"]) {
            if (!operation.is_object() || !operation.contains("type") || operation["type"] != "object.create") continue;
            const Json object = operation.contains("object") ? operation["object"] : Json();
            // Fog, rain and quiet rooms are volumes too; a trigger area is
            // what a gimmick is meant to start from, and a volume is one once
            // it has a collision.
            const bool trigger = object.contains("kind") && (object["kind"] == "trigger" ||
                                                             (object["kind"] == "volume" && has_collision(object)));
            if (!domain::is_area_object(object) || (!trigger && !is_marked_trigger(object)) || !object.contains("id") ||
                !object["id"].is_string()) {
                continue;
            }
            areas_.emplace(object["id"].get<std::string>(),
                           MadeArea{where(block), false});
        }
    }

    static bool has_collision(const Json& object) {
        return object.contains("components") && object["components"].is_object() &&
               object["components"].contains("collision");
    }

    static bool is_marked_trigger(const Json& object) {
        if (!object.contains("components") || !object["components"].contains("collision")) return false;
        const Json& collision = object["components"]["collision"];
        return collision.contains("is_trigger") && collision["is_trigger"] == true;
    }

    // The gimmicks that start when someone enters `area`.
    static std::vector<std::pair<std::string, Json>> entry_gimmicks(const Json& document, const std::string& area) {
        std::vector<std::pair<std::string, Json>> found;
        if (!document.contains("automations") || !document["automations"].is_object()) return found;
        for (const auto& [id, gimmick] : document["automations"].items()) {
            if (!domain::is_area_automation(gimmick)) continue;
            const Json& trigger = gimmick["trigger"];
            if (trigger["type"] == "area.entered" && trigger.contains("object_id") && trigger["object_id"] == area) {
                found.emplace_back(id, gimmick);
            }
        }
        return found;
    }

    // Walks the author into every area an example made once a gimmick
    // starts there: the draft's trial play is opened, the author made ready
    // and moved by presence samples (from far away to the area's centre),
    // and the view the sample's tick answers must show each such gimmick's
    // actions done. The trial play is closed again, so later examples see
    // the draft as it is.
    std::optional<std::string> walk_into_areas() {
        std::optional<Json> document;
        for (auto& [id, made] : areas_) {
            if (made.walked) continue;
            if (!document) {
                auto read = working_document();
                if (!read) return read.error();
                document = std::move(*read);
            }
            if (!(*document)["objects"].is_object() || !(*document)["objects"].contains(id)) continue;
            const auto gimmicks = entry_gimmicks(*document, id);
            if (gimmicks.empty()) continue;
            made.walked = true;
            if (auto failed = walk_into(*document, id, gimmicks)) {
                return "walking into the area \"" + id + "\" (made at " + made.where + "): " + *failed;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> walk_into(const Json& document, const std::string& area,
                                         const std::vector<std::pair<std::string, Json>>& gimmicks) {
        McpProject& project = *connection_->selected_project;
        auto world = project.world_id();
        if (!world) return "world id: " + describe(world.error());
        const std::string draft = "/worlds/" + *world + "/drafts/" + working_draft_;
        auto request = [&](std::string_view method, const std::string& path,
                           Json body) -> std::expected<Json, std::string> {
            auto answer = project.request(method, draft + path, std::move(body));
            if (!answer) return std::unexpected(std::string(method) + " " + path + ": " + describe(answer.error()));
            return std::move(*answer);
        };
        auto read = call_mcp_tool(*connection_, "get_draft", Json{{"draft_id", working_draft_}});
        if (!read) return "get_draft: " + describe(read.error());
        auto opened =
            request("POST", "/preview", Json{{"draft_revision", (*read)["structuredContent"]["result"]["draft_revision"]}});
        if (!opened) return opened.error();
        const Json epoch = (*opened)["state_epoch"];
        auto ready = request("POST", "/preview/commands",
                             Json{{"expected_epoch", epoch},
                                  {"operation_id", "guide-walk-" + area},
                                  {"payload", Json::object()},
                                  {"type", "participant.ready"}});
        if (!ready) return ready.error();
        const Json generation = (*ready)["ack"]["result"]["presence_generation"];

        domain::AreaObjectMap objects;
        for (const auto& [id, object] : document["objects"].items()) objects.emplace(id, object);
        domain::AreaWorldCache cache;
        domain::AreaChain chain;
        auto placed = domain::area_object_world_matrix(area, objects, cache, chain);
        if (!placed) return "the area's place: " + placed.error();
        const double x = (*placed)[12];
        const double y = (*placed)[13];
        const double z = (*placed)[14];
        // A standing author's body reaches 0.02 to 1.78 m above its feet:
        // feet 0.9 m below the area's centre put the body's middle there.
        auto step = [&](double bx, double by, double bz) {
            return request("POST", "/preview/presence",
                           Json{{"body", {{"position", {bx, by, bz}}, {"rotation", {0, 0, 0, 1}}}},
                                {"head", {{"position", {bx, by + 1.6, bz}}, {"rotation", {0, 0, 0, 1}}}},
                                {"presence_generation", generation},
                                {"stance", "standing"},
                                {"state_epoch", epoch}});
        };
        std::optional<std::string> failed;
        if (auto away = step(x + 500.0, y - 0.9, z + 500.0); !away) {
            failed = away.error();
        } else if (auto inside = step(x, y - 0.9, z); !inside) {
            failed = inside.error();
        } else if (!inside->contains("state")) {
            failed = "the tick after stepping in changed nothing";
        } else {
            for (const auto& [id, gimmick] : gimmicks) {
                if (auto missed = gimmick_not_done((*inside)["state"], gimmick)) {
                    failed = "gimmick \"" + id + "\" did not fire: " + *missed;
                    break;
                }
            }
        }
        if (auto closed = request("DELETE", "/preview", Json::object()); !closed && !failed) failed = closed.error();
        return failed;
    }

    // Whether the author's view shows a gimmick's work, by the first of its
    // actions whose result this table knows how to see.
    static std::optional<std::string> gimmick_not_done(const Json& view, const Json& gimmick) {
        using Seen = std::optional<std::string> (*)(const Json& view, const Json& action);
        static const std::map<std::string, Seen, std::less<>> kSeen = {
            {"effect.play",
             [](const Json& view, const Json& action) -> std::optional<std::string> {
                 const Json effects = view.contains("effects") ? view["effects"] : Json();
                 const std::string id = action.value("id", "");
                 if (effects.is_object() && effects.contains(id)) return std::nullopt;
                 return "the view's effects hold no \"" + id + "\": " + to_compact_json(effects).substr(0, 400);
             }},
            {"object.set_visible",
             [](const Json& view, const Json& action) -> std::optional<std::string> {
                 const std::string id = action.value("target_object_id", "");
                 const Json objects = view.contains("objects") ? view["objects"] : Json();
                 if (!objects.is_object() || !objects.contains(id)) return "the view has no object \"" + id + "\"";
                 const Json& shown = objects[id];
                 const bool hidden = shown.contains("components") && shown["components"].contains("visibility") &&
                                     shown["components"]["visibility"].value("render_enabled", true) == false;
                 if (hidden != action.value("visible", true)) return std::nullopt;
                 return "\"" + id + "\" is not " + (hidden ? "shown" : "hidden");
             }},
        };
        if (gimmick.contains("actions") && gimmick["actions"].is_array()) {
            for (const auto& action : gimmick["actions"]) {
                if (!action.is_object()) continue;
                const auto seen = kSeen.find(action.value("type", ""));
                if (seen != kSeen.end()) return seen->second(view, action);
            }
        }
        return std::string("none of its actions is one whose result this test knows how to see");
    }

    static std::optional<std::string> id_in(const Json& result, std::string_view prefix) {
        for (const char* key : {"id", "draft_id", "version_id"}) {
            if (result.is_object() && result.contains(key) && result[key].is_string() &&
                result[key].get<std::string>().starts_with(prefix)) {
                return result[key].get<std::string>();
            }
        }
        return std::nullopt;
    }

    void follow_selection() {
        if (!connection_->selected_project) return;
        if (auto draft = connection_->selected_project->active_draft_id()) working_draft_ = *draft;
    }

    // Fills the placeholders in place; the text of the first it cannot fill.
    std::optional<std::string> fill_placeholders(Json& value) {
        if (value.is_object() || value.is_array()) {
            for (auto& child : value) {
                if (auto failed = fill_placeholders(child)) return failed;
            }
            return std::nullopt;
        }
        if (!value.is_string()) return std::nullopt;
        const std::string text = value.get<std::string>();
        if (text == "<draft_revision>") {
            auto draft = call_mcp_tool(*connection_, "get_draft", Json{{"draft_id", working_draft_}});
            if (!draft) return "<draft_revision> of " + working_draft_ + ": " + describe(draft.error());
            value = (*draft)["structuredContent"]["result"]["draft_revision"];
            return std::nullopt;
        }
        if (text == "<draft_id>") value = working_draft_;
        if (text == "<version_id>") {
            if (version_.empty()) return std::string("<version_id> before any save_version");
            value = version_;
        }
        if (text == "<asset_id>") {
            if (last_asset_.empty()) return std::string("<asset_id> before any upload_asset");
            value = last_asset_;
        }
        if (text.find("<asset_id:") != std::string::npos) {
            std::string filled = text;
            if (auto failed = fill_named_assets(filled)) return failed;
            value = filled;
        }
        if (text == "<project_key>") {
            if (!connection_->selected_project) return std::string("<project_key> with no project selected");
            for (const auto& entry : source_->entries) {
                if (entry.path == connection_->selected_project->root().native()) value = registered_project_key(entry);
            }
        }
        return std::nullopt;
    }

    // Replaces each "<asset_id:NAME>" in a text, the whole text or a part of
    // it (an asset:// link in a handout body), with that upload's id.
    std::optional<std::string> fill_named_assets(std::string& text) const {
        static constexpr std::string_view kOpen = "<asset_id:";
        for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
            const std::size_t close = text.find('>', at);
            if (close == std::string::npos) return text + ": an unclosed <asset_id:";
            const std::string placeholder = text.substr(at, close + 1 - at);
            const auto it = assets_by_name_.find(placeholder.substr(kOpen.size(), placeholder.size() - kOpen.size() - 1));
            if (it == assets_by_name_.end()) return placeholder + ": no upload_asset of this topic used that name";
            text.replace(at, placeholder.size(), it->second);
            at += it->second.size();
        }
        return std::nullopt;
    }

    TempDir dir_;
    std::shared_ptr<McpProjectStore> store_;
    std::optional<fs::path> capture_binary_;
    std::optional<Render> last_render_;
    std::set<std::string> placed_;  // the objects the topic's edits created
    std::shared_ptr<GuideProjects> source_;
    std::optional<McpConnection> connection_;
    std::optional<std::string> setup_failure_;
    std::string working_draft_;
    std::string version_;
    std::string last_asset_;
    std::map<std::string, std::string> assets_by_name_;
    std::optional<Json> last_answer_;
    std::string last_tool_;  // the tool of last_answer_
    std::optional<Json> last_world_package_;
    std::set<std::size_t> consumed_shaders_;
    std::set<std::string> answered_refusals_;  // by where()
    std::map<std::string, MadeArea> areas_;
    int zips_ = 0;
};

std::vector<std::string> run_topic(const std::vector<std::pair<std::string, std::string_view>>& documents,
                                   int& examples, std::optional<fs::path> capture_binary = std::nullopt) {
    ExampleSession session(std::move(capture_binary));
    return session.run(documents, examples);
}

std::string joined(const std::vector<std::string>& failures) {
    std::string out;
    for (const auto& failure : failures) out += failure + "\n";
    return out;
}

std::string topic_text(std::string_view topic) {
    auto text = authoring_guide_topic(topic);
    return text ? *text : std::string();
}

void expect_topic_examples_pass(std::string_view topic, std::optional<fs::path> capture_binary = std::nullopt) {
    std::vector<std::pair<std::string, std::string_view>> documents;
    const std::string text = topic_text(topic);
    ASSERT_FALSE(text.empty()) << topic;
    if (topic == "guide") {
        // The topic is the instructions followed directly by the main guide;
        // each is named and numbered as its own document.
        const std::string_view instructions = mcp_server_instructions();
        ASSERT_TRUE(text.starts_with(instructions));
        documents = {{"instructions.md", instructions},
                     {"guide.md", std::string_view(text).substr(instructions.size())}};
    } else {
        documents = {{std::string(topic) + ".md", text}};
    }
    int examples = 0;
    const auto failures = run_topic(documents, examples, std::move(capture_binary));
    std::cout << topic << ": " << text.size() << " bytes, " << examples << " examples run\n";
    EXPECT_TRUE(failures.empty()) << joined(failures);
}

TEST(GuideExamples, Guide) { expect_topic_examples_pass("guide"); }
TEST(GuideExamples, Api) { expect_topic_examples_pass("api"); }
TEST(GuideExamples, Zip) { expect_topic_examples_pass("zip"); }
TEST(GuideExamples, Effects) { expect_topic_examples_pass("effects"); }

// Every topic again with real renders: each render_scene of an example must
// show the objects it looks at, lit. It needs the desktop executable and a
// display (the window suite's GuideRenders test starts it under Xvfb).
class GuideRenders : public ::testing::TestWithParam<const char*> {};

TEST_P(GuideRenders, EveryRenderedSceneShowsItsObjectsLit) {
    const char* binary = std::getenv("CORVALEN_GUIDE_RENDER_BINARY");
    if (binary == nullptr || std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "set CORVALEN_GUIDE_RENDER_BINARY to corvalen-desktop and DISPLAY to a display";
    }
    expect_topic_examples_pass(GetParam(), fs::path(binary));
}

INSTANTIATE_TEST_SUITE_P(Topics, GuideRenders, ::testing::Values("guide", "api", "zip", "effects"));

// The checker itself: small guides with one fault each, and the start of
// each failure it reports.
TEST(GuideExamples, CheckerNamesTheLineAndTheServersAnswer) {
    struct Case {
        const char* name;
        const char* guide;
        std::vector<std::string> failures;  // each failure starts with its entry, in order
    };
    const std::vector<Case> cases = {
        {"good blocks pass",
         "# t\n\n```text\nanything\n```\n\n"
         "```json call\n{\"name\":\"get_draft\",\"arguments\":{\"draft_id\":\"<draft_id>\"}}\n```\n"
         "```json answer\n{\"draft_revision\":0,\"document\":{}}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"object.rename\",\"target_object_id\":\"object.floor\","
         "\"name\":\"石\"}]}\n```\n"
         "```json call\n{\"name\":\"preview_automation\",\"arguments\":{\"draft_id\":\"<draft_id>\","
         "\"draft_revision\":\"<draft_revision>\",\"event\":{\"type\":\"interaction.used\",\"object_id\":\"object.floor\"}}}\n```\n"
         "```lua\nlocal x = 1\n```\n```json fragment\n{\"type\":\"object.set_visible\"}\n```\n",
         {}},
        {"every fixture uploads",
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/panorama.png\","
         "\"name\":\"空\",\"kind\":\"image\",\"mime_type\":\"image/png\"}}\n```\n"
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/hint.png\","
         "\"name\":\"手掛かり\",\"kind\":\"image\",\"mime_type\":\"image/png\"}}\n```\n"
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/box.glb\","
         "\"name\":\"箱\",\"kind\":\"model\",\"mime_type\":\"model/gltf-binary\"}}\n```\n"
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/lod1.glb\","
         "\"name\":\"箱（遠景）\",\"kind\":\"model\",\"mime_type\":\"model/gltf-binary\"}}\n```\n"
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/flash.cveffect\","
         "\"name\":\"閃光\",\"kind\":\"effect\",\"mime_type\":\"application/vnd.corvalen.effect+zip\"}}\n```\n"
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/bgm.wav\","
         "\"name\":\"音楽\",\"kind\":\"audio\",\"mime_type\":\"audio/wav\"}}\n```\n"
         "```json call\n{\"name\":\"create_project\",\"arguments\":{\"name\":\"二つ目\"}}\n```\n"
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/hint.png\","
         "\"name\":\"手掛かり\",\"kind\":\"image\",\"mime_type\":\"image/png\"}}\n```\n"
         "```json call\n{\"name\":\"open_project\",\"arguments\":{\"project_key\":\"<project_key>\"}}\n```\n",
         {}},
        {"an uploaded asset's id, whole or inside a text",
         "```json call\n{\"name\":\"upload_asset\",\"arguments\":{\"relative_path\":\"assets-src/hint.png\","
         "\"name\":\"図\",\"kind\":\"image\",\"mime_type\":\"image/png\"}}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"collection.upsert\",\"collection\":\"handouts\",\"entity\":"
         "{\"id\":\"h\",\"title\":\"図\",\"asset_ids\":[\"<asset_id:図>\"],"
         "\"body\":\"![図](asset://<asset_id:図>)\"}}]}\n```\n"
         "```json call\n{\"name\":\"get_draft\",\"arguments\":{\"draft_id\":\"<draft_id>\"}}\n```\n",
         {}},
        {"an asset name no upload used, inside a text",
         "```json edit\n{\"operations\":[{\"type\":\"object.set_component\",\"target_object_id\":\"object.floor\","
         "\"component\":\"description\",\"value\":{\"text\":\"図は <asset_id:箱> です\"}}]}\n```\n",
         {"t.md line 1 (json edit): placeholder: <asset_id:箱>: no upload_asset of this topic used that name"}},
        {"an arrangement answers",
         "```json call\n{\"name\":\"arrange_objects\",\"arguments\":{\"draft_id\":\"<draft_id>\","
         "\"draft_revision\":\"<draft_revision>\",\"operation_id\":\"a\",\"mode\":\"ground\","
         "\"object_ids\":[\"object.spawn\"]}}\n```\n",
         {}},
        {"a preview's changes, exactly",
         "```json call\n{\"name\":\"preview_automation\",\"arguments\":{\"draft_id\":\"<draft_id>\","
         "\"draft_revision\":\"<draft_revision>\",\"event\":{\"type\":\"custom.none\",\"payload\":{}}}}\n```\n"
         "```json changes\n[]\n```\n"
         "```json changes\n[{\"collection\":\"objects\",\"id\":\"object.floor\"}]\n```\n"
         "```json call\n{\"name\":\"get_project\",\"arguments\":{}}\n```\n"
         "```json changes\n[]\n```\n",
         {"t.md line 7 (json changes): the preview changed [], not [{\"collection\":\"objects\",\"id\":\"object.floor\"}]",
          "t.md line 13 (json changes): a `json changes` block must follow a `json call` of preview_automation"}},
        {"untagged and unknown fences",
         "```json\n{}\n```\n```json thing\n{}\n```\n```toml\na = 1\n```\n",
         {"t.md line 1 (json): a json fence needs its kind: ```json edit, ```json call, ...",
          "t.md line 4 (json thing): unknown fence \"json thing\"", "t.md line 7 (toml): unknown fence \"toml\""}},
        {"an edit the server refuses",
         "x\n```json edit\n{\"operations\":[{\"type\":\"object.rename\",\"target_object_id\":\"object.none\","
         "\"name\":\"石\"}]}\n```\n",
         {"t.md line 2 (json edit): the server refused edit_draft: "}},
        {"a call the server refuses",
         "```json call\n{\"name\":\"get_draft\",\"arguments\":{\"draft_id\":\"draft_none\"}}\n```\n"
         "```json answer\n{\"draft_revision\":0}\n```\n",
         {"t.md line 1 (json call): the server refused get_draft: ",
          "t.md line 4 (json answer): an answer must follow a `json call` that succeeded"}},
        {"an answer member the result lacks",
         "```json call\n{\"name\":\"get_project\",\"arguments\":{}}\n```\n"
         "```json answer\n{\"mode\":\"registered\",\"colour\":1}\n```\n",
         {"t.md line 4 (json answer): the real answer has no \"colour\""}},
        {"a refusal text the server never says",
         "```json refusal\n{\"ok\":false,\"error\":{\"code\":\"x\",\"message\":\"Action能力が不足しています: "
         "object.set_visible\"}}\n```\n"
         "```json refusal\n{\"error\":{\"message\":\"そんな文はありません。\"}}\n```\n",
         {"t.md line 4 (json refusal): the server never says \"そんな文はありません。\""}},
        {"a gimmick in another form than automation.upsert with its id and title",
         "```json edit\n{\"operations\":[{\"type\":\"collection.upsert\",\"collection\":\"automations\",\"entity\":"
         "{\"id\":\"g\",\"title\":\"g\",\"trigger\":{\"type\":\"scene.activated\"},\"capabilities\":{\"actions\":[]},"
         "\"actions\":[]}}]}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"automation.upsert\",\"value\":{\"id\":\"g\",\"title\":\"g\","
         "\"trigger\":{\"type\":\"scene.activated\"},\"capabilities\":{\"actions\":[]},\"actions\":[]}}]}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"automation.upsert\",\"automation_id\":\"g\",\"value\":{\"id\":\"g\","
         "\"name\":\"g\",\"trigger\":{\"type\":\"scene.activated\"},\"capabilities\":{\"actions\":[]},\"actions\":[]}}]}\n```\n",
         {"t.md line 1 (json edit): a gimmick is written with automation.upsert (automation_id and value), not "
          "collection.upsert",
          "t.md line 4 (json edit): an automation.upsert needs an automation_id equal to its value's id",
          "t.md line 7 (json edit): a gimmick's name is its `title` (and it has no `name`)"}},
        {"a scene added without an order, then one after the first",
         "```json edit\n{\"operations\":[{\"type\":\"scene.upsert\",\"scene_id\":\"scene.a\",\"value\":{\"id\":\"scene.a\","
         "\"title\":\"a\",\"audience\":{\"scope\":\"all\"},\"object_overrides\":{},\"mask\":[\"objects\"]}}]}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"scene.upsert\",\"scene_id\":\"scene.b\",\"value\":{\"id\":\"scene.b\","
         "\"title\":\"b\",\"order\":5,\"audience\":{\"scope\":\"all\"},\"object_overrides\":{},\"mask\":[\"objects\"]}}]}\n```\n",
         {"t.md line 1 (json edit): after the scene it adds, the play opens in \"scene.a\", not in \"scene.start\""}},
        {"an area the trial play sees, and one it cannot",
         "```json edit\n{\"operations\":[{\"type\":\"object.create\",\"object\":{\"id\":\"area.good\",\"kind\":\"trigger\","
         "\"parent_id\":\"object.root\",\"scene_id\":\"scene.start\",\"transform\":{\"position\":[6,1,6],"
         "\"rotation\":[0,0,0,1],\"scale\":[1,1,1]},\"components\":{\"collision\":{\"is_trigger\":true,\"shape\":\"box\","
         "\"size\":[2,2,2]}}}},{\"type\":\"object.create\",\"object\":{\"id\":\"area.bad\",\"kind\":\"trigger\","
         "\"parent_id\":\"object.root\",\"scene_id\":\"scene.start\",\"transform\":{\"position\":[-6,1,-6],"
         "\"rotation\":[0,0,0,1],\"scale\":[1,1,1]},\"components\":{\"trigger\":{\"shape\":\"box\",\"size\":[2,2,2]}}}}]}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"automation.upsert\",\"automation_id\":\"g.good\",\"value\":{\"id\":"
         "\"g.good\",\"title\":\"g\",\"trigger\":{\"type\":\"area.entered\",\"object_id\":\"area.good\"},"
         "\"capabilities\":{\"actions\":[\"effect.play\"]},\"actions\":[{\"type\":\"effect.play\",\"id\":\"fx.good\","
         "\"kind\":\"ring\"}]}}]}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"automation.upsert\",\"automation_id\":\"g.bad\",\"value\":{\"id\":"
         "\"g.bad\",\"title\":\"g\",\"trigger\":{\"type\":\"area.entered\",\"object_id\":\"area.bad\"},"
         "\"capabilities\":{\"actions\":[\"effect.play\"]},\"actions\":[{\"type\":\"effect.play\",\"id\":\"fx.bad\","
         "\"kind\":\"ring\"}]}}]}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"object.create\",\"object\":{\"id\":\"area.unused\",\"kind\":\"trigger\","
         "\"parent_id\":\"object.root\",\"transform\":{\"position\":[0,1,9],\"rotation\":[0,0,0,1],\"scale\":[1,1,1]},"
         "\"components\":{\"collision\":{\"is_trigger\":true,\"shape\":\"box\",\"size\":[1,1,1]}}}}]}\n```\n",
         {"t.md line 7 (json edit): walking into the area \"area.bad\" (made at t.md line 1): the tick after stepping in "
          "changed nothing",
          "t.md line 10: the area \"area.unused\" made here has no \"area.entered\" gimmick by the end of the topic"}},
        {"an object id outside the argument pattern is the document's own",
         "```json edit\n{\"operations\":[{\"type\":\"object.create\",\"object\":{\"id\":\"box bad\",\"kind\":\"group\","
         "\"parent_id\":\"object.root\",\"transform\":{\"position\":[0,0,0],\"rotation\":[0,0,0,1],\"scale\":[1,1,1]}}}]}\n"
         "```\n",
         {}},
        {"a call and the refusal after it",
         "```json call\n{\"name\":\"render_scene\",\"arguments\":{\"draft_id\":\"<draft_id>\",\"draft_revision\":0,"
         "\"scene_id\":\"scene start\"}}\n```\n"
         "```json refusal\n{\"error\":{\"code\":\"invalid_request\",\"message\":\"scene_idの形式が不正です。\"},\"ok\":false}\n```\n"
         "```json call\n{\"name\":\"get_asset_policy\",\"arguments\":{}}\n```\n"
         "```json refusal\n{\"error\":{\"code\":\"invalid_request\",\"message\":\"x\"},\"ok\":false}\n```\n"
         "```json edit\n{\"operations\":[{\"type\":\"object.rename\",\"target_object_id\":\"object.none\",\"name\":\"石\"}]}\n```\n"
         "```json refusal\n{\"error\":{\"code\":\"not_found\",\"message\":\"違う\"},\"ok\":false}\n```\n",
         {"t.md line 7 (json call): the refusal after it says get_asset_policy is refused, but it answered ",
          "t.md line 13 (json edit): it was refused with {\"error\":{\"code\":\"not_found\",\"message\":\"物体が見つかりません\","
          "\"operation_index\":0},\"ok\":false}, not as the refusal says"}},
        {"a draft command the command reader refuses",
         "```json call\n{\"name\":\"draft_lease\",\"arguments\":{\"draft_id\":\"<draft_id>\",\"operation_id\":\"l\","
         "\"action\":\"renew\",\"token\":7}}\n```\n",
         {"t.md line 1 (json call): its draft command does not read: "}},
        {"a Lua syntax error", "```lua\nlocal = 1\n```\n",
         {"t.md line 1 (lua): the world-script check refused it: syntax error"}},
        {"a world document the rules refuse", "```json world\n{\"objects\":7}\n```\n",
         {"t.md line 1 (json world): the document rules refused it: "}},
        {"an image package of two images",
         "```json manifest\n{\"format\":\"corvalen-effect\",\"version\":1,\"target\":\"screen\",\"renderer\":\"image\","
         "\"image\":\"a.png\",\"textures\":{\"u_b\":\"b.png\"}}\n```\n",
         {"t.md line 1 (json manifest): the effect package check refused it: "}},
        {"a glsl manifest and its shader",
         "```json manifest\n{\"format\":\"corvalen-effect\",\"version\":1,\"target\":\"screen\",\"renderer\":\"glsl\","
         "\"fragment_shader\":\"effect.glsl\"}\n```\n"
         "```glsl\nvec4 corvalenEffect(vec2 uv) { return vec4(uv, 0.0, 1.0); }\n```\n```glsl\nvoid main() {}\n```\n",
         {"t.md line 7 (glsl): a glsl block must follow"}},
    };
    for (const auto& c : cases) {
        int examples = 0;
        const auto failures = run_topic({{"t.md", c.guide}}, examples);
        ASSERT_EQ(failures.size(), c.failures.size()) << c.name << "\n" << joined(failures);
        for (std::size_t i = 0; i < failures.size(); ++i) {
            EXPECT_TRUE(failures[i].starts_with(c.failures[i])) << c.name << "\n" << failures[i];
        }
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
