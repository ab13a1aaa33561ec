/*
 * Runs a piece of work in a forked child and brings its string result, or the reason it failed,
 * back to the caller. The child writes typed records to a pipe while its standard output and error
 * go to a temporary log. The parent collects records until the pipe closes or time runs out, reaps
 * the child, and only then decides: how the process ended counts before what it sent. Failures
 * leave as ShapeError, with a line from the log where the child did not explain itself.
 */
#include "tools/modelgen/GmshChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "tools/modelgen/ModelGenerator.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That test sits in
// an #if of its own because a preprocessor without __has_feature could not parse the call.
#define MODELGEN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODELGEN_UNDER_ASAN 1
#endif
#endif

namespace modelgen {

namespace {

// Records on the pipe: a type byte, a 64-bit length, the bytes.
constexpr char kPhase = 'p', kResult = 'r', kRefusal = 'e', kOutOfMemory = 'm';

// A write to a pipe may take only part of the data or be interrupted by a signal, so this loops
// until all is out. Size 0 succeeds without writing, which lets a record have no bytes.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The length is in the machine's own byte order, which suits two processes on one machine. A
// three-byte text takes 1 + 8 + 3 = 12 bytes on the pipe.
bool SendRecord(int fd, char type, const std::string& bytes) {
    char head[9];
    head[0] = type;
    const std::uint64_t size = bytes.size();
    std::memcpy(head + 1, &size, sizeof size);
    return WriteAll(fd, head, sizeof head) && WriteAll(fd, bytes.data(), bytes.size());
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "it crashed (signal 11)";
        case SIGBUS:
            return "it crashed (signal " + std::to_string(signal) + ", a bus error)";
        case SIGFPE:
            return "it crashed (signal " + std::to_string(signal) + ", an arithmetic fault)";
        case SIGILL:
            return "it crashed (signal " + std::to_string(signal) + ", an illegal instruction)";
        case SIGABRT:
            return "it aborted (signal 6)";
        case SIGKILL:
            return "it was killed (signal 9; the system may have run out of memory)";
        default:
            return "it ended on signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
}

// The last line gmsh printed as an error, from the child's output.
std::string LastErrorLine(std::FILE* log) {
    // There is no log when the temporary file could not be made; the message then goes without
    // gmsh's line.
    if (!log) return {};
    std::fflush(log);
    if (std::fseek(log, 0, SEEK_END) != 0) return {};
    const long size = std::ftell(log);
    // Only the last 16384 bytes are searched: a log of 20000 bytes is read from offset 3616, so
    // the first line seen may be cut.
    const long from = size > 16384 ? size - 16384 : 0;
    std::fseek(log, from, SEEK_SET);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    tail.resize(std::fread(tail.data(), 1, tail.size(), log));
    std::string last;
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        std::string line = tail.substr(start, end - start);
        // gmsh's "Error   : ..." lines, the C++ runtime's "terminate called
        // ..." and the C library's "malloc(): corrupted top size".
        if (line.rfind("Error", 0) == 0 || line.find("terminate called") != std::string::npos ||
            line.find("(): ") != std::string::npos) {
            if (const std::size_t colon = line.find(": ");
                line.rfind("Error", 0) == 0 && colon != std::string::npos) {
                // Drops gmsh's own prefix: "Error   : no surface" becomes "no surface".
                line = line.substr(colon + 2);
            }
            if (line.size() > 300) line = line.substr(0, 300) + "...";
            if (!line.empty()) last = line;
        }
        start = end + 1;
    }
    return last;
}

// The child's pipe and what it does, for the terminate handler.
int g_childFd = -1;
// Globals, because a terminate handler takes no arguments. This points at the runner's doing_,
// which stays alive since Child never returns.
const std::string* g_childDoing = nullptr;

// gmsh throws from inside its OpenMP regions (a bad mesh size), where nothing
// can catch it and the runtime calls terminate: say what was thrown, then end
// the child.
[[noreturn]] void ChildTerminate() {
    try {
        // Rethrowing lets the handlers below sort the exception by type. With none in flight,
        // terminate was called directly and the next line reports an abort.
        if (std::current_exception()) std::rethrow_exception(std::current_exception());
        SendRecord(g_childFd, kRefusal, "gmsh could not " + *g_childDoing + ": it aborted");
    } catch (const std::bad_alloc&) {
        SendRecord(g_childFd, kOutOfMemory, {});
    } catch (const std::string& e) {
        SendRecord(g_childFd, kRefusal, "gmsh could not " + *g_childDoing + ": gmsh: " + e);
    } catch (const std::exception& e) {
        SendRecord(g_childFd, kRefusal, "gmsh could not " + *g_childDoing + ": " + e.what());
    } catch (...) {
        SendRecord(g_childFd, kRefusal,
                   "gmsh could not " + *g_childDoing + ": it threw an exception");
    }
    // Status 0 tells the parent that the child ended in order, so it goes on to the record just
    // sent.
    _exit(0);
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void ChildChannel::Phase(const std::string& text) { SendRecord(fd_, kPhase, text); }

// Bytes of the machine's memory that are free now (MemAvailable), 0 if unknown.
std::uint64_t AvailableMemory() {
    std::FILE* info = std::fopen("/proc/meminfo", "r");
    if (!info) return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, info)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    }
    std::fclose(info);
    // Still 0 when no MemAvailable line was found.
    return static_cast<std::uint64_t>(kb) * 1024;
}

