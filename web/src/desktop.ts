import "@fontsource/noto-sans-jp/400.css";
import "./editor/desktop.css";
import { EditorApp } from "./editor/app";
import { fetchAssetBytes } from "./scene/asset-ranges";

// Under the shell's automation (test builds only) the shell gives the page an
// object for what tests and benchmarks call directly (the loaders' fetch,
// the draft as the page holds it) and for what a test puts there:
// `draftCommand(command)`, which gives the draft command to send in place
// of each one the editor sends (so that a test can make the draft refuse a
// given batch).
const hooks = (window as unknown as { __CORVALEN_TEST_HOOKS__?: Record<string, unknown> }).__CORVALEN_TEST_HOOKS__;
if (hooks) hooks.fetchAssetBytes = (address: string) => fetchAssetBytes(address);

const root = document.getElementById("root");
if (root) {
  const app = new EditorApp(root);
  if (hooks) {
    hooks.shownDraft = () => app.shownDraft();
    app.shapeCommand = (command) => {
      const shape = hooks.draftCommand;
      return typeof shape === "function" ? (shape(command) as typeof command) : command;
    };
  }
  (window as unknown as { corvalenReady: Promise<unknown> }).corvalenReady = app.start();
}
