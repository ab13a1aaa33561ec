/*
 * Opens problem files by plain name from one folder and keeps each opened problem, so that asking
 * twice for a name gives the same object. CreateApplication works the folder out through
 * ProblemsFolder and hands it down to the collection, which holds it from then on: a later change
 * of VELTREX_PROBLEMS does not move an application that already exists. RegisterStandIn passes
 * that factory to the automation layer under the application's class name.
 */
#include "veltrex/Application.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "veltrex/Errors.h"
#include "veltrex/Results.h"
#include "veltrex/StandIn.h"

namespace veltrex {

namespace {

// The length 2 belongs to the search set: built from the bare literal, the string would end before
// its NUL and a name holding one would pass, to be cut short where the path is used as a C string.
// "a..b" passes, "../b" does not.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

automation::ObjectRef ProblemCollection::Item(const automation::Variant& which) {
    return Guarded("Problems.Item", [&]() -> automation::ObjectRef {
        const std::string* name = std::get_if<std::string>(&which);
        if (!name) Fail(automation::kErrInvalidArgument, "Problems.Item takes a problem file name");
        if (!IsPlainFileName(*name))
            Fail(automation::kErrInvalidArgument,
                 Quoted(*name) + " is not the name of a file in the problem folder");
        // An open problem is answered from the map before the folder is looked at, so the folder
        // checks below concern only names not opened yet.
        auto found = open_.find(*name);
        if (found != open_.end()) {
            found->second->ReloadIfChanged();
            return found->second;
        }

        // A folder that is not there is named as the folder, not as a missing file in it.
        struct stat folder {};
        if (::stat(folder_.c_str(), &folder) != 0 && (errno == ENOENT || errno == ENOTDIR))
            Fail(automation::kErrProblemNotFound,
                 "There is no problem folder " + folder_ +
                     " (the folder of VELTREX_PROBLEMS, else the current directory)");
        // A plain file at the folder's own path passes the test above, since stat succeeds on it;
        // ENOTDIR there means that an earlier part of the path is no folder.
        if (::stat(folder_.c_str(), &folder) == 0 && !S_ISDIR(folder.st_mode))
            Fail(automation::kErrProblemNotFound,
                 "The problem folder " + folder_ +
                     " is not a folder (the folder of VELTREX_PROBLEMS, else the current "
                     "directory)");
        const std::string path = folder_ + "/" + *name;
        // The stamp is taken before the file is read. If the file changes between the two steps,
        // the stamp is the older one and still differs from the file's next stamp; taken
        // afterwards, it would vouch for contents that were not read.
        const FileStamp stamp = FileStamp::Of(path);
        ProblemDefinition definition = ReadProblemFile(path, *name);
        auto problem = std::make_shared<Problem>(
            std::make_shared<ProblemState>(folder_, std::move(definition), path, stamp));
        // Entered only once the file was read and the problem built, so a failure leaves no entry
        // and the next call tries the file again.
        open_.emplace(*name, problem);
        return problem;
    });
}

Application::Application(std::string problemsFolder)
    : problems_(std::make_shared<ProblemCollection>(std::move(problemsFolder))) {}

std::shared_ptr<automation::SolverProblems> Application::Problems() { return problems_; }

automation::SolverPointRef Application::MakePoint(double x, double y) {
    return Guarded("MakePoint", [&] { return std::make_shared<Point>(x, y); });
}

std::string ProblemsFolder() {
    return Guarded("ProblemsFolder", [] {
        const char* variable = std::getenv("VELTREX_PROBLEMS");
        std::filesystem::path folder = variable && *variable ? std::filesystem::path(variable)
                                                             : std::filesystem::current_path();
        // Normalising works on the text alone and keeps a trailing slash, which the loop then
        // removes, as Item adds its own: "/data/./p/" becomes "/data/p/" and then "/data/p". The
        // size test keeps the root "/" from becoming empty.
        std::string text = std::filesystem::absolute(folder).lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    });
}

automation::ObjectRef CreateApplication() {
    return Guarded("CreateApplication",
                   [] { return std::make_shared<Application>(ProblemsFolder()); });
}

void RegisterStandIn() {
    automation::RegisterClass(automation::kApplicationClass, CreateApplication);
}

}  // namespace veltrex
