// Reads a JSON array of [input, base-or-null] from the file named by the
// first argument and prints, for each, what Node's built-in URL makes of it:
// {"ok": false} or {"ok": true, "href": ..., "origin": ...}.
import { readFileSync } from "node:fs";

const cases = JSON.parse(readFileSync(process.argv[2], "utf8"));
const out = cases.map(([input, base]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return { ok: true, href: url.href, origin: url.origin };
  } catch {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
