// tar -c. Names are walked in the order given, directories in the
// order of their sorted entries. A file with several links is stored
// once, later names as hard links to the first; symbolic links as links
// (followed with -h); devices and fifos as nodes; sparse files whole.
// A file that shrinks while it is read is padded with zeros to the size
// in its header, one that grows is cut there, each with a warning and
// status 1.
#include "archive/tar_create.h"
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "archive/deflate.h"
#include "archive/ustar.h"
#include "core/tessera.h"
#include "core/users.h"

namespace {

// The buffer is a whole number of records, 8 * 10240 = 81920 bytes, so each flush of a full buffer
// hands on complete records.
enum : size_t { record_size = 10240, buffer_size = 8 * record_size };

// The archive's bytes, in records of 10240 bytes, to the file or
// through the compressor.
struct archive_out {
  int fd = -1;
  deflater* z = nullptr;
  unsigned char* buf = nullptr;
  size_t used = 0;
  // Counts bytes before compression and is not reset by flush, because finish derives the last
  // record's padding from it.
  uint64_t total = 0;

  void flush() {
    // The compressor was given the same descriptor in tar_create, so plain writes to fd must not
    // be mixed with its output.
    if (z) deflate_write(z, buf, used);
    else if (used && full_write(fd, buf, used) != (ssize_t)used) perror_msg_and_die("write error");
    used = 0;
  }
  void write(const void* data, size_t n) {
    const unsigned char* p = (const unsigned char*)data;
    total += n;
    while (n) {
      // The free space or what is left of the data, whichever is smaller. A full buffer is flushed
      // at the end of each pass, so k is at least 1 here and the loop always advances.
      size_t k = buffer_size - used < n ? buffer_size - used : n;
      memcpy(buf + used, p, k);
      used += k;
      p += k;
      n -= k;
      if (used == buffer_size) flush();
    }
  }
  // Room for n bytes in the buffer, to be filled and taken with write_in_place.
  unsigned char* room(size_t* n) {
    if (used == buffer_size) flush();
    *n = buffer_size - used;
    return buf + used;
  }
  // Must follow room with at most the count it gave. The bytes are already in the buffer, so only
  // the counters move.
  void took(size_t n) {
    used += n;
    total += n;
    if (used == buffer_size) flush();
  }
  void zeros(size_t n) {
    static const unsigned char nothing[ustar_block] = {};
    // Stops with at most one block left for the last write, so a single static block of zeros
    // serves any n, including 0.
    for (; n > ustar_block; n -= ustar_block) write(nothing, ustar_block);
    write(nothing, n);
  }
  void finish() {
    zeros(2 * ustar_block);
    // total already includes the two end blocks. With 1536 bytes of members it is 2560 here, and
    // 7680 zeros fill the record; the outer % gives 0 instead of a whole extra record when total
    // is already a multiple.
    zeros((record_size - total % record_size) % record_size);
    flush();
    if (z && !deflate_finish(z)) perror_msg_and_die("write error");
    free(buf);
  }
};

// Identifies a file by device and inode together, as inode numbers repeat across file systems. The
// name is a malloc'd copy of the member name, not the path, because a hard link must refer to a
// name as the archive holds it; tar_create frees it.
struct link_seen {
  dev_t dev;
  ino_t ino;
  char* name;
};

// The name of the last id asked about, from /etc/passwd or /etc/group.
template <class Lookup>
struct cached_name {
  // The starting id counts as looked up with an empty name, so asking for UINT32_MAX never
  // searches.
  uint32_t id = UINT32_MAX;
  text_buffer<33> name;
  const char* of(uint32_t wanted) {
    if (wanted != id) {
      id = wanted;
      name.clear();
      Lookup lookup;
      // An unknown id leaves the name empty, and that result is kept too, so a run of files with
      // the same unknown owner costs one search.
      if (lookup.find_id(wanted)) name.add(lookup.entry.name);
      lookup.release();
    }
    // The text is overwritten when another id is asked for. Users and groups have separate caches,
    // so write_header can hold one pointer from each.
    return name.c_str();
  }
};

// A pax record: "LEN key=value\n", LEN counting the whole record.
void add_record(byte_string& records, const char* key, view value) {
  // The 3 counts the space, the '=' and the newline. The digits of LEN count themselves, so the
  // loop tries one digit, then two, until the length has as many digits as were assumed. A "path"
  // value of 120 bytes gives body 127, tries 128 and 129, which need three digits, and settles on
  // 130.
  size_t body = strlen(key) + value.len + 3, len = body + 1;
  for (size_t digits = 1;; digits++) {
    len = body + digits;
    size_t need = 1;
    for (size_t v = len; v >= 10; v /= 10) need++;
    if (need == digits) break;
  }
  records.addf("%zu %s=", len, key).add(value).add('\n');
}

// The state of one run. add handles one path and calls itself through add_directory for trees, so
// the link table, the name caches, the status and the output are shared by the whole walk.
struct creator {
  tar_create_settings& set;
  archive_out out;
  struct stat archive_stat {};
  bool archive_is_file = false;
  bool warned_absolute = false;
  int status = 0;
  growable_array<link_seen> links;
  cached_name<user_lookup> users;
  cached_name<group_lookup> groups;
  FILE* listing;

