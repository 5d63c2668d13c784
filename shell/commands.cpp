// The command table: functions (each body copied into one heap block),
// the built-ins found and the programs found along PATH, remembered by
// name; the command search, exec along PATH, and the built-ins hash, type
// and command -v/-V.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include "shell/alias.h"
#include "shell/builtins.h"
#include "shell/commands.h"
#include "shell/eval.h"
#include "shell/redir.h"
#include "shell/vars.h"

// ---- function bodies: one heap block per definition

// Copies a tree into one block. A first pass with at == null counts the
// bytes: take then hands out a scratch record, which the copy fills and
// nothing reads, so both passes run the same code.
struct block_builder {
  char* at;  // null: only count
  // Offset of the next free byte from the start of the block. It starts past the function_block at
  // the head, so at the end it is the length of the whole block.
  size_t size;

  void* take(size_t n, size_t align) {
    alignas(max_align_t) static char counting[64];
    // Rounds the offset up to a power-of-two alignment: size 13 with align 8 becomes 16, and a
    // 24-byte node then leaves size at 40. Offsets are relative to the block, so the addresses are
    // aligned only because the block itself is.
    size = (size + align - 1) & ~(align - 1);
    void* p = at ? at + size : counting;
    size += n;
    return p;
  }
  // The copy is shallow: its pointers still lead into the source tree until the caller replaces
  // each of them. While counting, each call returns the same scratch record, so callers must walk
  // the source node and never the copy.
  template <class T>
  T* copy(const T* from) {
    static_assert(sizeof(T) <= 64, "the counting record holds every node");
    T* p = (T*)take(sizeof(T), alignof(T));
    *p = *from;
    return p;
  }
  char* string(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char* p = (char*)take(n, 1);
    // A string may be longer than the scratch record, so the counting pass stops here, after take
    // has added its length.
    if (!at) return nullptr;
    memcpy(p, s, n);
    return p;
  }

