#include "platform/memory.h"

#include <malloc.h>

namespace skrivo::platform {

void release_free_memory() { malloc_trim(0); }

}  // namespace skrivo::platform
