// The object tree's rows, kept in blocks of about BLOCK_ROWS rows each.
// When one edit changes a tree row and another place of the page (the
// inspector, the message bar) in the same frame, the web view lays out
// from the top of the page, and a list lays out each of its children: a
// tree of 9,500 rows in one list took half a second for every rename. With
// the rows in blocks, the list lays out its blocks and only the block that
// changed lays out its rows.
// Pure: the rows in, where each row goes out.

export const BLOCK_ROWS = 100;

// The rows `after` (in order) placed in blocks, keeping each row that was
// in a block before (`before`, the blocks in order) in that block where
// the order allows, so that an edit redraws only the blocks whose rows
// changed. A new row joins the block of the row before it (the first block
// at the start); a block grown past twice `size` is split into blocks of
// `size`, and an emptied block goes. Each result names the block of
// `before` it continues (null: a new block).
export interface PlannedBlock {
  from: number | null;
  ids: string[];
}

export function planBlocks(before: readonly (readonly string[])[], after: readonly string[], size = BLOCK_ROWS): PlannedBlock[] {
  if (before.length === 0) return split({ from: null, ids: [...after] }, size, 0);
  const blockOf = new Map<string, number>();
  before.forEach((ids, b) => ids.forEach((id) => blockOf.set(id, b)));
  // Blocks follow each other in order, so a row goes back to its block
  // only when no row after it comes from an earlier block; a row moved
  // (before rows of an earlier block, or after rows of a later one) goes
  // with the rows around it now.
  const earliestAfter = new Array<number>(after.length + 1).fill(Infinity);
  for (let i = after.length - 1; i >= 0; i--) earliestAfter[i] = Math.min(earliestAfter[i + 1], blockOf.get(after[i]) ?? Infinity);
  const filled: string[][] = before.map(() => []);
  let current = 0;
  after.forEach((id, i) => {
    const b = blockOf.get(id);
    if (b !== undefined && b > current && b <= earliestAfter[i + 1]) current = b;
    filled[current].push(id);
  });
  const planned: PlannedBlock[] = [];
  filled.forEach((ids, b) => {
    if (ids.length > 0) planned.push(...split({ from: b, ids }, size, 2 * size));
  });
  return planned;
}

// `block` as it is when it holds at most `most` rows (0: any number),
// else in blocks of `size`, the first continuing it.
function split(block: PlannedBlock, size: number, most: number): PlannedBlock[] {
  if (most > 0 && block.ids.length <= most) return [block];
  const parts: PlannedBlock[] = [];
  for (let i = 0; i < block.ids.length; i += size) {
    parts.push({ from: i === 0 ? block.from : null, ids: block.ids.slice(i, i + size) });
  }
  return parts;
}
