// libFuzzer entry: the URL parser and the request builder on arbitrary
// text. The first line is an endpoint, the rest a path; the parser must not
// crash and a built request must stay on the endpoint's origin under /api/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvalen/authoring/client.h"
#include "corvalen/authoring/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalen::authoring;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const auto endpoint = text.substr(0, newline);
    const auto path = newline == std::string_view::npos ? std::string_view("/api/") : text.substr(newline + 1);

    if (auto url = parse_url(endpoint)) {
        // Serialising and parsing again gives the same URL.
        auto again = parse_url(url->href());
        if (!again || again->href() != url->href()) std::abort();
        (void)parse_url(path, &*url);
    }
    Config config;
    config.endpoint = std::string(endpoint);
    config.allowInsecure = true;
    auto client = build_web_client(config);
    if (!client) return 0;
    auto request = build_api_request(*client, "GET", path, LongTimeout::No);
    if (request) {
        auto url = parse_url(request->url);
        if (!url || url->origin() != client->config.endpoint || !url->path.starts_with("/api/")) std::abort();
    }
    return 0;
}
