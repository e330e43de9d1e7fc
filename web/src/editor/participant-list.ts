// The participants a scene switch moves: everyone when none is chosen (the
// member is left out), else the chosen ones, whom the switch moves without
// changing the session's scene. No DOM here.

export const PARTICIPANT_LIST_TEXT = {
  // The box ticked while no one is chosen: what the switch then does.
  everyoneBox: "全員",
  everyone: "どの参加者も選ばないと全員が移り、シーンも切り替わります。選ぶと、選んだ参加者だけが移り、シーンは切り替わりません。",
  noneKnown: "いま選べる参加者はいません（試遊中はその参加者が並びます。IDを入力しても選べます）。",
} as const;

// The chosen ids, in their stored order; none chosen means everyone.
export function chosenParticipants(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string" && id !== "") : [];
}

// The member after `id` is chosen (`on`) or not: undefined, left out, once
// no one is chosen.
export function withParticipant(value: unknown, id: string, on: boolean): string[] | undefined {
  const chosen = chosenParticipants(value).filter((other) => other !== id);
  if (on && id !== "") chosen.push(id);
  return chosen.length > 0 ? chosen : undefined;
}
