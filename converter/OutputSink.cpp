#include "converter/OutputSink.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace meshdump {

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
