// Runs the front end's unit tests with Node's test runner:
//   node web/tests/run.mjs [--out <folder>]
// Each tests/*.test.ts is bundled by esbuild (TypeScript stripped, three.js
// included) into the folder, then `node --test` runs the bundles.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const at = process.argv.indexOf("--out");
const out = at >= 0 ? resolve(process.argv[at + 1]) : mkdtempSync(join(tmpdir(), "corvalen-web-tests-"));
rmSync(out, { recursive: true, force: true });

const tests = readdirSync(here).filter((f) => f.endsWith(".test.ts"));
await build({
  absWorkingDir: here,
  entryPoints: tests,
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  outdir: out,
  outExtension: { ".js": ".mjs" },
  logLevel: "warning",
});
const bundles = tests.map((f) => join(out, f.replace(/\.ts$/, ".mjs")));
// The tests that read the sources themselves (the style sheets' font
// stacks) find them here.
const env = { ...process.env, CORVALEN_WEB_SRC: resolve(here, "../src") };
const run = spawnSync(process.execPath, ["--test", ...bundles], { stdio: "inherit", env });
process.exit(run.status ?? 1);
