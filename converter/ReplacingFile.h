#pragma once
// Meshdump's --output file, written whole by the project's one policy
// (fileio/WholeFile.h): a regular file is replaced only once all of it has
// been written and synced, a device, FIFO or socket is written directly, a
// symbolic link (dangling too) leads to the file that is written. A run that
// fails, or is ended by a signal, leaves no temporary file behind.

#include <memory>
#include <string>

namespace fileio {
class WholeFile;
}

namespace meshdump {

class ReplacingFile {
  public:
    // Prepares the target; throws fileio::FileError, whose Describe() names
    // the file, or the folder when that is what fails.
    explicit ReplacingFile(std::string path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    int Descriptor() const;
    const std::string& Path() const { return path_; }
    // The temporary's name in the target's folder while it has one.
    std::string TemporaryPath() const;

    // Puts the file in place; throws fileio::FileError (the temporary then goes).
    void Commit();

  private:
    std::string path_;
    std::unique_ptr<fileio::WholeFile> file_;
};

}  // namespace meshdump
