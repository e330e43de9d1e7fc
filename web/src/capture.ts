import { invoke } from "./shell/ipc";

const jobId = new URLSearchParams(location.search).get("capture") ?? "";
void invoke("desktop_capture_request", { jobId });
