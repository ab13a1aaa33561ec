/*
 * Empties the chunk into the sink and places blocks that overflow it.
 */
#include "converter/OutputWriter.h"

namespace meshdump {

OutputWriter::OutputWriter(OutputSink& sink, std::size_t chunkSize)
    : sink_(sink), chunkSize_(chunkSize), buffer_(chunkSize + kLongestField) {}

void OutputWriter::Flush() {
    if (used_ == 0) return;
    sink_.Write(buffer_.data(), used_);
    flushed_ += used_;
    used_ = 0;
}

void OutputWriter::BytesPastTheChunk(const void* data, std::size_t size) {
    Flush();
    // After the flush, a block that fits is buffered; a larger one goes straight to the sink,
    // still in order.
    if (size <= buffer_.size()) {
        std::memcpy(Here(), data, size);
        used_ = size;
        return;
    }
    sink_.Write(static_cast<const char*>(data), size);
    flushed_ += size;
}

}  // namespace meshdump
