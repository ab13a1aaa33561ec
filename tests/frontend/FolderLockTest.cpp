// The lock of a problem folder: one holder at a time, across processes, and
// given back by the kernel when its holder dies.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "frontend/FolderLock.h"

namespace fieldtab {
namespace {

TEST(FolderLockTest, OneHolderAtATimeUntilItsProcessDies) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        FolderLock lock;
        char answer = lock.Take(folder) == FolderLock::kLocked ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        ::pause();  // until killed, holding the lock
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    FolderLock lock;
    EXPECT_EQ(lock.Take(folder), FolderLock::kBusy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock.Take(folder), FolderLock::kLocked);
    // Within one process too, a second holder is refused until the first lets go.
    FolderLock second;
    EXPECT_EQ(second.Take(folder), FolderLock::kBusy);
    lock.Release();
    EXPECT_EQ(second.Take(folder), FolderLock::kLocked);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());  // nothing written into the folder
    FolderLock missing;
    EXPECT_EQ(missing.Take(folder + "/none"), FolderLock::kUnlockable);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace fieldtab
