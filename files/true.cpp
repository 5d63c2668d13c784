// true: does nothing, successfully (arguments are ignored).
int true_main(int, char**) { return 0; }
