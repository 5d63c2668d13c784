// Fixed-capacity text: appends and formats into storage of a size known
// to it, never writes past the end, keeps a NUL after the text and records
// whether anything was cut. text_buffer<N> owns N bytes on the stack or in
// a record; functions take `text&` and work with any size.
//
//   text_buffer<32> path;
//   path.addf("/proc/%u/", pid).add("cmdline");
//   if (path.truncated()) ...
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include "core/view.h"

#define TESSERA_PRINTF(f, a) __attribute__((format(printf, f, a)))

struct text {
  char* buf;      // capacity bytes; the text and its NUL
  uint32_t capacity;
  uint32_t len;
  bool cut;       // something did not fit

  text& add(view v);
  text& add(char c);
  text& addf(const char* fmt, ...) TESSERA_PRINTF(2, 3);
  text& add_decimal(int64_t value);  // as "%lld" would, without printf
  text& vaddf(const char* fmt, va_list ap);
  // Count copies of c.
  text& repeat(char c, size_t count);

  const char* c_str() const { return buf; }
  view str() const { return {buf, len}; }
  size_t size() const { return len; }
  bool truncated() const { return cut; }
  // Bytes that can still be added.
  size_t room() const { return capacity - 1 - len; }
  void clear() { shorten(0), cut = false; }
  // Keeps the first n bytes (n at most the length).
  void shorten(size_t n) { buf[len = (uint32_t)n] = 0; }

  // For code that fills the free space itself (a read, a copy): spare()
  // points at room() bytes; extend(n) takes n of them into the text.
  char* spare() { return buf + len; }
  void extend(size_t n);
};

template <uint32_t N>
struct text_buffer : text {
  static_assert(N > 0, "a text needs room for its NUL");
  char storage[N];
  constexpr text_buffer() : text{storage, N, 0, false}, storage{} {}
  // The base points into storage: a copy would point into the original.
  text_buffer(const text_buffer&) = delete;
  text_buffer& operator=(const text_buffer&) = delete;
};
