// alias.cpp: the alias table; alias, unalias.
#pragma once

// Replaces WORD, the word just read, by its alias's text in the input;
// false when it is no alias or one being read already. ends_blank tells
// whether the text ends in a blank (the next word is checked too).
bool alias_substitute(const char* word, bool* ends_blank);
const char* alias_value(const char* name);  // null when NAME is no alias
// A token starts: the aliases whose texts ended before it may come again.
void alias_next_token();

int alias_builtin(int argc, char** argv);
int unalias_builtin(int argc, char** argv);
