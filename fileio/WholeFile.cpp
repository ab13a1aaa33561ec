#include "fileio/WholeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

namespace fileio {

namespace {

// ---- the named temporaries that a fatal signal removes ----

// A handler may read a slot only while it is armed; the slot is filled
// before it is armed and emptied after it is disarmed.
struct PendingTemporary {
    std::atomic<int> armed{0};
    int folderFd = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr int kSlots = 8;
PendingTemporary pending[kSlots];
std::atomic<int> slotTaken[kSlots];

int ArmSlot(int folderFd, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!slotTaken[i].compare_exchange_strong(expected, 1)) continue;
        pending[i].folderFd = folderFd;
        std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
        pending[i].armed = 1;
        return i;
    }
    return -1;
}

void DisarmSlot(int& slot) {
    if (slot < 0) return;
    pending[slot].armed = 0;
    slotTaken[slot] = 0;
    slot = -1;
}

extern "C" void RemoveTemporariesAndDie(int signal) {
    for (PendingTemporary& entry : pending)
        if (entry.armed) ::unlinkat(entry.folderFd, entry.name, 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    // Delivered with its default action once the handler returns.
    ::raise(signal);
}

// ---- paths ----

std::string Dirname(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Opens, one name at a time, the folder that holds the last name of path,
// from the folder base for a relative path; so no call sees more than one
// name, and a path of any length works. Gives the folder (O_PATH), or -1
// with errno, and the last name.
int OpenFolderOf(int base, const std::string& path, std::string& name) {
    int fd = path.front() == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : ::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) break;
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (fd < 0) return -1;
        if (part.empty() || part == ".") continue;
        int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    name = path.substr(start);
    return fd;
}

// The text of the link name in folder; false when it is no link.
bool ReadLink(int folder, const std::string& name, const struct stat& status, std::string& text) {
    std::vector<char> buffer(static_cast<std::size_t>(status.st_size) + 2);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;  // gone meanwhile: the name itself is written
        if (static_cast<std::size_t>(length) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(length));
            return !text.empty();
        }
        buffer.resize(buffer.size() * 2);  // grew meanwhile
    }
    return false;
}

std::string RandomName() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name = ".tmp";
    for (int i = 0; i < 8; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

void CloseQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// ---- errors ----

FileError::FileError(Reason reason, int error, std::string path, std::string folder)
    : std::system_error(error, std::generic_category(), path),
      reason_(reason),
      path_(std::move(path)),
      folder_(std::move(folder)) {}

std::string FileError::Describe() const {
    const std::string cause = code().message();
    switch (reason_) {
        case kFolder:
            return "the folder '" + folder_ + "' cannot be opened: " + cause;
        case kFolderNotWritable:
            return "the folder '" + folder_ + "' cannot be written to (" + cause + ")";
        case kStickyFolder:
            return "'" + path_ + "' belongs to another user in the sticky folder '" + folder_ +
                   "' (" + cause + ")";
        case kNoReader:
            return "the pipe '" + path_ + "' has no reader (" + cause + ")";
        case kLinkLoop:
            return "the symbolic links of '" + path_ + "' lead round in a circle (" + cause + ")";
        case kFile:
            break;
    }
    return cause;
}

// ---- the file ----

WholeFile::WholeFile(const std::string& path, Options options) : path_(path) {
    if (path_.empty()) Fail(FileError::kFile, ENOENT);
    // Symbolic links followed to the file they lead to, a missing one too,
    // each from the folder that holds it.
    target_ = path_;
    folder_ = Dirname(target_);
    folderFd_ = OpenFolderOf(AT_FDCWD, path_, name_);
    if (folderFd_ < 0) Fail(FileError::kFolder, errno);
    struct stat existing {};
    bool exists = false;
    for (int depth = 0;; ++depth) {
        if (name_.empty() || name_ == "." || name_ == "..") Fail(FileError::kFile, EISDIR);
        exists = ::fstatat(folderFd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) Fail(FileError::kFile, errno);
        std::string link;
        if (!exists || !S_ISLNK(existing.st_mode) || !ReadLink(folderFd_, name_, existing, link))
            break;
        if (depth == 40) Fail(FileError::kLinkLoop, ELOOP);
        target_ = link.front() == '/' ? link : Dirname(target_) + "/" + link;
        folder_ = Dirname(target_);
        std::string name;
        int next = OpenFolderOf(folderFd_, link, name);
        if (next < 0) Fail(FileError::kFolder, errno);
        ::close(folderFd_);
        folderFd_ = next;
        name_ = name;
    }
    if (exists && S_ISDIR(existing.st_mode)) Fail(FileError::kFile, EISDIR);
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        OpenDirect(existing.st_mode & S_IFMT, options);
        return;
    }
    OpenTemporary(exists, existing, options);
}

