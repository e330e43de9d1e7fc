// How the recent-projects list tells projects apart: a name that more than
// one folder carries is followed by what tells those folders apart, the
// fewest last parts of each folder's path that no other folder of that name
// shares: the folder's own name when the folders are named differently
// ("古い館からの脱出-2"), else with its parent ("one/港", "two/港"). Cutting
// the whole path short would hide exactly the part that differs.

export interface RecentLabel {
  name: string;
  place: string | null;
}

function segmentsOf(path: string): string[] {
  return path.split("/").filter((s) => s !== "");
}

// The last two parts of `path` ("worlds/村" of "/home/a/worlds/村/").
export function placeOf(path: string): string {
  return segmentsOf(path).slice(-2).join("/");
}

// The fewest last parts of `path` that none of `others` ends in.
function distinctPlace(path: string, others: readonly string[]): string {
  const own = segmentsOf(path);
  const rest = others.map(segmentsOf);
  for (let count = 1; count <= own.length; count++) {
    const tail = own.slice(-count).join("/");
    if (!rest.some((o) => o.slice(-count).join("/") === tail && o.length >= count)) return tail;
  }
  return path;
}

export function recentLabels(projects: readonly { name: string; path: string }[]): RecentLabel[] {
  const byName = new Map<string, string[]>();
  for (const p of projects) byName.set(p.name, [...(byName.get(p.name) ?? []), p.path]);
  return projects.map((p, i) => {
    const paths = byName.get(p.name) ?? [];
    if (paths.length < 2) return { name: p.name, place: null };
    const others = projects.filter((q, j) => j !== i && q.name === p.name).map((q) => q.path);
    return { name: p.name, place: distinctPlace(p.path, others) };
  });
}
