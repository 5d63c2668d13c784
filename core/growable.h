// Heap storage that grows: a byte string and an array of plain elements.
// Each has one owner and one release path, release(); the destructor is
// trivial so that an error exit (longjmp, process end) may abandon them.
// Growth doubles the capacity; running out of memory ends the process
// with "memory exhausted", as xrealloc does.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include <type_traits>
#include "core/text.h"
#include "core/view.h"

// Bytes with a NUL kept after them, so c_str() is always a C string.
struct byte_string {
  char* data = nullptr;
  size_t len = 0, capacity = 0;

  byte_string& add(view v);
  byte_string& add(char c);
  byte_string& addf(const char* fmt, ...) TESSERA_PRINTF(2, 3);
  // Makes room for n more bytes and returns where they go; extend(n)
  // then takes them into the string (a read into the free space).
  char* reserve(size_t n);
  void extend(size_t n);

  const char* c_str() const { return data ? data : ""; }
  view str() const { return {c_str(), len}; }
  size_t size() const { return len; }
  // Keeps the first n bytes (n at most the length).
  void shorten(size_t n) {
    if (data) data[len = n] = 0;
  }
  void clear();
  // The heap string, now the caller's to free; the string is empty after.
  char* take();
  void release();
};

// Removes n of count elements of size bytes at position at, moving the rest
// down and zero-filling the n places freed at the end.
void erase_storage(void* items, size_t size, uint32_t count, uint32_t at, uint32_t n);
// Grows storage of capacity elements of size bytes to hold at least need;
// the part beyond the old capacity is zero-filled.
void* grow_storage(void* items, size_t size, uint32_t* capacity, uint32_t need);

template <class T>
struct growable_array {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy");
  T* items = nullptr;
  uint32_t count = 0, capacity = 0;

  // A new element at the end: zero-filled, unless clear() left old
  // contents in its place.
  T& push() {
    if (count == capacity) items = (T*)grow_storage(items, sizeof(T), &capacity, count + 1);
    return items[count++];
  }
  T& push(const T& value) { return push() = value; }

  T* begin() const { return items; }
  T* end() const { return items + count; }
  uint32_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](uint32_t i) const { return items[i]; }
  void clear() { count = 0; }
  // Keeps the first n elements (n at most the size).
  void shorten(uint32_t n) { count = n; }
  // Removes n elements from position at (at + n at most the size); the
  // ones after move down in order, and the places freed are zero-filled.
  void erase(uint32_t at, uint32_t n = 1) {
    erase_storage(items, sizeof(T), count, at, n);
    count -= n;
  }
  void release();
};

void free_storage(void* items);

template <class T>
void growable_array<T>::release() {
  free_storage(items);
  items = nullptr;
  count = capacity = 0;
}
