import { test } from "node:test";
import assert from "node:assert/strict";
import { luaSyntaxText } from "../src/editor/lua-syntax";
import { luaErrorOf } from "../src/editor/lua-errors";

// A syntax error read 「Luaの構文エラー（1行目）: syntax error: world-script:1:
// ')' expected near 'emit'」: English inside the Japanese message.
test("regression: the common syntax errors are said in Japanese, with Lua's words as the detail", () => {
  const cases: [string, string][] = [
    ["')' expected near 'emit'", "「emit」の前に「)」が必要です（Lua: ')' expected near 'emit'）"],
    ["'end' expected near <eof>", "スクリプトの終わりまでに「end」がありません（Lua: 'end' expected near <eof>）"],
    [
      "'end' expected (to close 'function' at line 3) near <eof>",
      "3行目の「function」を閉じる「end」がありません（Lua: 'end' expected (to close 'function' at line 3) near <eof>）",
    ],
    ["'=' or 'in' expected near 'do'", "「do」の前に for の「=」か「in」が必要です（Lua: '=' or 'in' expected near 'do'）"],
    ["<name> expected near '('", "「(」の前に名前が必要です（Lua: <name> expected near '('）"],
    ["function arguments expected near ')'", "「)」の前に関数の引数「( )」が必要です（Lua: function arguments expected near ')'）"],
    ["unexpected symbol near '='", "「=」はここには書けません（Lua: unexpected symbol near '='）"],
    ["unexpected symbol near <eof>", "スクリプトが途中で終わっています（Lua: unexpected symbol near <eof>）"],
    ["unfinished string near '\"abc'", "文字列が閉じられていません（引用符が足りません）（Lua: unfinished string near '\"abc'）"],
    ["unfinished long comment near <eof>", "[[ ]] の文字列かコメントが閉じられていません（Lua: unfinished long comment near <eof>）"],
    ["malformed number near '3x'", "数の書き方が正しくありません（3x）（Lua: malformed number near '3x'）"],
    ["invalid escape sequence '\\q'", "文字列の中の \\ の使い方が正しくありません（Lua: invalid escape sequence '\\q'）"],
    ["attempt to assign to const variable 'limit'", "定数 limit には代入できません（Lua: attempt to assign to const variable 'limit'）"],
    ["break outside a loop at line 4 near <eof>", "break は繰り返しの中でしか使えません（Lua: break outside a loop at line 4 near <eof>）"],
    ["no visible label 'top' for goto at line 2", "goto の行き先 top が見つかりません（Lua: no visible label 'top' for goto at line 2）"],
    // A form the table does not know still says what Lua said.
    ["chunk has too many syntax levels", "書き方に誤りがあります（Lua: chunk has too many syntax levels）"],
  ];
  for (const [lua, text] of cases) assert.equal(luaSyntaxText(lua), text, lua);
});

test("the editor's refusal of a script says the syntax error in Japanese after its lead", () => {
  const cases: [string, string | null, string][] = [
    [
      "invalid_lua: syntax error: world-script:1: ')' expected near 'emit'",
      "Luaの構文エラー（1行目）",
      "「emit」の前に「)」が必要です（Lua: ')' expected near 'emit'）",
    ],
    // Other kinds keep the sandbox's text.
    ["invalid_lua: runtime error: world-script:2: boom", "Luaの実行エラー（2行目）", "runtime error: world-script:2: boom"],
  ];
  for (const [failure, lead, text] of cases) {
    const lua = luaErrorOf(failure);
    assert.equal(lua?.lead, lead, failure);
    assert.equal(lua?.text, text, failure);
  }
});
