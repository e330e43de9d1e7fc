#include "corvalen/domain/chat/expansion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "chat/chat_text.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

constexpr std::size_t kMaxPasses = 4;

DomainError over_limit() { return domain_error("EXPANSION_LIMIT", "展開後の本文が8KiBを超えています"); }
DomainError undefined_variable() { return domain_error("UNDEFINED_VARIABLE", "参照できる変数がありません"); }
DomainError audience_refused() { return domain_error("AUDIENCE_EXPANSION", "秘密値をこの送信先へ公開できません"); }

// The placeholder pattern \{([^{}]+)\}: a "{", one or more characters other
// than braces, a "}". Braces are ASCII and never occur inside a UTF-8
// sequence, so a scan of the braces alone finds exactly the regular
// expression's leftmost, non-overlapping matches: a "{" opens a placeholder
// when the next brace after it is a "}" at least two bytes further. A post
// may hold hundreds of placeholders, so text is scanned and copied 16 bytes
// at a time.
constexpr std::size_t kBlock = 16;

#if defined(__SSE2__)
using Block = __m128i;
Block load_block(const char* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
void store_block(char* to, Block block) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block); }
// Bit i set when byte i is a brace.
std::uint32_t brace_bits(Block block) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('{')), _mm_cmpeq_epi8(block, _mm_set1_epi8('}')))));
}
// Bit i set when byte i of both blocks is the same.
std::uint32_t equal_bits(Block a, Block b) { return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))); }
#else
struct Block {
    char bytes[kBlock];
};
Block load_block(const char* from) {
    Block block;
    std::memcpy(block.bytes, from, kBlock);
    return block;
}
void store_block(char* to, Block block) { std::memcpy(to, block.bytes, kBlock); }
std::uint32_t brace_bits(Block block) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        if (block.bytes[i] == '{' || block.bytes[i] == '}') bits |= 1U << i;
    return bits;
}
std::uint32_t equal_bits(Block a, Block b) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        if (a.bytes[i] == b.bytes[i]) bits |= 1U << i;
    return bits;
}
#endif

// Braces are marked 64 bytes to a word.
constexpr std::size_t kStretch = 64;

// The braces of text[from, from + 64) as bits (bit i for byte from + i);
// bytes past the end of the text count as no brace.
std::uint64_t brace_bits_64(std::string_view text, std::size_t from) {
    const char* at = text.data() + from;
    const std::size_t size = std::min(kStretch, text.size() - from);
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; size - i >= kBlock; i += kBlock) bits |= static_cast<std::uint64_t>(brace_bits(load_block(at + i))) << i;
    for (; i < size; ++i)
        if (at[i] == '{' || at[i] == '}') bits |= std::uint64_t{1} << i;
    return bits;
}

// Every brace of a text of at most kChatTextLimit bytes, 64 bytes to a
// word: bit i of word w stands for byte 64 w + i.
using BraceWords = std::array<std::uint64_t, (kChatTextLimit + kStretch - 1) / kStretch>;

void find_braces_by_blocks(std::string_view text, BraceWords& words) {
    for (std::size_t from = 0; from < text.size(); from += kStretch) words[from / kStretch] = brace_bits_64(text, from);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 32-byte compares, for processors that have them.
__attribute__((target("avx2"))) std::uint32_t wide_brace_bits(const char* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('{')), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('}')))));
}

__attribute__((target("avx2"))) void find_braces_by_wide_blocks(std::string_view text, BraceWords& words) {
    std::size_t from = 0;
    for (; text.size() - from >= kStretch; from += kStretch)
        words[from / kStretch] = wide_brace_bits(text.data() + from) |
                                 static_cast<std::uint64_t>(wide_brace_bits(text.data() + from + 32)) << 32;
    if (from < text.size()) words[from / kStretch] = brace_bits_64(text, from);
}

