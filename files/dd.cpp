// dd [if=FILE] [of=FILE] [ibs=N] [obs=N] [bs=N] [count=N] [skip=N]
//    [seek=N] [conv=notrunc|noerror|sync|fsync]
// Copies blocks from input to output, re-blocking when ibs and obs
// differ, and reports the full and partial blocks on standard error.
// Counts and offsets are 64-bit on every platform.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/tessera.h"

namespace {

// parse_count compares the whole suffix, so kD (1000) and k (1024) are not confused. The zero
// multiplier of the last row ends its search.
constexpr suffix_multiplier dd_suffixes[] = {
    {"c", 1},          {"w", 2},       {"b", 512},           {"kD", 1000},
    {"k", 1024},       {"K", 1024},    {"MD", 1000000},      {"M", 1048576},
    {"GD", 1000000000}, {"G", 1073741824}, {"", 0},
};

// A block count: decimal with a suffix of the table, 64 bits.
uint64_t parse_count(const char* s) {
  char* end;
  // strtoull reports overflow only through errno, so an old value must not linger. It would also
  // accept blanks and a sign, turning -1 into a huge count, hence the test for a leading digit.
  errno = 0;
  unsigned long long v = (*s >= '0' && *s <= '9') ? strtoull(s, &end, 10) : 0;
  if (!(*s >= '0' && *s <= '9') || errno) {
    if (errno == ERANGE) error_msg_and_die("number %s is not in 0..%llu range", s, (unsigned long long)UINT64_MAX);
    error_msg_and_die("invalid number '%s'", s);
  }
  if (!*end) return v;
  for (const suffix_multiplier* row = dd_suffixes; row->multiplier; row++) {
    if (strcmp(end, row->suffix) != 0) continue;
    if (__builtin_mul_overflow(v, row->multiplier, &v))
      error_msg_and_die("number %s is not in 0..%llu range", s, (unsigned long long)UINT64_MAX);
    return v;
  }
  error_msg_and_die("invalid number '%s'", s);
}

// size * count as a file offset; dies naming the file when it does not fit.
off_t block_offset(uint64_t size, uint64_t count, const char* name) {
  uint64_t bytes;
  // A product can fit 64 unsigned bits and still be too large for a signed offset: 512 * 2^54 is
  // 2^63, one more than INT64_MAX.
  if (__builtin_mul_overflow(size, count, &bytes) || bytes > (uint64_t)INT64_MAX) {
    errno = EOVERFLOW;
    perror_msg_str_and_die(name);
  }
  return (off_t)bytes;
}

// Each value is 1 shifted by the word's place in the conv list of dd_main, so both must keep the
// same order.
enum : unsigned { conv_notrunc = 1, conv_sync = 2, conv_noerror = 4, conv_fsync = 8 };

// Full means exactly ibs bytes read or obs bytes written. A failed read passed over by noerror
// counts as a partial input block.
struct dd_stats {
  unsigned long long in_full, in_partial, out_full, out_partial;
};

struct dd_output {
  const char* name;
  size_t obs;
  dd_stats* stats;
  bool failed;

  // Writes one block; a write that fails or moves less than the whole
  // block is reported and ends the copy.
  bool put(view block) {
    if (block.len == 0) return true;
    ssize_t n = full_write(1, block.ptr, block.len);
    if (n > 0) ((size_t)n == obs ? stats->out_full : stats->out_partial)++;
    if (n == (ssize_t)block.len) return true;
    if (n >= 0 && errno == 0) errno = EIO;
    perror_msg("writing '%s'", name);
    failed = true;
    return false;
  }
};

}  // namespace

