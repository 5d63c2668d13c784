// The /proc walker, the command-line reader, the user-name cache and the
// name finder of the process tools.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/reader.h"
#include "core/tessera.h"
#include "proc/proc.h"

// The kernel's files are read with this small reader instead of sscanf: a
// field is the text up to the next blank. Both stop at the end of the
// text, so a cut-off line leaves the later fields 0.
static const char* next_field(const char* s) {
  while (*s && *s != ' ') s++;
  return *s ? s + 1 : s;
}

static uint64_t take_number(const char** cursor) {
  const char* s = *cursor;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (unsigned)(*s - '0');
  *cursor = next_field(s);
  return v;
}

static const char* skip_fields(const char* s, int count) {
  while (count--) s = next_field(s);
  return s;
}

bool parse_proc_stat(proc_info* p, const char* line) {
  // The name may hold blanks and parentheses: it ends at the last ")".
  const char* open = strchr(line, '(');
  const char* close = strrchr(line, ')');
  if (!open || !close || close < open || close[1] != ' ' || !close[2]) return false;
  size_t len = (size_t)(close - open - 1);
  if (len > 15) len = 15;
  memcpy(p->comm, open + 1, len);
  p->comm[len] = 0;
  char letter = close[2];
  const char* s = close + 3;
  if (*s) s++;
  p->ppid = (uint32_t)take_number(&s);
  p->pgid = (uint32_t)take_number(&s);
  p->sid = (uint32_t)take_number(&s);
  uint32_t tty = (uint32_t)take_number(&s);
  p->tty_major = (tty >> 8) & 0xfff;
  p->tty_minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
  s = skip_fields(s, 6);
  p->utime = (uint32_t)take_number(&s);
  p->stime = (uint32_t)take_number(&s);
  s = skip_fields(s, 3);
  bool negative = *s == '-';
  if (negative) s++;
  bool niced = take_number(&s) != 0;
  s = skip_fields(s, 2);
  p->start_time = (uint32_t)take_number(&s);
  p->vsz = take_number(&s) >> 10;
  p->rss = take_number(&s) << p->page_shift_kb;
  p->state[0] = letter;
  p->state[1] = p->vsz == 0 && letter != 'Z' ? 'W' : ' ';
  p->state[2] = !niced ? ' ' : negative ? '<' : 'N';
  p->state[3] = 0;
  return true;
}

// Adds up the mapping sizes and the page counts of /proc/PID/smaps.
static void read_smaps(proc_info* p, const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  static const char keys[] = "Shared_Clean:\0Shared_Dirty:\0Private_Clean:\0Private_Dirty:\0";
  uint64_t* sums[] = {&p->shared_clean, &p->shared_dirty, &p->private_clean, &p->private_dirty};
  reader in(fd);
  view line;
  while (in.next_line(line)) {
    // A text with its NUL, for the number and path readers below; a line
    // longer than this holds nothing they look for.
    text_buffer<512> copy;
    copy.add(line);
    const char* text = copy.c_str();
    int key = 0;
    for (const char* k = keys; *k; k += strlen(k) + 1, key++) {
      if (line.starts_with(k)) {
        const char* s = skip_whitespace(text + strlen(k));
        *sums[key] += take_number(&s);
        break;
      }
    }
    if (key < 4) continue;
    // A mapping: "start-end perms offset dev inode   path".
    char* end;
    uint64_t start = strtoull(text, &end, 16);
    if (*end != '-') continue;
    uint64_t kb = (strtoull(end + 1, &end, 16) - start) >> 10;
    const char* s = skip_whitespace(end);
    bool writable = s[0] && s[1] != '-';
    for (int i = 0; i < 4; i++) s = skip_whitespace(skip_non_whitespace(s));
    if (strncmp(s, "/dev/", 5) != 0 || strcmp(s, "/dev/zero") == 0)
      *(writable ? &p->mapped_rw : &p->mapped_ro) += kb;
    if (strcmp(s, "[stack]") == 0) p->stack += kb;
  }
  in.release();
  close(fd);
}

void end_process_scan(proc_info* p) {
  if (!p) return;
  p->dir.close();
  free(p->argv0);
  free(p->exe);
  free(p);
}

