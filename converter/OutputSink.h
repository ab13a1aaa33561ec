#pragma once
// Where the converter's writer hands its full chunks of text: standard
// output or a file (through its descriptor), or a string in memory.

#include <cstddef>
#include <string>
#include <utility>

namespace meshdump {

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    // Takes all `size` bytes, or throws.
    virtual void Write(const char* data, std::size_t size) = 0;
};

// Writes to a file descriptor; throws std::system_error carrying the
// destination's name (e.g. "standard output", "'mesh.msh'") when the
// descriptor refuses the bytes.
class DescriptorSink final : public OutputSink {
  public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void Write(const char* data, std::size_t size) override;
    const std::string& Name() const { return name_; }

  private:
    int fd_;
    std::string name_;
};

// Appends to a string (tests and tools).
class StringSink final : public OutputSink {
  public:
    explicit StringSink(std::string& text) : text_(text) {}
    void Write(const char* data, std::size_t size) override { text_.append(data, size); }

  private:
    std::string& text_;
};

}  // namespace meshdump
