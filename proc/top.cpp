// top: a screen of memory, CPU and load figures and the busiest processes,
// redrawn every few seconds (-d), a number of times (-n), plain with -b.
// On a terminal q ends it; so do Ctrl-C and SIGTERM, leaving the terminal
// as it was, with the cursor below the last line.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "core/tessera.h"
#include "proc/proc.h"

struct top_entry {
  uint64_t vsz;    // kilobytes
  uint32_t ticks;  // utime + stime
  int32_t pcpu;    // ticks used since the previous screen
  uint32_t pid, ppid;
  int32_t uid;
  char state[4];
  char comm[16];
};

// The tick counts of the previous screen, to work out each process's share.
struct tick_record {
  uint32_t ticks, pid;
};

struct cpu_jiffies {
  unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
  unsigned long long total, busy;
};

static growable_array<top_entry> entries;
static growable_array<tick_record> history;
static bool have_history;
static cpu_jiffies cpu_now, cpu_before;
static uint32_t total_pcpu;

enum { screen_width = 79 };

static int compare_entries(const void* a, const void* b) {
  const top_entry* x = (const top_entry*)a;
  const top_entry* y = (const top_entry*)b;
  if (x->pcpu != y->pcpu) return x->pcpu < y->pcpu ? 1 : -1;
  if (x->vsz != y->vsz) return x->vsz < y->vsz ? 1 : -1;
  if (x->ticks != y->ticks) return x->ticks < y->ticks ? 1 : -1;
  return 0;
}

static void scan_entries() {
  proc_info* p = nullptr;
  while ((p = scan_processes(p, SCAN_PID | SCAN_PPID | SCAN_UIDGID | SCAN_COMM | SCAN_STATE |
                                    SCAN_VSZ | SCAN_STIME | SCAN_UTIME))) {
    top_entry* e = &entries.push();
    e->vsz = p->vsz;
    e->ticks = p->utime + p->stime;
    e->pid = p->pid;
    e->ppid = p->ppid;
    e->uid = p->uid;
    memcpy(e->state, p->state, sizeof e->state);
    memcpy(e->comm, p->comm, sizeof e->comm);
  }
}

// Reads the CPU counters and gives each entry the ticks it used since the
// previous scan.
static void compute_cpu_figures() {
  FILE* f = xfopen_read("stat");
  cpu_before = cpu_now;
  cpu_jiffies* c = &cpu_now;
  char line[256];
  if (!fgets(line, sizeof line, f) || line[0] != 'c' ||
      sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &c->user, &c->nice, &c->system,
             &c->idle, &c->iowait, &c->irq, &c->softirq, &c->steal) < 4)
    error_msg_and_die("can't read /proc/stat");
  fclose(f);
  c->total = c->user + c->nice + c->system + c->idle + c->iowait + c->irq + c->softirq + c->steal;
  c->busy = c->total - c->idle - c->iowait;

  // Both scans list the processes in /proc order, so a circular search
  // from where the last one stopped usually hits at once.
  total_pcpu = 0;
  growable_array<tick_record> now;
  unsigned pos = 0;
  for (top_entry& entry : entries) {
    top_entry* e = &entry;
    now.push({e->ticks, e->pid});
    e->pcpu = 0;
    for (unsigned tries = history.size(); tries; tries--) {
      const tick_record* old = &history[pos];
      if (++pos == history.size()) pos = 0;
      if (old->pid == e->pid) {
        // A reused pid can have fewer ticks than the old process had.
        if (e->ticks >= old->ticks) e->pcpu = (int32_t)(e->ticks - old->ticks);
        break;
      }
    }
    total_pcpu += (uint32_t)e->pcpu;
  }
  history.release();
  history = now;
  have_history = true;
}

// The share of one counter in the ticks that passed, in percent.
static unsigned cpu_share(unsigned long long now, unsigned long long before, uint32_t ticks) {
  return (unsigned)((uint64_t)(uint32_t)(now - before) * 100 / ticks);
}

// The VSZ column, seven characters: kilobytes up to 99999, then whole
// units of the largest size that fits, as ps does with its five.
static void add_vsz(text& out, uint64_t kb) {
  if (kb <= 99999) {
    out.addf("%7u", (unsigned)kb);
    return;
  }
  static const char units[] = "mgtpe";
  uint64_t value = kb / 1024;
  int unit = 0;
  for (; value > 999999; unit++) value /= 1024;
  out.addf("%6u%c", (unsigned)value, units[unit]);
}

