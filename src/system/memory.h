// Large blocks of memory aligned to their pages, for the index's nodes.
#ifndef VALKR_SYSTEM_MEMORY_H_
#define VALKR_SYSTEM_MEMORY_H_

#include <cstddef>

namespace os {

// bytes rounded up to alignment, on that alignment; null when the system
// has no room.  A block aligned to 2 MB asks for huge pages where the
// system has them (only a hint).
void* AllocatePages(std::size_t alignment, std::size_t bytes);
void FreePages(void* memory);

}  // namespace os

#endif  // VALKR_SYSTEM_MEMORY_H_
