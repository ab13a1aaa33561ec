/*
 * Moves bytes through one buffer to the sink, keeping their order; the buffer exceeds the chunk
 * size by one longest number.
 */
#include "converter/ExportWriter.h"

namespace meshdump {

ExportWriter::ExportWriter(Sink sink, void* context, std::size_t chunkSize)
    : sink_(sink), context_(context), chunkSize_(chunkSize), buffer_(chunkSize + kLongestNumber) {}

void ExportWriter::Flush() {
    if (used_ == 0) return;
    sink_(context_, buffer_.data(), used_);
    flushed_ += used_;
    used_ = 0;
}

void ExportWriter::Bytes(const void* data, std::size_t size) {
    if (used_ + size <= buffer_.size()) {
        std::memcpy(Here(), data, size);
        used_ += size;
        return;
    }
    Flush();
    if (size <= buffer_.size()) {
        std::memcpy(Here(), data, size);
        used_ = size;
        return;
    }
    // Larger than the whole buffer, so it bypasses it; the flush above already sent the earlier
    // bytes.
    sink_(context_, static_cast<const char*>(data), size);
    flushed_ += size;
}

}  // namespace meshdump
