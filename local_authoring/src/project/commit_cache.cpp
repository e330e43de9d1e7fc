#include "project/commit_cache.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>

namespace corvalen::local_authoring::detail {
namespace {

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, CommitDigests>& cache() {
    static std::map<std::string, CommitDigests> table;
    return table;
}

}  // namespace

std::string content_digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest (allocation inside OpenSSL) gives the empty text,
    // which the cache treats as "unknown": it never matches.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

void remember_commit(const std::filesystem::path& root, CommitDigests digests) {
    const std::lock_guard guard(cache_mutex());
    if (digests.project.empty() || digests.world.empty() || digests.manifest.empty()) {
        cache().erase(root.string());
        return;
    }
    cache().insert_or_assign(root.string(), std::move(digests));
}

void forget_commit(const std::filesystem::path& root) {
    const std::lock_guard guard(cache_mutex());
    cache().erase(root.string());
}

std::optional<CommitDigests> last_commit(const std::filesystem::path& root) {
    const std::lock_guard guard(cache_mutex());
    const auto it = cache().find(root.string());
    if (it == cache().end()) return std::nullopt;
    return it->second;
}

}  // namespace corvalen::local_authoring::detail
