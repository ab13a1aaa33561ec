#pragma once
// Where the converter's writers hand their full chunks of text: a function
// with a context, so that the same formatting serves standard output, a file
// and a string in memory.

#include <cstddef>
#include <string>

namespace meshdump {

using OutputSink = void (*)(void* context, const char* data, std::size_t size);

// A sink that writes to a file descriptor; throws std::system_error with the
// given name when the descriptor refuses the bytes.
struct DescriptorSink {
    int fd;
    std::string name;
    static void Write(void* context, const char* data, std::size_t size);
};

// A sink that appends to a std::string (tests and tools).
void AppendToString(void* context, const char* data, std::size_t size);

}  // namespace meshdump
