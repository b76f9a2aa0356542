// The Windows calls behind system/memory.h: the C runtime has no
// aligned_alloc, but its own aligned blocks.
#include <malloc.h>

#include "system/memory.h"

namespace os {

void* AllocatePages(std::size_t alignment, std::size_t bytes) {
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  return _aligned_malloc(rounded, alignment);
}

void FreePages(void* memory) { _aligned_free(memory); }

}  // namespace os
