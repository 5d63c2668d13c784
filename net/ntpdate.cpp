// ntpdate [-q] [-b] [-u] [-t TIMEOUT] [-p N] SERVER...: sets the clock
// from NTP servers (SNTP, RFC 4330).
//
// Asks each server N times (4), keeps each server's answer with the least
// round-trip delay and takes the best server: the lowest stratum, then the
// least delay. An offset of half a second or more, or any with -b, steps
// the clock (clock_settime); a smaller one is slewed away (adjtime). -q
// only reports. -u sends from a port of its own in place of 123.
#include "net/sntp.h"
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include "core/math.h"
#include "core/tessera.h"
#include "net/address.h"

static uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
static ntp_time get64(const uint8_t* p) { return (ntp_time)get32(p) << 32 | get32(p + 4); }

static void put64(uint8_t* p, ntp_time t) {
  for (int i = 7; i >= 0; i--, t >>= 8) p[i] = (uint8_t)t;
}

sntp_refusal parse_sntp(view packet, ntp_time sent, sntp_reply& r) {
  r = sntp_reply{};
  const uint8_t* p = (const uint8_t*)packet.ptr;
  if (packet.len < sntp_packet_size) return sntp_refusal::short_packet;
  r.leap = p[0] >> 6;
  r.version = (p[0] >> 3) & 7;
  r.mode = p[0] & 7;
  r.stratum = p[1];
  if ((r.mode != 4 && r.mode != 5) || r.version == 0 || r.version > 4) return sntp_refusal::not_server;
  if (r.stratum == 0) {
    // A kiss-o'-death carries its code in the reference identifier.
    bool code = true;
    for (int i = 0; i < 4; i++) code &= p[12 + i] >= 'A' && p[12 + i] <= 'Z';
    if (!code) return sntp_refusal::stratum_zero;
    memcpy(r.kiss, p + 12, 4);
    return sntp_refusal::kiss_of_death;
  }
  if (r.leap == 3) return sntp_refusal::unsynchronized;
  if (get64(p + 24) != sent) return sntp_refusal::other_origin;
  r.receive = get64(p + 32);
  r.transmit = get64(p + 40);
  if (!r.receive || !r.transmit) return sntp_refusal::no_time;
  return sntp_refusal::none;
}

static constexpr char refusal_texts[] =
    "\0short packet\0not a server's reply\0kiss-o'-death\0stratum 0\0server not synchronized\0"
    "other originate timestamp\0no time";

const char* sntp_refusal_text(sntp_refusal why) { return nth_string(refusal_texts, (int)why); }

// ---- The clock.

enum : uint64_t { unix_to_ntp = 2208988800u };

#ifdef TESSERA_NTPDATE_TEST_CLOCK
// A test build reads the clock TESSERA_NTPDATE_SKEW seconds off, and with
// TESSERA_NTPDATE_CLOCK set writes what it would do to the clock into
// that file ("step OFFSET", "slew OFFSET") in place of doing it.
static double test_skew() {
  const char* s = getenv("TESSERA_NTPDATE_SKEW");
  return s ? strtod(s, nullptr) : 0;
}
#endif

static ntp_time now_ntp() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
#ifdef TESSERA_NTPDATE_TEST_CLOCK
  double skew = test_skew();
  double whole = math_floor(skew);
  ts.tv_sec += (time_t)whole;
  ts.tv_nsec += (long)((skew - whole) * 1e9);
  if (ts.tv_nsec >= 1000000000) ts.tv_sec++, ts.tv_nsec -= 1000000000;
#endif
  uint64_t fraction = ((uint64_t)ts.tv_nsec << 32) / 1000000000u;
  return (ntp_time)((uint64_t)ts.tv_sec + unix_to_ntp) << 32 | fraction;
}

// The difference A - B in seconds; NTP times wrap, their differences not.
static double seconds_between(ntp_time a, ntp_time b) { return (double)(int64_t)(a - b) / 4294967296.0; }

// Steps the clock by OFFSET seconds, or slews it away.
static bool correct_clock(double offset, bool step) {
#ifdef TESSERA_NTPDATE_TEST_CLOCK
  if (const char* path = getenv("TESSERA_NTPDATE_CLOCK")) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    fprintf(f, "%s %.6f\n", step ? "step" : "slew", offset);
    return fclose(f) == 0;
  }
#endif
  if (step) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    double whole = math_floor(offset);
    ts.tv_sec += (time_t)whole;
    ts.tv_nsec += (long)((offset - whole) * 1e9);
    if (ts.tv_nsec >= 1000000000) ts.tv_sec++, ts.tv_nsec -= 1000000000;
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
    perror_msg("can't step the clock");
    return false;
  }
  double whole = math_trunc(offset);
  timeval delta{(time_t)whole, (suseconds_t)((offset - whole) * 1e6)};
  if (adjtime(&delta, nullptr) == 0) return true;
  perror_msg("can't slew the clock");
  return false;
}

// ---- Asking the servers.

namespace {

struct server_answer {
  const char* name;
  bool answered = false;
  uint8_t stratum = 0;
  double offset = 0, delay = 0;
};

}  // namespace