int dd_main(int argc, char** argv) {
  (void)argc;
  static constexpr char keys[] = "bs\0count\0seek\0skip\0if\0of\0ibs\0obs\0conv\0";
  enum { key_bs, key_count, key_seek, key_skip, key_if, key_of, key_ibs, key_obs, key_conv };
  size_t ibs = 512, obs = 512;
  uint64_t count = 0, skip = 0, seek = 0;
  bool count_given = false;
  unsigned conv = 0;
  const char *in_name = nullptr, *out_name = nullptr;

  for (char** arg = argv + 1; *arg; arg++) {
    char* eq = strchr(*arg, '=');
    if (!eq) print_usage_and_exit();
    *eq = 0;
    int key = index_in_strings(keys, *arg);
    *eq = '=';
    const char* value = eq + 1;
    switch (key) {
      case key_bs: ibs = obs = number_u32_dec_range_sfx(value, 1, INT32_MAX, dd_suffixes); break;
      case key_ibs: ibs = number_u32_dec_range_sfx(value, 1, INT32_MAX, dd_suffixes); break;
      case key_obs: obs = number_u32_dec_range_sfx(value, 1, INT32_MAX, dd_suffixes); break;
      case key_count: count = parse_count(value), count_given = true; break;
      case key_skip: skip = parse_count(value); break;
      case key_seek: seek = parse_count(value); break;
      case key_if: in_name = value; break;
      case key_of: out_name = value; break;
      case key_conv:
        conv = 0;
        for (char* list = eq + 1; list;) {
          char* word = strsep(&list, ",");
          int bit = index_in_strings("notrunc\0sync\0noerror\0fsync\0", word);
          if (bit < 0) error_msg_and_die("invalid argument '%s' to '%s'", word, "conv");
          conv |= 1u << bit;
        }
        break;
      default: print_usage_and_exit();
    }
  }

  bool reblock = ibs != obs;
  // The input buffer starts on a page: the kernel copies into it faster.
  enum : size_t { page = 4096 };
  char* ibuf_block = (char*)xmalloc(ibs + page);
  char* ibuf = ibuf_block + (page - (uintptr_t)ibuf_block % page);
  char* obuf = reblock ? (char*)xmalloc(obs) : nullptr;
  size_t ofill = 0;

  if (in_name) move_fd(xopen(in_name, O_RDONLY), 0);
  else in_name = standard_input_name;
  bool truncate_out = seek && !(conv & conv_notrunc);
  if (out_name) {
    int flags = O_WRONLY | O_CREAT | (!seek && !(conv & conv_notrunc) ? O_TRUNC : 0);
    move_fd(xopen_mode(out_name, flags, 0666), 1);
    if (truncate_out && ftruncate(1, block_offset(obs, seek, out_name))) {
      struct stat st;
      if (fstat(1, &st) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) perror_msg_str_and_die(out_name);
    }
  } else {
    out_name = "standard output";
  }

  if (skip && lseek(0, block_offset(ibs, skip, in_name), SEEK_CUR) < 0) {
    for (uint64_t i = 0; i < skip; i++) {
      ssize_t n = safe_read(0, ibuf, ibs);
      if (n < 0) perror_msg_str_and_die(in_name);
      if (n == 0) break;
    }
  }
  if (seek && lseek(1, block_offset(obs, seek, out_name), SEEK_CUR) < 0) perror_msg_str_and_die(out_name);

  dd_stats stats = {};
  dd_output out = {out_name, obs, &stats, false};
  while (!count_given || stats.in_full + stats.in_partial < count) {
    ssize_t n = safe_read(0, ibuf, ibs);
    if (n == 0) break;
    if (n < 0) {
      if (!(conv & conv_noerror)) perror_msg_str_and_die(in_name);
      perror_msg_str(in_name);
      xlseek(0, (off_t)ibs, SEEK_CUR);
      n = 0;
    }
    size_t len = (size_t)n;
    if (len == ibs) {
      stats.in_full++;
    } else {
      stats.in_partial++;
      if (conv & conv_sync) {
        memset(ibuf + len, 0, ibs - len);
        len = ibs;
      }
    }
    if (!reblock) {
      if (!out.put({ibuf, len})) break;
    } else {
      for (const char* p = ibuf; len;) {
        size_t take = obs - ofill < len ? obs - ofill : len;
        memcpy(obuf + ofill, p, take);
        ofill += take, p += take, len -= take;
        if (ofill == obs) {
          if (!out.put({obuf, obs})) break;
          ofill = 0;
        }
      }
      if (out.failed) break;
    }
    if ((conv & conv_fsync) && fsync(1)) perror_msg_str_and_die(out_name);
  }
  if (!out.failed) {
    if (ofill) out.put({obuf, ofill});
    if (!out.failed) {
      if (close(0)) perror_msg_str_and_die(in_name);
      if (close(1)) perror_msg_str_and_die(out_name);
    }
  }
  fprintf(stderr, "%llu+%llu records in\n%llu+%llu records out\n", stats.in_full, stats.in_partial,
          stats.out_full, stats.out_partial);
  free(ibuf_block);
  free(obuf);
  return out.failed;
}