  explicit creator(tar_create_settings& s) : set(s) {}

  bool excluded(const char* name) {
    for (string_list* e = set.excludes; e; e = e->next) {
      // The whole name, or any tail of it that starts a component.
      for (const char* p = name; p; p = strchr(p, '/'), p = p ? p + 1 : nullptr)
        if (*p && fnmatch(e->data, p, 0) == 0) return true;
    }
    return false;
  }

  // The member's name: the path without a leading '/'.
  const char* member_name(const char* path) {
    // Strips all leading slashes but warns only once per run. The result points into path, so it
    // lives only as long as path does. For "/" it is empty, which add turns into ".".
    if (*path == '/') {
      if (!warned_absolute) error_msg("removing leading '/' from member names");
      warned_absolute = true;
      while (*path == '/') path++;
    }
    return path;
  }

  // Writes the member's header, preceded by an extended header when some field does not fit. Each
  // test here must match the limits ustar_encode applies, otherwise a value would be cut or zeroed
  // with no record holding it whole.
  void write_header(const ustar_header& h, char type, view name, view link, const struct stat& st) {
    const char* user = set.numeric_owner ? "" : users.of(h.uid);
    const char* group = set.numeric_owner ? "" : groups.of(h.gid);
    byte_string records;
    if (ustar_split(name) < 0) add_record(records, "path", name);
    if (link.len > 100) add_record(records, "linkpath", link);
    if (!ustar_fits(h.size, 12)) add_record(records, "size", text_buffer<24>().addf("%llu", (unsigned long long)h.size).str());
    if (!ustar_fits(h.uid, 8)) add_record(records, "uid", text_buffer<24>().addf("%u", h.uid).str());
    if (!ustar_fits(h.gid, 8)) add_record(records, "gid", text_buffer<24>().addf("%u", h.gid).str());
    if (strlen(user) > 31) add_record(records, "uname", view(user));
    if (strlen(group) > 31) add_record(records, "gname", view(group));
    // A fraction of a second alone does not cause an extended header; it is added only when other
    // records already require one.
    if (h.mtime < 0 || !ustar_fits((uint64_t)h.mtime, 12) || (records.size() && st.st_mtim.tv_nsec)) {
      text_buffer<40> when;
      when.add_decimal(h.mtime);
      if (st.st_mtim.tv_nsec) when.addf(".%09ld", (long)st.st_mtim.tv_nsec);
      add_record(records, "mtime", when.str());
    }
    unsigned char block[ustar_block];
    if (records.size()) {
      // The extended header, named after the member.
      text_buffer<128> pax_name;
      // Trailing slashes go first, or the last component of "dir/sub/" would be empty instead of
      // "sub".
      view base = name;
      while (base.len > 1 && base[base.len - 1] == '/') base.len--;
      const char* slash = (const char*)memrchr(base.ptr, '/', base.len);
      if (slash) base = base.skip((size_t)(slash - base.ptr) + 1);
      // 11 bytes of prefix and at most 80 of name make 91, so this name always fits the 100-byte
      // field and never needs a split or a pax record of its own.
      pax_name.add("PaxHeaders/").add(base.first(80));
      ustar_header x{};
      x.mtime = h.mtime;
      x.mode = 0644;
      x.size = records.size();
      x.uid = x.gid = 0;
      ustar_encode(x, 'x', pax_name.str(), {}, "", "", block);
      out.write(block, ustar_block);
      out.write(records.c_str(), records.size());
      // The data is filled up to a block boundary: 130 bytes of records get 382 zeros, 512 get
      // none.
      out.zeros((ustar_block - records.size() % ustar_block) % ustar_block);
    }
    records.release();
    // What does not fit is cut here; the pax header holds it whole.
    int split = ustar_split(name);
    ustar_encode(h, type, split < 0 ? name.first(100) : name, link.first(100), user, group, block);
    out.write(block, ustar_block);
  }