// Asks the server SAMPLES times, each waiting at most TIMEOUT_MS, and keeps
// the answer with the least delay. False when none came.
static bool ask(server_answer& s, unsigned samples, int timeout_ms, bool own_port) {
  net_address* address = host_port_to_addr(s.name, net_port::of(ntp_port), AF_UNSPEC, 0);
  if (!address) return false;
  int fd = xsocket(address->u.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (!own_port) {
    // Classic NTP clients send from port 123.
    net_address* local = host_port_to_addr(address->u.sa.sa_family == AF_INET6 ? "::" : "0.0.0.0",
                                           net_port::of(ntp_port), AF_UNSPEC, ADDR_NUMERIC | ADDR_DIE);
    set_reuseaddr(fd);
    if (bind(fd, &local->u.sa, local->len)) perror_msg("can't bind to port 123 (-u sends from another)");
    free(local);
  }
  // Connected: the kernel passes on only what comes from the server.
  bool ok = connect(fd, &address->u.sa, address->len) == 0;
  if (!ok) perror_msg("can't reach %s", s.name);
  for (unsigned i = 0; ok && i < samples; i++) {
    uint8_t request[sntp_packet_size] = {};
    request[0] = 4 << 3 | 3;  // version 4, client
    ntp_time sent = now_ntp();
    put64(request + 40, sent);
    if (send(fd, request, sizeof request, 0) < 0) {
      if (i == 0) perror_msg("can't send to %s", s.name);
      break;
    }
    uint64_t until = monotonic_us() + (uint64_t)timeout_ms * 1000;
    for (;;) {
      uint64_t now = monotonic_us();
      if (now >= until) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, (int)((until - now + 999) / 1000)) <= 0) continue;
      uint8_t buf[512];
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      ntp_time arrived = now_ntp();
      if (got < 0) break;  // an ICMP error: nobody listens there
      sntp_reply r;
      sntp_refusal why = parse_sntp({(const char*)buf, (size_t)got}, sent, r);
      if (why == sntp_refusal::kiss_of_death) {
        // DENY, RSTR and RATE all say: ask no more.
        error_msg("%s refused us: kiss-o'-death %s", s.name, r.kiss);
        ok = false;
        break;
      }
      if (why != sntp_refusal::none) {
        error_msg("ignoring a reply from %s: %s", s.name, sntp_refusal_text(why));
        continue;
      }
      double offset = (seconds_between(r.receive, sent) + seconds_between(r.transmit, arrived)) / 2;
      double delay = seconds_between(arrived, sent) - seconds_between(r.transmit, r.receive);
      if (delay < 0) delay = 0;
      if (!s.answered || delay < s.delay) s.offset = offset, s.delay = delay, s.stratum = r.stratum;
      s.answered = true;
      break;
    }
  }
  close(fd);
  free(address);
  return s.answered;
}

int ntpdate_main(int argc, char** argv) {
  static constexpr option_spec ntpdate_options{"qbut:p:", "-1"};
  char *timeout_text = nullptr, *samples_text = nullptr;
  auto opts = parse_options<ntpdate_options>(argv, &timeout_text, &samples_text);
  int timeout_ms = 1000;
  if (timeout_text) {
    char* end;
    errno = 0;
    double t = strtod(timeout_text, &end);
    if (errno || *end || end == timeout_text || !(t > 0 && t <= 3600)) error_msg_and_die("bad timeout '%s'", timeout_text);
    timeout_ms = (int)(t * 1000 + 0.5);
    if (timeout_ms < 1) timeout_ms = 1;
  }
  unsigned samples = samples_text ? number_u32_dec_range(samples_text, 1, 8) : 4;

  int count = argc - optind;
  server_answer* answers = (server_answer*)xzalloc(sizeof(server_answer) * (size_t)count);
  server_answer* best = nullptr;
  for (int i = 0; i < count; i++) {
    server_answer& s = answers[i];
    s = server_answer{};
    s.name = argv[optind + i];
    if (!ask(s, samples, timeout_ms, opts.has<'u'>())) continue;
    if (opts.has<'q'>())
      printf("server %s, stratum %u, offset %.6f, delay %.5f\n", s.name, s.stratum, s.offset, s.delay);
    if (!best || s.stratum < best->stratum || (s.stratum == best->stratum && s.delay < best->delay)) best = &s;
  }
  int status = 0;
  if (!best) {
    error_msg("no server suitable for synchronization found");
    status = 1;
  } else {
    bool step = opts.has<'b'>() || math_fabs(best->offset) >= 0.5;
    time_t now = time(nullptr);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%e %b %H:%M:%S", localtime(&now));
    // Told once done: a correction that failed is not reported as made.
    if (opts.has<'q'>() || correct_clock(best->offset, step))
      printf("%s ntpdate[%d]: %s time server %s offset %.6f sec\n", stamp, (int)getpid(), step ? "step" : "adjust",
             best->name, best->offset);
    else
      status = 1;
  }
  free(answers);
  return status;
}
