// How the trial play's roller reads a chat line, so that the page can tell
// a dice command from chat before sending it: the session rolls a post of
// the kind "dice" and posts any other line as text, but cannot tell the two
// apart itself. The notation is the host roller's (either case, full-width
// forms read as ASCII): an optional secret mark "S", a sum of dice and
// numbers with "+" and "-" (at least one die), optionally a comparison with
// a number, then after white space a comment. The limits are the roller's,
// with its own texts, so a line over one is refused before anything is sent
// and never lands in the chat whole.

// Characters of the expression before its comment (after the secret mark).
export const MAX_DICE_EXPRESSION_LENGTH = 64;
// Every die is listed in the result text.
export const MAX_DICE_COUNT = 100;
export const MAX_DICE_FACES = 1000;
// A number term or a comparison's target.
export const MAX_DICE_NUMBER = 1_000_000;

export const DICE_LIMIT_TEXT = {
  expressionTooLong: "ダイスの式は64文字までです。",
  tooManyDice: "ダイスは一度に100個までです。",
  tooManyFaces: "ダイスの面の数は1000までです。",
  numberTooLarge: "ダイスの式の数値は1000000までです。",
} as const;

// What a line is: a roll (secret when it carries the mark), chat, or a roll
// over one of the roller's limits, with the roller's text.
export type DiceLine = { kind: "dice"; secret: boolean } | { kind: "text" } | { kind: "refused"; message: string };

// Full-width forms become their ASCII twins and the ideographic space a
// space; every other character stays one character, which no rule reads.
function folded(text: string): string[] {
  return Array.from(text, (c) => {
    const code = c.codePointAt(0) ?? 0;
    if (code >= 0xff01 && code <= 0xff5e) return String.fromCharCode(code - 0xfee0);
    return code === 0x3000 ? " " : c;
  });
}

const SPACE = new Set([" ", "\t", "\n", "\r"]);
const isDigit = (c: string | undefined): boolean => c !== undefined && c >= "0" && c <= "9";
// Longer forms first, so that ">=" is not read as ">" and "=".
const COMPARE_FORMS = [">=", "<=", "<>", "!=", ">", "<", "="];

// One expression without white space: whether it is a roll of the notation
// (structure only), and the first limit it goes over.
type Reading = { dice: false } | { dice: true; limit: string | null };

function readExpression(chars: readonly string[]): Reading {
  let pos = 0;
  let limit: string | null = null;
  let diceCount = 0;
  const over = (text: string): void => void (limit ??= text);
  const digits = (): number | null => {
    if (!isDigit(chars[pos])) return null;
    let value = 0;
    // Saturated just past the limit, so a long row of digits stays a number.
    while (isDigit(chars[pos])) value = Math.min(value * 10 + Number(chars[pos++]), MAX_DICE_NUMBER + 1);
    return value;
  };
  const term = (): boolean => {
    const count = digits();
    if (chars[pos] !== "d" && chars[pos] !== "D") {
      if (count === null) return false;
      if (count > MAX_DICE_NUMBER) over(DICE_LIMIT_TEXT.numberTooLarge);
      return true;
    }
    pos++;
    const faces = digits();
    if (faces === null || count === 0 || faces === 0) return false;
    const dice = count ?? 1;
    if (dice > MAX_DICE_COUNT) over(DICE_LIMIT_TEXT.tooManyDice);
    if (faces > MAX_DICE_FACES) over(DICE_LIMIT_TEXT.tooManyFaces);
    diceCount += dice;
    return true;
  };
  for (;;) {
    if (!term()) return { dice: false };
    if (chars[pos] !== "+" && chars[pos] !== "-") break;
    pos++;
  }
  if (pos < chars.length) {
    const rest = chars.slice(pos, pos + 2).join("");
    const form = COMPARE_FORMS.find((f) => rest.startsWith(f));
    if (form === undefined) return { dice: false };
    pos += form.length;
    if (chars[pos] === "-") pos++;
    const target = digits();
    if (target === null) return { dice: false };
    if (target > MAX_DICE_NUMBER) over(DICE_LIMIT_TEXT.numberTooLarge);
  }
  if (pos < chars.length || diceCount === 0) return { dice: false };
  if (diceCount > MAX_DICE_COUNT) over(DICE_LIMIT_TEXT.tooManyDice);
  return { dice: true, limit };
}

interface Split {
  secret: boolean;
  expression: string[];
}

// The expression of a command: white space skipped, the secret mark taken
// off, up to the next white space.
function splitCommand(text: string): Split {
  const chars = folded(text);
  let start = 0;
  while (start < chars.length && SPACE.has(chars[start])) start++;
  const secret = chars[start] === "s" || chars[start] === "S";
  if (secret) start++;
  let end = start;
  while (end < chars.length && !SPACE.has(chars[end])) end++;
  return { secret, expression: chars.slice(start, end) };
}

// A line typed in the chat box. The session cuts the text at its first "@"
// (a speech expression follows) before rolling, so the part before it is
// read. A row of characters that is no roll stays chat however long it is.
export function readDiceLine(text: string): DiceLine {
  const command = text.split("@", 1)[0];
  const { secret, expression } = splitCommand(command);
  const reading = readExpression(expression);
  if (!reading.dice) return { kind: "text" };
  if (expression.length > MAX_DICE_EXPRESSION_LENGTH) return { kind: "refused", message: DICE_LIMIT_TEXT.expressionTooLong };
  return reading.limit !== null ? { kind: "refused", message: reading.limit } : { kind: "dice", secret };
}

// A line the author asked to roll ("ダイスを要求"): the roller's limit it
// goes over, checked in the roller's order (the length first, whatever the
// text), or null. A line that is no roll at all is left to the roller,
// which answers it with its own text.
export function diceRequestRefusal(text: string): string | null {
  const { expression } = splitCommand(text.split("@", 1)[0]);
  if (expression.length > MAX_DICE_EXPRESSION_LENGTH) return DICE_LIMIT_TEXT.expressionTooLong;
  const reading = readExpression(expression);
  return reading.dice ? reading.limit : null;
}