  // The data of a regular file, exactly size bytes of it.
  void write_data(int fd, const char* path, uint64_t size) {
    // The header with this size is already written, so exactly size bytes must follow whatever the
    // file does, or the reader would look for the next header in the wrong place.
    uint64_t left = size;
    while (left) {
      size_t room;
      // Reads straight into the archive buffer to save a copy. A short read is fine: took counts
      // what came and the loop asks for the rest.
      unsigned char* to = out.room(&room);
      if (room > left) room = (size_t)left;
      ssize_t n = safe_read(fd, to, room);
      if (n <= 0) {
        if (n < 0) perror_msg("%s: read error", path);
        else error_msg("%s: File shrank by %llu bytes; padding with zeros", path, (unsigned long long)left);
        status = 1;
        for (const uint64_t block = ustar_block; left; left -= left < block ? left : block)
          out.zeros(left < block ? (size_t)left : block);
        break;
      }
      out.took((size_t)n);
      left -= (uint64_t)n;
    }
    char probe;
    // A byte beyond the stated size shows that the file grew. It is read into probe, not into the
    // archive buffer, so it is never stored. Empty files are tested too.
    if (left == 0 && safe_read(fd, &probe, 1) > 0) {
      error_msg("%s: file changed as we read it", path);
      status = 1;
    }
    out.zeros((size_t)((ustar_block - size % ustar_block) % ustar_block));
  }

  void add(const char* path) {
    struct stat st;
    if ((set.follow_links ? stat(path, &st) : lstat(path, &st)) != 0) {
      perror_msg("%s", path);
      status = 1;
      return;
    }
    const char* name = member_name(path);
    if (!*name) name = ".";
    if (excluded(name)) return;
    // Without this the archive would be read while it grows from its own contents. Device and
    // inode are compared, so it is recognised under any name.
    if (archive_is_file && st.st_dev == archive_stat.st_dev && st.st_ino == archive_stat.st_ino) {
      error_msg("%s: file is the archive; not dumped", path);
      return;
    }
    if (S_ISSOCK(st.st_mode)) {
      error_msg("%s: socket ignored", path);
      return;
    }
    ustar_header h{};
    h.mode = (uint32_t)st.st_mode;
    h.uid = (uint32_t)st.st_uid;
    h.gid = (uint32_t)st.st_gid;
    h.mtime = (int64_t)st.st_mtime;
    h.size = 0;
    char type = '0';
    char* link = nullptr;
    byte_string member;
    member.add(view(name));
    // The order of these branches matters: directories, symbolic links, devices and fifos are
    // taken before the link count is looked at, so only regular files can become hard links.
    if (S_ISDIR(st.st_mode)) {
      type = '5';
      if (member.size() && member.c_str()[member.size() - 1] != '/') member.add('/');
    } else if (S_ISLNK(st.st_mode)) {
      type = '2';
      // st_size may be 0 for links that some file systems make up, such as those in /proc, so at
      // least 256 bytes are given. One byte is kept back because readlink adds no NUL.
      size_t room = (size_t)st.st_size + 1 > 256 ? (size_t)st.st_size + 1 : 256;
      link = (char*)xmalloc(room);
      ssize_t n = readlink(path, link, room - 1);
      if (n < 0) {
        perror_msg("%s", path);
        status = 1;
        free(link);
        member.release();
        return;
      }
      link[n] = 0;
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      type = S_ISCHR(st.st_mode) ? '3' : '4';
      h.major = major(st.st_rdev);
      h.minor = minor(st.st_rdev);
    } else if (S_ISFIFO(st.st_mode)) {
      type = '6';
    } else if (st.st_nlink > 1) {
      for (uint32_t i = 0; i < links.size() && !link; i++)
        if (links[i].dev == st.st_dev && links[i].ino == st.st_ino) link = xstrdup(links[i].name);
      if (link) type = '1';
      else links.push({st.st_dev, st.st_ino, xstrdup(member.c_str())});
    }
    int fd = -1;
    if (type == '0') {
      // Opened before the header is written, so a file that cannot be opened leaves no member
      // behind. O_NOFOLLOW makes the open fail if a symbolic link has replaced the file since
      // lstat.
      fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (set.follow_links ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        perror_msg("%s", path);
        status = 1;
        member.release();
        return;
      }
      h.size = (uint64_t)st.st_size;
    }
    if (set.verbose) fprintf(listing, "%s\n", member.c_str());
    write_header(h, type, member.str(), link ? view(link) : view(), st);
    if (fd >= 0) {
      write_data(fd, path, h.size);
      close(fd);
    }
    free(link);
    member.release();
    // The member's texts are freed before descending, and the directory's own header comes before
    // its entries.
    if (type == '5') add_directory(path);
  }

