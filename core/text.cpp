// Fixed-capacity text.
#include "core/text.h"
#include <stdio.h>

// Appends to a fixed buffer, dropping what exceeds room() and setting cut instead of failing.
// Plain and decimal additions end in this function, which copies and lets extend move len and
// write the NUL; vaddf updates len itself because vsnprintf already terminates.
text& text::add(view v) {
  size_t n = v.len;
  if (n > room()) {
    n = room();
    cut = true;
  }
  if (n) memcpy(buf + len, v.ptr, n);  // an empty view may have no pointer
  extend(n);
  return *this;
}

text& text::add(char c) { return add(view{&c, 1}); }

text& text::add_decimal(int64_t value) {
  char digits[24];
  char* p = digits + sizeof digits;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed form.
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  do *--p = (char)('0' + magnitude % 10);
  while (magnitude /= 10);
  if (value < 0) *--p = '-';
  return add(view{p, (size_t)(digits + sizeof digits - p)});
}

text& text::repeat(char c, size_t count) {
  if (count > room()) {
    count = room();
    cut = true;
  }
  memset(buf + len, c, count);
  extend(count);
  return *this;
}

text& text::vaddf(const char* fmt, va_list ap) {
  // The extra byte is for the NUL: with room for 4, "hello" returns 5, so 4 characters stay and
  // cut is set.
  size_t free = room() + 1;
  int n = vsnprintf(buf + len, free, fmt, ap);
  if (n < 0) {  // a conversion the C library refused: nothing is added
    buf[len] = 0;
    cut = true;
  } else if ((size_t)n >= free) {
    len += (uint32_t)(free - 1);
    cut = true;
  } else {
    len += (uint32_t)n;
  }
  return *this;
}

text& text::addf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vaddf(fmt, ap);
  va_end(ap);
  return *this;
}

void text::extend(size_t n) {
  if (n > room()) n = room();
  len += (uint32_t)n;
  buf[len] = 0;
}
