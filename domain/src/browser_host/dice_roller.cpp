/*
 * Reads a typed dice command, draws the dice and writes the outcome as chat text and as a JSON
 * record. The command is first folded to ASCII, then one expression is parsed in full and checked
 * against the limits, and only then are faces drawn, so a refused command uses no randomness.
 * Faces come from a DiceSource the caller passes in. The job runner at the end applies this to the
 * pending jobs in the state and stores a result or a failure for each.
 */
#include "corvalen/domain/dice_roller.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "corvalen/domain/chat/dice.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// Dice decide outcomes players care about, so a weaker source is never
// substituted: without the kernel's randomness the process stops, as it
// does for identifiers.
class KernelDiceSource final : public DiceSource {
public:
    // Returns a face from 1 to `faces`. The early return for 0 and 1 also keeps the remainders
    // below from dividing by zero.
    std::uint32_t roll(std::uint32_t faces) override {
        if (faces <= 1) return 1;
        // Values at or above the largest multiple of `faces` are drawn again,
        // so every face is equally likely.
        const std::uint64_t range = std::uint64_t{1} << 32;
        // For 6 faces the range 4294967296 leaves a remainder of 4, so the limit is 4294967292 and
        // the top four values are redrawn. For 8 faces nothing is left over and the limit is the
        // full range, which needs the 64-bit type.
        const std::uint64_t limit = range - range % faces;
        for (;;) {
            const std::uint32_t value = next();
            if (value < limit) return value % faces + 1;
        }
    }

private:
    static std::uint32_t next() {
        std::uint8_t bytes[sizeof(std::uint32_t)];
        fill_random_or_abort(bytes, sizeof bytes);
        std::uint32_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
};

// --- reading --------------------------------------------------------------------

// The command as ASCII, one byte per character, with the byte offset in the
// command where each character began: full-width forms (U+FF01 to U+FF5E)
// become their ASCII twins, U+3000 a space, any other non-ASCII character a
// byte no rule of the notation accepts.
struct FoldedText {
    std::string ascii;
    // One entry longer than `ascii`: the last one is the length of the command.
    std::vector<std::size_t> origin;
};

// It is no digit, space, sign or letter, so the reader refuses it inside an expression. In the
// trailing comment it does no harm, because that text is cut from the original command.
constexpr char kOther = '\x01';

FoldedText fold_width(std::string_view text) {
    FoldedText out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Recorded before the branches, so both keep `origin` in step with `ascii`.
        out.origin.push_back(i);
        if (byte < 0x80) {
            out.ascii.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        // The lead byte gives the length of the UTF-8 sequence. A stray continuation byte counts
        // as one character, so the loop still moves on.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        char folded = kOther;
        // A sequence cut off by the end of the text stays kOther. The index may then step past the
        // end, which the loop condition allows for.
        if (length == 3 && i + 2 < text.size()) {
            const std::uint32_t cp = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                                     (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            // The two ranges lie 0xFEE0 apart: U+FF12, a full-width 2, becomes 0x32, the ASCII
            // digit 2.
            if (cp >= 0xFF01 && cp <= 0xFF5E) folded = static_cast<char>(cp - 0xFEE0);
            if (cp == 0x3000) folded = ' ';
        }
        out.ascii.push_back(folded);
        i += length;
    }
    out.origin.push_back(text.size());
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Compare : std::uint8_t { AtLeast, Above, AtMost, Below, Equal, NotEqual };

// `typed` is matched in the command and `shown` is written in the result, so "!=" comes back as
// "<>".
struct CompareForm {
    std::string_view typed;
    std::string_view shown;
    Compare compare;
};

// Longer forms first, so that ">=" is not read as ">" and "=".
constexpr CompareForm kCompareForms[] = {
    {">=", ">=", Compare::AtLeast}, {"<=", "<=", Compare::AtMost}, {"<>", "<>", Compare::NotEqual},
    {"!=", "<>", Compare::NotEqual}, {">", ">", Compare::Above},   {"<", "<", Compare::Below},
    {"=", "=", Compare::Equal},
};

bool holds(Compare compare, std::int64_t total, std::int64_t target) {
    switch (compare) {
        case Compare::AtLeast: return total >= target;
        case Compare::Above: return total > target;
        case Compare::AtMost: return total <= target;
        case Compare::Below: return total < target;
        case Compare::Equal: return total == target;
        case Compare::NotEqual: return total != target;
    }
    return false;
}

// `value` is a magnitude; the sign is kept apart in `negative`.
struct Term {
    bool negative = false;
    bool dice = false;
    std::uint64_t count = 0;  // dice only
    std::uint64_t value = 0;  // faces, or the number
};

struct Expression {
    std::vector<Term> terms;
    std::optional<CompareForm> compare;
    std::int64_t target = 0;
};

DomainError not_rolled() { return domain_error("DICE_NOT_ROLLED", std::string(kDiceNotRolled)); }
DomainError over_limit(std::string_view text) { return domain_error("LIMIT_EXCEEDED", std::string(text)); }

// Reads one expression (no white space in it) in full or refuses it.
class ExpressionReader {
public:
    explicit ExpressionReader(std::string_view text) : text_(text) {}

    // Terms joined by + or -, then optionally a comparison and its target. "2d6+3>=10" gives the
    // terms 2d6 and 3, AtLeast and 10. A leading sign is refused, since read_term() finds neither
    // a digit nor a d there.
    std::expected<Expression, DomainError> read() {
        Expression expression;
        bool negative = false;
        for (;;) {
            auto term = read_term();
            if (!term) return std::unexpected(term.error());
            term->negative = negative;
            expression.terms.push_back(*term);
            if (at_end() || (peek() != '+' && peek() != '-')) break;
            // The sign belongs to the term read in the next round. With nothing after it, as in
            // "2d6+", read_term() refuses the expression.
            negative = text_[pos_++] == '-';
        }
        if (!at_end()) {
            for (const CompareForm& form : kCompareForms) {
                if (text_.substr(pos_).starts_with(form.typed)) {
                    expression.compare = form;
                    pos_ += form.typed.size();
                    break;
                }
            }
            if (!expression.compare) return std::unexpected(not_rolled());
            // The target may carry a minus, unlike the first term, because a total can fall below
            // zero.
            const bool below_zero = !at_end() && peek() == '-';
            if (below_zero) ++pos_;
            auto target = read_number();
            if (!target) return std::unexpected(target.error());
            expression.target = below_zero ? -static_cast<std::int64_t>(*target) : static_cast<std::int64_t>(*target);
        }
        if (!at_end()) return std::unexpected(not_rolled());
        return expression;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Call only when at_end() is false.
    char peek() const { return text_[pos_]; }
    bool at_d() const { return !at_end() && (peek() == 'd' || peek() == 'D'); }

    // Digits as a number, saturated just past the limit so that a long row
    // of digits never overflows and is refused by the limit.
    std::optional<std::uint64_t> digits() {
        // No digit at all is kept distinct from the number 0; read_term() relies on this for a
        // missing count.
        if (at_end() || !is_digit(peek())) return std::nullopt;
        std::uint64_t value = 0;
        while (!at_end() && is_digit(peek())) {
            // Digits past the cap are still consumed, so reading goes on after the whole number.
            value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(peek() - '0'),
                                            static_cast<std::uint64_t>(kMaxDiceNumber) + 1);
            ++pos_;
        }
        return value;
    }

    std::expected<std::uint64_t, DomainError> read_number() {
        const auto value = digits();
        if (!value) return std::unexpected(not_rolled());
        if (*value > static_cast<std::uint64_t>(kMaxDiceNumber)) return std::unexpected(over_limit(kNumberTooLarge));
        return *value;
    }

    // The leading digits are read before it is known what they mean: a d after them makes them a
    // dice count, otherwise they are the number itself.
    std::expected<Term, DomainError> read_term() {
        Term term;
        const auto count = digits();
        if (!at_d()) {
            if (!count) return std::unexpected(not_rolled());
            if (*count > static_cast<std::uint64_t>(kMaxDiceNumber)) {
                return std::unexpected(over_limit(kNumberTooLarge));
            }
            term.value = *count;
            return term;
        }
        ++pos_;
        const auto faces = digits();
        if (!faces) return std::unexpected(not_rolled());
        term.dice = true;
        // "d6" has no count and means one die, while "0d6" has the count 0 and is refused below.
        term.count = count.value_or(1);
        term.value = *faces;
        if (term.count == 0 || term.value == 0) return std::unexpected(not_rolled());
        // This bounds one term; roll_dice() checks the sum over all terms.
        if (term.count > kMaxDiceCount) return std::unexpected(over_limit(kTooManyDice));
        if (term.value > kMaxDiceFaces) return std::unexpected(over_limit(kTooManyFaces));
        return term;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// --- writing --------------------------------------------------------------------

std::string join_faces(const std::vector<std::uint32_t>& faces) {
    std::string out;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(faces[i]);
    }
    return out;
}

// The sign is left to the caller. "d6" is written as "1D6".
std::string term_text(const Term& term) {
    return term.dice ? std::to_string(term.count) + "D" + std::to_string(term.value) : std::to_string(term.value);
}

// What was rolled, term by term: the faces alone for a lone dice term (none
// for a lone die, whose face is the total), else each dice term's faces in
// brackets between the numbers.
std::string rolled_text(const Expression& expression, const std::vector<std::vector<std::uint32_t>>& dice) {
    // A lone term is a dice term here, because roll_dice() refuses expressions without dice;
    // otherwise front() would read an empty list.
    if (expression.terms.size() == 1) return dice.front().size() == 1 ? "" : join_faces(dice.front());
    std::string out;
    std::size_t next_dice = 0;
    for (std::size_t i = 0; i < expression.terms.size(); ++i) {
        const Term& term = expression.terms[i];
        if (i > 0) out += term.negative ? '-' : '+';
        // `dice` holds one entry per dice term and none for numbers, so it has its own index.
        // 2d6+3 with faces 4 and 2 gives "[4,2]+3".
        out += term.dice ? "[" + join_faces(dice[next_dice++]) + "]" : std::to_string(term.value);
    }
    return out;
}

}  // namespace

std::shared_ptr<DiceSource> system_dice_source() {
    static const std::shared_ptr<DiceSource> source = std::make_shared<KernelDiceSource>();
    return source;
}

// For " s2d6+1>=7 attack" with faces 4 and 2, the space and the s are skipped, "2d6+1>=7" is read,
// and the text is "2D6+1>=7 → [4,2]+1 → 7 → 成功（attack）".
std::expected<DiceRoll, DomainError> roll_dice(std::string_view command, DiceSource& source) {
    const FoldedText folded = fold_width(command);
    std::string_view text = folded.ascii;
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    // The secret mark; the chat rules already made the roll secret.
    if (start < text.size() && (text[start] == 's' || text[start] == 'S')) ++start;
    // The expression ends at the first white space, so "2d6 +1" rolls 2d6 and shows "+1" as its
    // comment.
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    // Counted in folded characters, so a full-width digit costs one and not its three bytes.
    if (end - start > kMaxDiceExpressionLength) return std::unexpected(over_limit(kExpressionTooLong));

    auto expression = ExpressionReader(text.substr(start, end - start)).read();
    if (!expression) return std::unexpected(expression.error());
    std::size_t dice_count = 0;
    for (const Term& term : expression->terms) {
        if (term.dice) dice_count += term.count;
    }
    // Pure arithmetic such as "5+3" parses but is not a roll.
    if (dice_count == 0) return std::unexpected(not_rolled());
    if (dice_count > kMaxDiceCount) return std::unexpected(over_limit(kTooManyDice));

    DiceRoll roll;
    std::string asked;
    for (std::size_t i = 0; i < expression->terms.size(); ++i) {
        const Term& term = expression->terms[i];
        if (i > 0) asked += term.negative ? '-' : '+';
        asked += term_text(term);
        std::int64_t value = static_cast<std::int64_t>(term.value);
        if (term.dice) {
            // The reference stays valid because `roll.dice` does not grow again until the next
            // term.
            std::vector<std::uint32_t>& faces = roll.dice.emplace_back();
            value = 0;
            for (std::uint64_t n = 0; n < term.count; ++n) {
                faces.push_back(source.roll(static_cast<std::uint32_t>(term.value)));
                value += faces.back();
            }
        }
        roll.total += term.negative ? -value : value;
    }

    roll.text = asked;
    if (expression->compare) roll.text += std::string(expression->compare->shown) + std::to_string(expression->target);
    // Empty for a lone die, so 1D20 reads "1D20 → 14" and does not show the 14 twice.
    if (const std::string rolled = rolled_text(*expression, roll.dice); !rolled.empty()) roll.text += " → " + rolled;
    roll.text += " → " + std::to_string(roll.total);
    if (expression->compare) {
        roll.success = holds(expression->compare->compare, roll.total, expression->target);
        roll.text += *roll.success ? " → 成功" : " → 失敗";
    }
    std::size_t comment = end;
    while (comment < text.size() && is_space(text[comment])) ++comment;
    if (comment < text.size()) {
        // Cut from the original command so that the comment keeps its characters as typed. In "２d6
        // 攻撃" the comment starts at folded index 4, which `origin` maps to byte 6.
        std::string_view note = command.substr(folded.origin[comment]);
        while (!note.empty() && is_space(note.back())) note.remove_suffix(1);
        roll.text += "（" + std::string(note) + "）";
    }
    return roll;
}

// `dice` gets one array per dice term, in the order written. `success` is left out when the
// command made no comparison, which keeps that apart from a failed one.
Json dice_roll_record(const DiceRoll& roll) {
    Json record = Json::object();
    record["total"] = roll.total;
    Json dice = Json::array();
    for (const auto& faces : roll.dice) dice.push_back(faces);
    record["dice"] = std::move(dice);
    if (roll.success) record["success"] = *roll.success;
    return record;
}

// Returns how many pending jobs were resolved or failed in this call.
std::size_t roll_pending_dice_jobs(Json& state, std::int64_t now, DiceSource& source) {
    const Json* jobs = find_member(state, "dice_jobs");
    if (jobs == nullptr || !jobs->is_object()) return 0;
    // The ids are copied first because finishing a job is handed the mutable state, which could
    // upset a walk over the jobs.
    std::vector<std::string> pending;
    for (const auto& [id, job] : jobs->items()) {
        if (dice_job_status(job) == DiceJobStatus::Pending) pending.push_back(id);
    }
    std::size_t finished = 0;
    for (const std::string& id : pending) {
        const Json& job = state["dice_jobs"][id];
        const auto command = as_text(member_or_null(job, "command"));
        // Starts as a refusal, so a job without a text command or for another dice system is
        // failed with that message and does not stay pending.
        std::expected<DiceRoll, DomainError> roll = std::unexpected(not_rolled());
        if (command && as_text(member_or_null(job, "system_id")) == kLocalDiceSystem) {
            roll = roll_dice(*command, source);
        }
        const auto done = roll ? resolve_dice_job(state, id, roll->text, dice_roll_record(*roll), now)
                               : fail_dice_job(state, id, roll.error().message, now);
        if (done) ++finished;
    }
    return finished;
}

}  // namespace corvalen::domain