  // Lists are copied along their next links without recursion.
  word_node* words(const word_node* w) {
    word_node* first = nullptr;
    // slot is the link to fill next: first at the start, then the next field of the latest copy.
    // This keeps the order without a special case for an empty list.
    word_node** slot = &first;
    for (; w; w = w->next) {
      word_node* c;
      // Such a word is really the larger subst_word_node. Copied as a plain word_node it would
      // lose subst_trees.
      if (w->has_substs) {
        const subst_word_node* from = static_cast<const subst_word_node*>(w);
        subst_word_node* s = copy(from);
        s->subst_trees = substs(from->subst_trees);
        c = s;
      } else {
        c = copy(w);
      }
      c->text = string(w->text);
      c->next = nullptr;
      *slot = c;
      slot = &c->next;
    }
    return first;
  }
  subst_list* substs(const subst_list* s) {
    subst_list* first = nullptr;
    subst_list** slot = &first;
    for (; s; s = s->next) {
      subst_list* c = copy(s);
      c->tree = tree(s->tree);
      c->next = nullptr;
      *slot = c;
      slot = &c->next;
    }
    return first;
  }
  redir_node* redirs(const redir_node* r) {
    redir_node* first = nullptr;
    redir_node** slot = &first;
    for (; r; r = r->next) {
      redir_node* c = copy(r);
      c->target = words(r->target);
      // Cleared, because a pointer taken over from the source would lead out of the block.
      c->expanded = nullptr;
      c->next = nullptr;
      *slot = c;
      slot = &c->next;
    }
    return first;
  }
  node* tree(const node* n) {
    node* first = nullptr;
    node** slot = &first;
    // Sequences lean right: walked without recursion.
    for (; n && n->kind == n_sequence; n = n->as<binary_node>()->right) {
      const binary_node* from = n->as<binary_node>();
      binary_node* c = copy(from);
      // Only the left side recurses. For a; b; c the loop copies two binary nodes and hands c to
      // command, so a long body does not deepen the stack.
      c->left = tree(from->left);
      *slot = c;
      slot = &c->right;
    }
    *slot = command(n);
    return first;
  }
  node* command(const node* n) {
    // A part that is null in the source stays null in the copy, so the callers need no test of
    // their own.
    if (!n) return nullptr;
    switch (n->kind) {
      case n_simple: {
        const simple_node* from = n->as<simple_node>();
        simple_node* c = copy(from);
        c->assigns = words(from->assigns);
        c->args = words(from->args);
        c->redirs = redirs(from->redirs);
        return c;
      }
      case n_pipeline: {
        const pipeline_node* from = n->as<pipeline_node>();
        pipeline_node* c = copy(from);
        command_list** slot = &c->members;
        for (const command_list* m = from->members; m; m = m->next) {
          command_list* cm = copy(m);
          cm->command = tree(m->command);
          cm->next = nullptr;
          *slot = cm;
          slot = &cm->next;
        }
        return c;
      }
      case n_redirected:
      case n_background:
      case n_subshell: {
        // These three kinds share one record type; copy keeps the kind, which tells them apart.
        const redirected_node* from = n->as<redirected_node>();
        redirected_node* c = copy(from);
        c->command = tree(from->command);
        c->redirs = redirs(from->redirs);
        return c;
      }
      case n_and:
      case n_or:
      case n_sequence:
      case n_while:
      case n_until: {
        const binary_node* from = n->as<binary_node>();
        binary_node* c = copy(from);
        c->left = tree(from->left);
        c->right = tree(from->right);
        return c;
      }
      case n_if: {
        const if_node* from = n->as<if_node>();
        if_node* c = copy(from);
        c->test = tree(from->test);
        c->then_part = tree(from->then_part);
        c->else_part = tree(from->else_part);
        return c;
      }
      case n_for: {
        const for_node* from = n->as<for_node>();
        for_node* c = copy(from);
        c->var = string(from->var);
        c->words = words(from->words);
        c->body = tree(from->body);
        return c;
      }
      case n_case: {
        const case_node* from = n->as<case_node>();
        case_node* c = copy(from);
        c->subject = words(from->subject);
        case_item_node** slot = &c->items;
        for (const case_item_node* i = from->items; i; i = i->next) {
          case_item_node* ci = copy(i);
          ci->patterns = words(i->patterns);
          ci->body = tree(i->body);
          ci->next = nullptr;
          *slot = ci;
          slot = &ci->next;
        }
        return c;
      }
      case n_function: {
        const function_node* from = n->as<function_node>();
        function_node* c = copy(from);
        c->name = string(from->name);
        c->body = tree(from->body);
        return c;
      }
      case n_negation: {
        const negation_node* from = n->as<negation_node>();
        negation_node* c = copy(from);
        c->command = tree(from->command);
        return c;
      }
      default:  // words and redirections stand only in the lists above
        return nullptr;
    }
  }
};

// Runs the copy twice, first to learn the size and then to fill a block of exactly that size. Both
// passes must start at the same offset and make the same calls in the same order, or the padding
// differs and the second overruns the block.
static function_block* function_copy(node* body) {
  block_builder count{nullptr, sizeof(function_block)};
  count.tree(body);
  char* block = (char*)shell_malloc(count.size);
  block_builder fill{block, sizeof(function_block)};
  function_block* f = (function_block*)block;
  // Zero stands for one holder, the command table; refs counts only the holders beyond it.
  f->refs = 0;
  f->body = fill.tree(body);
  return f;
}

// Drops one holder and frees the block with the last. With refs at 1, the first release leaves 0
// and the body stays usable; the second gives -1 and frees it. Nodes and strings lie inside the
// block, so nothing else needs freeing.
void function_release(function_block* f) {
  if (--f->refs < 0) shell_free(f);
}

// ---- the command table

