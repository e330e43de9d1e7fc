/*
 * Turns URL text into its separate parts, optionally resolved against a base URL, and writes those
 * parts back out as text. parse_url cleans the input and hands it to a Parser, whose methods pass
 * an index along the text from scheme to authority, path, query and fragment, filling one shared
 * result on the way. An empty optional from any step rejects the whole URL. Host text goes through
 * parse_host, which chooses between IPv6, IPv4, a converted domain name and an escaped opaque
 * host, and returns a normalised spelling.
 */
#include "corvalen/authoring/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace corvalen::authoring {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte character pass
// through intact.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Callers must check is_hex first; other characters give a meaningless number, not an error.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

std::string lower_text(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

// Case-sensitive, so it relies on the Parser having lower-cased the scheme. Special schemes also
// treat a backslash as a slash and get "/" for an empty path.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The percent-encode sets of the standard, as predicates on one byte.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Controls, DEL and bytes from 0x80 up are escaped in every set, so the output is printable
    // ASCII. '%' is in no set, which lets an existing "%20" pass unchanged instead of becoming
    // "%2520".
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                   c == '}';
        case EncodeSet::Userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
                   c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
                   c == ']' || c == '^' || c == '|';
    }
    return false;
}

// Appends to out, one input byte at a time, so a UTF-8 character becomes several escapes: the
// bytes C3 A9 give "%C3%A9".
void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : in) {
        // Where char is signed, a byte such as 0xC3 is negative, and without this cast the shift
        // below would index before the table.
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
}

// A '%' without two hex digits after it is copied as it stands. The text is decoded once, so
// "%2541" becomes "%41" and not "A".
std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// '%' is absent here, so escapes in the host of a non-special URL are accepted and kept.
bool forbidden_host_char(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Applied after decoding, so a '%' found here was itself escaped or never began a valid escape.
bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. None when the text
// is not a number at all.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // "0x7f" is 127 and "017" is 15. The size test keeps a lone "0" decimal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" has lost its whole text with the prefix and counts as zero.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d;
        if (radix == 16) {
            if (!is_hex(c)) return std::nullopt;
            d = hex_value(c);
        } else {
            if (!is_digit(c)) return std::nullopt;
            d = c - '0';
            if (d >= radix) return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        // The clamp lies far above the largest value parse_ipv4 allows, so a huge number is still
        // refused there. It also keeps the next multiply and add from overflowing 64 bits, however
        // many digits follow.
        if (value > 0xFFFF'FFFFull * 256) value = 0xFFFF'FFFFull * 256;  // saturate: already out of range
    }
    return value;
}

// Whether the last label looks like a number, which makes the whole host an
// IPv4 address (and a failure when it is not a valid one).
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    // The split yields at least one part, so back() is valid. One trailing dot is ignored:
    // "1.2.3.4." is judged by "4".
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // All-digit labels count even when ipv4_number refuses them. "example.09" has an invalid octal
    // digit, yet it goes to parse_ipv4 and fails there instead of passing as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // With n parts the last one may span 5 - n bytes: a single part goes up to 2^32 - 1, the last
    // of four up to 255. There are one to four numbers here, so the shift stays between 8 and 32.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 255);
    }
    return out;
}

