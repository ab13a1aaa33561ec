/*
 * Builds the message texts of the reader's exceptions and sorts errno values into causes. Each
 * message is composed while the exception is constructed, so what() needs nothing further later
 * on.
 */
#include "converter/FileErrors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace meshdump {

namespace {

// A free function because it runs before any FileError member is initialised. Only Generic falls
// out of the switch, so osError affects the text for that cause alone.
std::string WhatText(FileError::Cause cause, int osError, const std::string& path) {
    const std::string name = "'" + path + "'";
    switch (cause) {
        case FileError::Cause::BadPath:
            if (path.empty()) return "no model file given (usage: Meshdump MODEL-FILE)";
            return name + " is not a valid path";
        case FileError::Cause::FileNotFound:
            return name + " was not found";
        case FileError::Cause::AccessDenied:
            return name + " could not be accessed: permission denied";
        case FileError::Cause::SharingViolation:
            return name + " is locked for writing by another program";
        case FileError::Cause::EndOfFile:
            return "unexpected end of file in " + name;
        case FileError::Cause::BadSeek:
            return "could not seek in " + name;
        case FileError::Cause::Generic:
            break;
    }
    if (osError != 0) return name + " could not be read: " + std::strerror(osError);
    return name + " could not be read";
}

}  // namespace

// The base class is initialised first, so the message is built from path before path_ takes its
// contents.
FileError::FileError(Cause cause, int osError, std::string path)
    : std::runtime_error(WhatText(cause, osError, path)),
      cause_(cause),
      osError_(osError),
      path_(std::move(path)) {}

std::string FileError::Report() const { return what(); }

// Errors not listed, including 0, become Generic, whose message can still carry the system's own
// text.
FileError::Cause FileError::CauseFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return Cause::FileNotFound;
        case EACCES:
        case EPERM:
            return Cause::AccessDenied;
        case ENAMETOOLONG:
        case ENOTDIR:
        case ELOOP:
            return Cause::BadPath;
        case EWOULDBLOCK:
            return Cause::SharingViolation;
        case EINVAL:
        case ESPIPE:
        case EOVERFLOW:
            return Cause::BadSeek;
        default:
            return Cause::Generic;
    }
}

FormatError::FormatError(std::string path)
    : std::runtime_error("'" + path + "' is not a model file of a supported version"),
      path_(std::move(path)) {}

// Formats into a fixed buffer, so longer messages are cut to 255 characters. The exception keeps
// its own copy, as text is gone once the stack unwinds.
void ThrowCorrupt(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw CorruptModelError(text);
}

}  // namespace meshdump
