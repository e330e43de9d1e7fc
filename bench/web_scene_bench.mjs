// Runs the scene-load benchmark of the front end under Node:
//   node bench/web_scene_bench.mjs <work folder> [--json-out <file>]
// esbuild bundles bench/web/scene_load_bench.ts (with three.js from the
// front end's packages) into the folder, then Node runs the bundle.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// esbuild is one of the front end's packages, not the repository's.
const { build } = createRequire(join(here, "..", "web", "package.json"))("esbuild");
const jsonAt = process.argv.indexOf("--json-out");
const jsonOut = jsonAt >= 0 ? resolve(process.argv[jsonAt + 1]) : null;
const out = resolve(process.argv[2] && process.argv[2] !== "--json-out" ? process.argv[2] : join(here, "..", "build", "bench-web"));
mkdirSync(out, { recursive: true });
const bundle = join(out, "scene_load_bench.mjs");
await build({
  entryPoints: [join(here, "web", "scene_load_bench.ts")],
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  nodePaths: [join(here, "..", "web", "node_modules")],
  outfile: bundle,
  logLevel: "warning",
});
const run = spawnSync(process.execPath, [bundle, ...(jsonOut ? [jsonOut] : [])], { stdio: "inherit" });
process.exit(run.status ?? 1);
