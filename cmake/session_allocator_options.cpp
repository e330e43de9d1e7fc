// jemalloc's options for the programs that link it (CorvalenAllocator.cmake),
// read by jemalloc itself when it starts.
//
// By default jemalloc serves every block of 8 MiB or more from an arena of
// its own that hands the pages back to the system as soon as the block is
// freed. The window's host writes a large world's project files (some
// 30 MB of text in blocks of 8 to 16 MiB, and the strings they grow
// through) at every edit, so each edit faulted all of those pages in
// afresh: on a town of 9,500 objects the kernel took half of the host's
// time for a rename, much of it in page faults. Without that arena the
// large blocks are kept and reused as the small ones are, and given back
// after the usual decay.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
extern const char* malloc_conf;
const char* malloc_conf = "oversize_threshold:0";
}
