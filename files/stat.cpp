// stat: shows the status of files (or, -f, of their file systems) in a
// default layout or by a -c format of %-directives, each with the
// flags, width and precision of printf.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include "core/tessera.h"
#include "core/modes.h"

namespace {

// The file system types by their magic numbers, with the names they go by.
struct fs_name {
  unsigned long magic;
  const char* name;
};
// Searched from the top by directive for %T under -f, where the first equal magic wins. A type
// that is not in the table is still shown, as UNKNOWN with its number in hex.
constexpr fs_name fs_names[] = {
    {0xEF53, "ext2/ext3"},      {0x01021994, "tmpfs"},     {0x9fa0, "proc"},          {0x62656572, "sysfs"},
    {0x9123683e, "btrfs"},      {0x58465342, "xfs"},       {0x4d44, "msdos"},         {0x1cd1, "devpts"},
    {0x858458f6, "ramfs"},      {0x73717368, "squashfs"},  {0x794c7630, "overlayfs"}, {0x6969, "nfs"},
    {0x72b6, "jffs2"},          {0x24051905, "ubifs"},     {0x63677270, "cgroup2fs"}, {0x9660, "isofs"},
    {0x2011BAB0, "exfat"},      {0x5346544e, "ntfs"},      {0x65735546, "fuseblk"},   {0x74726163, "tracefs"},
    {0x64626720, "debugfs"},    {0x73636673, "securityfs"}, {0xcafe4a11, "bpf_fs"},   {0x42494e4d, "binfmt_misc"},
};

// One operand's state, built by stat_main and read by show and directive. The job fills either st
// or sf, depending on fs; the other stays zeroed, so directive must test fs before it reads
// either.
struct stat_job {
  const char* name;
  bool follow;  // -L
  bool fs;      // -f
  struct stat st;
  struct statfs sf;
  bool quote;  // %N quotes the names (not in the default layout)
};

const char* type_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "directory";
    case S_IFCHR: return "character special file";
    case S_IFBLK: return "block special file";
    case S_IFIFO: return "fifo";
    case S_IFLNK: return "symbolic link";
    case S_IFSOCK: return "socket";
    case S_IFREG: return "regular file";
  }
  return "weird file";
}

// "2026-12-31 20:00:00.123456789 +0000" in local time.
void add_time(byte_string& out, const struct timespec& ts) {
  struct tm tm;
  char buf[64];
  localtime_r(&ts.tv_sec, &tm);
  // n leaves out the terminator, so each later piece is written over the one before it. With a
  // four-digit year the three pieces take 19 + 10 + 6 bytes, well within buf.
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  n += (size_t)snprintf(buf + n, sizeof buf - n, ".%09ld", ts.tv_nsec);
  strftime(buf + n, sizeof buf - n, " %z", &tm);
  out.add(buf);
}

// The name quoted for a shell: in double quotes when it has a ' and
// nothing a double quote would expand, else in single quotes (' as '\'').
void add_quoted(byte_string& out, const char* name) {
  // For example, it's becomes "it's", while it's $5 becomes 'it'\''s $5', since a shell would
  // expand the $ inside double quotes.
  if (strchr(name, '\'') && !strpbrk(name, "$`\\\"!")) {
    out.add('"').add(name).add('"');
    return;
  }
  out.add('\'');
  for (const char* p = name; *p; p++) *p == '\'' ? (void)out.add("'\\''") : (void)out.add(*p);
  out.add('\'');
}

