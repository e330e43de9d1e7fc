/*
 * Sends requests straight to the asset scheme handler and checks status, headers and body. The
 * fixture opens a project and uploads one WAV file through the same desktop requests the
 * application answers, and the tests then fetch it by id while varying one part of the request:
 * origin, method, path or range. Refused requests get an empty 404, and ranges that cannot be
 * served get a 416 carrying the total size. Assets of saved scenes, a closed project and a running
 * installation are covered as well.
 */
#include "corvalen/desktop/asset_scheme.h"
#include "desktop_fixture.h"

#include <filesystem>
#include <fstream>

#include "corvalen/protocol/json_digest.h"

namespace corvalen::desktop::testing {
namespace {

// Each test starts with one finished audio asset, whose bytes are in wav and whose id is in id.
// The upload takes three requests in a fixed order: the intent creates the id, the PUT sends the
// bytes under it, and the final POST completes it.
class AssetScheme : public DesktopFixture {
protected:
    void SetUp() override {
        new_project();
        wav = wav_of(800);
        const Json intent = ok(desktop_request, "desktop_request",
                               {{"method", "POST"},
                                {"path", "/api/assets/upload-intents"},
                                {"body", {{"name", "beep"}, {"kind", "audio"}, {"mime_type", "audio/wav"},
                                          {"size", wav.size()}}}});
        id = intent["id"].get<std::string>();
        shell::IpcCall c;
        c.command = "desktop_request";
        c.args = {{"method", "PUT"}, {"path", "/api/assets/" + id + "/upload"}, {"bytes", Json::array()}};
        // Going through unsigned char keeps bytes from 0x80 up as 128 to 255; a plain char could
        // turn them negative.
        for (unsigned char ch : wav) c.args["bytes"].push_back(int(ch));
        ASSERT_TRUE(desktop_request(context, c).ok);
        ok(desktop_request, "desktop_request", {{"method", "POST"}, {"path", "/api/assets/" + id + "/complete"}});
    }

    // The defaults describe the ordinary case: a GET from our own page with no origin header. A
    // test passes only what it changes.
    shell::SchemeResponse get(std::string path, std::map<std::string, std::string, std::less<>> headers = {},
                              std::string method = "GET", bool own_page = true) {
        shell::SchemeRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        // Uses r.path because the parameter has already been moved from.
        r.uri = "corvalen-asset://localhost" + r.path;
        r.headers = std::move(headers);
        r.from_own_page = own_page;
        return serve_asset_protocol(state, r);
    }
    // %3A is an encoded colon, so the handler has to decode the path before it can see the "id:"
    // prefix.
    std::string path() const { return "/id%3A" + id; }

    // Names are compared with their case, so a header whose spelling changes counts as absent. The
    // marker keeps a missing header distinct from an empty one.
    static std::string header(const shell::SchemeResponse& r, std::string_view name) {
        for (const auto& [k, v] : r.headers) {
            if (k == name) return v;
        }
        return "<absent>";
    }
    static std::vector<std::string> names(const shell::SchemeResponse& r) {
        std::vector<std::string> out;
        for (const auto& [k, v] : r.headers) out.push_back(k);
        return out;
    }

    std::string wav;
    std::string id;
};

TEST_F(AssetScheme, WholeAssetWithTheFixedHeadersInOrder) {
    const auto r = get(path());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), wav);
    // Compares the whole list, so an added, dropped, renamed or reordered header fails here.
    EXPECT_EQ(names(r), (std::vector<std::string>{"content-type", "content-length", "accept-ranges", "cache-control",
                                                  "X-Content-Type-Options", "access-control-allow-origin",
                                                  "access-control-allow-credentials"}));
    EXPECT_EQ(header(r, "content-type"), "audio/wav");
    EXPECT_EQ(header(r, "content-length"), std::to_string(wav.size()));
    EXPECT_EQ(header(r, "accept-ranges"), "bytes");
    EXPECT_EQ(header(r, "cache-control"), "no-store");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(r, "access-control-allow-origin"), "corvalen://localhost");
    EXPECT_EQ(header(r, "access-control-allow-credentials"), "true");
}