// And with 64-byte compares, a stretch at once.
__attribute__((target("avx512bw"))) void find_braces_by_stretches(std::string_view text, BraceWords& words) {
    const __m512i open = _mm512_set1_epi8('{');
    const __m512i close = _mm512_set1_epi8('}');
    std::size_t from = 0;
    for (; text.size() - from >= kStretch; from += kStretch) {
        const __m512i bytes = _mm512_loadu_si512(text.data() + from);
        words[from / kStretch] = _mm512_cmpeq_epi8_mask(bytes, open) | _mm512_cmpeq_epi8_mask(bytes, close);
    }
    if (from < text.size()) words[from / kStretch] = brace_bits_64(text, from);
}
#endif

void find_braces(std::string_view text, BraceWords& words) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const int width = __builtin_cpu_supports("avx512bw") ? 64 : __builtin_cpu_supports("avx2") ? 32 : 16;
    if (width == 64) return find_braces_by_stretches(text, words);
    if (width == 32) return find_braces_by_wide_blocks(text, words);
#endif
    find_braces_by_blocks(text, words);
}

// Copies `size` bytes to `to`, which has a block of room to spare; when
// `from` may be read a block far, a short text moves as one block.
void copy_text(char* to, const char* from, std::size_t size, bool from_has_block) {
    if (size <= kBlock && from_has_block) store_block(to, load_block(from));
    else std::memcpy(to, from, size);
}

// The text each placeholder of this expansion is written as, so a value
// used many times is rendered once. The text is followed by kBlock bytes of
// padding, so that a short value is copied by one block move.
class RenderedValue {
public:
    RenderedValue() = default;
    explicit RenderedValue(std::string_view text)
        : size_(text.size()), has_brace_(text.find_first_of("{}") != std::string_view::npos) {
        if (text.size() <= kBlock) {
            std::memcpy(short_, text.data(), text.size());
        } else {
            long_.reserve(text.size() + kBlock);
            long_.assign(text);
            long_.append(kBlock, '\0');
        }
    }
    std::string_view text() const { return std::string_view(size_ <= kBlock ? short_ : long_.data(), size_); }
    // Whether the value itself could open or close a placeholder of the
    // next pass.
    bool has_brace() const { return has_brace_; }

private:
    char short_[2 * kBlock] = {};  // a value of up to a block, and the padding
    std::string long_;             // a longer one, padded
    std::size_t size_ = 0;
    bool has_brace_ = false;
};

// Byte equality of two short texts without a library call.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool append_bounded(std::string& out, std::string_view text, std::size_t limit) {
    if (out.size() > limit || text.size() > limit - out.size()) return false;
    out.append(text);
    return true;
}

// The first entry of the character's list `list` that is an object named
// `name`, byte for byte.
const Json* find_variable(const Json& character, std::string_view list, std::string_view name) {
    if (!character.is_object()) return nullptr;
    const auto entries = character.find(list);
    if (entries == character.end() || !entries->is_array()) return nullptr;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        const auto entry_name = entry.find("name");
        if (entry_name != entry.end() && entry_name->is_string() &&
            entry_name->get_ref<const std::string&>() == name) {
            return &entry;
        }
    }
    return nullptr;
}

const Json* lookup(const Json& character, std::string_view placeholder) {
    const auto colon = placeholder.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        const std::string_view name = colon == 0 ? placeholder.substr(1) : placeholder;
        if (const Json* status = find_variable(character, "statuses", name)) return status;
        return find_variable(character, "parameters", name);
    }
    const std::string_view prefix = placeholder.substr(0, colon);
    const std::string_view name = placeholder.substr(colon + 1);
    if (prefix == "status") return find_variable(character, "statuses", name);
    if (prefix == "param") return find_variable(character, "parameters", name);
    return nullptr;
}

// The values rendered so far, by placeholder text. A post names a few
// variables; the first few are held in place, without an allocation each,
// and the rest in a hash table.
class RenderedValues {
public:
    struct Entry {
        std::string_view name;
        const RenderedValue* value;
    };

    std::optional<Entry> find(std::string_view name) const {
        for (std::size_t i = 0; i < few_count_; ++i)
            if (same_text(few_names_[i], name)) return Entry{few_names_[i], &few_values_[i]};
        if (const auto found = more_.find(name); found != more_.end()) return Entry{found->first, &found->second};
        return std::nullopt;
    }

