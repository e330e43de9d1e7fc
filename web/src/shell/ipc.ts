// The page's one way to reach the native side. The shell injects
// `window.__CORVALEN_IPC__` into its own pages before any script runs; a
// command answers once, resolving with its JSON value or rejecting with its
// failure value (a text for most commands, {code, message} for updates). A
// function among the arguments is a channel: it receives, in order, the
// messages the command sends it until the call settles (the download's
// progress).

export interface RawBody {
  bytes: Uint8Array;
  headers: Record<string, string>;
}

interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>, raw?: RawBody): Promise<unknown>;
}

declare global {
  interface Window {
    __CORVALEN_IPC__?: ShellBridge;
  }
}

export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  raw?: RawBody,
): Promise<T> {
  const bridge = window.__CORVALEN_IPC__;
  if (!bridge) return Promise.reject("IPC is not available in this page");
  return bridge.invoke(command, args, raw) as Promise<T>;
}
