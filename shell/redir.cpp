// Redirections: applied to the shell's own descriptors with what they
// replace saved, undone afterwards; here-documents go through pipes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include "shell/expand.h"
#include "shell/input.h"
#include "shell/jobs.h"
#include "shell/redir.h"
#include "shell/vars.h"

// Redirections take two steps: redir_expand_targets turns their words into names and numbers, then
// redir_apply opens or duplicates them onto the shell's descriptors. With redir_push it first
// links a frame that records what gets replaced, and redir_pop puts that back, or with drop just
// discards the copies. Copies sit at 10 or above and close on exec, out of the way of low
// descriptors and of executed programs. An error midway leaves the frame linked, so it still has
// to be popped.
enum { nothing_saved = -2, close_on_restore = -3 };

struct saved_fd {
  int fd;
  int copy;   // a descriptor >= 10, or nothing_saved / close_on_restore
  int input;  // where the shell's input moved from fd, or -1
};

// Allocated with room for further entries behind saved; count tells how many are filled, which may
// be fewer after an error.
struct redir_frame {
  redir_frame* next;
  int empty_frames;  // the counter this frame replaced
  int count;
  saved_fd saved[1];
};

static redir_frame* frames;
// Calls of redir_apply that pushed no frame since the innermost one. Counting them lets redir_pop
// pair up with each call without an allocation for commands that redirect nothing.
static int empty_frames;
int trace_fd = 2;

static const char* open_error_text(int err, bool output) {
  // When creating, the missing part can't be the file itself, so the message blames the directory.
  if (err == ENOENT || err == ENOTDIR) return output ? "nonexistent directory" : "no such file";
  return strerror(err);
}

static int open_target(redir_node* r) {
  const char* name = r->expanded;
  int fd;
  int kind = r->kind;
  if (is_dup_redir(kind)) kind = n_redir_output_both;  // 1 to a file name
  switch (kind) {
    case n_redir_input:
      fd = open(name, O_RDONLY);
      if (fd < 0) shell_error("can't open %s: %s", name, open_error_text(errno, false));
      return fd;
    case n_redir_read_write:
      fd = open(name, O_RDWR | O_CREAT, 0666);
      break;
    case n_redir_append:
      fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
      break;
    case n_redir_clobber:
      fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      break;
    default:  // > and &>
      if (!options[opt_noclobber]) {
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
      }
      // Under noclobber O_EXCL refuses an existing file in one step. An existing target that is
      // not a regular file, such as /dev/null, is still allowed below.
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) {
        struct stat before, after;
        if (stat(name, &before) == 0 && !S_ISREG(before.st_mode)) {
          fd = open(name, O_WRONLY);
          // The name may have come to mean another file between stat and open, so the open
          // descriptor is compared with what stat saw. Opening without O_TRUNC means a regular
          // file that slipped in keeps its content.
          if (fd >= 0 && (fstat(fd, &after) < 0 || S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
                          after.st_ino != before.st_ino)) {
            close(fd);
            fd = -1;
            errno = EEXIST;
          }
        } else {
          errno = EEXIST;
        }
      }
      break;
  }
  if (fd < 0) shell_error("can't create %s: %s", name, open_error_text(errno, true));
  return fd;
}

static void write_in_child(int read_end, int write_end, redir_node* r, const char* text, size_t len) {
  if (fork_child(nullptr, nullptr, fork_no_job) != 0) return;
  // Without the read end a writer nobody reads from ends by SIGPIPE.
  close(read_end);
  // The writer goes on through keyboard signals and a hangup, so the command does not get a body
  // cut short by them.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGPIPE, SIG_DFL);
  if (text) {
    (void)full_write(write_end, text, len);
    _exit(0);
  }
  // The child never returns into the parent's frames.
  int raised = catch_jump([&] {
    char* rest = expand_heredoc(r->target, write_end);
    (void)full_write(write_end, rest, strlen(rest));
  });
  _exit(raised ? 1 : 0);
}

