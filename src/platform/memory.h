// src/platform/memory.h
//
// The process's heap. The allocator keeps freed blocks for reuse and returns
// only what lies at the top of its heap; a long list freed from the front
// while another is built in large blocks of their own (which never reuse
// those holes) would otherwise be counted twice for as long as the process
// lives.
//
// The heap is also set up for large parses: by the C library's defaults it
// is faulted in 4 KiB at a time, and on a virtual machine the first touch of
// a page costs more than the parsing that fills it. Advised for huge pages
// where the system gives them, it takes about one fault per 2 MiB instead.
// The threads keep heaps of their own: with one heap for all of them,
// listing thousands of sessions at once ran three times slower. Each heap is
// made with room to spare (16 MiB), so that a thread's heap is advised for
// huge pages too, and keeps as much freed memory at its end for its next
// requests instead of handing it back.
//
// Two limits keep that from holding memory for good. There is at most one
// heap per core and one more: the C library's own limit is eight per core,
// and since a heap is never given back, a server that starts short-lived
// threads for one session after another kept one huge page in each of
// dozens of heaps.
// And while a ReleasingFrees lives, nothing is kept to spare: what a closed
// session held goes back to the system as it is freed.
#pragma once

namespace skrivo::platform {

// Returns the whole pages of freed memory, in every heap of the process, to
// the system. Costs a walk over the free blocks: call it after large lists
// are freed, not per element. Safe from any thread.
void release_free_memory();

// While one lives, on any thread, the heaps keep no freed memory to spare
// at their ends: memory freed meanwhile (the structures of a session that
// closes) goes back to the system as the heaps shrink. When the last one
// ends, release_free_memory() runs, the read blocks kept for the next
// reading go back too (platform/large_blocks.h), and the heaps keep room to
// spare again. A parse that runs meanwhile on another thread is slower (its
// heaps are trimmed and grown again as it frees and allocates) but
// otherwise the same. Without the program's heap settings (see
// restart_with_heap_settings) only the release at the end takes place.
class ReleasingFrees {
 public:
  ReleasingFrees();
  ~ReleasingFrees();
  ReleasingFrees(const ReleasingFrees&) = delete;
  ReleasingFrees& operator=(const ReleasingFrees&) = delete;
};

// The C library reads its heap settings only when a program starts, so they
// are set by starting the program again in place: called first thing in
// main, before any thread starts, with main's argv. When the program was not
// started with them and the user gave no heap settings of their own, sets
// them and runs /proc/self/exe again with the same arguments; in that second
// run, takes them out of the environment again, so that the programs it
// starts do not inherit them. Returns when the program runs with them, or
// when it cannot be started again (it then runs with the defaults).
void restart_with_heap_settings(char** argv);

}  // namespace skrivo::platform
