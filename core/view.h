// A run of bytes that someone else owns: a pointer and a length. It need
// not end in NUL, so it can name a piece of a line without copying it.
#pragma once
#include <stddef.h>
#include <string.h>

struct view {
  const char* ptr = nullptr;
  size_t len = 0;

  constexpr view() = default;
  constexpr view(const char* p, size_t n) : ptr(p), len(n) {}
  // A C string, without its NUL.
  constexpr view(const char* s) : ptr(s), len(__builtin_strlen(s)) {}

  constexpr const char* begin() const { return ptr; }
  constexpr const char* end() const { return ptr + len; }
  constexpr size_t size() const { return len; }
  constexpr bool empty() const { return len == 0; }
  constexpr char operator[](size_t i) const { return ptr[i]; }

  // The first n bytes, or all of them when there are fewer.
  constexpr view first(size_t n) const { return {ptr, n < len ? n : len}; }
  // What follows the first n bytes (nothing when there are fewer).
  constexpr view skip(size_t n) const { return n < len ? view{ptr + n, len - n} : view{end(), 0}; }

  // (An empty view may have no pointer: memcmp is not asked about it.)
  bool equals(view other) const { return len == other.len && (!len || memcmp(ptr, other.ptr, len) == 0); }
  bool starts_with(view prefix) const {
    return len >= prefix.len && (!prefix.len || memcmp(ptr, prefix.ptr, prefix.len) == 0);
  }
  // The first c, or null.
  const char* find(char c) const { return len ? (const char*)memchr(ptr, c, len) : nullptr; }
};
