import { test } from "node:test";
import assert from "node:assert/strict";
import { jsonSyntaxError, lineAt, readJson, readJsonObject, takesStored } from "../src/editor/json-text";

test("a JSON fault is told at its line, in Japanese", () => {
  const cases: [string, number, number, string][] = [
    ["", 0, 1, "値がありません"],
    ['{\n  "a": 1\n  "b": 2\n}', 13, 3, "「,」か「}」が必要です"],
    ['{\n  "a": 1,\n}', 12, 3, "項目名を「\"」で囲んで書いてください"],
    ["[1,\n]", 4, 2, "ここに値が必要です"],
    ["[1 2]", 3, 1, "「,」か「]」が必要です"],
    ['{"a" 1}', 5, 1, "項目名のあとに「:」が必要です"],
    ["{a: 1}", 1, 1, "項目名を「\"」で囲んで書いてください"],
    ['{\n"a": "open\n}', 7, 2, "文字列が「\"」で閉じられていません"],
    ['"a\\x"', 2, 1, "文字列の「\\」の使い方が正しくありません"],
    ['"a\tb"', 2, 1, "文字列の中に改行や制御文字は書けません"],
    ["01", 1, 1, "数値の書き方が正しくありません"],
    ["1.", 1, 1, "数値の書き方が正しくありません"],
    ["-", 0, 1, "数値の書き方が正しくありません"],
    ["{}\n{}", 3, 2, "値のあとに余分な文字があります"],
    ['{"a": [1, {"b": tru}]}', 16, 1, "ここに値が必要です"],
    ['{"a":\n', 6, 2, "JSONが途中で終わっています"],
    ["[[[", 3, 1, "JSONが途中で終わっています"],
  ];
  for (const [text, offset, line, detail] of cases) {
    assert.deepEqual(jsonSyntaxError(text), { offset, line, message: `JSONの構文エラー（${line}行目）: ${detail}` }, text);
    assert.throws(() => JSON.parse(text), SyntaxError, text);
  }
});

test("what JSON.parse takes, the scanner takes", () => {
  const texts = [
    "0", "-0.5e+10", "true", " null ", '""', '"\\u00e9\\n\\"/"', "[]", "{}", '{"a":[1,{"b":[]}],"c":{}}',
    '\r\n{ "あ" : [ false , null ] }\r\n', "[".repeat(10000) + "]".repeat(10000),
  ];
  for (const text of texts) {
    JSON.parse(text);
    assert.equal(jsonSyntaxError(text), null, text.slice(0, 40));
  }
});

test("lines are counted as the editor counts them", () => {
  assert.deepEqual([0, 2, 3, 5, 7].map((at) => lineAt("a\r\nb\rc\nd", at)), [1, 1, 2, 3, 4]);
});

test("readJson gives the value or the fault", () => {
  assert.deepEqual(readJson('{"a": 1}'), { value: { a: 1 } });
  assert.deepEqual(readJson("[1,]"), { error: { offset: 3, line: 1, message: "JSONの構文エラー（1行目）: ここに値が必要です" } });
});

test("an editor takes a stored value unless the author's typing differs from it", () => {
  const shown = '{\n  "a": 1\n}';
  const text = (value: unknown) => JSON.stringify(value, null, 2);
  const cases: [string, string | null, unknown, boolean][] = [
    [shown, null, { a: 2 }, true], // untouched: follows the draft
    ['{"a": 2}', null, { a: 2 }, true], // what is now stored
    ['{"b": 1, "a": 2}', null, { a: 2, b: 1 }, true], // stored in another member order
    ['{"a": 2}', '{"a": 2}', { a: 2, b: 0 }, true], // saved, and stored in the draft's own form
    ['{"a": 3}', '{"a": 3}', { a: 1 }, false], // saved but refused: the entry is as it was
    ['{"a": 3}', null, { a: 1, c: 1 }, false], // unsaved typing, another edit of the entry
    ['{"a": ', '{"a": ', { a: 1 }, false], // unfinished
  ];
  for (const [typed, saved, next, takes] of cases) assert.equal(takesStored(typed, shown, saved, next, text(next)), takes, typed);
});

test("readJsonObject gives an object only", () => {
  const cases: Array<[string, unknown]> = [['{"a": [1]}', { a: [1] }], ["[1]", null], ["null", null], ['"x"', null], ["{", null], ["", null]];
  for (const [text, value] of cases) assert.deepEqual(readJsonObject(text), value, text);
});
