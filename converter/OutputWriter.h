#pragma once
// The converter's one buffered writer, for the tables and the exports alike:
// numbers and bytes go into one chunk that is handed to a sink whenever it
// fills. Numbers are written with std::to_chars, independent of the locale.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "converter/OutputSink.h"

namespace meshdump {

class OutputWriter {
  public:
    explicit OutputWriter(OutputSink& sink, std::size_t chunkSize = 1 << 20);

    // The shortest decimal text that reads back as the same double. For a
    // value widened from single precision it also reads back as the same
    // float, whichever precision the reader parses with.
    void Real(double value) {
        Reserve(kLongestField);
        Advance(std::to_chars(Here(), Here() + kLongestField, value).ptr);
    }
    // printf("%W.5lg", value) for the width W: to_chars gives the same digits
    // as printf's %g without its per-call cost.
    void Rounded(double value, int width) {
        Reserve(kLongestField);
        char* field = Here();
        auto end =
            std::to_chars(field, field + kLongestField, value, std::chars_format::general, 5);
        used_ += Pad(field, static_cast<std::size_t>(end.ptr - field), width);
    }
    void Integer(std::int64_t value) {
        Reserve(kLongestField);
        Advance(std::to_chars(Here(), Here() + kLongestField, value).ptr);
    }
    // printf("%Wd", value): right-aligned, a wider value takes the room it needs.
    void Integer(std::int64_t value, int width) {
        Reserve(kLongestField);
        char* field = Here();
        auto end = std::to_chars(field, field + kLongestField, value);
        used_ += Pad(field, static_cast<std::size_t>(end.ptr - field), width);
    }
    void Char(char c) {
        Reserve(1);
        buffer_[used_++] = c;
    }
    void Text(std::string_view text) { Bytes(text.data(), text.size()); }
    void Bytes(const void* data, std::size_t size) {
        if (size > 0 && used_ + size <= buffer_.size()) {
            std::memcpy(Here(), data, size);
            used_ += size;
        } else if (size > 0) {
            BytesPastTheChunk(data, size);
        }
    }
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
    // Hands what is buffered to the sink. Nothing is flushed on destruction:
    // a writer given up half-way (an error) leaves the rest unwritten.
    void Flush();

  private:
    // Room for any one number, padding included.
    static constexpr std::size_t kLongestField = 64;

    void BytesPastTheChunk(const void* data, std::size_t size);
    char* Here() { return buffer_.data() + used_; }
    void Advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
    void Reserve(std::size_t bytes) {
        if (used_ + bytes > buffer_.size()) Flush();
    }
    // Right-aligns the `length` characters at `field` in `width` columns.
    static std::size_t Pad(char* field, std::size_t length, int width) {
        if (length >= static_cast<std::size_t>(width)) return length;
        std::size_t pad = static_cast<std::size_t>(width) - length;
        std::memmove(field + pad, field, length);
        std::memset(field, ' ', pad);
        return static_cast<std::size_t>(width);
    }

    OutputSink& sink_;
    std::size_t chunkSize_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
};

}  // namespace meshdump