struct command_entry {
  command_entry* next;
  uint8_t kind;
  // Set after a change of directory: the program must be searched for again before index is
  // believed.
  bool stale;
  // Counts PATH entries from 0, including empty ones and those starting with %. It means something
  // only for the PATH it was found in.
  int index;  // PATH entry of a program
  function_block* func;
  const builtin* bi;
  // The entry is allocated with strlen(name) bytes more than its size, and this one byte makes
  // room for the terminator.
  char name[1];
};
// FNV-1a over chains that double as the table fills: scripts define
// thousands of functions with names that differ in a digit or two.
static command_entry** command_table;
static uint32_t command_chains, command_count;

static unsigned command_hash(const char* s) {
  uint32_t h = 2166136261u;
  // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
  for (; *s; s++) h = (h ^ (unsigned char)*s) * 16777619u;
  return h;
}

static void command_table_grow() {
  // The number of chains stays a power of two, because lookups mask the hash with chains - 1.
  uint32_t chains = command_chains ? command_chains * 2 : 32;
  command_entry** table = (command_entry**)shell_zalloc(sizeof(command_entry*) * chains);
  // Entries hang partly in the old table and partly in the new one during the move, so no
  // interrupt may come in between. The entries stay where they are in memory, but a slot pointer
  // obtained earlier may point into the freed table.
  interrupts_off();
  for (uint32_t i = 0; i < command_chains; i++)
    for (command_entry* e = command_table[i]; e;) {
      command_entry* next = e->next;
      command_entry** slot = &table[command_hash(e->name) & (chains - 1)];
      e->next = *slot;
      *slot = e;
      e = next;
    }
  free(command_table);
  command_table = table;
  command_chains = chains;
  interrupts_on();
}

// Returns the link that leads to the entry, or the null link at the end of its chain where a new
// one belongs. Callers can thus test, insert or unlink without a second search. The result holds
// only until the table grows.
static command_entry** command_slot(const char* name) {
  if (!command_table) command_table_grow();
  command_entry** slot = &command_table[command_hash(name) & (command_chains - 1)];
  while (*slot && strcmp((*slot)->name, name) != 0) slot = &(*slot)->next;
  return slot;
}

static command_entry* command_add(const char* name, uint8_t kind) {
  command_entry** slot = command_slot(name);
  // An existing entry comes back with its old kind, whatever kind was asked for; a caller that
  // wants to change the kind must delete it first.
  if (*slot) return *slot;
  size_t n = strlen(name);
  command_entry* e = (command_entry*)shell_zalloc(sizeof(command_entry) + n);
  memcpy(e->name, name, n + 1);
  e->kind = kind;
  interrupts_off();
  *slot = e;
  command_count++;
  interrupts_on();
  // Grows once chains average more than two entries: with 32 chains, the 65th entry doubles them
  // to 64. This may invalidate the caller's slot, but not the returned entry.
  if (command_count > command_chains * 2) command_table_grow();
  return e;
}

// Unlinks and frees the entry that slot leads to. Afterwards the same slot leads to the following
// entry, so a loop that deletes must not advance.
static void command_delete(command_entry** slot) {
  command_entry* e = *slot;
  interrupts_off();
  *slot = e->next;
  command_count--;
  if (e->kind == cmd_function) function_release(e->func);
  free(e);
  interrupts_on();
}

// Without mark_stale, drops programs and remembered built-ins; with it, keeps everything and only
// marks the programs. Functions are untouched either way.
static void forget_programs(bool mark_stale) {
  for (uint32_t i = 0; i < command_chains; i++)
    for (command_entry** slot = &command_table[i]; *slot;) {
      if ((*slot)->kind == cmd_builtin && !mark_stale) {
        command_delete(slot);
        continue;
      }
      if ((*slot)->kind == cmd_program) {
        if (mark_stale) {
          (*slot)->stale = true;
        } else {
          command_delete(slot);
          continue;
        }
      }
      slot = &(*slot)->next;
    }
}

// Caches whether PATH contains %builtin: -1 until command_find needs it, then 0 or 1.
static int path_has_builtin = -1;  // unknown

