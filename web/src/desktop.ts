import { invoke } from "./shell/ipc";

const root = document.getElementById("root");
if (root) {
  const heading = document.createElement("h1");
  heading.textContent = "コルバレン — ワールド制作";
  root.append(heading);
}
(window as unknown as { corvalenReady: Promise<unknown> }).corvalenReady = invoke("desktop_status");