    Entry add(std::string_view name, std::string_view text) {
        if (few_count_ < kFew) {
            few_names_[few_count_].assign(name);
            few_values_[few_count_] = RenderedValue(text);
            ++few_count_;
            return Entry{few_names_[few_count_ - 1], &few_values_[few_count_ - 1]};
        }
        const auto added = more_.emplace(std::string(name), RenderedValue(text)).first;
        return Entry{added->first, &added->second};
    }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    static constexpr std::size_t kFew = 8;
    std::array<std::string, kFew> few_names_;
    std::array<RenderedValue, kFew> few_values_;
    std::size_t few_count_ = 0;
    std::unordered_map<std::string, RenderedValue, StringHash, std::equal_to<>> more_;
};

// A participant removed or banned reads nothing. One walk over the few
// members of a participant finds both.
bool has_left(const Json& participant) {
    for (const auto& [key, value] : participant.get_ref<const Json::object_t&>())
        if ((same_text(key, "removed") || same_text(key, "banned")) && is_true(value)) return true;
    return false;
}

struct ExpansionContext {
    const Json& state;
    const Json& participant;
    const Json& character;
    const Json& audience;
    bool secret;
};

// Resolves the placeholders of one expansion. What the rules ask of the
// speaker, the audience and the readers does not depend on the placeholder,
// so each is asked once, when a placeholder first needs it, and every name
// is resolved and rendered once.
class VariableResolver {
public:
    VariableResolver(const ExpansionContext& context, Json& used_values)
        : context_(context), used_values_(used_values) {}

    std::expected<const RenderedValue*, DomainError> value_of(std::string_view placeholder) {
        // Posts repeat one placeholder often: try the last one first.
        if (last_ != nullptr && same_text(last_name_, placeholder)) return last_;
        auto known = rendered_.find(placeholder);
        if (!known) {
            auto value = resolve(placeholder);
            if (!value) return std::unexpected(value.error());
            std::string text;
            if (!append_variable_value(text, *value, kChatTextLimit)) return std::unexpected(over_limit());
            used_values_[std::string(placeholder)] = std::move(*value);
            known = rendered_.add(placeholder, text);
        }
        last_name_ = known->name;
        last_ = known->value;
        return last_;
    }

private:
    std::expected<Json, DomainError> resolve(std::string_view placeholder) {
        const Json* entry = lookup(context_.character, placeholder);
        if (entry == nullptr) return std::unexpected(undefined_variable());
        const bool is_private = is_true(member_or_null(*entry, "private"));
        if (!speaker_listed()) return std::unexpected(undefined_variable());
        if (is_private && !speaker_owner_or_gm()) return std::unexpected(undefined_variable());
        if (!context_.secret) {
            const bool is_public = !is_private && character_shown();
            if (audience_scope_all() && !is_public) return std::unexpected(audience_refused());
            if (!readers_may_read(is_private)) return std::unexpected(audience_refused());
        }
        const auto value = entry->find("value");
        return value == entry->end() ? Json() : *value;
    }

    template <typename Compute>
    static bool remembered(std::optional<bool>& slot, Compute&& compute) {
        if (!slot) slot = compute();
        return *slot;
    }

    bool speaker_listed() {
        return remembered(speaker_listed_, [&] {
            return character_listed_for(context_.state, context_.character, context_.participant);
        });
    }

    bool speaker_owner_or_gm() {
        return remembered(speaker_owner_or_gm_, [&] {
            return character_privacy_access(context_.character, context_.participant).owner_or_gm;
        });
    }

    // A character not stowed away, or listed, is shown to everyone.
    bool character_shown() {
        return remembered(character_shown_, [&] {
            return !is_true(member_or_null(context_.character, "stowed")) ||
                   is_true(member_or_null(context_.character, "listed"));
        });
    }

