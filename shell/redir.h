// redir.cpp: redirections with save and restore, here-documents through
// pipes.
#pragma once
#include "shell/tree.h"

enum { redir_push = 1, redir_save_stderr = 2 };
void redir_expand_targets(redir_node* list);
void redir_apply(redir_node* list, int flags);
int redir_apply_catching(redir_node* list, int flags);
void redir_pop(bool drop, bool restore_hidden);
void redir_clear_all(bool drop);
extern int trace_fd;