void WholeFile::OpenDirect(int type, const Options& options) {
    direct_ = true;
    if (type == S_IFSOCK) {
        // Reached through the folder's descriptor, so that a long path still fits.
        const std::string address = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + name_;
        sockaddr_un peer{};
        peer.sun_family = AF_UNIX;
        if (address.size() >= sizeof peer.sun_path) Fail(FileError::kFile, ENAMETOOLONG);
        std::memcpy(peer.sun_path, address.c_str(), address.size() + 1);
        for (int kind : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
            fd_ = ::socket(AF_UNIX, kind | SOCK_CLOEXEC, 0);
            if (fd_ < 0) Fail(FileError::kFile, errno);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
                if (options.nonBlockingDirect)
                    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
                return;
            }
            int error = errno;
            CloseQuietly(fd_);
            if (error != EPROTOTYPE) Fail(FileError::kFile, error);
        }
        Fail(FileError::kFile, EPROTOTYPE);
    }
    // Without blocking: a FIFO without a reader would hold the open forever.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int waited = 0;
    for (;;) {
        fd_ = ::openat(folderFd_, name_.c_str(), flags);
        if (fd_ >= 0) break;
        if (errno == EINTR) continue;
        if (errno != ENXIO || type != S_IFIFO) Fail(FileError::kFile, errno);
        if (waited >= options.readerWaitMs) Fail(FileError::kNoReader, ENXIO);
        ::usleep(20 * 1000);
        waited += 20;
    }
    // From here on writes wait for the reader as they would on any pipe,
    // unless the caller waits itself.
    if (options.nonBlockingDirect) return;
    int current = ::fcntl(fd_, F_GETFL);
    if (current >= 0) ::fcntl(fd_, F_SETFL, current & ~O_NONBLOCK);
}

void WholeFile::OpenTemporary(bool exists, const struct stat& existing, const Options& options) {
    // Known before any work: a folder in which nothing can be created.
    if (::faccessat(folderFd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
        Fail(FileError::kFolderNotWritable, errno);
    // A file made read-only is kept from being replaced, as from being written.
    if (exists && ::faccessat(folderFd_, name_.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(FileError::kFile, errno);
    struct stat folder {};
    if (exists && ::fstat(folderFd_, &folder) == 0 && (folder.st_mode & S_ISVTX)) {
        // Only the owner of the file or of the folder may replace it there.
        const uid_t user = ::geteuid();
        if (user != 0 && existing.st_uid != user && folder.st_uid != user)
            Fail(FileError::kStickyFolder, EPERM);
    }

    // A new file gets 0666 less the process's umask, as any new file would.
    if (options.unnamedTemporary) {
        fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            Fail(FileError::kFile, errno);
        }
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        std::string name = RandomName();
        // Armed before it exists, so that a signal in between leaves nothing.
        slot_ = ArmSlot(folderFd_, name);
        fd_ = ::openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporaryName_ = name;
            break;
        }
        int error = errno;
        DisarmSlot(slot_);
        if (error != EEXIST)
            Fail(error == EACCES ? FileError::kFolderNotWritable : FileError::kFile, error);
    }
    if (fd_ < 0) Fail(FileError::kFile, EEXIST);

    if (exists) {
        // The owner first: changing it may clear the set-id bits of the mode.
        if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
        if (::fchmod(fd_, existing.st_mode & 07777) != 0) Fail(FileError::kFile, errno);
    }
}

WholeFile::~WholeFile() { Discard(); }

void WholeFile::Discard() {
    CloseQuietly(fd_);
    if (!temporaryName_.empty()) ::unlinkat(folderFd_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
    DisarmSlot(slot_);
    CloseQuietly(folderFd_);
}

void WholeFile::Fail(FileError::Reason reason, int error) {
    Discard();
    throw FileError(reason, error, path_, folder_);
}

void WholeFile::Commit() {
    if (fd_ < 0) Fail(FileError::kFile, EBADF);
    if (direct_) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) Fail(FileError::kFile, errno);
        Discard();
        return;
    }
    // On the disk before the old file goes, so that a crash leaves one of the two whole.
    if (::fsync(fd_) != 0) Fail(FileError::kFile, errno);
    if (unnamed_) {
        // A name of its own first: linkat cannot replace a file.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; temporaryName_.empty() && attempt < 100; ++attempt) {
            std::string name = RandomName();
            slot_ = ArmSlot(folderFd_, name);
            int linked =
                ::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT)  // no /proc: the privileged way
                linked = ::linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH);
            if (linked == 0) {
                temporaryName_ = name;
                break;
            }
            int error = errno;
            DisarmSlot(slot_);
            if (error != EEXIST) Fail(FileError::kFile, error);
        }
        if (temporaryName_.empty()) Fail(FileError::kFile, EEXIST);
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(FileError::kFile, errno);
    if (::renameat(folderFd_, temporaryName_.c_str(), folderFd_, name_.c_str()) != 0)
        Fail(errno == EPERM ? FileError::kStickyFolder : FileError::kFile, errno);
    temporaryName_.clear();
    DisarmSlot(slot_);
    // The new name on the disk too; a folder that cannot be synced is no failure of the file.
    int folder = ::openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    CloseQuietly(folderFd_);
}

void RemoveTemporariesOnFatalSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,    SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,
                                SIGTERM, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
                                SIGPWR,  SIGSTKFLT, SIGPIPE,   SIGXFSZ};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    for (int signal : signals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0) continue;
        // An ignored signal stays ignored; a handler of the program's own stays.
        if (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO)) continue;
        struct sigaction handler {};
        handler.sa_handler = RemoveTemporariesAndDie;
        sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, nullptr);
    }
}

}  // namespace fileio
