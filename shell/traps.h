// traps.cpp: signal dispositions, the flags the handler sets, traps.
#pragma once
#include <signal.h>
#include <stdint.h>

extern char* trap_table[65];
extern volatile sig_atomic_t pending_signal;
extern volatile sig_atomic_t signal_received[65];
void signal_set_disposition(int signo);
void signals_init();
void run_pending_traps();
// Runs a trap's action (eval_string stopping at errexit); in it `exit`
// without a number exits with status_before. -1 outside any action.
int run_trap_action(const char* action, int status_before);
extern int trap_exit_status;
void traps_clear_for_child();

// What each signal's disposition is: 0 unknown, 1 default, 2 caught,
// 3 ignored, 4 ignored for good (ignored on entry to a non-interactive
// shell).
extern uint8_t signal_mode[65];
// What trap without operands lists: the shell's own table, or in the
// child of $(trap) a copy of its parent's.
extern char** trap_list_table;
int trap_builtin(int argc, char** argv);