  void add_directory(const char* path) {
    directory dir;
    growable_array<char*> entries;
    if (dir.open(path))
      while (const dirent* e = dir.next()) entries.push(xstrdup(e->d_name));
    // All entries are read and the directory closed before any is added, so the depth of a tree
    // does not use up descriptors.
    dir.close();
    if (dir.error) {
      errno = dir.error;
      perror_msg("%s", path);
      status = 1;  // what was read before a failure is still archived
    }
    if (entries.size())
      qsort(&entries[0], entries.size(), sizeof(char*),
            [](const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); });
    size_t len = strlen(path);
    // Avoids a doubled slash: "/" and "etc" give "/etc", "dir" and "x" give "dir/x".
    bool slash = len && path[len - 1] == '/';
    for (uint32_t i = 0; i < entries.size(); i++) {
      char* child = xasprintf("%s%s%s", path, slash ? "" : "/", entries[i]);
      add(child);
      free(child);
      free(entries[i]);
    }
    entries.release();
  }
};

}  // namespace

int tar_create(tar_create_settings& set) {
  // These refusals come before the open below, whose O_TRUNC would empty an existing archive.
  if (set.compress == compression::bzip2 || set.compress == compression::xz)
    error_msg_and_die("%s compression is not supported for writing", set.compress == compression::xz ? "xz" : "bzip2");
  if (!set.names) error_msg_and_die("cowardly refusing to create an empty archive");
  creator c(set);
  const bool to_stdout = strcmp(set.file, "-") == 0;
  c.out.fd = to_stdout ? 1 : xopen_mode(set.file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (to_stdout && isatty(1)) error_msg_and_die("refusing to write archive contents to terminal");
  struct stat st;
  // This also covers standard output redirected to a file. Pipes and devices are left out, as they
  // cannot be met as a regular file in the walk.
  if (fstat(c.out.fd, &st) == 0 && S_ISREG(st.st_mode)) {
    c.archive_stat = st;
    c.archive_is_file = true;
  }
  // Names must not mix with the archive when it goes to standard output.
  c.listing = to_stdout ? stderr : stdout;
  c.out.buf = (unsigned char*)xmalloc(buffer_size);
  if (set.compress == compression::gzip) c.out.z = deflate_open(c.out.fd, 6, nullptr, 0);
  // Comes after the archive is opened, so a relative archive name refers to the starting
  // directory, while the names to archive refer to the new one.
  if (set.directory) xchdir(set.directory);
  while (set.names) {
    char* name = string_list_pop(&set.names);
    c.add(name);
    free(name);
  }
  c.out.finish();
  // Some file systems report a failed write only at close, so its result counts as a write error.
  if (!to_stdout && close(c.out.fd) != 0) perror_msg_and_die("write error");
  for (uint32_t i = 0; i < c.links.size(); i++) free(c.links[i].name);
  c.links.release();
  while (set.excludes) free(string_list_pop(&set.excludes));
  return c.status;
}
