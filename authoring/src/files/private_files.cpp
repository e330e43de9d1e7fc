#include "files/private_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::authoring::files {

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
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
    Json::sax_parse(text, &check, nlohmann::detail::input_format_t::json, true, false);
    return check.repeated();
}

namespace {

std::atomic<FolderSync> folder_sync{&::fsync};

}  // namespace

void set_folder_sync_for_testing(FolderSync sync) { folder_sync = sync ? sync : &::fsync; }

std::expected<void, ReplaceStep> replace_file(const std::filesystem::path& folder, const std::filesystem::path& target,
                                              std::string_view bytes,
                                              const std::function<std::optional<std::string>()>& temp_name,
                                              const std::function<bool()>& recheck) {
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const auto name = temp_name();
        if (!name) return std::unexpected(ReplaceStep::Create);
        temp = folder / *name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::unexpected(ReplaceStep::Create);
    }
    if (fd < 0) return std::unexpected(ReplaceStep::Create);
    auto abandon = [&](ReplaceStep step) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(step);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(ReplaceStep::Write);
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return abandon(ReplaceStep::Sync);
    }
    ::close(fd);
    fd = -1;
    if (!recheck()) return abandon(ReplaceStep::Recheck);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(ReplaceStep::Rename);
    // The new file is in place. The folder sync only makes the rename
    // durable sooner; its failure changes nothing the caller could act on.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const FolderSync sync = folder_sync;
        while (sync(dir) != 0 && errno == EINTR) {
        }
        ::close(dir);
    }
    return {};
}

}  // namespace corvalen::authoring::files
