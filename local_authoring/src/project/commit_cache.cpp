/*
 * Keeps a process-wide table from project root to last committed texts, ordered by commit. Public
 * functions take the lock before they touch the table. Roots match by their path string, so two
 * spellings of one folder are two entries.
 */
#include "project/commit_cache.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace corvalen::local_authoring::detail {
namespace {

struct Remembered {
    std::string root;
    SharedProjectTexts texts;
};

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

// Newest last.
std::vector<Remembered>& cache() {
    static std::vector<Remembered> table;
    return table;
}

void erase_root(std::vector<Remembered>& table, const std::string& root) {
    std::erase_if(table, [&](const Remembered& entry) { return entry.root == root; });
}

}  // namespace

void remember_commit(const std::filesystem::path& root, SharedProjectTexts texts) {
    const std::lock_guard guard(cache_mutex());
    auto& table = cache();
    // Erasing first keeps the root unique, moves it to the newest place and spares the others:
    // with four remembered, committing one again leaves three, so nothing is evicted. Null texts
    // just forget the root.
    erase_root(table, root.string());
    if (!texts) return;
    if (table.size() >= kRememberedCommits) table.erase(table.begin());
    table.push_back(Remembered{root.string(), std::move(texts)});
}

void forget_commit(const std::filesystem::path& root) {
    const std::lock_guard guard(cache_mutex());
    erase_root(cache(), root.string());
}

SharedProjectTexts last_commit(const std::filesystem::path& root) {
    const std::lock_guard guard(cache_mutex());
    const auto& table = cache();
    const auto it = std::ranges::find(table, root.string(), &Remembered::root);
    return it == table.end() ? nullptr : it->texts;
}

}  // namespace corvalen::local_authoring::detail
