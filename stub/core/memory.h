// The stub's one pair of allocation functions, over the process heap in both builds, so that a
// heap that has no room is met as a null result wherever it happens (under test too, where the
// heap's faults reach it). The stub allocates through nothing else.
#pragma once
#include <windows.h>

namespace heap {

// size bytes, all zero, or null when the heap has no room.
void* Allocate(SIZE_T size);
// Frees a block from Allocate; null is allowed.
void Free(void* block);

// Room for count elements of a plain type (no constructor runs), or null.
template <typename T>
T* NewArray(int count) {
  return count < 0 ? nullptr : (T*)Allocate(sizeof(T) * (SIZE_T)count);
}

// Destroys an object made with new (heap::kHeap) and frees its block; null is allowed.
template <typename T>
void Delete(T* object) {
  // Free takes null itself: only a destructor to run needs the object.
  if (!__has_trivial_destructor(T)) {
    if (object == nullptr) return;
    object->~T();
  }
  Free(object);
}

struct Placement {};
const Placement kHeap = {};

}  // namespace heap

// new (heap::kHeap) T(...) constructs T in a block from heap::Allocate; it gives null, and
// constructs nothing, when there is no room.
inline void* operator new(__SIZE_TYPE__ size, heap::Placement) noexcept {
  return heap::Allocate(size);
}
inline void operator delete(void* block, heap::Placement) noexcept { heap::Free(block); }