// Stored indexes count entries of the old PATH, and remembered built-ins were chosen under it, so
// both must go.
void commands_path_changed() {
  forget_programs(false);
  path_has_builtin = -1;
}
// A relative PATH entry may now lead to another directory. Built-ins do not depend on the
// directory and stay.
void commands_cd_changed() { forget_programs(true); }

bool function_unset(const char* name) {
  command_entry** slot = command_slot(name);
  if (!*slot || (*slot)->kind != cmd_function) return false;
  command_delete(slot);
  return true;
}

void function_define(const char* name, node* body) {
  // The copy must come before the delete: a function that redefines itself passes a body lying
  // inside its own old block.
  function_block* f = function_copy(body);
  command_entry** slot = command_slot(name);
  if (*slot) command_delete(slot);
  command_entry* e = command_add(name, cmd_function);
  e->func = f;
}


// The next PATH entry from *path: its text and length; false at the end.
bool next_path_entry(const char*& path, view& entry) {
  if (!path) return false;
  const char* colon = strchr(path, ':');
  entry = view{path, colon ? (size_t)(colon - path) : strlen(path)};
  // Null marks the end, which keeps a trailing empty entry apart from it: "/bin:" yields "/bin",
  // then an empty entry, then false. An empty PATH yields one empty entry.
  path = colon ? colon + 1 : nullptr;
  return true;
}

void candidate_path(byte_string& b, view entry, const char* name) {
  b.clear();
  // An empty entry means the current directory, so the bare name is used; adding the slash would
  // make it a path from the root.
  if (entry.len) b.add(entry).add('/');
  b.add(name);
}

bool command_find(const char* name, command_found& found, int actions, const char* path) {
  found = {};
  if (strchr(name, '/')) {
    found.kind = cmd_program;
    // A name with a slash is not searched for or checked here; -1 tells callers to use it as it
    // stands.
    found.index = -1;
    return true;
  }
  // With a path other than the current PATH, remembered programs and built-ins are neither used
  // nor added, since they hold for PATH alone. Functions are still found.
  bool alternate = path != path_value() && strcmp(path, path_value()) != 0;
  command_entry** slot = command_slot(name);
  if (command_entry* e = *slot) {
    if (e->kind == cmd_function && !(actions & skip_functions)) {
      found.kind = cmd_function;
      found.func = e->func;
      return true;
    }
    if (e->kind == cmd_program && !e->stale && !alternate) {
      found.kind = cmd_program;
      found.index = e->index;
      return true;
    }
    if (e->kind == cmd_builtin && !alternate) {
      found.kind = cmd_builtin;
      found.bi = e->bi;
      return true;
    }
  }
  const builtin* bi = builtin_find(name);
  bool path_builtin = false;
  // A built-in flagged bi_regular is found ahead of PATH in any case. The others are too, unless
  // the path contains %builtin; then they take their turn at that entry, and a program in an
  // earlier directory wins.
  if (bi && !(bi->flags & bi_regular)) {
    // Whether PATH names %builtin is known until PATH changes.
    if (alternate) path_builtin = strstr(path, "%builtin") != nullptr;
    else {
      if (path_has_builtin < 0) path_has_builtin = strstr(path, "%builtin") != nullptr;
      path_builtin = path_has_builtin;
    }
  }
  if (bi && ((bi->flags & bi_regular) || !path_builtin)) {
    found.kind = cmd_builtin;
    found.bi = bi;
    // Remembered until PATH changes or a function takes the name.
    if (!alternate && !*slot) command_add(name, cmd_builtin)->bi = bi;
    return true;
  }
  int error = ENOENT;
  byte_string candidate;
  view entry;
  int index = 0;
  // index also advances on continue, so skipped entries count. With PATH=/a:%builtin:/b, a program
  // in /b gets index 2, matching the walks in hash_builtin and describe_command.
  for (const char* p = path; next_path_entry(p, entry); index++) {
    if (entry.len && entry.ptr[0] == '%') {
      if (bi && view{entry.ptr + 1, entry.len - 1}.equals("builtin")) {
        candidate.release();
        found.kind = cmd_builtin;
        found.bi = bi;
        return true;
      }
      continue;
    }
    candidate_path(candidate, entry, name);
    struct stat st;
    if (stat(candidate.c_str(), &st) < 0) {
      // A plain miss does not hide a more telling error from another entry; of several such errors
      // the last is reported.
      if (errno != ENOENT && errno != ENOTDIR) error = errno;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      error = EACCES;
      continue;
    }
    candidate.release();
    found.kind = cmd_program;
    found.index = index;
    if (!alternate) {
      // If a function was skipped, command_add returns the function's own entry. Its kind and func
      // stay, and index is not read for a function.
      command_entry* e = *slot && (*slot)->kind == cmd_program ? *slot : command_add(name, cmd_program);
      e->index = index;
      e->stale = false;
    }
    return true;
  }
  candidate.release();
  // The search failed, so a remembered location is no longer worth keeping.
  if (*slot && (*slot)->kind == cmd_program) command_delete(slot);
  if (actions & report_missing)
    shell_warn("%s: %s", name, error == ENOENT || error == ENOTDIR ? "not found" : strerror(error));
  return false;
}

