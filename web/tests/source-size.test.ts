import { test } from "node:test";
import assert from "node:assert/strict";
import { errorsByLine, fieldSize, sourceSize, utf8Bytes } from "../src/editor/source-size";

test("the byte count is UTF-8 bytes against the limit", () => {
  const cases: [string, number | undefined, string, boolean][] = [
    ["", 65536, "0 / 65,536 バイト", false],
    ["return 1", undefined, "8 バイト", false],
    ["あ", 65536, "3 / 65,536 バイト", false],
    ["x".repeat(1234), 65536, "1,234 / 65,536 バイト", false],
    ["x".repeat(65536), 65536, "65,536 / 65,536 バイト", false],
    ["x".repeat(65535) + "é", 65536, "65,537 / 65,536 バイト", true],
  ];
  for (const [text, max, shown, over] of cases) assert.deepEqual(sourceSize(text, max), { text: shown, over });
  assert.equal(utf8Bytes("😀"), 4);
});

test("errors group by line, lines outside the source on its ends", () => {
  const byLine = errorsByLine(
    [
      { line: 3, message: "a" },
      { line: 3, message: "b" },
      { line: 9, message: "c" },
      { line: 0, message: "d" },
    ],
    4,
  );
  assert.deepEqual([...byLine], [[3, ["a", "b"]], [4, ["c"]], [1, ["d"]]]);
});

test("a script's source is counted against its limit, a handout's body without one", () => {
  const cases: [Parameters<typeof fieldSize>[0], string, string, boolean][] = [
    ["lua_source", "x".repeat(65536), "65,536 / 65,536 バイト", false],
    ["lua_source", "x".repeat(65537), "65,537 / 65,536 バイト", true],
    ["handout_body", "x".repeat(165000), "165,000 バイト", false],
    ["handout_body", "", "0 バイト", false],
  ];
  for (const [field, text, shown, over] of cases) assert.deepEqual(fieldSize(field, text), { text: shown, over }, `${field} ${text.length}`);
});
