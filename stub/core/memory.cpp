/*
 * Pairs allocation and release on one heap, which HeapFree requires.
 */
#include "core/memory.h"

namespace heap {

void* Allocate(SIZE_T size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void Free(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace heap
