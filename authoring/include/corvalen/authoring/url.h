#pragma once
// A parser of the URLs this client meets: service endpoints and API paths
// resolved against them. It follows the WHATWG URL Standard for the special
// schemes (http, https, ws, wss, ftp, file) and for non-special schemes with
// an authority or an opaque path; international domain names go through
// UTS #46 (libidn2). Anything it cannot parse is refused, never guessed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::authoring {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    // Serialised host: a domain in ASCII, a dotted IPv4 address, an IPv6
    // address in brackets, or an opaque host. None when the URL has none.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the default
    std::string path;                   // serialised path ("/a/b", or the opaque path)
    bool opaque_path = false;
    std::optional<std::string> query;  // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool special() const;
    // The whole URL, as the standard serialises it.
    std::string href() const;
    // The ASCII serialisation of the origin: "scheme://host[:port]" for the
    // special schemes with a host except file, otherwise "null".
    std::string origin() const;

    bool operator==(const Url&) const = default;
};

// Inputs longer than this are refused: no URL this system handles comes near
// it, and the parser copies its input a few times.
inline constexpr std::size_t kMaxUrlBytes = 8192;

// Parses `input` as an absolute URL, or as a reference against `base`.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, none for the others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace corvalen::authoring
