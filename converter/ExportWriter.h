#pragma once
// Buffered output for the mesh exports: decimal numbers and raw bytes go into
// one chunk that is handed to a sink whenever it fills. Numbers are written
// with std::to_chars, independent of the locale.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "converter/OutputSink.h"

namespace meshdump {

class ExportWriter {
  public:
    using Sink = OutputSink;

    ExportWriter(Sink sink, void* context, std::size_t chunkSize = 1 << 20);

    // The shortest decimal text that reads back as the same double. For a
    // value widened from single precision it also reads back as the same
    // float, whichever precision the reader parses with.
    void Real(double value) {
        Reserve(kLongestNumber);
        used_ = static_cast<std::size_t>(std::to_chars(Here(), Here() + kLongestNumber, value).ptr -
                                         buffer_.data());
    }
    void Integer(std::int64_t value) {
        Reserve(kLongestNumber);
        used_ = static_cast<std::size_t>(std::to_chars(Here(), Here() + kLongestNumber, value).ptr -
                                         buffer_.data());
    }
    void Char(char c) {
        Reserve(1);
        buffer_[used_++] = c;
    }
    void Text(std::string_view text) { Bytes(text.data(), text.size()); }
    void Bytes(const void* data, std::size_t size);
    // Room for `size` bytes at the end of the chunk, to be filled by the
    // caller and then claimed with Commit(size); size at most ChunkSize().
    char* Claim(std::size_t size) {
        Reserve(size);
        return Here();
    }
    void Commit(std::size_t size) { used_ += size; }
    std::size_t ChunkSize() const { return chunkSize_; }

    // Total bytes written so far, flushed or not.
    std::uint64_t Position() const { return flushed_ + used_; }
    void Flush();

  private:
    static constexpr std::size_t kLongestNumber = 32;
    char* Here() { return buffer_.data() + used_; }
    void Reserve(std::size_t bytes) {
        if (used_ + bytes > buffer_.size()) Flush();
    }

    Sink sink_;
    void* context_;
    std::size_t chunkSize_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
};

}  // namespace meshdump
