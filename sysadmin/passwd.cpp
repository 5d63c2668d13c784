// passwd [USER]: changes a password: one's own after the current one,
// any user's for root. The new hash (SHA-512 crypt, a fresh salt) goes
// where the old one was: /etc/shadow when /etc/passwd says "x", with the
// day of the change, else /etc/passwd's field. The file is rewritten
// under the lock the account tools share (/etc/.pwd.lock), into a
// temporary file beside it with the old owner and mode (the shadow file
// never readable by others), synced and renamed over the old one, with
// signals held off from the lock to the rename: the old file or the new
// one, never half of one. (A process killed past all that leaves its
// temporary file, as private as the shadow file.)
//
// Set-user-id root (a start without that privilege ends with "must be
// suid to work properly"): it runs with the caller's rights but for reading
// /etc/shadow and writing the file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "core/tessera.h"
#include "sysadmin/session.h"

namespace {

constexpr option_spec passwd_options{"", "?1"};
constexpr unsigned failure_pause_seconds = 3, lock_wait_seconds = 15;
constexpr const char* lock_path = "/etc/.pwd.lock";

// The lock of the account files, held until the process ends; -1 when
// it could not be had in lock_wait_seconds.
int lock_account_files() {
  int fd = open(lock_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (unsigned waited = 0; fcntl(fd, F_SETLK, &lock) != 0; waited++) {
    if ((errno != EACCES && errno != EAGAIN) || waited == lock_wait_seconds) {
      close(fd);
      return -1;
    }
    sleep(1);
  }
  return fd;
}

bool read_all(int fd, byte_string& out) {
  for (;;) {
    ssize_t n = safe_read(fd, out.reserve(4096), 4096);
    if (n <= 0) return n == 0;
    out.extend((size_t)n);
  }
}

// The file's text with the user's hash replaced (and, in the shadow
// file, the day of the change); false when no line is the user's.
bool is_users_line(view line, view name, bool shadow) {
  user_entry user;
  shadow_entry entry;
  return shadow ? entry.parse(line) && entry.name.equals(name) : user.parse(line) && user.name.equals(name);
}

bool replace_hash(view file, view name, view hash, bool shadow, byte_string& out) {
  bool done = false;
  for (view rest = file; !rest.empty();) {
    const char* newline = rest.find('\n');
    size_t len = newline ? (size_t)(newline - rest.ptr) + 1 : rest.len;
    view line = rest.first(len);
    rest = rest.skip(len);
    if (done || !is_users_line(line.first(newline ? len - 1 : len), name, shadow)) {
      out.add(line);
      continue;
    }
    // name ':' hash ':' the rest; in the shadow file the rest starts
    // with the day of the last change. The parse found every ':'.
    view after = line.skip(name.len + 1);
    after = after.skip((size_t)(after.find(':') - after.ptr) + 1);
    out.add(name).add(':').add(hash).add(':');
    if (shadow) {
      out.addf("%lld", (long long)(time(nullptr) / 86400));
      after = after.skip((size_t)(after.find(':') - after.ptr));
    }
    out.add(after);
    done = true;
  }
  return done;
}

// Writes the file anew with the user's new hash, as the top describes.
bool store_hash(bool shadow, view name, view hash) {
  const char* path = shadow ? shadow_entry::file : user_entry::file;
  int lock = lock_account_files();
  if (lock < 0) {
    error_msg("cannot lock %s; try again later", path);
    return false;
  }
  sigprocmask_all(SIG_BLOCK);
  byte_string old, changed;
  char* temp = xasprintf("%s.XXXXXX", path);
  int in = open(path, O_RDONLY | O_CLOEXEC), out = -1;
  struct stat st;
  bool ok = in >= 0 && fstat(in, &st) == 0 && read_all(in, old);
  const char* failed = path;
  if (ok && !replace_hash(old.str(), name, hash, shadow, changed)) {
    error_msg("%s has no entry for %s", path, name.ptr);
    ok = false, failed = nullptr;
  }
  mode_t mode = st.st_mode & 07777;
  if (shadow) mode &= ~07;
  if (ok) {
    failed = temp;
    out = mkstemp(temp);  // mode 0600 until it takes the old file's
    ok = out >= 0 && fchown(out, st.st_uid, st.st_gid) == 0 && fchmod(out, mode) == 0 &&
         full_write(out, changed.data, changed.len) == (ssize_t)changed.len && fsync(out) == 0;
    if (out >= 0 && close(out) != 0) ok = false;
    if (ok && rename(temp, path) != 0) ok = false, failed = path;
    if (!ok && out >= 0) unlink(temp);
  }
  if (!ok && failed) perror_msg("%s", failed);
  if (in >= 0) close(in);
  close(lock);
  free(temp);
  old.release(), changed.release();
  sigprocmask_all(SIG_UNBLOCK);
  return ok;
}

}  // namespace

int passwd_main(int argc, char** argv) {
  (void)argc;
  lower_privileges();
  parse_options<passwd_options>(argv);
  uid_t caller = getuid();
  user_lookup user;
  bool found = argv[optind] ? user.find_name(argv[optind]) : user.find_id(caller);
  if (!found) error_msg_and_die("user %s does not exist", argv[optind] ? argv[optind] : "?");
  const user_entry& u = user.entry;
  if (caller != 0 && u.uid != caller) error_msg_and_die("only root may change the password of %s", u.name.ptr);
  raise_privileges();
  stored_password stored;
  stored.find(u);
  lower_privileges();
  password_text typed, again;
  if (caller != 0 && !stored.hash.empty()) {
    if (!ask_password("Current password: ", typed)) fatal_exit();
    bool opened = password_opens(&u, typed.str(), stored.hash);
    wipe_secret(typed.buf, typed.capacity);
    if (!opened) {
      sleep(failure_pause_seconds);
      error_msg_and_die("incorrect password");
    }
  }
  stored.release();
  if (!ask_password("New password: ", typed)) fatal_exit();
  bool same = ask_password("Retype new password: ", again) && typed.str().equals(again.str());
  wipe_secret(again.buf, again.capacity);
  const char* refused = !same                            ? "the passwords do not match"
                        : typed.len == 0                 ? "empty password"
                        : typed.len > crypt_password_max ? "password too long"
                                                         : nullptr;
  text_buffer<crypt_hash_size> setting, hash;
  if (!refused && !new_crypt_setting(crypt_method::sha512, 0, setting)) refused = "no random bytes for the salt";
  if (!refused) crypt_password(typed.str(), setting.str(), hash);
  wipe_secret(typed.buf, typed.capacity);
  if (refused) error_msg_and_die("%s; password unchanged", refused);
  raise_privileges();
  bool stored_ok = store_hash(u.password.equals("x"), u.name, hash.str());
  lower_privileges();
  if (!stored_ok) error_msg_and_die("password unchanged");
  printf("passwd: password for %s changed\n", u.name.ptr);
  user.release();
  return 0;
}
