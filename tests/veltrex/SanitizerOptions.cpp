// Leak checking of the sanitizer build with the multigrid solver in the
// process: MPI, which the solver starts once and leaves running, keeps what
// it allocated at its start for the life of the process, in libraries built
// without frame pointers. The stacks of those allocations are taken by the
// slower, exact unwinder so that they can be told apart from the program's
// own, and MPI's are not reported.

extern "C" {

const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

const char* __lsan_default_suppressions() {
    return "leak:libmpi.so\n"
           "leak:libopen-pal.so\n"
           "leak:libopen-rte.so\n"
           "leak:libhwloc.so\n"
           "leak:/openmpi/lib/openmpi3/mca_\n";
}

}  // extern "C"
