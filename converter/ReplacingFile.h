#pragma once
// Writes a file whole or not at all: the text goes into a temporary file in
// the same folder, which replaces the target by rename() only once all of it
// has been written and synced. Until then an existing file of that name stays
// as it was; a run that fails, or is ended by SIGINT, SIGTERM or SIGHUP,
// removes its temporary file. A target that is a device or a pipe
// (/dev/null, a FIFO) is written directly; through a symbolic link the file it
// points to is replaced.

#include <string>

namespace meshdump {

class ReplacingFile {
  public:
    // Creates the temporary file; throws std::system_error naming the target.
    explicit ReplacingFile(std::string path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

    // Syncs, closes and renames the temporary file onto the target; throws
    // std::system_error (and removes the temporary file) when that fails.
    void Commit();

  private:
    void Discard();

    std::string path_;
    std::string target_;  // path_ with symbolic links resolved
    std::string temporary_;
    int fd_ = -1;
    bool direct_ = false;
};

}  // namespace meshdump
