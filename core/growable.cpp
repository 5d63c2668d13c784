// The growable byte string and the storage of growable arrays.
#include "core/growable.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/xfuncs.h"

// Manages raw heap storage for arrays of plain elements and for a byte string with a NUL after its
// bytes. Array storage doubles from 4 elements and has its new part zeroed; the string doubles
// from 64 bytes. Appending to the string goes through reserve, which may move the data, so
// pointers into it last only until the next append.
void* grow_storage(void* items, size_t size, uint32_t* capacity, uint32_t need) {
  uint32_t old = *capacity, grown = old ? old : 4;
  while (grown < need) {
    if (grown > UINT32_MAX / 2) error_msg_and_die("memory exhausted");
    grown *= 2;
  }
  if ((size_t)grown > SIZE_MAX / size) error_msg_and_die("memory exhausted");
  char* p = (char*)xrealloc(items, (size_t)grown * size);
  memset(p + (size_t)old * size, 0, (size_t)(grown - old) * size);
  *capacity = grown;
  return p;
}

void erase_storage(void* items, size_t size, uint32_t count, uint32_t at, uint32_t n) {
  char* p = (char*)items;
  // The ranges may overlap, which memmove allows and memcpy does not.
  memmove(p + at * size, p + (at + n) * size, (count - at - n) * size);
  memset(p + (count - n) * size, 0, n * size);
}

void free_storage(void* items) { free(items); }

char* byte_string::reserve(size_t n) {
  // One byte more for the NUL.
  if (n >= SIZE_MAX - len - 1) error_msg_and_die("memory exhausted");
  if (len + n + 1 > capacity) {
    // With capacity 64, length 60 and n 10, 71 bytes are needed and the capacity becomes 128.
    size_t grown = capacity ? capacity : 64;
    while (grown < len + n + 1) grown = grown > SIZE_MAX / 2 ? len + n + 1 : grown * 2;
    data = (char*)xrealloc(data, grown);
    capacity = grown;
  }
  return data + len;
}

void byte_string::extend(size_t n) {
  len += n;
  data[len] = 0;
}

byte_string& byte_string::add(view v) {
  char* to = reserve(v.len);
  if (v.len) memcpy(to, v.ptr, v.len);  // an empty view may have no pointer
  extend(v.len);
  return *this;
}

byte_string& byte_string::add(char c) { return add(view{&c, 1}); }

byte_string& byte_string::addf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[1];
  // This first pass only measures: vsnprintf returns the full length even when the buffer is too
  // small. The arguments are then started again, because a pass uses them up.
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return *this;
  va_start(ap, fmt);
  vsnprintf(reserve((size_t)n), (size_t)n + 1, fmt, ap);
  va_end(ap);
  len += (size_t)n;
  return *this;
}

void byte_string::clear() {
  len = 0;
  if (data) data[0] = 0;
}

char* byte_string::take() {
  // A string that never had storage still gives the caller a heap string to free.
  char* p = data ? data : xstrdup("");
  data = nullptr;
  len = capacity = 0;
  return p;
}

void byte_string::release() {
  free(data);
  data = nullptr;
  len = capacity = 0;
}
