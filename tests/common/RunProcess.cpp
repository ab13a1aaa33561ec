/*
 * Runs a program with fork and execv, waits for its end and returns its status with all it wrote.
 * Output goes to unlinked temporary files, not pipes, so a child that writes much cannot block on
 * a full pipe while the parent sits in waitpid.
 */
#include "tests/common/RunProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fixture {

namespace {

// The child's descriptors share this one's offset, which its writes leave at the end; hence the
// seek back.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[1 << 16];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
}

int TempFile() {
    char name[] = "/tmp/meshdump-test-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    return fd;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, unsigned long addressSpaceLimit) {
    int outFd = TempFile();
    int errFd = TempFile();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (addressSpaceLimit != 0) {
            struct rlimit limit {
                addressSpaceLimit, addressSpaceLimit
            };
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(args[0], args.data());
        // Reached only when execv fails. _Exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise run or be written twice.
        std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ProcessResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    ::close(outFd);
    ::close(errFd);
    return result;
}

}  // namespace fixture
