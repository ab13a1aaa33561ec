#pragma once
// Read-only model file: opened by path (or wrapped around bytes in memory for
// tests and fuzzing), read through a buffer so that reading record by record
// costs few system calls. Every failure is thrown as a FileError.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meshdump {

class InputFile {
  public:
    enum class SeekFrom { Begin, Current };

    // Opens a regular file read-only and takes a shared advisory lock on it, so
    // that a program holding the file locked for writing makes the open fail
    // with a sharing violation.
    static InputFile Open(const std::string& path);
    // A file whose content is the given bytes; they must outlive the object.
    static InputFile FromMemory(std::string_view bytes, std::string path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    ~InputFile();

    // Reads up to count bytes into buffer; returns how many arrived (fewer only
    // at the end of the file).
    std::size_t Read(void* buffer, std::size_t count);
    // Reads exactly count bytes or throws the end-of-file error.
    void ReadExact(void* buffer, std::size_t count);
    // Positions are signed 32-bit, as in the format; larger ones are refused.
    void Seek(std::int64_t offset, SeekFrom from);
    std::uint64_t Tell() const { return position_; }
    std::uint64_t Length() const { return length_; }
    const std::string& Path() const { return path_; }
    void Close();

    [[noreturn]] void ThrowEndOfFile() const;

  private:
    InputFile(int fd, std::string path, std::uint64_t length);

    void Refill();

    int fd_ = -1;
    std::string path_;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;  // logical position of the next byte to read
    // Buffered window [bufferStart_, bufferStart_ + bufferFill_) of the file.
    std::vector<unsigned char> buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferFill_ = 0;
    const unsigned char* memory_ = nullptr;  // memory-backed file when set
};

}  // namespace meshdump
