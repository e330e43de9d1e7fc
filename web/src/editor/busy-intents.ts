// One author intent, one request. A control whose click makes something
// (a project, a draft, a version, an export, a push, a library entry) is
// claimed for its intent from the click until the request it started has
// settled, queue wait included; a second click meanwhile (the second half
// of a double click, an impatient repeat, Enter in its field) is refused
// instead of sending the request again. No page here: the controls that
// show the claim are busy-control.ts's.

export type IntentListener = (intent: string, busy: boolean) => void;

export class BusyIntents {
  private readonly running = new Set<string>();
  private readonly listeners = new Set<IntentListener>();

  isBusy(intent: string): boolean {
    return this.running.has(intent);
  }

  // Told of every claim and release; the answer stops the telling.
  listen(listener: IntentListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Starts `work` for `intent` unless that intent is already running. The
  // answer is null when it was refused (`work` was not called), else what
  // `work` answers; the intent is free again once that has settled, also
  // when it failed.
  attempt<T>(intent: string, work: () => Promise<T>): Promise<T> | null {
    if (this.running.has(intent)) return null;
    this.running.add(intent);
    this.tell(intent, true);
    let started: Promise<T>;
    try {
      started = work();
    } catch (failure) {
      started = Promise.reject(failure);
    }
    return started.finally(() => {
      this.running.delete(intent);
      this.tell(intent, false);
    });
  }

  private tell(intent: string, busy: boolean): void {
    for (const listener of [...this.listeners]) listener(intent, busy);
  }
}
