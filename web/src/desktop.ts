import "@fontsource/noto-sans-jp/400.css";
import "./editor/desktop.css";
import { EditorApp } from "./editor/app";
import { fetchAssetBytes } from "./scene/asset-ranges";

const root = document.getElementById("root");
if (root) {
  const app = new EditorApp(root);
  (window as unknown as { corvalenReady: Promise<unknown> }).corvalenReady = app.start();
}

// Under the shell's automation (test builds only) the shell gives the page an
// object for what tests and benchmarks call directly: the loaders' fetch.
const hooks = (window as unknown as { __CORVALEN_TEST_HOOKS__?: Record<string, unknown> }).__CORVALEN_TEST_HOOKS__;
if (hooks) hooks.fetchAssetBytes = (address: string) => fetchAssetBytes(address);
