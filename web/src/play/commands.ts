// Session commands of the author in a trial play. Each one is an envelope
// with a fresh operation id and the epoch the page last saw; a command
// whose answer never arrived is sent again with the same id, which the
// host answers from its record instead of applying it twice.

import { diceRequestRefusal, readDiceLine } from "./dice-line";

export interface Precondition {
  entity_type: string;
  entity_id: string;
  revision: number;
}

export interface SessionCommand {
  operation_id: string;
  expected_epoch: unknown;
  type: string;
  payload: unknown;
  preconditions?: Precondition[];
}

// The host refuses longer ids.
export const MAX_OPERATION_ID_BYTES = 160;

export type RandomToken = () => string;

export function randomToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// Chat commands carry the time they were made, which the host reads to
// expire their receipts; every other command has a plain id.
export function operationIdFor(type: string, nowMs: number, token: RandomToken = randomToken): string {
  const isChat = type === "chat.send" || type === "dice.request" || type.startsWith("chat.");
  const id = isChat ? `chat.${token()}.${Math.max(0, Math.floor(nowMs))}` : `op_${token()}`;
  if (new TextEncoder().encode(id).length > MAX_OPERATION_ID_BYTES) throw new Error("operation id too long");
  return id;
}

export interface EnvelopeOptions {
  now: number;
  token?: RandomToken;
  preconditions?: Precondition[];
}

// Four tags carry no data; their payload is the empty object, never null.
export function commandEnvelope(
  type: string,
  payload: unknown,
  expectedEpoch: unknown,
  options: EnvelopeOptions,
): SessionCommand {
  const command: SessionCommand = {
    operation_id: operationIdFor(type, options.now, options.token),
    expected_epoch: expectedEpoch === undefined ? null : expectedEpoch,
    type,
    payload: payload === undefined || payload === null ? {} : payload,
  };
  if (options.preconditions && options.preconditions.length > 0) command.preconditions = options.preconditions;
  return command;
}

// A failure of the local API as its code and its text; the bridge gives
// "code: message".
export interface ApiFailure {
  code: string;
  message: string;
}

export function parseFailure(failure: unknown): ApiFailure {
  const text =
    typeof failure === "string"
      ? failure
      : failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string"
        ? ((failure as { code?: unknown }).code !== undefined
            ? `${String((failure as { code?: unknown }).code)}: `
            : "") + (failure as { message: string }).message
        : String(failure);
  const match = /^([a-z][a-z0-9_]*): ([\s\S]*)$/.exec(text);
  return match ? { code: match[1], message: match[2] } : { code: "", message: text };
}

// What the page does after a refusal.
export type RefusalAction =
  | "end" // the trial play is over (closed, or the draft changed)
  | "reload" // the state moved on: read it again, then the author may retry
  | "show"; // show the text, nothing else

const ACTIONS: Record<string, RefusalAction> = {
  preview_closed: "end",
  stale_epoch: "reload",
  conflict: "reload",
  session_archived: "end",
};

export function refusalAction(failure: ApiFailure): RefusalAction {
  return ACTIONS[failure.code] ?? "show";
}

// A failure that says the draft changed under the preview (the open route's
// stale revision) rather than a session refusal.
export const STALE_DRAFT_MESSAGE = "下書きが更新されています。読み直してください。";

export function isStaleDraft(failure: ApiFailure): boolean {
  return failure.code === "conflict" && failure.message === STALE_DRAFT_MESSAGE;
}

// A failure that is no answer from the host at all: the call may or may
// not have been applied, so it is sent again with the same id.
export function isTransportFailure(failure: ApiFailure): boolean {
  return failure.code === "";
}

// A line of the chat form as the command it sends. The session cannot
// tell a dice expression from a chat line (the roller lies outside it), so
// the page does: the dice button's line goes as "dice.request", to be
// queued for the roller; a typed line the roller reads as a roll goes as
// "chat.send" of the kind "dice", which the session rolls the same way;
// anything else, game commands such as ":HP-3" included, goes as
// "chat.send".
export interface ChatLine {
  text: string;
  channelId: string | null;
  characterId: string | null;
  sealed: boolean;
  dice: boolean;
}

export function chatCommand(line: ChatLine): { type: "chat.send" | "dice.request"; payload: Record<string, unknown> } {
  const payload: Record<string, unknown> = { text: line.text };
  if (line.channelId !== null) payload.channel_id = line.channelId;
  if (line.characterId !== null) payload.character_id = line.characterId;
  if (line.sealed) payload.secret = true;
  if (!line.dice && readDiceLine(line.text).kind === "dice") payload.kind = "dice";
  return { type: line.dice ? "dice.request" : "chat.send", payload };
}

// Why a line of the chat form is not sent at all: a roll over one of the
// roller's limits, refused with the roller's own text; null otherwise.
export function chatLineRefusal(line: ChatLine): string | null {
  if (line.dice) return diceRequestRefusal(line.text);
  const read = readDiceLine(line.text);
  return read.kind === "refused" ? read.message : null;
}
