import "@fontsource/noto-sans-jp/400.css";
import { runCapture } from "./capture/run";
import { invoke } from "./shell/ipc";

const root = document.getElementById("root");
const jobId = new URLSearchParams(location.search).get("capture") ?? "";
if (root) {
  (window as unknown as { corvalenCapture: Promise<void> }).corvalenCapture = runCapture(root, jobId, (command, args) =>
    invoke(command, args),
  );
}
