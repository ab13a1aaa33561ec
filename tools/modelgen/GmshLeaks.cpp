// Leak checking of the sanitizer build: gmsh's library keeps some of what its
// parser allocated when it stops at an error in a .geo file, past finalize.
// Those allocations are gmsh's, not the program's, and are not reported.

extern "C" const char* __lsan_default_suppressions() { return "leak:libgmsh.so\n"; }