// Reads the text between the brackets into eight 16-bit pieces, then writes them back in one fixed
// lower-case form with brackets. index is the next piece to fill; compress, once set, is where the
// pieces after "::" begin.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> pieces{};
    int index = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    if (p < in.size() && in[p] == ':') {
        if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
        p += 2;
        // The "::" uses up one piece itself, so it stands for at least one zero.
        compress = ++index;
    }
    while (p < in.size()) {
        if (index == 8) return std::nullopt;
        if (in[p] == ':') {
            // With a second "::" the number of zeros in each gap would be undecided.
            if (compress) return std::nullopt;
            ++p;
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal begin a dotted IPv4 tail, so step back and read
            // them again as decimal. The tail fills two pieces and therefore cannot start after
            // piece 6.
            p -= static_cast<std::size_t>(length);
            if (index > 6) return std::nullopt;
            int seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> v4;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (p >= in.size() || !is_digit(in[p])) return std::nullopt;
                while (p < in.size() && is_digit(in[p])) {
                    const unsigned n = static_cast<unsigned>(in[p] - '0');
                    if (!v4) {
                        v4 = n;
                    } else if (*v4 == 0) {
                        // No digit may follow a leading zero, so "01" is refused here.
                        return std::nullopt;
                    } else {
                        v4 = *v4 * 10 + n;
                    }
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal bytes share a piece: "192.168" gives 192 * 256 + 168 = 0xC0A8. index
                // therefore moves on after the second and fourth byte only.
                pieces[static_cast<std::size_t>(index)] =
                    static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(index)] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4) ++index;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (p < in.size() && in[p] == ':') {
            ++p;
            // A single colon needs something after it, so "1:" fails. In "1::" the second colon is
            // still there for the next round.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        pieces[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(value);
        ++index;
    }
    if (compress) {
        // The pieces after "::" were stored right behind it and now move to the end, last one
        // first, trading places with zeros. For "::1", compress is 1 and index is 2, so one swap
        // exchanges pieces 1 and 7.
        int swaps = index - *compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[static_cast<std::size_t>(index)], pieces[static_cast<std::size_t>(*compress + swaps - 1)]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        return std::nullopt;
    }
    // Serialise, compressing the first longest run of two or more zeros.
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (pieces[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
        // The strict comparison does two jobs: a lone zero never beats the starting length of 1,
        // and a later run of equal length never replaces an earlier one.
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && pieces[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // A run in the middle adds just one colon because the piece before it has already
            // written the other.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned v = pieces[static_cast<std::size_t>(i)];
        std::string hex;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 15;
            // Drops leading zeros but always writes the last digit, so a zero piece gives "0".
            if (d != 0 || !hex.empty() || shift == 0) hex.push_back(digits[d]);
        }
        out += hex;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Domain to ASCII: plain ASCII hosts are lower-cased; anything else, and any
// label in Punycode form, goes through UTS #46 processing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered = lower_text(domain);
    // Searches the lower-cased copy so that "XN--" is noticed too, and only at label starts, so
    // "axn--b" stays a plain name.
    const bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
    std::string result;
    if (ascii && !punycode) {
        result = std::move(lowered);
    } else {
        char* out = nullptr;
        // The library allocates the result, which is copied before idn2_free releases it. The
        // non-transitional flag keeps letters such as "ß" distinct instead of mapping them to
        // "ss".
        const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                      reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK || out == nullptr) return std::nullopt;
        result = out;
        idn2_free(out);
        result = lower_text(result);
    }
    if (result.empty()) return std::nullopt;
    // Runs on the converted text, since decoding can reveal characters the raw host did not show:
    // "a%2Fb" arrives as "a/b" and fails on the slash.
    for (char c : result) {
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        // A lone "[" fails here, so the text has at least two characters and size() - 2 cannot
        // wrap.
        if (!input.ends_with(']')) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input) {
            if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        }
        std::string out;
        percent_encode(out, input, EncodeSet::C0);
        return out;
    }
    const std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Escaped dots count as dots, so "%2E%2e" steps up a folder just as ".." does.
bool single_dot(std::string_view s) { return s == "." || lower_text(s) == "%2e"; }
bool double_dot(std::string_view s) {
    const auto l = lower_text(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Positions passed between the methods index in_ and may equal its size, so test before reading.
// base_ is borrowed and must stay alive during run(). Since run() does not clear url_ or segments_
// at its start, each URL needs a fresh Parser.
class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    std::optional<Url> run() {
        std::size_t p = 0;
        if (!in_.empty() && is_alpha(in_[0])) {
            std::size_t q = 1;
            while (q < in_.size() && (is_alpha(in_[q]) || is_digit(in_[q]) || in_[q] == '+' || in_[q] == '-' ||
                                      in_[q] == '.')) {
                ++q;
            }
            // Without the colon, as in "docs/page", nothing has been consumed and the text is read
            // from position 0 as a reference relative to the base.
            if (q < in_.size() && in_[q] == ':') {
                url_.scheme = lower_text(std::string_view(in_).substr(0, q));
                p = q + 1;
                return after_scheme(p);
            }
        }
        if (base_ == nullptr) return std::nullopt;
        // An opaque path has no folders to resolve against, so only a "#fragment" can be applied
        // to such a base.
        if (base_->opaque_path) {
            if (in_.empty() || in_[0] != '#') return std::nullopt;
            url_ = *base_;
            url_.fragment.reset();
            fragment(1);
            return url_;
        }
        url_.scheme = base_->scheme;
        if (url_.scheme == "file") return file_relative(0);
        return relative(0);
    }

private:
    bool special() const { return is_special_scheme(url_.scheme); }
    // Checks the bounds itself, so callers may ask about p + 1 at the end of the text. The answer
    // depends on url_.scheme, which must be set first.
    bool slash(std::size_t p) const { return p < in_.size() && (in_[p] == '/' || (special() && in_[p] == '\\')); }

    std::optional<Url> after_scheme(std::size_t p) {
        if (url_.scheme == "file") {
            if (base_ != nullptr && base_->scheme == "file" && !slash(p)) return file_relative(p);
            return file_from(p);
        }
        if (special()) {
            if (base_ != nullptr && base_->scheme == url_.scheme && !slash(p)) return relative(p);
            while (slash(p)) ++p;
            return authority(p);
        }
        if (p + 1 < in_.size() && in_[p] == '/' && in_[p + 1] == '/') return authority(p + 2);
        if (p < in_.size() && in_[p] == '/') return path_start(p);
        return opaque(p);
    }

    std::optional<Url> relative(std::size_t p) {
        // Must come before the copies below: a new authority takes nothing but the scheme from the
        // base, and authority() appends to the user name and password.
        if (slash(p) && slash(p + 1)) {
            p += 2;
            if (special()) {
                while (slash(p)) ++p;
            }
            return authority(p);
        }
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        if (slash(p)) return path_start(p);
        // An empty reference keeps the base's path and query but not its fragment.
        if (p >= in_.size()) {
            url_.path = base_->path;
            url_.query = base_->query;
            return url_;
        }
        if (in_[p] == '?') {
            url_.path = base_->path;
            return query(p + 1);
        }
        if (in_[p] == '#') {
            url_.path = base_->path;
            url_.query = base_->query;
            return fragment(p + 1);
        }
        // A path relative to the base's folder.
        segments_ = split_path(base_->path);
        // The last segment is the base's file name. "/a/b" splits into "a" and "b", and dropping
        // "b" lets "c" resolve to "/a/c".
        if (!segments_.empty()) segments_.pop_back();
        return path_segments(p);
    }

    // An authority ending at the first "/", "?" or "#" (and "\" for the
    // special schemes): user information, host and port.
    std::optional<Url> authority(std::size_t p) {
        std::size_t end = p;
        while (end < in_.size() && in_[end] != '/' && in_[end] != '?' && in_[end] != '#' &&
               !(special() && in_[end] == '\\')) {
            ++end;
        }
        std::string_view auth = std::string_view(in_).substr(p, end - p);
        // The last '@' separates, so earlier ones belong to the user information: "a@b@host" has
        // the user name "a%40b".
        const auto at = auth.rfind('@');
        if (at != std::string_view::npos) {
            const auto info = auth.substr(0, at);
            const auto colon = info.find(':');
            percent_encode(url_.username, info.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos) percent_encode(url_.password, info.substr(colon + 1), EncodeSet::Userinfo);
            auth = auth.substr(at + 1);
            if (auth.empty()) return std::nullopt;
        }
        std::string_view host_text = auth;
        std::optional<std::string_view> port_text;
        bool in_brackets = false;
        // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" the first one that
        // counts follows the "]".
        for (std::size_t i = 0; i < auth.size(); ++i) {
            if (auth[i] == '[') in_brackets = true;
            if (auth[i] == ']') in_brackets = false;
            if (auth[i] == ':' && !in_brackets) {
                host_text = auth.substr(0, i);
                port_text = auth.substr(i + 1);
                break;
            }
        }
        if (host_text.empty()) {
            if (special() || port_text || !url_.username.empty() || !url_.password.empty()) return std::nullopt;
            url_.host = std::string();
        } else {
            auto host = parse_host(host_text, special());
            if (!host) return std::nullopt;
            url_.host = std::move(*host);
        }
        if (port_text && !port_text->empty()) {
            std::uint32_t port = 0;
            for (char c : *port_text) {
                if (!is_digit(c)) return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Testing after each digit keeps the number from overflowing, however long the
                // text is.
                if (port > 65535) return std::nullopt;
            }
            if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
        }
        return path_start(end);
    }

    std::optional<Url> file_from(std::size_t p) {
        url_.host = std::string();
        if (slash(p) && slash(p + 1)) {
            p += 2;
            std::size_t end = p;
            while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' && in_[end] != '#') ++end;
            const auto host_text = std::string_view(in_).substr(p, end - p);
            if (is_windows_drive_letter(host_text)) return path_start(p);
            if (!host_text.empty()) {
                auto host = parse_host(host_text, true);
                if (!host) return std::nullopt;
                url_.host = *host == "localhost" ? std::string() : std::move(*host);
            }
            return path_start(end);
        }
        return path_start(p);
    }

    // Needs a base; both callers make sure there is one with the file scheme.
    std::optional<Url> file_relative(std::size_t p) {
        if (slash(p) && slash(p + 1)) return file_from(p);
        url_.host = base_->host;
        if (slash(p)) return path_start(p);
        if (p >= in_.size()) {
            url_.path = base_->path;
            url_.query = base_->query;
            return url_;
        }
        if (in_[p] == '?') {
            url_.path = base_->path;
            return query(p + 1);
        }
        if (in_[p] == '#') {
            url_.path = base_->path;
            url_.query = base_->query;
            return fragment(p + 1);
        }
        segments_ = split_path(base_->path);
        if (!segments_.empty()) segments_.pop_back();
        return path_segments(p);
    }

    // Expects a leading '/' and skips it. A trailing slash gives an empty last segment: "/a/"
    // becomes "a" and "".
    static std::vector<std::string> split_path(const std::string& path) {
        std::vector<std::string> out;
        if (path.empty()) return out;
        std::size_t start = 1;
        for (std::size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') {
                out.push_back(path.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    }

    std::optional<Url> path_start(std::size_t p) {
        if (slash(p)) ++p;
        else if (!special() && (p >= in_.size() || in_[p] == '?' || in_[p] == '#')) {
            // A non-special URL may have an empty path.
            return after_path(p);
        }
        return path_segments(p);
    }

    std::optional<Url> path_segments(std::size_t p) {
        while (true) {
            std::size_t end = p;
            while (end < in_.size() && in_[end] != '?' && in_[end] != '#' && !slash(end)) ++end;
            const auto segment = std::string_view(in_).substr(p, end - p);
            const bool last = !slash(end);
            if (double_dot(segment)) {
                if (!segments_.empty() &&
                    !(url_.scheme == "file" && segments_.size() == 1 && is_windows_drive_letter(segments_[0]))) {
                    segments_.pop_back();
                }
                // A final dot segment names a folder, so an empty segment keeps the trailing
                // slash: "/a/b/.." ends as "/a/".
                if (last) segments_.emplace_back();
            } else if (single_dot(segment)) {
                if (last) segments_.emplace_back();
            } else {
                std::string encoded;
                percent_encode(encoded, segment, EncodeSet::Path);
                segments_.push_back(std::move(encoded));
            }
            if (last) {
                p = end;
                break;
            }
            p = end + 1;
        }
        url_.path.clear();
        for (const auto& s : segments_) url_.path += "/" + s;
        return after_path(p);
    }

    std::optional<Url> after_path(std::size_t p) {
        if (p < in_.size() && in_[p] == '?') return query(p + 1);
        if (p < in_.size() && in_[p] == '#') return fragment(p + 1);
        return url_;
    }

    // The path stays one piece of text: slashes and dot segments have no meaning in it.
    std::optional<Url> opaque(std::size_t p) {
        url_.opaque_path = true;
        std::size_t end = p;
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
        percent_encode(url_.path, std::string_view(in_).substr(p, end - p), EncodeSet::C0);
        return after_path(end);
    }

    std::optional<Url> query(std::size_t p) {
        std::size_t end = in_.find('#', p);
        if (end == std::string::npos) end = in_.size();
        url_.query.emplace();
        percent_encode(*url_.query, std::string_view(in_).substr(p, end - p),
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        if (end < in_.size()) return fragment(end + 1);
        return url_;
    }

    std::optional<Url> fragment(std::size_t p) {
        url_.fragment.emplace();
        percent_encode(*url_.fragment, std::string_view(in_).substr(p), EncodeSet::Fragment);
        return url_;
    }

    std::string in_;
    const Url* base_;
    Url url_;
    std::vector<std::string> segments_;
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a user name still needs the separators and is written as
        // ":password@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without this prefix a path such as "//b" would be read back as an authority. "a:/.//b"
        // parses to the path "//b" again, because the "." segment is dropped.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    // Equal results do not show a shared origin when both are "null".
    if (!special() || scheme == "file" || !host) return "null";
    std::string out = scheme + "://" + *host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

// base may be null, in which case the text needs a scheme of its own. It is read during the call
// and not kept.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
    // Measures the raw input, before trimming; a length of exactly kMaxUrlBytes is still accepted.
    if (input.size() > kMaxUrlBytes) return std::nullopt;
    // Leading and trailing C0 controls and spaces go, and so do tabs and
    // line breaks anywhere.
    std::size_t start = 0, end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string cleaned;
    for (char c : input.substr(start, end - start)) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    return Parser(std::move(cleaned), base).run();
}

}  // namespace corvalen::authoring