// ---- exec along PATH

void exec_command_path(char** argv, const char* path) {
  redir_clear_all(true);
  char** env = var_environment();
  int error = ENOENT;
  const char* name = argv[0];
  byte_string candidate;
  auto try_exec = [&](const char* file) {
    // execve returns only on failure, so whatever follows deals with an error and the loop below
    // simply goes on to the next entry.
    execve(file, argv, env);
    // The file may be executed but has no format the kernel knows, as with a script lacking a #!
    // line. It is handed to /bin/sh: foo a b becomes /bin/sh, the path found, a, b.
    if (errno == ENOEXEC) {
      int n = 0;
      while (argv[n]) n++;
      char** args = scratch.make<char*>((size_t)n + 2);
      args[0] = (char*)"/bin/sh";
      args[1] = (char*)file;
      for (int i = 1; i < n; i++) args[i + 1] = argv[i];
      execve("/bin/sh", args, env);
    }
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
  };
  if (strchr(name, '/')) {
    try_exec(name);
  } else {
    view entry;
    for (const char* p = path; next_path_entry(p, entry);) {
      // Entries starting with % are no directories, and built-ins cannot be executed.
      if (entry.len && entry.ptr[0] == '%') continue;
      candidate_path(candidate, entry, name);
      try_exec(candidate.c_str());
    }
  }
  candidate.release();
  // 127 for a command not found, 126 for one found but not permitted, 2 for other failures.
  exit_status = error == ENOENT ? 127 : error == EACCES ? 126 : 2;
  shell_error_kind(exc_exec, "%s: %s", name, error == ENOENT || error == ENOTDIR ? "not found" : strerror(error));
}

// ---- hash, type, command -v

int hash_builtin(int argc, char** argv) {
  (void)argc;
  builtin_argv = argv + 1;
  bool forget = false;
  while (int c = builtin_next_option("r")) forget |= c == 'r';
  if (forget) forget_programs(false);
  int status = 0;
  if (!*builtin_argv) {
    // hash -r without names only forgets; there is nothing left to list.
    if (forget) return 0;
    for (uint32_t i = 0; i < command_chains; i++)
      for (command_entry* e = command_table[i]; e; e = e->next) {
        if (e->kind != cmd_program) continue;
        const char* p = path_value();
        view entry;
        // The entry is read before the index is compared, so index 0 stops on the first entry and
        // index 2 on the third.
        for (int i = 0; next_path_entry(p, entry) && i < e->index; i++) {
        }
        byte_string b;
        candidate_path(b, entry, e->name);
        printf("%s%s\n", b.c_str(), e->stale ? "*" : "");
        b.release();
      }
    return 0;
  }
  for (char** a = builtin_argv; *a; a++) {
    command_entry** slot = command_slot(*a);
    // Dropping the entry first forces a new search, which remembers the program again if it is
    // found.
    if (*slot && (*slot)->kind == cmd_program) command_delete(slot);
    command_found found;
    if (!command_find(*a, found, report_missing, path_value())) status = 1;
  }
  return status;
}

