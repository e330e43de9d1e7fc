// How the recent-projects list tells projects apart: a name that more than
// one folder carries is followed by where each of them lives (the folder,
// with its parent when the folders share a name too).

export interface RecentLabel {
  name: string;
  place: string | null;
}

function tail(path: string, parts: number): string {
  const segments = path.split("/").filter((s) => s !== "");
  return segments.slice(-parts).join("/");
}

export function recentLabels(projects: readonly { name: string; path: string }[]): RecentLabel[] {
  const byName = new Map<string, number>();
  for (const p of projects) byName.set(p.name, (byName.get(p.name) ?? 0) + 1);
  return projects.map((p) => {
    if ((byName.get(p.name) ?? 0) < 2) return { name: p.name, place: null };
    const sameName = projects.filter((q) => q.name === p.name);
    const folder = tail(p.path, 1);
    const folderShared = sameName.some((q) => q.path !== p.path && tail(q.path, 1) === folder);
    return { name: p.name, place: folderShared ? tail(p.path, 2) : folder };
  });
}
