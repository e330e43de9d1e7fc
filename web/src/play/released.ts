// Giving back what a play took once it has stopped. The page drops every
// reference to the play (its view, its session and the views they held),
// but JavaScriptCore collects old objects only once the page has allocated
// enough since its last full collection to make one worth it, and the
// editor the author returns to allocates little: after a play on a large
// world the web process kept hundreds of megabytes of the play's objects
// for as long as the author went on editing. Buffers counted by the
// collector as memory, but never written and so never resident, bring that
// collection now; it is asked for in steps until the objects watched are
// gone, or up to a bound when something still holds them. No DOM here.

// One step's worth of buffers: enough to make a full collection due on a
// heap of some hundreds of megabytes, in buffers small enough for any
// allocator to map without writing them.
export const COLLECTION_STEP_BYTES = 256 * 1024 * 1024;
export const COLLECTION_BUFFER_BYTES = 16 * 1024 * 1024;
// The most asked for in all: a collection is due by then on a heap well
// above the largest web process seen after a play (2.5 GB, a world of
// 4,525 objects). Objects still there after it are held by something,
// which no collection frees.
export const COLLECTION_LIMIT_BYTES = 4 * 1024 * 1024 * 1024;
// Between steps: a request the play sent just before it stopped keeps the
// session until its answer is in (some hundreds of milliseconds on a large
// world), so the steps are spread over a few seconds.
export const COLLECTION_PAUSE_MS = 250;

export interface CollectionSteps {
  // Makes `bytes` of buffers the collector counts, and lets them go.
  allocate(bytes: number): void;
  // Resolves in a later task of the page, once a collection may have run
  // and the objects watched are no longer kept for the task that looked,
  // after a pause.
  nextTask(): Promise<void>;
}

export const PAGE_STEPS: CollectionSteps = {
  allocate(bytes) {
    // Held until the step ends, so that no compiler leaves one out.
    const buffers: ArrayBuffer[] = [];
    for (let made = 0; made < bytes; made += COLLECTION_BUFFER_BYTES) buffers.push(new ArrayBuffer(COLLECTION_BUFFER_BYTES));
    buffers.length = 0;
  },
  nextTask: () => new Promise((resolve) => setTimeout(resolve, COLLECTION_PAUSE_MS)),
};

export interface Released {
  // Whether every object watched was collected.
  released: boolean;
  // The bytes of buffers it took.
  asked: number;
}

// Asks for collections until none of `watched` is left, at most
// `limit` bytes in all.
export async function collectUntilReleased(
  watched: readonly { deref(): object | undefined }[],
  steps: CollectionSteps = PAGE_STEPS,
  limit = COLLECTION_LIMIT_BYTES,
): Promise<Released> {
  const left = () => watched.some((ref) => ref.deref() !== undefined);
  let asked = 0;
  // A reference made in this task keeps its object until the task ends.
  await steps.nextTask();
  while (left() && asked < limit) {
    steps.allocate(COLLECTION_STEP_BYTES);
    asked += COLLECTION_STEP_BYTES;
    await steps.nextTask();
  }
  return { released: !left(), asked };
}
