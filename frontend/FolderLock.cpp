/*
 * Holds a folder by an flock on fd_, which is -1 while nothing is locked.
 */
#include "frontend/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace fieldtab {

FolderLock::Outcome FolderLock::Take(const QByteArray& folder) {
    // Otherwise a second Take of the same folder would meet its own lock: kBusy.
    Release();
    fd_ = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return kUnlockable;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved before Release, whose close may change errno.
        const bool busy = errno == EWOULDBLOCK;
        Release();
        return busy ? kBusy : kUnlockable;
    }
    return kLocked;
}

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
    fd_ = -1;
}

}  // namespace fieldtab
