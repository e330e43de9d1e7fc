// A Lua syntax error in the author's words. Lua says what it expected and
// the token it met ("')' expected near 'emit'"); the common forms are said
// in Japanese from one table, and Lua's own words follow only as a detail,
// so a form the table does not know still says what Lua said. No DOM here.

export const LUA_SYNTAX_TEXT = {
  end: "スクリプトの終わり",
  unclosed: (line: string, open: string, want: string) => `${line}行目の「${open}」を閉じる「${want}」がありません`,
  missingAtEnd: (want: string) => `スクリプトの終わりまでに「${want}」がありません`,
  missingBefore: (near: string, want: string) => `${near}の前に「${want}」が必要です`,
  forForm: (near: string) => `${near}の前に for の「=」か「in」が必要です`,
  nameBefore: (near: string) => `${near}の前に名前が必要です`,
  argumentsBefore: (near: string) => `${near}の前に関数の引数「( )」が必要です`,
  cutShort: "スクリプトが途中で終わっています",
  unexpected: (near: string) => `${near}はここには書けません`,
  unfinishedString: "文字列が閉じられていません（引用符が足りません）",
  unfinishedLong: "[[ ]] の文字列かコメントが閉じられていません",
  malformedNumber: (near: string) => `数の書き方が正しくありません（${near}）`,
  escape: "文字列の中の \\ の使い方が正しくありません",
  constant: (name: string) => `定数 ${name} には代入できません`,
  breakOutside: "break は繰り返しの中でしか使えません",
  noLabel: (name: string) => `goto の行き先 ${name} が見つかりません`,
  unknown: "書き方に誤りがあります",
  detail: (reason: string, lua: string) => `${reason}（Lua: ${lua}）`,
} as const;

// The token Lua met, as the author reads it: 「emit」, or the script's end.
function token(near: string): string {
  if (near === "<eof>") return LUA_SYNTAX_TEXT.end;
  const quoted = /^'([\s\S]*)'$/.exec(near);
  return `「${quoted ? quoted[1] : near}」`;
}

// Most specific first: "'=' or 'in' expected" would also read as one token
// expected, and "near <eof>" is said apart from any other token.
const RULES: [RegExp, (m: RegExpMatchArray) => string][] = [
  [/^'=' or 'in' expected near (.+)$/, (m) => LUA_SYNTAX_TEXT.forForm(token(m[1]))],
  [/^'(.+?)' expected \(to close '(.+?)' at line (\d+)\) near .+$/, (m) => LUA_SYNTAX_TEXT.unclosed(m[3], m[2], m[1])],
  [/^'(.+?)' expected near <eof>$/, (m) => LUA_SYNTAX_TEXT.missingAtEnd(m[1])],
  [/^'(.+?)' expected near (.+)$/, (m) => LUA_SYNTAX_TEXT.missingBefore(token(m[2]), m[1])],
  [/^<name> expected near (.+)$/, (m) => LUA_SYNTAX_TEXT.nameBefore(token(m[1]))],
  [/^function arguments expected near (.+)$/, (m) => LUA_SYNTAX_TEXT.argumentsBefore(token(m[1]))],
  [/^unexpected symbol near <eof>$/, () => LUA_SYNTAX_TEXT.cutShort],
  [/^unexpected symbol near (.+)$/, (m) => LUA_SYNTAX_TEXT.unexpected(token(m[1]))],
  [/^unfinished string/, () => LUA_SYNTAX_TEXT.unfinishedString],
  [/^unfinished long (?:string|comment)/, () => LUA_SYNTAX_TEXT.unfinishedLong],
  [/^malformed number near '(.+)'$/, (m) => LUA_SYNTAX_TEXT.malformedNumber(m[1])],
  [/^invalid escape sequence/, () => LUA_SYNTAX_TEXT.escape],
  [/^attempt to assign to const variable '(.+)'$/, (m) => LUA_SYNTAX_TEXT.constant(m[1])],
  [/^break outside (?:a )?loop/, () => LUA_SYNTAX_TEXT.breakOutside],
  [/^no visible label '(.+?)' for goto/, (m) => LUA_SYNTAX_TEXT.noLabel(m[1])],
];

// What a syntax error says (Lua's message without its chunk and line), in
// Japanese with Lua's words after it.
export function luaSyntaxText(lua: string): string {
  const detail = lua.trim();
  for (const [pattern, say] of RULES) {
    const m = pattern.exec(detail);
    if (m) return LUA_SYNTAX_TEXT.detail(say(m), detail);
  }
  return LUA_SYNTAX_TEXT.detail(LUA_SYNTAX_TEXT.unknown, detail);
}