static void display(unsigned height, bool batch) {
  // At most 78 characters for the summary lines.
  enum { limit = screen_width - 1 };
  using summary_line = text_buffer<limit + 1>;

  unsigned long total = 0, used = 0, mem_free = 0, shared = 0, buffers = 0, cached = 0;
  FILE* f = xfopen_read("meminfo");
  char text[128];
  if (fgets(text, sizeof text, f) && sscanf(text, "MemTotal: %lu", &total) == 1) {
    // The lines may come in any order and with others between them.
    // Current kernels have no "MemShared:"; their "Shmem:" counts the same.
    static const char keys[] = "MemFree:\0MemShared:\0Buffers:\0Cached:\0Shmem:\0";
    unsigned long shmem = 0;
    unsigned long* values[] = {&mem_free, &shared, &buffers, &cached, &shmem};
    bool memshared = false;
    while (fgets(text, sizeof text, f)) {
      int i = 0;
      for (const char* k = keys; *k; k += strlen(k) + 1, i++)
        if (strncmp(text, k, strlen(k)) == 0) {
          sscanf(text + strlen(k), "%lu", values[i]);
          memshared |= i == 1;
        }
    }
    if (!memshared) shared = shmem;
  } else if (fgets(text, sizeof text, f)) {
    // Older kernels: a heading, then the figures in bytes.
    sscanf(text, "Mem: %lu %lu %lu %lu %lu %lu", &total, &used, &mem_free, &shared, &buffers, &cached);
    total /= 1024;
    mem_free /= 1024;
    shared /= 1024;
    buffers /= 1024;
    cached /= 1024;
  }
  fclose(f);
  used = total - mem_free;
  summary_line mem;
  mem.addf("Mem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached", used, mem_free, shared,
           buffers, cached);
  printf(batch ? "%s\n" : "\033[H\033[J%s\n", mem.c_str());

  const cpu_jiffies* c = &cpu_now;
  const cpu_jiffies* b = &cpu_before;
  uint32_t ticks = (uint32_t)(c->total - b->total);
  uint32_t d = ticks ? ticks : 1;
  summary_line cpu_line;
  cpu_line.addf("CPU:%4u%% usr%4u%% sys%4u%% nic%4u%% idle%4u%% io%4u%% irq%4u%% sirq",
                cpu_share(c->user, b->user, d), cpu_share(c->system, b->system, d),
                cpu_share(c->nice, b->nice, d), cpu_share(c->idle, b->idle, d),
                cpu_share(c->iowait, b->iowait, d), cpu_share(c->irq, b->irq, d),
                cpu_share(c->softirq, b->softirq, d));
  puts(cpu_line.c_str());

  text_buffer<80> load;
  ssize_t n = read_file_prefix("loadavg", load.spare(), load.room());
  load.extend(n > 0 ? (size_t)n : 0);
  if (const char* nl = load.str().find('\n')) load.shorten((size_t)(nl - load.buf));
  summary_line load_line;
  load_line.add("Load average: ").add(load.str());
  puts(load_line.c_str());

  printf(batch ? "%.*s" : "\033[7m%.*s\033[0m", screen_width,
         "  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND");

  // %MEM = vsz * 100 / total and %CPU = pcpu / total_pcpu * busy / ticks
  // * 100, both as a product with a per-screen scale and a shift, so no
  // division is done per process. The products are 64-bit: a virtual
  // size can exceed the memory many times.
  uint32_t mem_scale = total ? (uint32_t)(209715200 / total) : 0;
  unsigned mem_shift = 21;
  while (mem_scale > 511) {
    mem_scale >>= 2;
    mem_shift -= 2;
  }
  uint32_t busy = (uint32_t)(c->busy - b->busy);
  if (total_pcpu < busy) total_pcpu = busy;
  uint64_t cpu_scale = busy ? (uint64_t)busy * 6400 : 1;
  unsigned cpu_shift = 6;
  do {
    cpu_scale <<= 2;
    cpu_shift += 2;
  } while (cpu_scale < (1u << 30));
  uint64_t divisor = (uint64_t)ticks * total_pcpu;
  cpu_scale /= divisor ? divisor : 1;
  while (cpu_scale > 1023 && cpu_shift >= 2) {
    cpu_scale >>= 2;
    cpu_shift -= 2;
  }

  unsigned shown = height - 4 < entries.size() ? height - 4 : entries.size();
  for (unsigned i = 0; i < shown; i++) {
    const top_entry* e = &entries[i];
    // A virtual size can be many times the memory: past 9999% the
    // column would push the others out of place.
    uint64_t mem = (e->vsz * mem_scale + (1u << mem_shift >> 1)) >> mem_shift;
    if (mem > 9999) mem = 9999;
    unsigned cpu = (unsigned)(((uint64_t)e->pcpu * cpu_scale + (1ull << cpu_shift >> 1)) >> cpu_shift);
    text_buffer<screen_width + 2> line;
    line.addf("\n%5u%6u %-8.8s %s", e->pid, e->ppid, user_name_cached((uid_t)e->uid), e->state);
    add_vsz(line, e->vsz);
    line.addf("%4u%%%4u%% ", (unsigned)mem, cpu);
    read_cmdline(line, screen_width, e->pid, e->comm);
    fputs(line.c_str(), stdout);
  }
  fputs(batch ? "\n" : "\r", stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) perror_msg_and_die("standard output");
}