// The birth time, where the file system keeps one.
bool birth_time(const stat_job& job, struct timespec& ts) {
#ifdef STATX_BTIME
  struct statx sx;
  // statx can succeed without a birth time, so the mask bit must be tested as well. The link flag
  // matches the choice of stat or lstat in stat_main, so both describe the same file.
  if (statx(AT_FDCWD, job.name, job.follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    ts = {(time_t)sx.stx_btime.tv_sec, (long)sx.stx_btime.tv_nsec};
    return true;
  }
#endif
  (void)job;
  return false;
}

// One directive: its value as a number in *number with its printf
// letter in *letter ('u', 'd', 'x' or 'o'), or as text in out ('s').
void directive(const stat_job& job, char c, char part, byte_string& out, unsigned long long* number, char* letter) {
  const struct stat& st = job.st;
  const struct statfs& sf = job.sf;
  *letter = 'u';
  // Adding text goes through here so that the letter always turns to 's' with it; show would
  // otherwise print the number and drop the text.
  auto as_text = [&]() -> byte_string& {
    *letter = 's';
    return out;
  };
  // Handled before the split because %n means the same with and without -f; the other letters are
  // looked up in one of the two switches below.
  if (c == 'n') {
    as_text().add(job.name);
    return;
  }
  if (job.fs) {
    switch (c) {
      case 'a': *number = sf.f_bavail; return;
      case 'b': *number = sf.f_blocks; return;
      case 'c': *number = sf.f_files; return;
      case 'd': *number = sf.f_ffree; return;
      case 'f': *number = sf.f_bfree; return;
      case 'i': {
        // The id has no public fields to rely on, so its bytes are copied out as two ints. 0x1a
        // and 0x2b print as 0000001a0000002b.
        int id[2];
        memcpy(id, &sf.f_fsid, sizeof id);
        as_text().addf("%08x%08x", (unsigned)id[0], (unsigned)id[1]);
        return;
      }
      case 'l': *number = (unsigned long long)sf.f_namelen; return;
      case 's': *number = (unsigned long long)sf.f_bsize; return;
      case 'S': *number = (unsigned long long)(sf.f_frsize ? sf.f_frsize : sf.f_bsize); return;
      // The cast to unsigned long comes first because the type may be a signed 32-bit field:
      // 0x9123683e would be negative there and widen to 64 bits with leading f digits.
      case 't': *letter = 'x', *number = (unsigned long)sf.f_type; return;
      case 'T':
        for (const fs_name& f : fs_names)
          if (f.magic == (unsigned long)sf.f_type) {
            as_text().add(f.name);
            return;
          }
        as_text().addf("UNKNOWN (0x%lx)", (unsigned long)sf.f_type);
        return;
    }
    as_text().add('?');
    return;
  }
  struct timespec birth;
  switch (c) {
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: mode 0100644
    // gives 644, or 0644 with %04a.
    case 'a': *letter = 'o', *number = st.st_mode & 07777; return;
    case 'A': as_text().add(mode_string(st.st_mode)); return;
    case 'b': *number = (unsigned long long)st.st_blocks; return;
    case 'B': *number = 512; return;
    // Device 8:1 gives 8 for %Hd, 1 for %Ld and the whole number, 2049, for plain %d.
    case 'd':
      *number = part == 'H' ? major(st.st_dev) : part == 'L' ? minor(st.st_dev) : st.st_dev;
      return;
    case 'D': *letter = 'x', *number = st.st_dev; return;
    case 'r': *number = part == 'H' ? major(st.st_rdev) : part == 'L' ? minor(st.st_rdev) : st.st_rdev; return;
    case 'f': *letter = 'x', *number = st.st_mode; return;
    case 'F':
      as_text().add(S_ISREG(st.st_mode) && st.st_size == 0 ? "regular empty file" : type_of(st.st_mode));
      return;
    case 'g': *number = st.st_gid; return;
    case 'u': *number = st.st_uid; return;
    case 'G':
    case 'U': {
      // The name from the file, or UNKNOWN.
      bool found;
      if (c == 'U') {
        user_lookup u;
        if ((found = u.find_id(st.st_uid))) as_text().add(u.entry.name);
        u.release();
      } else {
        group_lookup g;
        if ((found = g.find_id(st.st_gid))) as_text().add(g.entry.name);
        g.release();
      }
      if (!found) as_text().add("UNKNOWN");
      return;
    }
    case 'h': *number = st.st_nlink; return;
    case 'i': *number = st.st_ino; return;
    case 'N': {
      auto add_name = [&](const char* name) { job.quote ? add_quoted(as_text(), name) : (void)as_text().add(name); };
      add_name(job.name);
      // With -L, st describes the target, so this holds only when lstat was used. A null target is
      // printed as an empty name after the arrow.
      if (S_ISLNK(st.st_mode)) {
        char* target = xmalloc_readlink(job.name);
        as_text().add(" -> ");
        add_name(target ? target : "");
        free(target);
      }
      return;
    }
    case 'o': *number = (unsigned long long)st.st_blksize; return;
    case 's': *number = (unsigned long long)st.st_size; return;
    case 't': *letter = 'x', *number = major(st.st_rdev); return;
    case 'T': *letter = 'x', *number = minor(st.st_rdev); return;
    case 'w':
      if (birth_time(job, birth)) add_time(as_text(), birth);
      else as_text().add('-');
      return;
    // Signed, because times before 1970 are negative: -1 is stored wrapped in the unsigned number
    // and comes back as -1 through %lld. An unknown birth time gives 0 here and "-" for %w.
    case 'W': *letter = 'd', *number = birth_time(job, birth) ? (unsigned long long)birth.tv_sec : 0; return;
    case 'x': add_time(as_text(), st.st_atim); return;
    case 'y': add_time(as_text(), st.st_mtim); return;
    case 'z': add_time(as_text(), st.st_ctim); return;
    case 'X': *letter = 'd', *number = (unsigned long long)st.st_atime; return;
    case 'Y': *letter = 'd', *number = (unsigned long long)st.st_mtime; return;
    case 'Z': *letter = 'd', *number = (unsigned long long)st.st_ctime; return;
  }
  as_text().add('?');
}

// Prints the format for the file of job.
void show(const stat_job& job, const char* format) {
  byte_string value, conversion;
  for (const char* p = format; *p; p++) {
    if (*p != '%') {
      putchar(*p);
      continue;
    }
    conversion.clear();
    conversion.add('%');
    // Only flags, digits and a dot are taken. A '*' is left out, as it would make printf fetch an
    // argument that show does not pass.
    size_t mods = strspn(p + 1, "-#0 +'.0123456789");
    conversion.add(view(p + 1, mods));
    p += 1 + mods;
    // "%%" and a lone % at the end both print one %, and modifiers before them are dropped. At the
    // end the loop must stop here, or its p++ would step past the terminator.
    if (*p == '%' || !*p) {
      putchar('%');
      if (!*p) break;
      continue;
    }
    char part = 0;
    // H and L count as prefixes only before d or r; elsewhere they go to directive as letters of
    // their own and print "?".
    if ((*p == 'H' || *p == 'L') && (p[1] == 'd' || p[1] == 'r')) part = *p++;
    unsigned long long number = 0;
    char letter;
    value.clear();
    directive(job, *p, part, value, &number, &letter);
    if (letter == 's') {
      conversion.add('s');
      printf(conversion.c_str(), value.c_str());
    } else {
      // The argument is an unsigned long long, so the length must be ll: %-10s on a size becomes
      // %-10llu, keeping the user's width.
      conversion.add("ll").add(letter);
      printf(conversion.c_str(), number);
    }
  }
  value.release();
  conversion.release();
}

// Printed as piece 0, then 1 or, for device nodes, 2, then 3. Piece 0 ends at "Links: ", which the
// middle piece completes.
constexpr const char* file_layout[] = {
    "  File: %N\n  Size: %-10s\tBlocks: %-10b IO Block: %-6o %F\nDevice: %Hd,%Ld\tInode: %-11i Links: ",
    "%h", "%-5h Device type: %Hr,%Lr",
    "\nAccess: (%04a/%10.10A)  Uid: (%5u/%8U)   Gid: (%5g/%8G)\nAccess: %x\nModify: %y\nChange: %z\n Birth: %w\n"};
constexpr const char* fs_layout =
    "  File: \"%n\"\n    ID: %-8i Namelen: %-7l Type: %T\nBlock size: %-10s Fundamental block size: %S\n"
    "Blocks: Total: %-10b Free: %-10f Available: %a\nInodes: Total: %-10c Free: %d\n";

}  // namespace