ChildLimits DefaultChildLimits() {
    ChildLimits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        // Divides before multiplying to keep the product small: 4194304 pages of 4096 bytes (16
        // GiB) give 3145728 pages, or 12 GiB.
        limits.memoryBytes =
            static_cast<std::uint64_t>(pages) / 4 * 3 * static_cast<std::uint64_t>(pageSize);
    }
    // On a shared machine the memory others use is not ours to take: the
    // system would kill a process at random when it runs out.
    if (const std::uint64_t free = AvailableMemory(); free > 0) {
        // With 10 GiB free on that 16 GiB machine, four fifths is 8 GiB, which wins over the 12
        // GiB.
        limits.memoryBytes = std::min(limits.memoryBytes, free / 5 * 4);
    }
    limits.seconds = 3600;
    return limits;
}

// Owns the child, the read end of the pipe and the log for a single Run. The destructor releases
// them on every way out, including an exception.
class ChildRunner {
  public:
    ChildRunner(const std::string& doing, const ChildLimits& limits)
        : doing_(doing), limits_(limits) {}
    ~ChildRunner() {
        // Positive only while a child is unreaped: Parent resets it after waitpid, so a process
        // that later gets the same number is not killed.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (read_ >= 0) ::close(read_);
        if (log_) std::fclose(log_);
        ClearProgress();
    }
    ChildRunner(const ChildRunner&) = delete;
    ChildRunner& operator=(const ChildRunner&) = delete;

    std::string Run(const std::function<std::string(ChildChannel&)>& work) {
        log_ = std::tmpfile();  // unlinked already: nothing is left behind
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("cannot start gmsh's process: ") +
                                     std::strerror(errno));
        }
        // Text still in these buffers would be copied by fork and could be written a second time
        // by the child.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::runtime_error(std::string("cannot start gmsh's process: ") +
                                     std::strerror(errno));
        }
        // Child does not return, so the rest runs in the parent alone. The parent must close its
        // copy of the write end, or read would not see the end of the pipe when the child ends.
        if (pid_ == 0) Child(fds[1], work);
        ::close(fds[1]);
        read_ = fds[0];
        return Parent();
    }

  private:
    // Sets up the death signal, the log and the limits before any work runs, and leaves only
    // through _exit, so the child cannot run on into the parent's code. The death signal keeps a
    // long meshing run from outliving modelgen.
    [[noreturn]] void Child(int fd, const std::function<std::string(ChildChannel&)>& work) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (log_) {
            ::dup2(fileno(log_), STDOUT_FILENO);
            ::dup2(fileno(log_), STDERR_FILENO);
        }
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);  // a crash leaves no core file
#ifndef MODELGEN_UNDER_ASAN
        // The sanitizer reserves terabytes of address space for itself.
        if (limits_.memoryBytes > 0) {
            // Past this limit allocations fail, so that new throws bad_alloc, which is reported
            // below as running out of memory.
            rlimit memory{limits_.memoryBytes, limits_.memoryBytes};
            ::setrlimit(RLIMIT_AS, &memory);
        }