static volatile sig_atomic_t stop_requested;
static void request_stop(int) { stop_requested = 1; }

// Standard input as a terminal that hands over each key, without echo;
// the way it was is put back at the end.
struct key_input {
  struct termios saved;
  bool active = false;

  void start() {
    if (!isatty(0) || tcgetattr(0, &saved) != 0) return;
    struct termios keys = saved;
    keys.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    active = tcsetattr(0, TCSANOW, &keys) == 0;
  }
  void stop() {
    if (active) tcsetattr(0, TCSANOW, &saved);
    active = false;
  }

  // Waits the interval; false when q or a signal asks to stop first.
  bool wait(unsigned seconds) {
    long long end = (long long)(monotonic_us() / 1000) + (long long)seconds * 1000;
    for (long long left; !stop_requested && (left = end - (long long)(monotonic_us() / 1000)) > 0;) {
      struct pollfd in = {0, POLLIN, 0};
      int ready = poll(&in, active ? 1 : 0, (int)(left < 1000000 ? left : 1000000));
      if (ready > 0) {
        char key;
        if (read(0, &key, 1) != 1) active = false;  // no more keys: waits on
        else if (key == 'q') return false;
      } else if (ready < 0 && errno != EINTR) {
        break;
      }
    }
    return !stop_requested;
  }
};

int top_main(int argc, char** argv) {
  (void)argc;
  char* delay_text;
  char* count_text;
  static constexpr option_spec top_options{"d:n:b", "-"};
  auto opts = parse_options<top_options>(argv, &delay_text, &count_text);
  // "top -d 3" arrives as -d -3: one leading "-" is dropped.
  unsigned interval = opts.has<'d'>() ? number_u16(delay_text + (*delay_text == '-')) : 5;
  uint32_t count = opts.has<'n'>() ? number_u32(count_text + (*count_text == '-')) : 0;
  bool batch = opts.has<'b'>();
  xchdir("/proc");
  key_input keys;
  if (!batch) {
    set_signals_action({SIGINT, SIGTERM, SIGHUP}, request_stop);
    keys.start();
  }

  for (;;) {
    scan_entries();
    if (entries.empty()) {
      error_msg("no process info in /proc");
      break;
    }
    bool first = !have_history;
    compute_cpu_figures();
    if (first) {
      // The first figures need a second scan to compare with.
      usleep(100000);
    } else {
      qsort(entries.items, entries.size(), sizeof(top_entry), compare_entries);
      display(batch ? 2147483647 : 24, batch);
    }
    entries.clear();
    clear_name_cache();
    if (stop_requested) break;
    if (first) continue;
    if ((count && --count == 0) || !keys.wait(interval)) break;
  }
  keys.stop();
  fputs(batch ? "\n" : "\033[0m\n", stdout);
  return 0;
}