    bool audience_scope_all() {
        return remembered(audience_scope_all_, [&] {
            const Json* scope = find_member(context_.audience, "scope");
            return scope != nullptr && scope->is_string() && scope->get_ref<const std::string&>() == "all";
        });
    }

    // Every participant who will read the post may read the value.
    bool readers_may_read(bool is_private) {
        // A public value of a character shown to everyone is readable by any
        // reader: the walk over the participants could find no one.
        if (!is_private && character_shown()) return true;
        return remembered(readers_may_read_[is_private ? 1 : 0], [&] {
            const auto participants = context_.state.find("participants");
            if (participants == context_.state.end() || !participants->is_object()) return true;
            static const Json kNull;
            const auto owner = context_.participant.find("identity_id");
            const Json& post_owner = owner == context_.participant.end() ? kNull : *owner;
            // An audience of everyone is seen by every reader.
            const bool everyone = audience_scope_kind(context_.audience) == AudienceScopeKind::All;
            for (const auto& reader : *participants) {
                if (!reader.is_object() || has_left(reader)) continue;
                if (!everyone && !audience_can_see(context_.audience, reader, post_owner)) continue;
                // A character not stowed away, or listed, is listed for
                // every reader.
                if (!character_shown() &&
                    !character_listed_for(context_.state, context_.character, reader)) {
                    return false;
                }
                if (is_private && !character_privacy_access(context_.character, reader).owner_or_gm) {
                    return false;
                }
            }
            return true;
        });
    }

    const ExpansionContext& context_;
    Json& used_values_;
    RenderedValues rendered_;
    std::string_view last_name_;
    const RenderedValue* last_ = nullptr;
    std::optional<bool> speaker_listed_;
    std::optional<bool> speaker_owner_or_gm_;
    std::optional<bool> character_shown_;
    std::optional<bool> audience_scope_all_;
    std::array<std::optional<bool>, 2> readers_may_read_;
};

struct PassOutcome {
    bool replaced = false;
    // Whether the output may hold a placeholder: it holds a brace, from the
    // text around the placeholders or from a value.
    bool may_hold_placeholder = false;
};

// The last placeholder of a pass, braces included, and its value, when
// both are at most a block long.
struct RecentPlaceholder {
    Block bytes{};
    std::size_t size = 0;  // 0: none
    std::uint32_t wanted = 0;  // the bits of its bytes in a block compare
    Block value{};
    std::size_t value_size = 0;
};

// Where the repeats of the last placeholder stand: the braces not yet
// passed (`bits` of `word`, whose stretch of input begins at `stretch`),
// the input written or replaced up to `from`, the output up to `to`. Held
// as pointers, so that the loop over the repeats keeps its state in
// registers.
struct RepeatCursor {
    const std::uint64_t* word;
    const char* stretch;
    std::uint64_t bits;
    const char* from;
    char* to;
};

struct RepeatBounds {
    const std::uint64_t* last_word;
    const char* reach;  // a block may be read at or before it
    const char* limit;  // the output's limit; two blocks past it may be written
};

// Writes every placeholder from the cursor on that repeats `recent`, with
// the text before it, and stops at the first brace that is anything else,
// or once the output has passed its limit. Posts repeat one placeholder
// often, so this is the loop most of a long post passes through: the block
// at a "{" equal to the last placeholder up to its "}" is that placeholder
// again, with no brace inside.
[[gnu::noinline]] void write_repeats(const RecentPlaceholder& recent, const RepeatBounds& bounds, RepeatCursor& cursor) {
    const std::uint64_t* word = cursor.word;
    const char* stretch = cursor.stretch;
    std::uint64_t bits = cursor.bits;
    const char* from = cursor.from;
    char* to = cursor.to;
    const std::uint64_t* const last_word = bounds.last_word;
    const char* const reach = bounds.reach;
    const char* const limit = bounds.limit;
    const Block pattern = recent.bytes;
    const Block value = recent.value;
    const std::size_t length = recent.size;
    const std::size_t value_size = recent.value_size;
    const std::uint32_t wanted = recent.wanted;
    while (to <= limit) {
        while (bits == 0 && word != last_word) {
            bits = *++word;
            stretch += kStretch;
        }
        if (bits == 0) break;
        const char* const open = stretch + std::countr_zero(bits);
        const std::uint64_t rest = bits & (bits - 1);  // a "}" in this word comes first in `rest`
        if (rest == 0 || open > reach || open - from > static_cast<std::ptrdiff_t>(kBlock)) break;
        if ((equal_bits(load_block(open), pattern) & wanted) != wanted) break;
        store_block(to, load_block(from));
        to += open - from;
        store_block(to, value);
        to += value_size;
        from = open + length;
        bits = rest & (rest - 1);
    }
    cursor = RepeatCursor{word, stretch, bits, from, to};
}

