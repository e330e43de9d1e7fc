// The game master's presses of 実行, in the order they were made. The
// window answers its requests on threads of their own, so two runs sent at
// once may reach the session in either order (thunder after the ghost it
// announces); a press made while another run is on its way therefore
// waits for that run's answer and then goes. Every press ends in one thing
// the author is told: the run's outcome, or the session's refusal (said by
// whoever sends the command). While a press waits, its row says so. No DOM
// here.

import { MANUAL_TEXT, manualRunCommand, manualRunText, type ManualControlRow, type ManualRun } from "./manual-controls";

// Sends one run; resolves with the session's acknowledgement, rejects once
// the refusal has been said.
export type ManualRunSender = (run: ManualRun) => Promise<unknown>;

export interface ManualQueueEvents {
  // What the author is told of a run that went through.
  told(text: string, kind: "info" | "error"): void;
  // A press started waiting, went out or was answered: rows to draw again.
  changed(): void;
}

// What a row shows of its presses: none, one on its way, or some waiting
// behind another run.
export type ManualPressState = "idle" | "running" | "waiting";

interface Press {
  row: ManualControlRow;
  run: ManualRun;
}

export class ManualRunQueue {
  private running: Press | null = null;
  private readonly waiting: Press[] = [];

  constructor(
    private readonly send: ManualRunSender,
    private readonly events: ManualQueueEvents,
  ) {}

  // A press of the row's 実行 (`confirmed` once the author said yes to a
  // gimmick that asks first). False when the press makes no command: a
  // gimmick switched off, or one that asks first and was not confirmed.
  // Once the play is over, the sender refuses what still waits.
  press(row: ManualControlRow, confirmed: boolean): boolean {
    const run = manualRunCommand(row, confirmed);
    if (run === null) return false;
    this.waiting.push({ row, run });
    if (this.running === null) this.next();
    else this.events.changed();
    return true;
  }

  stateOf(id: string): ManualPressState {
    if (this.waiting.some((p) => p.row.id === id)) return "waiting";
    return this.running?.row.id === id ? "running" : "idle";
  }

  // The presses not yet answered, the one on its way first.
  get pending(): number {
    return this.waiting.length + (this.running ? 1 : 0);
  }

  private next(): void {
    const press = this.waiting.shift();
    this.running = press ?? null;
    this.events.changed();
    if (!press) return;
    let sent: Promise<unknown>;
    try {
      sent = this.send(press.run);
    } catch (failure) {
      sent = Promise.reject(failure);
    }
    sent.then(
      (ack) => {
        this.events.told(manualRunText(ack, press.row.title), "info");
      },
      () => {
        // The refusal has been said by the session, in its words.
      },
    ).finally(() => this.next());
  }
}

// The row's word for its presses, or "" for none.
export function pressStateText(state: ManualPressState): string {
  return state === "running" ? MANUAL_TEXT.running : state === "waiting" ? MANUAL_TEXT.waiting : "";
}