static int open_heredoc(redir_node* r) {
  int pipes[2];
  if (pipe(pipes) < 0) shell_error("pipe call failed");
  word_node* body = r->target;
  const char* text = nullptr;
  if (r->kind == n_heredoc_literal) text = body->text;
  // A body that expands quietly gives the same text wherever it is
  // expanded: the shell writes it itself.
  else if (expands_quietly(body)) text = expand_heredoc(body, -1);
  // The shell writes before any reader runs. A short text fits into the empty pipe; a longer one
  // could block the shell for good, so a child writes it.
  if (text && strlen(text) <= 4096) {
    (void)full_write(pipes[1], text, strlen(text));
  } else {
    write_in_child(pipes[0], pipes[1], r, text, text ? strlen(text) : 0);
  }
  // While the shell held this end open, the reader would never see the end of the body.
  close(pipes[1]);
  return pipes[0];
}

static saved_fd* find_saved(redir_frame* f, int fd) {
  if (!f) return nullptr;
  for (int i = 0; i < f->count; i++)
    if (f->saved[i].fd == fd) return &f->saved[i];
  return nullptr;
}

// Saves fd before it is replaced (once per frame). Without a copy the
// redirection would be permanent: then it is refused.
static void save_fd(redir_frame* f, int fd, int new_fd) {
  // Without a frame the change is meant to last. A second save in the same frame, as for >a >b,
  // would record a as the original of descriptor 1.
  if (!f || find_saved(f, fd)) return;
  int input = -1;
  if (input_uses_fd(fd)) {
    // The shell reads its commands from fd: move its input away.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) {
      if (new_fd >= 0) close(new_fd);
      shell_error("%d: %s", fd, strerror(errno));
    }
    input_move_fd(fd, moved);
    input = moved;
  }
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) {
    if (errno != EBADF) {
      int err = errno;
      if (new_fd >= 0) close(new_fd);
      shell_error("%d: %s", fd, strerror(err));
    }
    // EBADF means fd was closed before, so restoring it means closing it again.
    copy = close_on_restore;
  }
  saved_fd& s = f->saved[f->count++];
  s.fd = fd;
  s.copy = copy;
  s.input = input;
}

static void apply_one(redir_frame* f, redir_node* r) {
  int fd = r->fd;
  int new_fd;
  if (is_dup_redir(r->kind) && !r->expanded) {
    int target = r->dup_now;
    if (target == fd) return;
    if (target >= 0) {
      // The shell's input and its saved copies are reported as bad descriptors, as if closed, so a
      // command cannot duplicate them. The check comes before save_fd, while nothing has changed
      // yet.
      bool own = input_uses_fd(target);
      for (redir_frame* g = frames; g && !own; g = g->next)
        for (int i = 0; i < g->count; i++) own |= g->saved[i].copy == target;
      if (own || fcntl(target, F_GETFD) < 0) {
        shell_error("%d: %s", target, strerror(EBADF));
      }
    }
    save_fd(f, fd, -1);
    if (target < 0) close(fd);
    else if (dup2(target, fd) < 0) shell_error("%d: %s", target, strerror(errno));
    return;
  }
  if (is_heredoc(r->kind)) new_fd = open_heredoc(r);
  else new_fd = open_target(r);
  bool both = r->kind == n_redir_output_both || is_dup_redir(r->kind);
  save_fd(f, fd, new_fd);
  if (both) save_fd(f, 2, new_fd);
  // open and pipe may return fd itself when it was free. Closing new_fd would then close the
  // redirection just made.
  if (new_fd != fd) {
    if (dup2(new_fd, fd) < 0) {
      int err = errno;
      close(new_fd);
      shell_error("%d: %s", fd, strerror(err));
    }
    if (both && new_fd != 2) dup2(new_fd, 2);
    close(new_fd);
  } else if (both) {
    dup2(fd, 2);
  }
}

