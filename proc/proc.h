// The process scanner: walks /proc and fills one reused record per process
// with what the caller asks for; plus the helpers the process tools share.
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include "core/directory.h"
#include "core/text.h"

struct proc_info {
  directory dir;          // the open /proc directory
  uint8_t page_shift;     // log2 of the page size
  uint8_t page_shift_kb;  // page_shift - 10: pages to kilobytes
  uint16_t argv_len;      // length of argv0 in SCAN_ARGV_FULL mode, else 0
  char* argv0;            // the command line (see the flags)
  char* exe;              // target of /proc/PID/exe
  // Zeroed before each process, from here to the end.
  uint64_t vsz;  // kilobytes (64-bit: address spaces of many TiB exist)
  uint64_t rss;  // kilobytes
  uint32_t stime, utime;  // clock ticks
  uint32_t start_time;    // clock ticks after boot
  uint32_t pid, ppid, pgid, sid;
  int32_t uid, gid;  // owner of /proc/PID
  uint32_t tty_major, tty_minor;
  uint64_t mapped_rw, mapped_ro;  // kilobytes, device mappings left out
  uint64_t shared_clean, shared_dirty, private_clean, private_dirty;
  uint64_t stack;  // kilobytes of [stack]
  char state[4];   // letter, 'W' or ' ', '<' 'N' or ' ', NUL
  char comm[16];
};

// Request flags. Any of the stat-file flags reads /proc/PID/stat, which
// fills every stat field at once.
enum {
  SCAN_PID = 1 << 0,
  SCAN_PPID = 1 << 1,
  SCAN_PGID = 1 << 2,
  SCAN_SID = 1 << 3,
  SCAN_UIDGID = 1 << 4,
  SCAN_COMM = 1 << 5,
  SCAN_ARGV0 = 1 << 7,
  SCAN_EXE = 1 << 8,
  SCAN_STATE = 1 << 9,
  SCAN_VSZ = 1 << 10,
  SCAN_RSS = 1 << 11,
  SCAN_STIME = 1 << 12,
  SCAN_UTIME = 1 << 13,
  SCAN_TTY = 1 << 14,
  SCAN_SMAPS = 1 << 15,
  SCAN_ARGV_FULL = 1 << 16,
  SCAN_START_TIME = 1 << 18,
  SCAN_STAT_FILE = SCAN_PPID | SCAN_PGID | SCAN_SID | SCAN_COMM | SCAN_STATE | SCAN_VSZ |
                   SCAN_RSS | SCAN_STIME | SCAN_UTIME | SCAN_TTY | SCAN_START_TIME,
};

// Pass null on the first call. Returns the record filled for the next
// process, or null when the walk is over (the record is freed then). A
// walk left before its end is ended with end_process_scan.
proc_info* scan_processes(proc_info* p, unsigned flags);
void end_process_scan(proc_info* p);
// Fills the stat fields of p from the text of a /proc/PID/stat line.
// Returns false when the line has no "(name) S" part.
bool parse_proc_stat(proc_info* p, const char* line);

// Appends the display text of a command line, at most width bytes: the
// arguments separated by blanks (with a blank at the end), or "[comm]"
// when the process has none. Control bytes show as blanks in both, so a
// process cannot send escape sequences to the terminal.
void read_cmdline(text& out, unsigned width, unsigned pid, const char* comm);

// The user name of a uid (or its number), valid until the next call.
const char* user_name_cached(uid_t uid);
void clear_name_cache();

// A new array of the pids whose program is called name, ended by 0.
pid_t* find_pids_by_name(const char* name);

// Appends value (kilobytes) in exactly five characters: "12345", "97.6m",
// " 120m"; units holds the letters, index 1 for the first step up.
void format_size_5(text& out, uint64_t value, const char* units);
