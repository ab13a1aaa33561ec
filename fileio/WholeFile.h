#pragma once
// A file written whole, the same way for every program of the project. What
// happens to the target depends on what it is (one policy for all):
//
//   target                      written
//   missing or regular file     into a temporary in the same folder, synced and
//                               renamed over it only when complete; the old
//                               file's mode kept, and its owner and group
//                               where the process may set them; a file
//                               that may not be written is not replaced
//   hard link (more names)      the same: the name given gets the new file,
//                               the other names keep the old contents
//   symbolic link               followed, also when dangling: its target is
//                               written by these rules and the link stays
//   device, FIFO                opened and written directly; a FIFO without
//                               a reader is an error after a short wait
//   socket                      connected to and written directly
//   folder                      an error
//
// The temporary has no name where the file system allows it (O_TMPFILE,
// linked in when complete); otherwise it is named in the folder and removed
// through the folder's descriptor, so that a folder renamed meanwhile keeps
// nothing of it. A folder that cannot be written to is reported as such
// before anything is written.

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace fileio {

class FileError : public std::system_error {
  public:
    enum Reason {
        kFile,               // the file itself (with the system's cause)
        kFolder,             // the folder cannot be opened
        kFolderNotWritable,  // nothing can be created in the folder
        kStickyFolder,       // another user's file in a sticky folder
        kNoReader,           // a FIFO nobody reads
        kLinkLoop,           // symbolic links that lead round in a circle
    };
    FileError(Reason reason, int error, std::string path, std::string folder);

    Reason Why() const { return reason_; }
    // The path as the caller gave it.
    const std::string& Path() const { return path_; }
    // The folder that holds the file (links followed).
    const std::string& Folder() const { return folder_; }
    // An English description of what failed: the system's cause for the
    // file itself, else a sentence that names the folder or the file.
    std::string Describe() const;

  private:
    Reason reason_;
    std::string path_, folder_;
};

struct Options {
    // How long a FIFO may go without a reader, in milliseconds.
    int readerWaitMs = 2000;
    // Tests turn the unnamed temporary off to exercise the named one.
    bool unnamedTemporary = true;
    // A device, FIFO or socket stays non-blocking (O_NONBLOCK), for a writer
    // that waits with poll() and can give up.
    bool nonBlockingDirect = false;
};

class WholeFile {
  public:
    // Prepares the target for writing; throws FileError.
    explicit WholeFile(const std::string& path, Options options = {});
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // Without Commit the target stays as it was (a direct target keeps what
    // was written to it).
    ~WholeFile();

    // Where the bytes go.
    int Descriptor() const { return fd_; }
    // Whether the target is written in place (device, FIFO, socket).
    bool Direct() const { return direct_; }
    // The file written: the path with its links followed.
    const std::string& Target() const { return target_; }
    // The temporary's name in the folder while it has one (empty otherwise).
    const std::string& TemporaryName() const { return temporaryName_; }

    // Puts the complete file in place; throws FileError (the temporary then goes).
    void Commit();
    // Drops the new file now.
    void Discard();

  private:
    [[noreturn]] void Fail(FileError::Reason reason, int error);
    void OpenDirect(int type, const Options& options);
    void OpenTemporary(bool exists, const struct stat& existing, const Options& options);

    std::string path_;
    std::string target_;
    std::string folder_;
    std::string name_;
    std::string temporaryName_;
    int folderFd_ = -1;
    int fd_ = -1;
    bool direct_ = false;
    bool unnamed_ = false;
    int slot_ = -1;  // the entry of the temporary in the signal clean-up table
};

// From now on every signal that would end the process and can be caught
// (except those the process ignores) first removes the named temporaries of
// the WholeFile objects alive, then ends the process as the signal would.
// Idempotent.
void RemoveTemporariesOnFatalSignals();

}  // namespace fileio
