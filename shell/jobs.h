// jobs.cpp: the job table, forking and waiting, job control.
#pragma once
#include <stdio.h>
#include <sys/types.h>
#include "shell/tree.h"

struct job;
enum { fork_foreground = 0, fork_background = 1, fork_no_job = 2 };
job* job_new(int process_count);
pid_t fork_child(job* j, node* n, int mode);
// In a child: closes close_fd and moves in_fd to 0 and out_fd to 1 (each
// when >= 0), the descriptors of a pipeline's member. System calls only.
void move_member_fds(int in_fd, int out_fd, int close_fd);
// Starts program FILE in the foreground of job j with vfork when only
// descriptor moves (move_member_fds) and signal resets stand between
// fork and exec. Returns -1, with no child left, when that is not
// possible or the exec failed; the caller then forks, which also reports
// the failure.
pid_t spawn_child(job* j, node* n, const char* file, char** argv, char** env, int in_fd, int out_fd, int close_fd);
int job_wait_for(job* j);
// "[N] PID" on standard error for a job just started in the background,
// when the shell is interactive with job control.
void job_announce(job* j);
void jobs_reap_nohang();
extern bool job_control_on;
void job_control_set(bool on);
void jobs_report_changed();  // the jobs that changed state, on standard error
void jobs_print_all(FILE* out, int mode);
// True when "exit" must wait: a stopped job and no fresh warning yet.
bool stopped_jobs_check();
void stopped_warning_age();  // once per command
extern pid_t last_background_pid;
extern int nesting_level;  // 0 in the top-level shell
extern pid_t shell_pid;

int jobs_builtin(int argc, char** argv);
int fg_builtin(int argc, char** argv);
int wait_builtin(int argc, char** argv);
int kill_builtin(int argc, char** argv);