// One pass: every placeholder of `input` replaced by its value, into
// `output`, which never grows past the text limit. `before_first` runs once,
// before the first placeholder is resolved.
//
// The braces are read 64 bytes at a time; text is copied a block at a time
// into an output with two blocks of room to spare. A placeholder that
// repeats the one before it, both short, is recognised by one block compare
// and written without a lookup: posts repeat one placeholder often.
template <typename BeforeFirst>
std::expected<PassOutcome, DomainError> expand_pass(std::string_view input, std::string& output,
                                                    VariableResolver& resolver, BeforeFirst&& before_first) {
    BraceWords words;
    find_braces(input, words);
    const std::size_t word_count = (input.size() + kStretch - 1) / kStretch;
    // The first brace at or after `from`, or the end.
    const auto next_brace = [&](std::size_t from) {
        std::size_t word = from / kStretch;
        if (word >= word_count) return input.size();
        std::uint64_t bits = words[word] & (~std::uint64_t{0} << (from % kStretch));
        while (bits == 0) {
            if (++word == word_count) return input.size();
            bits = words[word];
        }
        return word * kStretch + static_cast<std::size_t>(std::countr_zero(bits));
    };
    std::optional<DomainError> failure;
    PassOutcome outcome;
    output.resize_and_overwrite(kChatTextLimit + 2 * kBlock, [&](char* out, std::size_t) -> std::size_t {
        const char* const in = input.data();
        const std::size_t end = input.size();
        // A block may be read from the input at or before this position
        // (and so from any earlier one).
        const std::size_t block_reach = end >= kBlock ? end - kBlock : 0;
        const bool blocks_fit = end >= kBlock;
        std::size_t written = 0;  // input up to here is written or replaced
        std::size_t size = 0;     // bytes written
        bool stray_brace = false;
        bool value_brace = false;
        RecentPlaceholder recent;
        const auto fail = [&](DomainError error) -> std::size_t {
            failure = std::move(error);
            return 0;
        };
        std::size_t word = 0;
        std::uint64_t bits = word_count == 0 ? 0 : words[0];
        while (true) {
            if (recent.size != 0) {
                RepeatCursor cursor{words.data() + word, in + word * kStretch, bits, in + written, out + size};
                write_repeats(recent, RepeatBounds{words.data() + word_count - 1, in + block_reach, out + kChatTextLimit},
                              cursor);
                word = static_cast<std::size_t>(cursor.word - words.data());
                bits = cursor.bits;
                written = static_cast<std::size_t>(cursor.from - in);
                size = static_cast<std::size_t>(cursor.to - out);
                if (size > kChatTextLimit) return fail(over_limit());
            }
            while (bits == 0 && ++word < word_count) bits = words[word];
            if (bits == 0) break;
            const std::size_t base = word * kStretch;
            const std::size_t open = base + static_cast<std::size_t>(std::countr_zero(bits));
            bits &= bits - 1;
            if (in[open] != '{') {
                stray_brace = true;
                continue;
            }
            // The placeholder [open, close] when the next brace closes it;
            // its "}" is passed.
            std::size_t close = 0;
            if (bits != 0) {
                close = base + static_cast<std::size_t>(std::countr_zero(bits));
                if (in[close] == '{' || close == open + 1) {
                    stray_brace = true;
                    continue;
                }
                bits &= bits - 1;
            } else {
                close = next_brace(base + kStretch);
                if (close == end || in[close] == '{' || close == open + 1) {
                    stray_brace = true;
                    continue;
                }
                word = close / kStretch;
                bits = words[word] & (~std::uint64_t{1} << (close % kStretch));
            }
            const std::size_t text_size = open - written;
            const std::size_t length = close + 1 - open;
            if (!outcome.replaced) {
                outcome.replaced = true;
                if (auto ready = before_first(); !ready) return fail(ready.error());
            }
            if (text_size > kChatTextLimit - size) return fail(over_limit());
            copy_text(out + size, in + written, text_size, end - written >= kBlock);
            size += text_size;
            const auto value = resolver.value_of(input.substr(open + 1, length - 2));
            if (!value) return fail(value.error());
            const std::string_view text = (*value)->text();
            if (text.size() > kChatTextLimit - size) return fail(over_limit());
            copy_text(out + size, text.data(), text.size(), true);
            size += text.size();
            value_brace = value_brace || (*value)->has_brace();
            written = close + 1;
            recent = RecentPlaceholder{};
            if (length <= kBlock && blocks_fit && open <= block_reach && text.size() <= kBlock) {
                recent = RecentPlaceholder{load_block(in + open), length,
                                           length == kBlock ? 0xFFFFU : (1U << length) - 1,
                                           load_block(text.data()), text.size()};
            }
        }
        if (end - written > kChatTextLimit - size) return fail(over_limit());
        std::memcpy(out + size, in + written, end - written);
        size += end - written;
        outcome.may_hold_placeholder = stray_brace || value_brace;
        return size;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return outcome;
}

}  // namespace

bool append_variable_value(std::string& out, const Json& value, std::size_t limit) {
    if (value.is_string()) return append_bounded(out, value.get_ref<const std::string&>(), limit);
    if (value.is_number_float()) {
        // Fixed notation of the shortest round trip; a double needs at most
        // 309 integer digits or 324 fraction digits.
        std::array<char, 400> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                          value.get<double>(), std::chars_format::fixed);
        return append_bounded(out, std::string_view(buffer.data(), result.ptr - buffer.data()), limit);
    }
    return append_bounded(out, to_compact_json(value), limit);
}

