import assert from "node:assert/strict";
import { test } from "node:test";
import { chatCommand, chatLineRefusal, type ChatLine } from "../src/play/commands";
import {
  DICE_LIMIT_TEXT,
  MAX_DICE_COUNT,
  MAX_DICE_EXPRESSION_LENGTH,
  MAX_DICE_FACES,
  MAX_DICE_NUMBER,
  diceRequestRefusal,
  readDiceLine,
  type DiceLine,
} from "../src/play/dice-line";
// The roller's own test reads the same table, so the notation, its limits
// and their texts cannot change on one side only.
import notation from "../../domain/tests/browser_host/dice_notation_cases.json";

const at64 = "1d60" + "+1".repeat(30);
const at65 = "1d6" + "+1".repeat(31);

test("a typed line is a roll exactly when the roller reads it as one", () => {
  assert.equal(at64.length, 64);
  assert.equal(at65.length, 65);
  const dice: DiceLine = { kind: "dice", secret: false };
  const secret: DiceLine = { kind: "dice", secret: true };
  const text: DiceLine = { kind: "text" };
  const cases: [string, DiceLine][] = [
    ["2d6", dice],
    ["D20", dice],
    ["  2D6+1d4-1", dice],
    ["2d6>=8", dice],
    ["1d100<=50 〈目星〉", dice],
    ["2d6 攻撃", dice],
    ["2d6@笑顔", dice],
    ["２ｄ６＋１", dice],
    ["S2d6", secret],
    ["s1d100<=50", secret],
    ["Ｓ２ｄ６", secret],
    [at64, dice],
    [":HP-3", text],
    ["/scene lobby", text],
    ["こんにちは", text],
    ["Sorry", text],
    ["2d6で攻撃", text],
    ["3+4", text],
    ["0d6", text],
    ["2d6>=", text],
    ["S", text],
    ["a".repeat(3000), text],
    [at65, { kind: "refused", message: "ダイスの式は64文字までです。" }],
    ["S" + at65, { kind: "refused", message: "ダイスの式は64文字までです。" }],
    ["101d6", { kind: "refused", message: "ダイスは一度に100個までです。" }],
    ["60d6+41d6", { kind: "refused", message: "ダイスは一度に100個までです。" }],
    ["1d1001", { kind: "refused", message: "ダイスの面の数は1000までです。" }],
    ["1d6+1000001", { kind: "refused", message: "ダイスの式の数値は1000000までです。" }],
  ];
  for (const [line, expected] of cases) assert.deepEqual(readDiceLine(line), expected, line);
});

test("the dice button's line is refused over the roller's limits before it is sent", () => {
  const cases: [string, string | null][] = [
    ["2d6", null],
    [at64, null],
    // Not a roll: the roller answers it with its own text.
    ["CC<=50", null],
    [at65, "ダイスの式は64文字までです。"],
    // The roller measures the length first, whatever the text.
    ["x".repeat(3000), "ダイスの式は64文字までです。"],
    ["2d6+" + "1".repeat(2996), "ダイスの式は64文字までです。"],
    ["101d6", "ダイスは一度に100個までです。"],
  ];
  for (const [line, expected] of cases) assert.equal(diceRequestRefusal(line), expected, line.slice(0, 20));
});

test("a typed roll is sent as chat of the kind dice, other lines as text", () => {
  const line: ChatLine = { text: "2d6", channelId: null, characterId: null, sealed: false, dice: false };
  assert.deepEqual(chatCommand(line), { type: "chat.send", payload: { text: "2d6", kind: "dice" } });
  assert.deepEqual(chatCommand({ ...line, text: "S2d6", channelId: "gm" }), {
    type: "chat.send",
    payload: { text: "S2d6", channel_id: "gm", kind: "dice" },
  });
  assert.deepEqual(chatCommand({ ...line, text: ":HP-3" }), { type: "chat.send", payload: { text: ":HP-3" } });
  assert.deepEqual(chatCommand({ ...line, text: "こんにちは" }), { type: "chat.send", payload: { text: "こんにちは" } });
  assert.equal(chatLineRefusal({ ...line, text: at65 }), "ダイスの式は64文字までです。");
  assert.equal(chatLineRefusal({ ...line, text: "a".repeat(3000) }), null);
  assert.equal(chatLineRefusal({ ...line, text: "x".repeat(3000), dice: true }), "ダイスの式は64文字までです。");
  assert.equal(chatLineRefusal({ ...line, text: "2d6" }), null);
});

test("the page reads the roller's table of notation cases as the roller answers them", () => {
  assert.deepEqual(notation.limits, {
    expression_length: MAX_DICE_EXPRESSION_LENGTH,
    dice_count: MAX_DICE_COUNT,
    faces: MAX_DICE_FACES,
    number: MAX_DICE_NUMBER,
  });
  const texts: Record<string, string> = {
    expression_too_long: DICE_LIMIT_TEXT.expressionTooLong,
    too_many_dice: DICE_LIMIT_TEXT.tooManyDice,
    too_many_faces: DICE_LIMIT_TEXT.tooManyFaces,
    number_too_large: DICE_LIMIT_TEXT.numberTooLarge,
  };
  assert.deepEqual(notation.texts, texts);
  assert.ok(notation.cases.length > 0);
  for (const c of notation.cases as { line: string; reads: string; chat_text?: boolean }[]) {
    const label = c.line.slice(0, 24);
    const secret = /^\s*[sSｓＳ]/u.test(c.line);
    if (c.reads === "rolled") {
      assert.deepEqual(readDiceLine(c.line), { kind: "dice", secret }, label);
      assert.equal(diceRequestRefusal(c.line), null, label);
    } else if (c.reads === "not_rolled") {
      assert.deepEqual(readDiceLine(c.line), { kind: "text" }, label);
      assert.equal(diceRequestRefusal(c.line), null, label);
    } else {
      const message = texts[c.reads];
      assert.ok(message !== undefined, c.reads);
      assert.equal(diceRequestRefusal(c.line), message, label);
      const chat: DiceLine = c.chat_text === true ? { kind: "text" } : { kind: "refused", message };
      assert.deepEqual(readDiceLine(c.line), chat, label);
    }
  }
});