int stat_main(int argc, char** argv) {
  (void)argc;
  static constexpr option_spec stat_options{"c:Lf", "-1"};
  char* format = nullptr;
  auto opts = parse_options<stat_options>(argv, &format);
  int status = 0;
  for (char** operand = argv + optind; *operand; operand++) {
    stat_job job{*operand, opts.has<'L'>(), opts.has<'f'>(), {}, {}, format != nullptr};
    // -f wins over -L, and statfs follows symbolic links by itself. A failure is reported and sets
    // the exit status, but the remaining operands are still shown.
    int r = job.fs ? statfs(job.name, &job.sf) : job.follow ? stat(job.name, &job.st) : lstat(job.name, &job.st);
    if (r != 0) {
      perror_msg(job.fs ? "cannot read file system information for '%s'" : "cannot stat '%s'", job.name);
      status = 1;
      continue;
    }
    if (format) {
      show(job, format);
      // A -c format gets its newline here, once per file; the default layouts carry their own.
      putchar('\n');
    } else if (job.fs) {
      show(job, fs_layout);
    } else {
      show(job, file_layout[0]);
      show(job, file_layout[S_ISCHR(job.st.st_mode) || S_ISBLK(job.st.st_mode) ? 2 : 1]);
      show(job, file_layout[3]);
    }
  }
  return status;
}
