// How the recent-projects list tells projects apart: a name that more than
// one folder carries is followed by where each of them lives, the last two
// parts of its folder's path (the folder and its parent), which a list of
// worlds kept in a few places tells apart at a glance.

export interface RecentLabel {
  name: string;
  place: string | null;
}

// The last two parts of `path` ("worlds/村" of "/home/a/worlds/村/").
export function placeOf(path: string): string {
  const segments = path.split("/").filter((s) => s !== "");
  return segments.slice(-2).join("/");
}

export function recentLabels(projects: readonly { name: string; path: string }[]): RecentLabel[] {
  const byName = new Map<string, number>();
  for (const p of projects) byName.set(p.name, (byName.get(p.name) ?? 0) + 1);
  return projects.map((p) => ({ name: p.name, place: (byName.get(p.name) ?? 0) < 2 ? null : placeOf(p.path) }));
}
