// Leak checking of the sanitizer build for the test that solves in the
// process: MPI keeps what it allocated at its start for the life of the
// process, and a thread that a library starts as it is loaded (the BLAS's)
// may still be setting up its stack, in the sanitizer's own
// pthread_getattr_np, when a short run such as the listing of the tests
// ends. Neither is the program's leak.

extern "C" {

const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

const char* __lsan_default_suppressions() {
    return "leak:libmpi.so\n"
           "leak:libopen-pal.so\n"
           "leak:libopen-rte.so\n"
           "leak:libhwloc.so\n"
           "leak:/openmpi/lib/openmpi3/mca_\n"
           "leak:__pthread_getattr_np\n";
}

}  // extern "C"
