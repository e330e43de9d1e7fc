#include "corvalen/runtime_core/hierarchy.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <utility>

namespace corvalen::runtime_core {
namespace {

constexpr std::string_view kCycle = "オブジェクトの親子関係が循環しています。";

double order_of(const Json& object) {
    if (!object.is_object()) return 0.0;
    const auto it = object.find("order");
    if (it == object.end()) return 0.0;
    if (it->is_number_unsigned()) return static_cast<double>(it->get<std::uint64_t>());
    if (it->is_number_integer()) return static_cast<double>(it->get<std::int64_t>());
    if (it->is_number_float()) return it->get<double>();
    return 0.0;
}

// IEEE 754 total order as a signed integer key: negative numbers have every
// bit but the sign flipped, so -0.0 sorts before +0.0.
std::int64_t total_order_key(double d) {
    auto bits = std::bit_cast<std::int64_t>(d);
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

const std::string* parent_of(const Json& object) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find("parent_id");
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

bool compare_hierarchy_order(const Json& objects, std::string_view a, std::string_view b) {
    static const Json none;
    const auto value = [&](std::string_view id) -> const Json& {
        if (!objects.is_object()) return none;
        const auto it = objects.find(id);
        return it == objects.end() ? none : *it;
    };
    const std::int64_t ka = total_order_key(order_of(value(a)));
    const std::int64_t kb = total_order_key(order_of(value(b)));
    if (ka != kb) return ka < kb;
    return a < b;
}

std::expected<std::vector<std::string>, CoreError> order_hierarchy(const Json& objects) {
    auto positions = order_hierarchy_positions(objects);
    if (!positions) return std::unexpected(std::move(positions.error()));
    std::vector<std::string> out;
    if (positions->empty()) return out;
    std::vector<std::string_view> ids;
    ids.reserve(positions->size());
    for (const auto& [id, object] : objects.get_ref<const Json::object_t&>()) ids.emplace_back(id);
    out.reserve(ids.size());
    for (const std::size_t position : *positions) out.emplace_back(ids[position]);
    return out;
}

std::expected<std::vector<std::size_t>, CoreError> order_hierarchy_positions(const Json& objects) {
    std::vector<std::size_t> out;
    if (!objects.is_object() || objects.empty()) return out;

    // The map already holds its ids in byte order, so an id's position is its
    // rank among ids, and a parent is found by binary search over them.
    const auto& map = objects.get_ref<const Json::object_t&>();
    const std::size_t n = map.size();
    std::vector<std::string_view> ids;
    std::vector<std::int64_t> keys;
    std::vector<const std::string*> parent_ids;
    ids.reserve(n);
    keys.reserve(n);
    parent_ids.reserve(n);
    for (const auto& [id, object] : map) {
        ids.emplace_back(id);
        keys.push_back(total_order_key(order_of(object)));
        parent_ids.push_back(parent_of(object));
    }
    constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
    std::vector<std::size_t> parent(n, kNoParent);
    for (std::size_t i = 0; i < n; ++i) {
        if (parent_ids[i] == nullptr) continue;
        const auto it = std::lower_bound(ids.begin(), ids.end(), std::string_view(*parent_ids[i]));
        if (it != ids.end() && *it == *parent_ids[i]) parent[i] = static_cast<std::size_t>(it - ids.begin());
    }

    std::vector<std::size_t> sorted(n);
    std::iota(sorted.begin(), sorted.end(), std::size_t{0});
    // Ties on the order key fall back to the ids' byte order, which is their
    // index order.
    std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });

    std::vector<bool> emitted(n, false);
    // The walk from one id marks its chain with that id's walk number, so the
    // chain's set needs no clearing between walks.
    std::vector<std::size_t> in_walk(n, kNoParent);
    std::vector<std::size_t> chain;
    out.reserve(n);
    for (std::size_t w = 0; w < n; ++w) {
        chain.clear();
        std::size_t cur = sorted[w];
        while (!emitted[cur]) {
            if (in_walk[cur] == w) return std::unexpected(CoreError{std::string(kCycle)});
            in_walk[cur] = w;
            chain.push_back(cur);
            if (parent[cur] == kNoParent) break;
            cur = parent[cur];
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            emitted[*it] = true;
            out.push_back(*it);
        }
    }
    return out;
}

}  // namespace corvalen::runtime_core
