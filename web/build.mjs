// Builds the front end into one folder that the desktop build embeds:
//   node web/build.mjs --out <folder>
// Pages come from pages/, scripts and styles are bundled by esbuild from src/.
// Everything the pages load is in that folder; nothing is fetched at run time.
import { build } from "esbuild";
import { cpSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

function option(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : undefined;
}

const out = option("--out");
if (!out) {
  console.error("usage: node build.mjs --out <folder>");
  process.exit(2);
}
const outDir = resolve(out);

// The font package lists a WOFF beside each WOFF2 face; the webview reads
// WOFF2, so only those are bundled (the other half would double the size
// of the executable for nothing).
const woff2Only = {
  name: "woff2-only",
  setup(b) {
    b.onLoad({ filter: /@fontsource[\\/].*\.css$/ }, (args) => ({
      contents: readFileSync(args.path, "utf8").replace(/,\s*url\([^)]*\.woff\) format\('woff'\)/g, ""),
      loader: "css",
      resolveDir: dirname(args.path),
    }));
  },
};
rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, "assets"), { recursive: true });

// The editor page loads what only the trial play needs (the physics
// engine and its WebAssembly, several megabytes) as a chunk of its own, on
// the first play; the capture page stays one file.
const common = {
  absWorkingDir: here,
  bundle: true,
  format: "esm",
  target: "es2022",
  outdir: join(outDir, "assets"),
  entryNames: "[name]",
  assetNames: "[name]-[hash]",
  loader: { ".woff2": "file", ".woff": "file", ".ttf": "file" },
  minify: true,
  sourcemap: false,
  legalComments: "none",
  logLevel: "warning",
  plugins: [woff2Only],
};
await build({ ...common, entryPoints: { capture: "src/capture.ts" } });
await build({ ...common, entryPoints: { desktop: "src/desktop.ts" }, splitting: true, chunkNames: "chunks/[name]-[hash]" });

cpSync(join(here, "pages"), outDir, { recursive: true });
