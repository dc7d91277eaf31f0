// src/platform/memory.h
//
// Handing memory the process has freed back to the system. The allocator
// keeps freed blocks for reuse and returns only what lies at the top of its
// heap; a long list freed from the front while another is built in large
// blocks of their own (which never reuse those holes) would otherwise be
// counted twice for as long as the process lives.
#pragma once

namespace skrivo::platform {

// Returns the whole pages of freed memory, in every heap of the process, to
// the system. Costs a walk over the free blocks: call it after large lists
// are freed, not per element. Safe from any thread.
void release_free_memory();

}  // namespace skrivo::platform
