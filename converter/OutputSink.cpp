/*
 * Writes to a descriptor in a loop, because one call may take only part of the bytes.
 */
#include "converter/OutputSink.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace meshdump {

void DescriptorSink::Write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            // Interrupted before any byte was taken: retry the same range.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), name_);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace meshdump
