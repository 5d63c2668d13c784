// false: does nothing, unsuccessfully (arguments are ignored).
int false_main(int, char**) { return 1; }
