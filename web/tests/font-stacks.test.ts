import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// Every font the page names ends in its bundled Japanese font and the emoji
// font (a generic family may follow), so no field draws Japanese as boxes
// on a machine without a Japanese system font.
const BUNDLED = ['"Noto Sans JP"', '"Noto Color Emoji"'];
const GENERIC = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-monospace", "ui-sans-serif", "ui-serif"]);
const KEYWORDS = new Set(["inherit", "initial", "unset", "revert"]);

function endsInBundled(stack: string, properties: ReadonlyMap<string, string>): boolean {
  const value = stack.replace(/!important/g, "").trim();
  if (KEYWORDS.has(value)) return true;
  const custom = /^var\((--[\w-]+)\)$/.exec(value);
  if (custom) return properties.has(custom[1]) && endsInBundled(properties.get(custom[1])!, new Map());
  const families = value.split(",").map((f) => f.trim().replace(/'/g, '"'));
  while (families.length > 0 && GENERIC.has(families[families.length - 1])) families.pop();
  return BUNDLED.every((font, i) => families[families.length - BUNDLED.length + i] === font);
}

// The families of a `font` shorthand: what follows its size (and line height).
function shorthandFamilies(value: string): string {
  const trimmed = value.trim();
  if (KEYWORDS.has(trimmed) || trimmed.startsWith("var(")) return trimmed;
  const sized = /(?:^|\s)[\d.]+(?:px|em|rem|pt|%)(?:\/[\d.]+\w*)?\s+(.+)$/.exec(trimmed);
  return sized ? sized[1] : trimmed;
}

interface Named {
  where: string;
  stack: string;
}

// What a file names as fonts, its comments left out. A style sheet's
// declarations and custom properties; a script's inline styles.
function namedFonts(file: string, text: string): { named: Named[]; properties: Map<string, string> } {
  const named: Named[] = [];
  const properties = new Map<string, string>();
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/.*$/gm, "$1");
  if (file.endsWith(".css")) {
    for (const m of code.matchAll(/(--[\w-]*font[\w-]*)\s*:\s*([^;}]+)/g)) {
      properties.set(m[1], m[2]);
      named.push({ where: `${file} ${m[1]}`, stack: m[2] });
    }
    for (const m of code.matchAll(/(?<![\w-])font-family\s*:\s*([^;}]+)/g)) named.push({ where: `${file} font-family`, stack: m[1] });
    for (const m of code.matchAll(/(?<![\w-])font\s*:\s*([^;}]+)/g)) named.push({ where: `${file} font`, stack: shorthandFamilies(m[1]) });
  } else {
    for (const m of code.matchAll(/fontFamily\s*[:=]\s*(["'`])(.*?)\1/g)) named.push({ where: `${file} fontFamily`, stack: m[2] });
    for (const m of code.matchAll(/font-family\s*:\s*([^;"'`]+)/g)) named.push({ where: `${file} font-family`, stack: m[1] });
    for (const m of code.matchAll(/setProperty\(\s*["']font-family["']\s*,\s*(["'`])(.*?)\1/g)) named.push({ where: `${file} font-family`, stack: m[2] });
  }
  return { named, properties };
}

function sources(): Array<{ file: string; text: string }> {
  const root = process.env.CORVALEN_WEB_SRC;
  assert.ok(root, "CORVALEN_WEB_SRC names the front end's sources");
  return readdirSync(root!, { recursive: true })
    .filter((f) => f.endsWith(".css") || f.endsWith(".ts"))
    .sort()
    .map((file) => ({ file, text: readFileSync(join(root!, file), "utf8") }));
}

test("the check tells a stack that ends in the bundled fonts from one that does not", () => {
  const properties = new Map([
    ["--source-font", 'ui-monospace, monospace, "Noto Sans JP", "Noto Color Emoji"'],
    ["--bare-font", "monospace"],
  ]);
  const cases: [string, boolean][] = [
    ['"Noto Sans JP", "Noto Color Emoji", sans-serif', true],
    ["'Noto Sans JP', 'Noto Color Emoji'", true],
    ["var(--source-font)", true],
    ["inherit", true],
    ["monospace", false],
    ['"Noto Color Emoji", "Noto Sans JP"', false],
    ['"Noto Sans JP", monospace', false],
    ["var(--bare-font)", false],
    ["var(--unknown-font)", false],
  ];
  for (const [stack, ok] of cases) assert.equal(endsInBundled(stack, properties), ok, stack);
  assert.equal(shorthandFamilies('12px/1.4 "Noto Sans JP", "Noto Color Emoji"'), '"Noto Sans JP", "Noto Color Emoji"');
});

test("every font stack of the page's styles and scripts ends in the bundled fonts", () => {
  const files = sources();
  const properties = new Map<string, string>();
  const named: Named[] = [];
  for (const { file, text } of files) {
    const found = namedFonts(file, text);
    for (const [k, v] of found.properties) properties.set(k, v);
    named.push(...found.named);
  }
  assert.ok(properties.has("--source-font"), "the source fields' stack is one custom property");
  const wrong = named.filter((n) => !endsInBundled(n.stack, properties)).map((n) => `${n.where}: ${n.stack.trim()}`);
  assert.deepEqual(wrong, []);
  // The code editor's own theme names the source stack too.
  assert.ok(named.some((n) => n.where.endsWith("code-editor.ts fontFamily") && n.stack === "var(--source-font)"));
});
