// Shared helpers: number parsing, signal names, string lists and packed
// string tables, path pieces, processes, streams, terminal, environment.
#pragma once
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <regex.h>

// ---- Strict parsers: never end the process; callers look at errno.
// The first character (after an allowed '-') must be alphanumeric; a stop
// at an alphanumeric character or an overflow gives ERANGE and all ones;
// a stop at another character gives EINVAL and the value so far.
uint32_t strict_strtoul(const char* s, char** end, int base);
int32_t strict_strtol(const char* s, char** end, int base);
uint64_t strict_strtoull(const char* s, char** end, int base);
int64_t strict_strtoll(const char* s, char** end, int base);

// ---- Checked parsers: end the process with "invalid number '%s'" or the
// range message on any error.
struct suffix_multiplier {
  char suffix[4];
  uint32_t multiplier;  // 0 ends a table
};
uint32_t number_u32_in_range(const char* s, int base, uint32_t lower, uint32_t upper,
                             const suffix_multiplier* suffixes);
int32_t number_s32_in_range(const char* s, int base, int32_t lower, int32_t upper,
                            const suffix_multiplier* suffixes);
int32_t number_s32_dec(const char* s, int32_t lower, int32_t upper);
uint32_t number_u32(const char* s);
uint32_t number_u32_sfx(const char* s, const suffix_multiplier* suffixes);
uint32_t number_u32_dec_range(const char* s, uint32_t lower, uint32_t upper);
uint32_t number_u32_dec_range_sfx(const char* s, uint32_t lower, uint32_t upper,
                                  const suffix_multiplier* suffixes);
uint32_t number_u32_base(const char* s, int base);
uint16_t number_u16(const char* s);
int number_nonneg_int(const char* s);

// ---- Signal names (0 "EXIT", 1 "HUP" ... 31 "SYS").
int signal_number_from_name(const char* name);
const char* signal_name_of(int number);
void list_signal_names();

// ---- String lists and packed string tables ("a\0b\0\0").
struct string_list {
  char* data;
  string_list* next;
};
void string_list_append(string_list** head, char* data);
void string_list_prepend(string_list** head, char* data);
char* string_list_pop(string_list** head);
int index_in_strings(const char* table, const char* key);
int index_of_prefix(const char* table, const char* key);
const char* nth_string(const char* table, int n);

// ---- Path pieces.
char* after_last_slash(const char* path);
char* path_last_component(const char* path);
char* path_last_component_strip(char* path);
char* ends_with_char(const char* s, char c);
char* join_path(const char* dir, const char* name);
char* join_path_skip_dots(const char* dir, const char* name);

// ---- Processes and signals. A signal mask has bit n for signal n.
pid_t xfork();
enum {
  daemon_chdir_root = 1,
  daemon_close_stdio = 2,
  daemon_close_extra_fds = 4,
  daemon_only_sanitize = 8,  // no fork, no new session, no redirection
};
void daemonize(int flags);
void daemonize_no_fork();
pid_t waitpid_retry(pid_t pid, int* status, int options);
pid_t wait_any_nohang(int* status);
void set_signals_handler(uint32_t mask, void (*handler)(int));
void set_signals_action(uint32_t mask, void (*handler)(int));
void sigaction_simple(int sig, const struct sigaction* action);
void sigprocmask_all(int how);
void monotonic_now(struct timespec* ts);
uint64_t monotonic_us();

// ---- Files and streams. "-" (or the text standard_input_name itself)
// means standard input.
extern const char standard_input_name[];  // "standard input"
FILE* xfopen_read(const char* path);
FILE* fopen_read(const char* path);
FILE* fopen_warn(const char* path, const char* mode);
int open_input_or_stdin(const char* name);
FILE* fopen_input_or_stdin(const char* name);
FILE* xfopen_input_or_stdin(const char* name);
char* read_line_chomp(FILE* stream);
int close_input(FILE* stream);
[[noreturn]] void flush_and_exit(int status);
char* xgetcwd(char* old);
char* xmalloc_readlink(const char* path);
char* read_link_warn(const char* path);
void close_on_exec(int fd);

// ---- Terminal and user interaction.
int get_terminal_size(int fd, unsigned* width, unsigned* height);
int tcsetattr_stdin(const struct termios* modes);
bool ask_yes_no();

// ---- Other.
int sanitize_env_for_setuid();
// Grows a vector in blocks of 2^shift elements of elem_size bytes; call it
// before storing element number count.
void* grow_vector(void* vector, size_t elem_size, unsigned shift, unsigned count);
void xregcomp(regex_t* re, const char* pattern, int flags);
void sort_strings(char** array, size_t count);
char* skip_whitespace(const char* s);
char* skip_non_whitespace(const char* s);
char* lowercase_in_place(char* s);
const char* uid_to_name(uid_t uid);
struct hostent* xgethostbyname(const char* name);
