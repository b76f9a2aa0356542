// The POSIX calls behind system/memory.h.
#include <sys/mman.h>

#include <cstdlib>

#include "system/memory.h"

namespace os {

// Takes blocks from the C heap, so FreePages gives them back with plain free, null included.
void* AllocatePages(std::size_t alignment, std::size_t bytes) {
  // aligned_alloc expects a multiple of the alignment: 5000 bytes at 4096 become 8192.
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, rounded);
#ifdef MADV_HUGEPAGE
  if (memory != nullptr && alignment == 2 * 1024 * 1024) madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

void FreePages(void* memory) { std::free(memory); }

}  // namespace os