proc_info* scan_processes(proc_info* p, unsigned flags) {
  if (!p) {
    p = (proc_info*)xzalloc(sizeof *p);
    if (!p->dir.open("/proc")) {
      errno = p->dir.error;
      perror_msg_and_die("can't open '%s'", "/proc");
    }
    for (unsigned size = (unsigned)getpagesize(); size > 1; size >>= 1) p->page_shift++;
    p->page_shift_kb = (uint8_t)(p->page_shift - 10);
  }
  for (;;) {
    const dirent* entry = p->dir.next();
    if (!entry) {
      end_process_scan(p);
      return nullptr;
    }
    uint32_t pid = strict_strtoul(entry->d_name, nullptr, 10);
    if (errno) continue;  // self, net, sys...: not a process
    memset(&p->vsz, 0, sizeof *p - offsetof(proc_info, vsz));
    p->pid = pid;
    if (flags == SCAN_PID) return p;

    text_buffer<64> path;
    path.addf("/proc/%u/", pid);
    const size_t dir_len = path.size();
    auto file = [&](const char* name) { path.shorten(dir_len); return path.add(name).c_str(); };
    // A process that ends during the walk leaves files that cannot be
    // read: it is skipped.
    if (flags & SCAN_UIDGID) {
      struct stat st;
      if (stat(path.c_str(), &st)) continue;
      p->uid = (int32_t)st.st_uid;
      p->gid = (int32_t)st.st_gid;
    }
    char buf[1024];
    if (flags & SCAN_STAT_FILE) {
      ssize_t n = read_file_prefix(file("stat"), buf, sizeof buf - 1);
      if (n <= 0) continue;
      buf[n] = 0;
      if (!parse_proc_stat(p, buf)) continue;
    }
    if (flags & SCAN_SMAPS) {
      read_smaps(p, file("smaps"));
    }
    if (flags & SCAN_EXE) {
      free(p->exe);
      p->exe = xmalloc_readlink(file("exe"));
    }
    if (flags & (SCAN_ARGV0 | SCAN_ARGV_FULL)) {
      free(p->argv0);
      p->argv0 = nullptr;
      p->argv_len = 0;
      ssize_t n = read_file_prefix(file("cmdline"), buf, sizeof buf - 1);
      if (n > 0) {
        buf[n] = 0;
        if (flags & SCAN_ARGV_FULL) {
          p->argv_len = (uint16_t)n;
          p->argv0 = (char*)memcpy(xmalloc((size_t)n + 1), buf, (size_t)n + 1);
        } else {
          p->argv0 = xstrdup(buf);
        }
      }
    }
    return p;
  }
}

// Control bytes become blanks: the NULs between the arguments, and any
// escape sequence a process put into its name or arguments.
static void blank_controls(char* s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)s[i] < ' ') s[i] = ' ';
}

void read_cmdline(text& out, unsigned width, unsigned pid, const char* comm) {
  if (width > out.room()) width = (unsigned)out.room();
  text_buffer<32> path;
  path.addf("/proc/%u/cmdline", pid);
  ssize_t n = read_file_prefix(path.c_str(), out.spare(), width);
  if (n <= 0) {
    // Kernel threads and zombies have no command line. The name is cut
    // one shorter, as the C library's snprintf into width bytes would.
    text_buffer<20> name;
    name.add('[').add(comm).add(']');
    blank_controls(name.buf, name.size());
    out.add(name.str().first(width ? width - 1 : 0));
    return;
  }
  blank_controls(out.spare(), (size_t)n);
  out.extend((size_t)n);
}

struct user_name_entry {
  uint32_t uid;
  char name[12];
};
static growable_array<user_name_entry> user_names;

const char* user_name_cached(uid_t uid) {
  for (const user_name_entry& e : user_names)
    if (e.uid == uid) return e.name;
  user_name_entry& e = user_names.push();
  e.uid = uid;
  user_lookup pw;
  if (pw.find_id(uid))
    snprintf(e.name, sizeof e.name, "%s", pw.entry.name.ptr);
  else
    snprintf(e.name, sizeof e.name, "%u", (unsigned)uid);
  pw.release();
  return e.name;
}

void clear_name_cache() { user_names.release(); }

static bool name_matches(const proc_info* p, const char* name) {
  if (strncmp(p->comm, name, 15) == 0) {
    if (strlen(p->comm) < 15) return true;
    // The kernel cut the name. For a script it is the script's file name,
    // which the interpreter got as its second argument.
    if (p->argv0) {
      size_t second = strlen(p->argv0) + 1;
      if (second < p->argv_len && strcmp(after_last_slash(p->argv0 + second), name) == 0) return true;
    }
  }
  if (p->argv0 && strcmp(after_last_slash(p->argv0), name) == 0) return true;
  return p->exe && strcmp(after_last_slash(p->exe), name) == 0;
}

pid_t* find_pids_by_name(const char* name) {
  growable_array<pid_t> pids;
  proc_info* p = nullptr;
  while ((p = scan_processes(p, SCAN_PID | SCAN_COMM | SCAN_EXE | SCAN_ARGV_FULL)))
    if (name_matches(p, name)) pids.push((pid_t)p->pid);
  pids.push(0);
  return pids.items;
}
