// Permission text, permission parsing and directory creation.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include "core/messages.h"
#include "core/modes.h"

// The file type letters indexed by the type bits, then "rwx", then the
// letters for the set-id and sticky bits.
static const char mode_letters[] = "?pc?d?b?-?l?s???rwxSTst";

const char* mode_string(mode_t mode) {
  static char text[11];
  text[0] = mode_letters[(mode >> 12) & 15];
  for (int i = 0; i < 9; i++) text[1 + i] = mode & (0400 >> i) ? mode_letters[16 + i % 3] : '-';
  // Set-user-id, set-group-id and sticky show in the execute column of the
  // owner, group and others: lower case when that execute bit is set.
  for (int c = 0; c < 3; c++) {
    if (!(mode & (04000 >> c))) continue;
    bool exec = mode & (0100 >> 3 * c);
    text[3 + 3 * c] = mode_letters[19 + (c == 2) + 2 * exec];
  }
  return text;
}

static mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Copying a class ("g+u"): any read, write or execute bit of the class
// gives that permission to all three classes.
static mode_t class_bits(mode_t mode, mode_t class_mask) {
  mode_t bits = mode & class_mask & 0777, out = 0;
  if (bits & 0444) out |= 0444;
  if (bits & 0222) out |= 0222;
  if (bits & 0111) out |= 0111;
  return out;
}

int parse_mode(const char* s, mode_t* mode) {
  if (*s >= '0' && *s <= '7') {
    mode_t value = 0;
    for (; *s >= '0' && *s <= '7'; s++)
      if ((value = value * 8 + (*s - '0')) >= 010000) return 0;
    if (*s) return 0;
    *mode = value;
    return 1;
  }
  // X looks at the mode before any change, as POSIX asks: a=rX keeps the
  // execute bits of a file that had one.
  const mode_t before = *mode;
  mode_t m = before;
  for (;;) {  // one clause: who-part, then actions
    mode_t who = 0;
    for (;; s++) {
      if (*s == 'a') who |= 07777;
      else if (*s == 'u') who |= 04700;
      else if (*s == 'g') who |= 02070;
      else if (*s == 'o') who |= 0007;
      else break;
    }
    do {
      char op = *s++;
      if (op != '+' && op != '-' && op != '=') return 0;
      if (op == '=') m &= ~(who ? who : 07777);
      mode_t bits = 0;
      if (*s == 'u') bits = class_bits(m, 04700), s++;
      else if (*s == 'g') bits = class_bits(m, 02070), s++;
      else if (*s == 'o') bits = class_bits(m, 0007), s++;
      else
        for (;; s++) {
          if (*s == 'r') bits |= 0444;
          else if (*s == 'w') bits |= 0222;
          else if (*s == 'x') bits |= 0111;
          else if (*s == 'X') bits |= (S_ISDIR(before) || (before & 0111)) ? 0111 : 0;
          else if (*s == 's') bits |= 06000;
          else if (*s == 't') bits |= 01000;
          else break;
        }
      bits &= who ? who : ~current_umask();
      m = op == '-' ? m & ~bits : m | bits;
    } while (*s && *s != ',');
    if (!*s) break;
    while (*s == ',') s++;
  }
  *mode = m;
  return 1;
}

int make_dir(char* path, int mode, int flags) {
  const mode_t saved = umask(0);
  // Parents are always usable by their owner, whatever the umask says.
  umask(saved & ~0300);
  char* pos = path;
  for (;;) {
    char* cut = nullptr;
    char cut_char = 0;
    if (flags & make_parents) {
      char* slash = strchr(pos, '/');
      if (slash) {
        while (*slash == '/') slash++;
        if (*slash) {
          cut = pos = slash;
          cut_char = *cut;
          *cut = 0;
        }
      }
    }
    if (!cut) umask(saved);
    if (mkdir(path, 0777) != 0) {
      int err = errno;
      struct stat st;
      if (!(err == EEXIST && (flags & make_parents) && stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
        umask(saved);
        errno = err;
        perror_msg("cannot %s directory '%s'", "create", path);
        if (cut) *cut = cut_char;
        return -1;
      }
      // An existing final directory keeps its mode.
      if (!cut) return 0;
    }
    if (cut) {
      *cut = cut_char;
      continue;
    }
    if (mode != -1 && chmod(path, mode) != 0) {
      perror_msg("cannot %s directory '%s'", "set permissions of", path);
      return -1;
    }
    return 0;
  }
}
