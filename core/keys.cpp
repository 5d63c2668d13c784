// Keys from a raw terminal, with the escape sequences of the cursor keys.
#include "core/keys.h"
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr struct {
  char text[4];
  int key;
} escapes[] = {
    {"OA", key_up},     {"[A", key_up},     {"OB", key_down},   {"[B", key_down},
    {"OC", key_right},  {"[C", key_right},  {"OD", key_left},   {"[D", key_left},
    {"OH", key_home},   {"[H", key_home},   {"[1~", key_home},  {"[7~", key_home},
    {"OF", key_end},    {"[F", key_end},    {"[4~", key_end},   {"[8~", key_end},
    {"[2~", key_insert}, {"[3~", key_delete}, {"[5~", key_page_up}, {"[6~", key_page_down},
};

}  // namespace

int read_key(int fd, key_pending& pending) {
  // The editor blocks SIGWINCH between waits: the wait unblocks it, so a
  // window change that came after the last check still ends the wait.
  sigset_t waiting_mask;
  sigprocmask(SIG_SETMASK, nullptr, &waiting_mask);
  sigdelset(&waiting_mask, SIGWINCH);
  auto next_byte = [&](int timeout) -> int {
    struct pollfd p = {fd, POLLIN, 0};
    struct timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
    int r = ppoll(&p, 1, timeout < 0 ? nullptr : &limit, &waiting_mask);
    if (r < 0) return errno == EINTR ? key_signal : key_eof;
    if (r == 0) return key_signal - 1;  // timed out
    unsigned char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return key_signal;
    return key_eof;
  };
  if (pending.count) {
    int c = (unsigned char)pending.bytes[0];
    memmove(pending.bytes, pending.bytes + 1, --pending.count);
    if (c != 0x1b) return c;
    // An ESC left over from an earlier try starts a sequence again below.
  } else {
    int c = next_byte(-1);
    if (c != 0x1b) return c;
  }
  // After ESC: bytes until a sequence of the table matches or none can.
  char seq[sizeof pending.bytes];
  size_t got = 0;
  for (;;) {
    bool possible = false;
    for (auto& e : escapes) {
      size_t l = strlen(e.text);
      if (got <= l && memcmp(e.text, seq, got) == 0) {
        if (got == l) {
          return e.key;
        }
        possible = true;
      }
    }
    if (!possible || got == sizeof seq) break;
    int c = next_byte(50);
    if (c < 0) {
      if (c == key_eof) return key_eof;
      break;  // a pause or a signal: ESC was a key of its own
    }
    seq[got++] = (char)c;
  }
  memcpy(pending.bytes + pending.count, seq, got);
  pending.count += (uint8_t)got;
  return 0x1b;
}

