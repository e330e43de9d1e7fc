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
// The pause before each step: a request the play sent just before it
// stopped keeps the session until its answer is in (seconds on a large
// world when the machine is busy), so the pause doubles from a quarter of
// a second up to four, and each step costs the page one collection.
export const COLLECTION_FIRST_PAUSE_MS = 250;
export const COLLECTION_LONGEST_PAUSE_MS = 4000;
// Some half a minute in all. Objects still there after it are held by
// something, which no collection frees.
export const COLLECTION_STEPS = 10;

export interface CollectionSteps {
  // Makes `bytes` of buffers the collector counts, and lets them go.
  allocate(bytes: number): void;
  // Resolves in a later task of the page, `ms` from now: a collection may
  // have run meanwhile, and the objects watched are no longer kept for the
  // task that looked at them.
  pause(ms: number): Promise<void>;
}

export const PAGE_STEPS: CollectionSteps = {
  allocate(bytes) {
    // Held until the step ends, so that no compiler leaves one out.
    const buffers: ArrayBuffer[] = [];
    for (let made = 0; made < bytes; made += COLLECTION_BUFFER_BYTES) buffers.push(new ArrayBuffer(COLLECTION_BUFFER_BYTES));
    buffers.length = 0;
  },
  pause: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export interface Released {
  // Whether every object watched was collected.
  released: boolean;
  // The steps it took.
  steps: number;
}

// Asks for collections until none of `watched` is left, at most
// COLLECTION_STEPS times.
export async function collectUntilReleased(
  watched: readonly { deref(): object | undefined }[],
  steps: CollectionSteps = PAGE_STEPS,
): Promise<Released> {
  const left = () => watched.some((ref) => ref.deref() !== undefined);
  let taken = 0;
  let pause = COLLECTION_FIRST_PAUSE_MS;
  // A reference made in this task keeps its object until the task ends.
  await steps.pause(0);
  while (left() && taken < COLLECTION_STEPS) {
    await steps.pause(pause);
    steps.allocate(COLLECTION_STEP_BYTES);
    taken++;
    pause = Math.min(2 * pause, COLLECTION_LONGEST_PAUSE_MS);
    await steps.pause(0);
  }
  return { released: !left(), steps: taken };
}
