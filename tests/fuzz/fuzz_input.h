// What the fuzz targets share: splitting an input into NUL-separated
// fields, a check that ends the run, and standard output sent away.
//
// Everything here is plain data: targets whose code under test ends through
// fatal_exit set die_jump and longjmp back over these frames.
#pragma once
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Ends the run as a crash, naming the broken rule.
#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                  \
    }                                                                           \
  } while (0)

enum { max_fields = 64 };

// The input as C strings: each NUL byte ends a field, and the end of the
// input ends the last one. field[0] is left for a program name, so
// field can serve as an argument vector; field[count + 1] is null.
struct fuzz_fields {
  char* copy;  // the input and a final NUL, in a block of exactly that size
  int count;
  char* field[max_fields + 2];
};

// False, with nothing allocated, when the input has more than max_fields
// fields: such inputs are skipped, to bound the work per input.
inline bool split_fields(fuzz_fields* f, const uint8_t* data, size_t size) {
  f->count = 1;
  for (size_t i = 0; i < size; i++)
    if (data[i] == 0 && ++f->count > max_fields) return false;
  f->copy = (char*)malloc(size + 1);
  memcpy(f->copy, data, size);
  f->copy[size] = 0;
  f->field[0] = nullptr;
  char* p = f->copy;
  for (int i = 1; i <= f->count; i++, p += strlen(p) + 1) f->field[i] = p;
  f->field[f->count + 1] = nullptr;
  return true;
}

inline void free_fields(fuzz_fields* f) { free(f->copy); }

// Standard output to /dev/null: what the code under test prints is not
// looked at, but it needs an open descriptor 1.
inline void output_to_null() {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) abort();
  close(null);
}
