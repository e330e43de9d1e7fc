import "@fontsource/noto-sans-jp/400.css";
import "./editor/desktop.css";
import { EditorApp } from "./editor/app";

const root = document.getElementById("root");
if (root) {
  const app = new EditorApp(root);
  (window as unknown as { corvalenReady: Promise<unknown> }).corvalenReady = app.start();
}
