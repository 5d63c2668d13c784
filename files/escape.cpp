// The backslash-escape decoder shared by echo, printf and the shell.
#include <string.h>
#include "files/text.h"

int decode_escape(const char** pos) {
  const char* p = *pos;
  int base = 8, max_digits = 3;
  if (*p == 'x') {
    base = 16;
    max_digits = 2;
    p++;
  }
  int value = 0, digits = 0;
  while (digits < max_digits) {
    int c = (unsigned char)*p, d;
    if (c >= '0' && c <= '7')
      d = c - '0';
    else if (base == 16 && c >= '8' && c <= '9')
      d = c - '0';
    else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = (c | 0x20) - 'a' + 10;
    else
      break;
    if (value * base + d > 255) break;  // 777 is 077 then a literal 7
    value = value * base + d;
    digits++;
    p++;
  }
  if (digits) {
    *pos = p;
    return value;
  }
  static const char letters[] = "abfnrtv\\";
  static const char codes[] = "\a\b\f\n\r\t\v\\";
  const char* hit = **pos ? strchr(letters, **pos) : nullptr;
  if (!hit) return '\\';  // not an escape: the character follows as itself
  ++*pos;
  return codes[hit - letters];
}
