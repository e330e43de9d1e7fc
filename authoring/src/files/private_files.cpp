/*
 * Supplies random names and a repeated-key test for the private files. The UUID and letter
 * generators both draw on random_bytes and pass its failure on as an empty optional, so a caller
 * never gets a partly random name. The key test runs a SAX parse of its own, because a parsed Json
 * object has already merged repeated members.
 */
#include "files/private_files.h"

#include <sys/random.h>

#include <cerrno>
#include <set>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::authoring::files {

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // advances by what arrived and retries on EINTR.
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> random_uuid() {
    unsigned char b[16];
    if (!random_bytes(b, sizeof b)) return std::nullopt;
    // Version and variant bits replace random ones: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte
    // 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

std::optional<std::string> random_alnum(std::size_t count) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < count) {
        unsigned char b[16];
        if (!random_bytes(b, sizeof b)) return std::nullopt;
        for (unsigned char c : b) {
            // 248 = 4 * 62: drop the rest so every character is equally likely.
            if (c < 248 && out.size() < count) out.push_back(alphabet[c % 62]);
        }
    }
    return out;
}

namespace {

// Keeps one key set for each open object. Arrays add to the depth but get no set, so keys_.back()
// is the innermost object's set whenever key runs.
class RepeatedKeyCheck : public nlohmann::json_sax<Json> {
public:
    RepeatedKeyCheck(std::size_t min_depth, std::size_t max_depth) : min_(min_depth), max_(max_depth) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        if (++depth_ > kMaxJsonDepth) return false;
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ < min_ || depth_ > max_) return true;
        // Returning false stops the parse at the first repeat. With the range 2 to 2,
        // {"a":{"b":1,"b":2}} stops at the second b, while a repeated top-level key passes.
        if (!keys_.back().insert(name).second) {
            repeated_ = true;
            return false;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool repeated() const { return repeated_; }

private:
    std::size_t min_, max_;
    std::size_t depth_ = 0;
    std::vector<std::set<std::string>> keys_;
    bool repeated_ = false;
};

}  // namespace

bool has_repeated_key(std::string_view text, std::size_t min_depth, std::size_t max_depth) {
    RepeatedKeyCheck check(min_depth, max_depth);
    // The result is dropped because it is false both for a repeat and for malformed or too deeply
    // nested text; repeated() tells them apart.
    Json::sax_parse(text, &check, nlohmann::detail::input_format_t::json, true, false);
    return check.repeated();
}

corvalen::files::ReplaceOptions replace_options(corvalen::files::NameSource temp_name,
                                                std::function<bool()> recheck) {
    corvalen::files::ReplaceOptions options;
    options.temp_name = std::move(temp_name);
    options.recheck = std::move(recheck);
    options.folder_sync_failure = corvalen::files::FolderSyncFailure::Ignored;
    return options;
}

}  // namespace corvalen::authoring::files
