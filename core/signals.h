// Signal names and the signal helpers.
#pragma once
#include <signal.h>
#include <initializer_list>

// The signals a helper acts on are given as a list of their numbers,
// set_signals_handler({SIGINT, SIGTERM}, on_signal), so every signal the
// system has can be named, the real-time ones included, whatever their
// numbers on the architecture.
using signal_list = std::initializer_list<int>;

// A decimal number as it is, else a name with or without "SIG", in any
// case; -1 when unknown.
int signal_number_from_name(const char* name);
// The name of a signal, or its number as text (overwritten by the next
// call).
const char* signal_name_of(int number);
// The names of signals 1 to 31, one per line.
void list_signal_names();
void set_signals_handler(signal_list signals, void (*handler)(int));
void set_signals_action(signal_list signals, void (*handler)(int));
void sigaction_simple(int sig, const struct sigaction* action);
void sigprocmask_all(int how);
