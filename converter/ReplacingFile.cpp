/*
 * Forwards to fileio::WholeFile, which owns the descriptor and the temporary.
 */
#include "converter/ReplacingFile.h"

#include "fileio/WholeFile.h"

namespace meshdump {

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
    fileio::RemoveTemporariesOnFatalSignals();
    file_ = std::make_unique<fileio::WholeFile>(path_);
}

// Defined here because unique_ptr needs the complete WholeFile type to delete it.
ReplacingFile::~ReplacingFile() = default;

int ReplacingFile::Descriptor() const { return file_->Descriptor(); }

std::string ReplacingFile::TemporaryPath() const {
    if (file_->TemporaryName().empty()) return {};
    const std::string& target = file_->Target();
    // The target "out/a.msh" gives "out/" plus the temporary's name; without a slash the name
    // stands alone.
    std::size_t slash = target.rfind('/');
    return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
           file_->TemporaryName();
}

void ReplacingFile::Commit() { file_->Commit(); }

}  // namespace meshdump