std::expected<ExpandedChatText, DomainError> expand_chat_variables(const Json& state,
                                                                   const Json& participant,
                                                                   const Json& character,
                                                                   std::string_view text,
                                                                   const Json& audience, bool secret) {
    if (text.size() > kChatTextLimit) return std::unexpected(over_limit());
    const ExpansionContext context{state, participant, character, audience, secret};

    ExpandedChatText result;
    VariableResolver resolver(context, result.used_values);
    // The inputs of the passes after the first: a pass whose input was the
    // input of an earlier one would repeat for ever.
    std::vector<std::string> inputs;
    std::string_view current = text;
    std::size_t passes = 0;
    const auto before_first = [&]() -> std::expected<void, DomainError> {
        if (passes == kMaxPasses) return std::unexpected(domain_error("EXPANSION_LIMIT", "変数展開は4段までです"));
        if (passes > 0) {
            bool repeated = current == text;
            for (std::size_t i = 0; !repeated && i + 1 < inputs.size(); ++i) repeated = inputs[i] == current;
            if (repeated) return std::unexpected(domain_error("EXPANSION_CYCLE", "変数参照が循環しています"));
        }
        return {};
    };
    while (true) {
        std::string output;
        const auto outcome = expand_pass(current, output, resolver, before_first);
        if (!outcome) return std::unexpected(outcome.error());
        // A text without a placeholder is final; one without a brace holds
        // none, so the pass that would find nothing is skipped.
        if (!outcome->replaced || !outcome->may_hold_placeholder) {
            result.text = std::move(output);
            return result;
        }
        ++passes;
        inputs.push_back(std::move(output));
        current = inputs.back();
    }
}

}  // namespace corvalen::domain
