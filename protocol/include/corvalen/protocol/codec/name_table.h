#pragma once
// NameTable: the declared keys of a record, or the tags of a choice, in
// declaration order, with a lookup that allocates nothing and hashes nothing.
// Candidates are picked by the text's length, then compared byte for byte, so
// a lookup costs at most one comparison per declared name of that length.
// Matching is exact: no trimming, no case folding, no second spelling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvalen::protocol {

template <std::size_t N>
class NameTable {
    static_assert(N < 256, "a name table holds at most 255 names");

public:
    // Names of this length or longer share the last length bucket.
    static constexpr std::size_t kLongLength = 32;

    constexpr explicit NameTable(const std::array<std::string_view, N>& names) : names_(names) {
        std::array<std::size_t, kLongLength + 2> counts{};
        for (const auto& n : names_) ++counts[bucket(n.size()) + 1];
        for (std::size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
        for (std::size_t b = 0; b < counts.size(); ++b) start_[b] = static_cast<std::uint8_t>(counts[b]);
        auto next = counts;
        for (std::size_t i = 0; i < N; ++i) {
            by_length_[next[bucket(names_[i].size())]++] = static_cast<std::uint8_t>(i);
        }
    }

    // Position of the name equal to `text`, or nullopt.
    constexpr std::optional<std::size_t> find(std::string_view text) const {
        const std::size_t b = bucket(text.size());
        for (std::size_t k = start_[b]; k < start_[b + 1]; ++k) {
            const std::size_t i = by_length_[k];
            if (names_[i] == text) return i;
        }
        return std::nullopt;
    }

    static constexpr std::size_t size() { return N; }
    constexpr std::string_view operator[](std::size_t i) const { return names_[i]; }
    constexpr std::span<const std::string_view> names() const { return names_; }

private:
    static constexpr std::size_t bucket(std::size_t length) { return length < kLongLength ? length : kLongLength; }

    std::array<std::string_view, N> names_;
    std::array<std::uint8_t, N> by_length_{};
    std::array<std::uint8_t, kLongLength + 2> start_{};
};

template <class... Names>
constexpr auto make_name_table(Names... names) {
    return NameTable<sizeof...(Names)>(std::array<std::string_view, sizeof...(Names)>{std::string_view(names)...});
}

}  // namespace corvalen::protocol
