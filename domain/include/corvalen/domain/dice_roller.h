#pragma once
// The trial play's own dice roller. A session only queues dice rolls as jobs
// and leaves the rolling to a roller outside its rules; the local host has
// no such service beside it, so on its tick it rolls the pending jobs of the
// default dice system itself and fails every other job with a reason the
// author can read.
//
// Notation, case-insensitive, full-width letters, digits and signs read as
// their ASCII forms:
//
//   [S] sum [compare target] [white space, then a comment]
//   sum     := term (("+" | "-") term)*
//   term    := [count] "D" faces | number       at least one dice term
//   compare := ">=" | ">" | "<=" | "<" | "=" | "<>" | "!="
//   target  := ["-"] number
//
// The expression ends at the first white space; what follows is a comment
// kept with the result. A leading "S" marks a secret roll, which the chat
// rules have already made secret; the roller only skips it.
//
// Result texts: "2D6 → 4,3 → 7", "1D100 → 42" (one die), "2D6+1D4-1 →
// [4,3]+[2]-1 → 8", "2D6>=8 → 4,3 → 7 → 失敗", and a comment in full-width
// brackets at the end: "2D6 → 4,3 → 7（攻撃）".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The only dice system the trial play rolls: the session's default.
inline constexpr std::string_view kLocalDiceSystem = "DiceBot";

// Every die of a roll is listed in its result text, so a roll is kept to a
// number of dice a chat line can show.
inline constexpr std::size_t kMaxDiceCount = 100;
// The largest die in common use is the percentile die; a thousand faces
// leaves room for "1D1000" tables without numbers no table uses.
inline constexpr std::uint32_t kMaxDiceFaces = 1000;
// Characters of the expression before its comment (after the secret mark):
// long enough for any sum a sheet writes, short enough that a pasted text
// is not read as a roll.
inline constexpr std::size_t kMaxDiceExpressionLength = 64;
// A number term or a target; with the length limit no sum can overflow.
inline constexpr std::int64_t kMaxDiceNumber = 1'000'000;

// The refusals, as a job's `error` and in its message.
inline constexpr std::string_view kDiceNotRolled = "このダイスシステムはローカル試遊では振れません。Web版でお試しください。";
inline constexpr std::string_view kTooManyDice = "ダイスは一度に100個までです。";
inline constexpr std::string_view kTooManyFaces = "ダイスの面の数は1000までです。";
inline constexpr std::string_view kExpressionTooLong = "ダイスの式は64文字までです。";
inline constexpr std::string_view kNumberTooLarge = "ダイスの式の数値は1000000までです。";

// Where the dice take their faces.
class DiceSource {
public:
    virtual ~DiceSource() = default;
    // A face from 1 to `faces` (at least 1), each equally likely.
    virtual std::uint32_t roll(std::uint32_t faces) = 0;
};

// The kernel's random source, without modulo bias. Shared by every host.
std::shared_ptr<DiceSource> system_dice_source();

struct DiceRoll {
    std::string text;
    std::int64_t total = 0;
    // The faces of each dice term, in the order of the expression.
    std::vector<std::vector<std::uint32_t>> dice;
    // Success or failure of a comparison; none without one.
    std::optional<bool> success;
};

// Rolls one command of the default dice system. A command that is no roll
// of the notation fails with DICE_NOT_ROLLED and `kDiceNotRolled`; one over
// a limit with LIMIT_EXCEEDED and the limit's text.
std::expected<DiceRoll, DomainError> roll_dice(std::string_view command, DiceSource& source);

// The roll as a job's result record: {"dice", "total"} and "success" when
// the command compared.
Json dice_roll_record(const DiceRoll& roll);

// Finishes every pending job of the state in id order: a job of the default
// system whose command rolls is resolved with its result text, any other is
// failed with the refusal's text. Returns how many jobs it finished.
std::size_t roll_pending_dice_jobs(Json& state, std::int64_t now, DiceSource& source);

}  // namespace corvalen::domain
