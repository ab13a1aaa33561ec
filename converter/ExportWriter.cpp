#include "converter/ExportWriter.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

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
    sink_(context_, static_cast<const char*>(data), size);
    flushed_ += size;
}

void DescriptorSink::Write(void* context, const char* data, std::size_t size) {
    auto* self = static_cast<DescriptorSink*>(context);
    while (size > 0) {
        ssize_t written = ::write(self->fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), self->name);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void AppendToString(void* context, const char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(data, size);
}

}  // namespace meshdump
