#include "host/allocator_tuning.h"

#include <malloc.h>

namespace host {

void keepFrameSizedBlocksInTheHeap() {
  // Blocks below 8 MiB come from the heap (a display picture is larger and
  // still gets its own mapping); up to 32 MiB of free heap is kept, not returned.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace host
