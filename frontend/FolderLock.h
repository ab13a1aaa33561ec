#pragma once
// One Fieldtab at a time in a problem folder: an advisory lock (flock) on
// the folder itself, held while a task runs there. The kernel releases it
// when the process ends, however it ends, and nothing is written into the
// folder for it.

#include <QByteArray>

namespace fieldtab {

class FolderLock {
  public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { Release(); }

    enum Outcome {
        kLocked,     // this process now holds the folder
        kBusy,       // another holds it
        kUnlockable  // the folder cannot be opened or locked; its files will tell why
    };
    // Takes the lock of folder without waiting (a lock held already is released first).
    Outcome Take(const QByteArray& folder);
    void Release();

  private:
    int fd_ = -1;
};

}  // namespace fieldtab