void redir_apply(redir_node* list, int flags) {
  empty_frames++;
  if (!list) return;
  redir_frame* f = nullptr;
  if (flags & redir_push) {
    int n = 0;
    // Two slots each, since &> replaces both fd and 2.
    for (redir_node* r = list; r; r = r->next) n += 2;
    // Keeps allocating and linking the frame together; the pair inside shell_malloc nests in this
    // one and raises nothing.
    interrupts_off();
    f = (redir_frame*)shell_zalloc(sizeof(redir_frame) + sizeof(saved_fd) * (size_t)n);
    f->next = frames;
    // With two frameless calls open the counter is now 3: the frame keeps 2 and counting restarts
    // at 0. Its own pop brings that to -1, undoes the frame and puts the 2 back.
    f->empty_frames = empty_frames - 1;
    empty_frames = 0;
    frames = f;
    interrupts_on();
  }
  // Buffered output belongs to the old descriptors and must go out before they change.
  flush_standard();
  for (redir_node* r = list; r; r = r->next) apply_one(f, r);
  // Keeps the former standard error reachable through its copy while 2 points elsewhere.
  if ((flags & redir_save_stderr) && f)
    if (saved_fd* s = find_saved(f, 2))
      if (s->copy >= 0) trace_fd = s->copy;
}

int redir_apply_catching(redir_node* list, int flags) {
  int saved_deferred = interrupts_deferred;
  int v = catch_jump([&] { redir_apply(list, flags); });
  if (!v) return 0;
  // shell_raise left the count one higher. An error becomes the result 1, while exits and
  // interrupts are raised again for the handler outside.
  interrupts_deferred = saved_deferred;
  exception_kind kind = exception_of(v);
  if (kind != exc_error) shell_raise(kind);
  return 1;
}

void redir_pop(bool drop, bool restore_hidden) {
  (void)restore_hidden;
  if (--empty_frames >= 0) return;
  redir_frame* f = frames;
  if (!f) {
    empty_frames = 0;
    return;
  }
  flush_standard();
  interrupts_off();
  for (int i = f->count; i-- > 0;) {
    saved_fd& s = f->saved[i];
    if (s.copy == close_on_restore) {
      if (!drop) close(s.fd);
    } else if (s.copy >= 0) {
      if (!drop) dup2(s.copy, s.fd);
      close(s.copy);
    }
    // Restored, fd is again what the shell reads from (an interactive
    // shell edits its lines on fd 0 only); dropped, the input stays moved.
    if (s.input >= 0 && !drop) {
      input_move_fd(s.input, s.fd);
      close(s.input);
    }
    if (trace_fd == s.copy) trace_fd = 2;
  }
  frames = f->next;
  empty_frames = f->empty_frames;
  free(f);
  interrupts_on();
}

void redir_clear_all(bool drop) {
  while (frames) {
    // Zeroing the counter makes the pop undo a frame at once instead of counting down first.
    empty_frames = 0;
    redir_pop(drop, false);
  }
  empty_frames = 0;
}

// Results go to expanded and dup_now, while the parsed dup_fd stays at -2, so a command run again
// in a loop expands its target anew.
void redir_expand_targets(redir_node* list) {
  for (redir_node* r = list; r; r = r->next) {
    if (is_file_redir(r->kind)) {
      r->expanded = expand_single(r->target, exp_tilde | exp_redirect);
    } else if (is_dup_redir(r->kind)) {
      r->expanded = nullptr;
      r->dup_now = r->dup_fd;
      if (r->dup_fd != -2) continue;
      arg_list fields;
      expand_arg(r->target, &fields, exp_split_glob | exp_tilde);
      if (!fields.head) shell_error("redir error");
      const char* s = fields.head->text;
      size_t len = strlen(s);
      bool digits = len >= 1 && len <= 9;
      for (size_t i = 0; i < len && digits; i++) digits = s[i] >= '0' && s[i] <= '9';
      if (digits) {
        r->dup_now = atoi(s);
      } else if (r->fd == 1 && r->kind == n_redir_dup_output) {
        r->expanded = fields.head->text;
      } else {
        shell_error("redir error");
      }
    }
  }
}
