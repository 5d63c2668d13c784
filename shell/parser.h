// parser.cpp: the grammar, building trees in the scratch arena.
#pragma once
#include "shell/tree.h"

// End-of-input sentinel returned by parse_top_command.
extern node end_of_file_node;
node* parse_top_command(bool interactive);
// Forgets a half-read command: after an error, before the next one.
void parser_reset();
