/*
 * Starts a program directly with posix_spawn, gives it /dev/null as input and a temporary file for
 * each output stream, waits for it to end and only then reads both files back. The argument list
 * must begin with the program's path, since no PATH search is made. The files have no name left
 * once opened, so closing their descriptors frees them.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace modelcheck {

namespace {

// An unnamed temporary file; output goes to files rather than pipes, so a
// child writing much cannot block on a full pipe.
int TempFile() {
    char name[] = "/tmp/modelgen-child-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    ::unlink(name);
    return fd;
}

// The child wrote through a duplicate of this descriptor, so the shared offset stands at the end
// until it is moved back.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[1 << 16];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv) {
    const int outFd = TempFile(), errFd = TempFile();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(outFd);
        ::close(errFd);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    int status = 0;
    // A signal can interrupt the wait; retrying keeps status from being read before the child has
    // ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    ::close(outFd);
    ::close(errFd);
    return result;
}

}  // namespace modelcheck