TEST_F(AssetScheme, Origins) {
    struct Case {
        std::optional<std::string> origin;
        bool own_page;
        int status;
        std::string allowed;
    };
    // An admitted origin is echoed back, and it is enough even when the page is not ours. The
    // comparison is exact: a trailing slash or capital letters are refused, and an empty origin is
    // not the same as none. The last origin is not plain ASCII and is answered like a request
    // without one, so there the page decides.
    const Case cases[] = {
        {std::nullopt, true, 200, "corvalen://localhost"},
        {"corvalen://localhost", true, 200, "corvalen://localhost"},
        {"http://corvalen.localhost", true, 200, "http://corvalen.localhost"},
        {"https://corvalen.localhost", false, 200, "https://corvalen.localhost"},
        // Development servers are admitted only in a development build.
        {"http://localhost:5184", true, 404, "<absent>"},
        {"https://example.com", true, 404, "<absent>"},
        {"", true, 404, "<absent>"},
        {"corvalen://localhost/", true, 404, "<absent>"},
        {"CORVALEN://LOCALHOST", true, 404, "<absent>"},
        // Without an origin, only a view showing our own page is served.
        {std::nullopt, false, 404, "<absent>"},
        {"corvalen://local\xC3\xA9", true, 200, "corvalen://localhost"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> headers;
        // Set only when the case has an origin, because a missing header and an empty one must
        // give different answers.
        if (c.origin) headers["origin"] = *c.origin;
        const auto r = get(path(), headers, "GET", c.own_page);
        EXPECT_EQ(r.status, c.status) << c.origin.value_or("<none>");
        EXPECT_EQ(header(r, "access-control-allow-origin"), c.allowed) << c.origin.value_or("<none>");
        if (c.status == 404) {
            EXPECT_TRUE(r.body.empty());
            EXPECT_EQ(header(r, "content-type"), "application/octet-stream");
            EXPECT_EQ(header(r, "content-length"), "0");
        }
    }
}

TEST_F(AssetScheme, MethodsOtherThanGetAndHeadAre404WithAccessHeaders) {
    // The lowercase "get" is refused because method names are case-sensitive. The access header
    // stays, since the origin check passed; a refused origin gets none.
    for (const char* method : {"POST", "OPTIONS", "get", "PUT"}) {
        const auto r = get(path(), {}, method);
        EXPECT_EQ(r.status, 404) << method;
        EXPECT_EQ(header(r, "access-control-allow-origin"), "corvalen://localhost");
    }
}

TEST_F(AssetScheme, PathDecoding) {
    // Any number of leading slashes is accepted, including none, but "id:" must be in lowercase.
    // %FF is not valid UTF-8, and %00 and %C2%85 decode to control characters. In a%2500b the
    // first decoding gives a%00b and only the second gives the control character.
    const std::pair<std::string, int> cases[] = {
        {"id:" + id, 200},
        {"/id:" + id, 200},
        {"////id:" + id, 200},
        {"/id%3a" + id, 200},
        {"/id%3A" + id, 200},
        {"/ID:" + id, 404},
        {"/" + id, 404},
        {"/", 404},
        {"", 404},
        {"/id:", 404},
        {"/id:%FF", 404},
        {"/%FF", 404},
        {"/id:a%00b", 404},
        {"/id:a%2500b", 404},
        {"/id:a%C2%85b", 404},
        {"/id:scene-library:e:" + id, 404},
    };
    for (const auto& [p, status] : cases) EXPECT_EQ(get(p).status, status) << p;
    // a%2541 is a%41 after the first decoding and aA after the second: no
    // such asset, but the look-up happened (no crash, a plain 404).
    EXPECT_EQ(get("/id:a%2541").status, 404);
}

// An asset of a saved scene is read from the application's shared scene
// library by its reference.
TEST_F(AssetScheme, SceneLibraryAssetsByReference) {
    std::filesystem::path library;
    {
        // The lock lives only inside this block, so it is released before the requests below use
        // the same state.
        auto lock = lock_desktop_state(state);
        ASSERT_TRUE(lock && (*lock)->open && (*lock)->open->scene_library_path);
        library = *(*lock)->open->scene_library_path;
    }
    const std::string bytes = "saved bytes";
    // The file is named after the SHA-256 digest of its content, so the name has to be derived
    // from the bytes written.
    const std::string file = "assets/" + sha256_hex(bytes) + ".bin";
    std::filesystem::create_directories(library / "assets");
    std::filesystem::create_directories(library / "scenes");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the first request.
    std::ofstream(library / file, std::ios::binary) << bytes;
    std::ofstream(library / "catalog.json") << R"({"format_version": 1, "entries": {"scene_a": {"id": "scene_a"}}})";
    std::ofstream(library / "scenes/scene_a.json")
        << R"({"snapshot": {}, "assets": {"asset:1": {"path": ")" << file << R"(", "mime_type": "image/png"}}})";
    // The reference names the scene and then the asset; %3A stands for the colon inside the key
    // "asset:1". Below, the first 404 has a known scene with an unknown asset, and the second a
    // scene missing from the catalog.
    const auto r = get("/id:scene-library:scene_a:asset%3A1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), bytes);
    EXPECT_EQ(header(r, "content-type"), "image/png");
    EXPECT_EQ(get("/id:scene-library:scene_a:other").status, 404);
    EXPECT_EQ(get("/id:scene-library:scene_b:asset%3A1").status, 404);
}

TEST_F(AssetScheme, IdLengthLimit) {
    // Both are unknown ids; the longer one is refused before the look-up,
    // which only shows in that both answer 404 without touching the state.
    EXPECT_EQ(get("/id:" + std::string(kMaxAssetIdBytes, 'a')).status, 404);
    EXPECT_EQ(get("/id:" + std::string(kMaxAssetIdBytes + 1, 'a')).status, 404);
}

TEST_F(AssetScheme, Ranges) {
    const std::uint64_t total = wav.size();
    const std::string t = std::to_string(total);
    // Both ends are inclusive, as in the header itself. Cases that expect 416 leave them at zero,
    // and they are not read there.
    struct Case {
        std::string range;
        int status;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    // An end past the file is cut to total - 1, and a suffix longer than the file starts at 0, so
    // the asset must have between 500 and 99,999 bytes. A plus sign before a number is tolerated.
    // Malformed headers, several ranges, a suffix of zero and a number too large for 64 bits all
    // get 416; none of them falls back to the whole file.
    const Case cases[] = {
        {"bytes=0-0", 206, 0, 0},
        {"bytes=10-", 206, 10, total - 1},
        {"bytes=10-999999999", 206, 10, total - 1},
        {"bytes=-500", 206, total - 500, total - 1},
        {"bytes=-99999", 206, 0, total - 1},
        {"bytes=+5-", 206, 5, total - 1},
        {"bytes=5-+9", 206, 5, 9},
        {"bytes=-0", 416},
        {"bytes=" + t + "-", 416},
        {"bytes=5-4", 416},
        {"bytes=0-1,4-5", 416},
        {"bytes= 0-1", 416},
        {"items=0-1", 416},
        {"bytes=+-1", 416},
        {"Bytes=0-1", 416},
        {"bytes=0", 416},
        {"bytes=-", 416},
        {"bytes=99999999999999999999-", 416},
        {"bytes=0-1\xC3\xA9", 416},
    };
    for (const auto& c : cases) {
        const auto r = get(path(), {{"range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(header(r, "content-range"),
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + t)
                << c.range;
            // Adds one because both ends count: 0-0 is one byte and 5-9 is five.
            EXPECT_EQ(r.body.size(), c.last - c.first + 1);
            EXPECT_EQ(std::string(r.body.begin(), r.body.end()), wav.substr(c.first, c.last - c.first + 1));
            EXPECT_EQ(header(r, "content-length"), std::to_string(c.last - c.first + 1));
        } else {
            EXPECT_EQ(header(r, "content-range"), "bytes */" + t) << c.range;
            EXPECT_TRUE(r.body.empty());
            EXPECT_EQ(header(r, "content-length"), "0");
            EXPECT_EQ(header(r, "content-type"), "audio/wav");
        }
    }
}

TEST_F(AssetScheme, HeadKeepsTheLengthOfTheGet) {
    // HEAD honours the range as well: bytes 0 to 9 give a length of 10, although no body is sent.
    auto r = get(path(), {{"range", "bytes=0-9"}}, "HEAD");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(header(r, "content-length"), "10");
    EXPECT_TRUE(r.body.empty());
    r = get(path(), {}, "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "content-length"), std::to_string(wav.size()));
    EXPECT_TRUE(r.body.empty());
}

TEST_F(AssetScheme, NothingIsServedWithoutAnOpenProject) {
    // The path is taken from the status while the project is still open, as the inner call runs
    // before the project is forgotten.
    ok(desktop_forget_project, "desktop_forget_project",
       {{"projectPath", ok(desktop_status, "desktop_status")["project"]["path"]}});
    EXPECT_EQ(get(path()).status, 404);
    EXPECT_EQ(header(get(path()), "access-control-allow-origin"), "corvalen://localhost");
}

TEST_F(AssetScheme, AnsweredEvenWhileAnUpdateInstalls) {
    // Must stay alive until the end of the test, because the installation counts as running only
    // while this lock is held.
    auto install = lock_for_install(state.activity);
    ASSERT_TRUE(install);
    EXPECT_EQ(get(path()).status, 200);
}

}  // namespace
}  // namespace corvalen::desktop::testing