// Each word ends in a NUL, and the literal's own terminator adds an empty string that closes the
// list.
static const char type_keywords[] = "!\0case\0do\0done\0elif\0else\0esac\0fi\0for\0if\0in\0then\0until\0while\0{\0}\0";

// Says what NAME is: terse (type -x, command -v) prints the path or the
// name alone, and nothing for a name not found. Returns the status.
// With for_command (command -v, -V), aliases are described too.
static int describe_command(const char* name, bool terse, bool silent_missing, const char* path,
                            bool for_command = false) {
  // command -v/-V: a path names a command only when it can be run.
  if (for_command && strchr(name, '/')) {
    struct stat st;
    // command_find accepts any name with a slash, so the file has to be tested here.
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode) || access(name, X_OK) != 0) {
      if (!silent_missing) printf("%s: not found\n", name);
      return 127;
    }
  }
  if (const char* value = for_command ? alias_value(name) : nullptr) {
    char* quoted = terse ? quote_shell_alloc(value) : nullptr;
    if (terse) printf("alias %s=%s\n", name, quoted);
    else printf("%s is an alias for %s\n", name, value);
    free(quoted);
    return 0;
  }
  if (index_in_strings(type_keywords, name) >= 0) {
    if (terse) puts(name);
    else printf("%s is a shell keyword\n", name);
    return 0;
  }
  command_entry* e = *command_slot(name);
  // Must be read before command_find, which remembers the program it finds and would make each one
  // look tracked.
  bool cached = e && e->kind == cmd_program && !e->stale && path == path_value();
  command_found found;
  // No actions are passed: functions count as found, and the message for a missing name is left to
  // this function.
  if (!command_find(name, found, 0, path)) {
    if (!silent_missing) printf("%s: not found\n", name);
    return 127;
  }
  if (found.kind == cmd_program) {
    byte_string b;
    if (found.index < 0) {
      b.add(name);
    } else {
      const char* p = path;
      view entry;
      for (int i = 0; next_path_entry(p, entry) && i < found.index; i++) {
      }
      candidate_path(b, entry, name);
    }
    if (terse) puts(b.c_str());
    else printf("%s is%s %s\n", name, cached ? " a tracked alias for" : "", b.c_str());
    b.release();
  } else if (found.kind == cmd_function) {
    if (terse) puts(name);
    else printf("%s is a shell function\n", name);
  } else {
    if (terse) puts(name);
    else printf("%s is a %sshell builtin\n", name, found.bi->flags & bi_special ? "special " : "");
  }
  return 0;
}

int type_builtin(int argc, char** argv) {
  (void)argc;
  char** a = argv + 1;
  // Any first argument starting with a dash asks for terse output; its letters are not examined.
  bool terse = *a && (*a)[0] == '-';
  if (terse) a++;
  int status = 0;
  for (; *a; a++)
    if (int s = describe_command(*a, terse, terse, path_value())) status = s;
  return status;
}

// command -v / -V NAME...; running NAME is done in eval_simple.
int command_builtin(int argc, char** argv) {
  (void)argc;
  (void)argv;  // read through builtin_argv
  int mode = 0;
  const char* path = path_value();
  while (int c = builtin_next_option("pvV")) {
    // -p only changes the path searched and leaves mode alone; of -v and -V the last one given
    // wins.
    if (c == 'p') path = standard_path;
    else mode = c;
  }
  if (!mode) return 0;
  int status = 0;
  for (char** a = builtin_argv; *a; a++)
    if (int s = describe_command(*a, mode == 'v', mode == 'v', path, true)) status = s;
  return status;
}