#endif
        // Both globals must be set before the handler that reads them is installed.
        g_childFd = fd;
        g_childDoing = &doing_;
        std::set_terminate(ChildTerminate);
        ChildChannel channel(fd);
        try {
            const std::string result = work(channel);
            // Status 3 makes the parent refuse when the result could not be sent whole.
            _exit(SendRecord(fd, kResult, result) ? 0 : 3);
        } catch (const ShapeError& e) {
            // Sent as it stands, without the "gmsh could not" prefix, so that the caller sees the
            // same message.
            SendRecord(fd, kRefusal, e.what());
        } catch (const std::bad_alloc&) {
            SendRecord(fd, kOutOfMemory, {});
        } catch (const std::exception& e) {
            SendRecord(fd, kRefusal, "gmsh could not " + doing_ + ": " + e.what());
        } catch (const std::string& e) {
            SendRecord(fd, kRefusal, "gmsh could not " + doing_ + ": gmsh: " + e);
        } catch (...) {
            SendRecord(fd, kRefusal, "gmsh could not " + doing_ + ": it threw an exception");
        }
        _exit(0);
    }

    // For use after the child has been reaped, when its log is complete.
    [[noreturn]] void Refuse(const std::string& what) {
        std::string text = "gmsh could not " + doing_ + ": " + what;
        if (const std::string said = LastErrorLine(log_); !said.empty()) {
            text += "; gmsh said: " + said;
        }
        throw ShapeError(text);
    }

    // Shifting by 20 divides by 1048576: 8 GiB reads "8192 MB".
    std::string MemoryText() const { return std::to_string(limits_.memoryBytes >> 20) + " MB"; }

    void ShowProgress(double seconds) {
        if (!limits_.progress) return;
        std::fprintf(stderr, "\rmodelgen: gmsh %s, %.0f s\033[K", phase_.c_str(), seconds);
        std::fflush(stderr);
        // Remembered so that ClearProgress writes no control codes when no progress line was
        // drawn.
        shown_ = true;
    }
    void ClearProgress() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

    std::string Parent() {
        const auto start = std::chrono::steady_clock::now();
        std::string buffer, result;
        bool haveResult = false, timedOut = false;
        std::string refusal;
        bool refused = false, outOfMemory = false;
        char chunk[1 << 16];
        for (;;) {
            const double elapsed = Since(start);
            // Checked on every round, and poll waits at most one second, so a silent child is
            // stopped about a second past its limit at the latest.
            if (limits_.seconds > 0 && elapsed > limits_.seconds) {
                timedOut = true;
                break;
            }
            pollfd p{read_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 1000);
            if (ready < 0 && errno != EINTR) break;
            // Nothing arrived within the second, or a signal interrupted the wait: only the
            // elapsed time needs redrawing.
            if (ready <= 0) {
                ShowProgress(Since(start));
                continue;
            }
            const ssize_t n = ::read(read_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the child closed its end: it ended
            buffer.append(chunk, static_cast<std::size_t>(n));
            // Whole records off the front.
            std::size_t used = 0;
            // Reads do not follow record borders. If a 12-byte record arrives as 5 and then 7
            // bytes, the first round finds less than a header and waits; the second takes it
            // whole.
            while (buffer.size() - used >= 9) {
                std::uint64_t size = 0;
                std::memcpy(&size, buffer.data() + used + 1, sizeof size);
                // Subtracting on the right avoids the overflow that adding 9 to a huge size could
                // cause.
                if (size > buffer.size() - used - 9) break;
                const char type = buffer[used];
                std::string bytes = buffer.substr(used + 9, size);
                used += 9 + size;
                if (type == kPhase) {
                    phase_ = bytes;
                    ShowProgress(Since(start));
                } else if (type == kResult) {
                    result = std::move(bytes);
                    haveResult = true;
                } else if (type == kRefusal) {
                    refusal = std::move(bytes);
                    refused = true;
                } else if (type == kOutOfMemory) {
                    outOfMemory = true;
                }
            }
            // What remains is the start of a record whose rest is still to come.
            buffer.erase(0, used);
        }
        // Without the kill, waitpid would block until the child finished by itself.
        if (timedOut) ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        ClearProgress();
        // Comes before the signal test, which would otherwise report the parent's own SIGKILL as a
        // lack of memory.
        if (timedOut) {
            char text[120];
            std::snprintf(text, sizeof text,
                          "it ran past the time limit of %g s and was stopped (--time-limit)",
                          limits_.seconds);
            Refuse(text);
        }
        // A child that crashed after sending its result is still refused: the result counts only
        // after an orderly exit.
        if (WIFSIGNALED(status)) Refuse(SignalName(WTERMSIG(status)));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Refuse("it exited with status " + std::to_string(WEXITSTATUS(status)));
        }
        if (outOfMemory) {
            Refuse("it ran out of memory (limit " + MemoryText() +
                   ", --memory-limit): coarsen the mesh");
        }
        // This text was completed in the child, so neither a prefix nor a log line is added.
        if (refused) throw ShapeError(refusal);
        // Bytes left in the buffer are a record that was cut off, which spoils even a result
        // received before it.
        if (!haveResult || !buffer.empty()) Refuse("it ended without a whole result");
        return result;
    }

    std::string doing_;
    ChildLimits limits_;
    pid_t pid_ = -1;
    int read_ = -1;
    std::FILE* log_ = nullptr;
    // Shown until the child sends its first phase.
    std::string phase_ = "starting";
    bool shown_ = false;
};

std::string RunInChild(const std::string& doing, const ChildLimits& limits,
                       const std::function<std::string(ChildChannel&)>& work) {
    // The runner is a temporary, so its destructor has run by the time the caller gets the result
    // or the exception.
    return ChildRunner(doing, limits).Run(work);
}

}  // namespace modelgen
