// The whole-file writer on each kind of target: what is replaced, what is
// written in place, what is refused, and that no temporary is left behind
// by a failure, a renamed folder or a signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fileio/WholeFile.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using fileio::FileError;
using fileio::WholeFile;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The reason of the error that call raises; kFile with error 0 when none.
std::pair<FileError::Reason, int> ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const FileError& error) {
        return {error.Why(), error.code().value()};
    }
    return {FileError::kFile, 0};
}

class WholeFileTest : public testing::Test {
  protected:
    std::vector<std::string> Names(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Names() const { return Names(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fixture::TempFolder folder_{"fileio"};
    const fs::path dir_ = folder_.Path();
};

// A new or regular file gets the new contents only on Commit; both kinds of
// temporary leave nothing behind.
TEST_F(WholeFileTest, ARegularFileIsReplacedOnlyWhenComplete) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        const std::string target = folder_.Write("result.prn", "old\n");
        {
            WholeFile file(target, {.unnamedTemporary = unnamed});
            EXPECT_FALSE(file.Direct());
            WriteAll(file.Descriptor(), "half");
            EXPECT_EQ(ReadAll(target), "old\n");
        }  // dropped without Commit
        EXPECT_EQ(ReadAll(target), "old\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"result.prn"});
        WholeFile file(target, {.unnamedTemporary = unnamed});
        WriteAll(file.Descriptor(), "new\n");
        file.Commit();
        EXPECT_EQ(ReadAll(target), "new\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"result.prn"});
        WholeFile fresh(Path("fresh.prn"), {.unnamedTemporary = unnamed});
        fresh.Commit();
        EXPECT_EQ(ReadAll(Path("fresh.prn")), "");
        fs::remove(Path("fresh.prn"));
    }
}

// The old file's mode, and owner and group where the process may set them.
TEST_F(WholeFileTest, TheOldFilesModeOwnerAndGroupAreKept) {
    const std::string target = folder_.Write("result.prn", "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    WholeFile file(target);
    file.Commit();
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    } else {
        std::printf("owner kept only when run as root: checked the mode alone\n");
    }
}

// Links are followed, a dangling one too; the link stays. A hard link is
// replaced like any regular file: its other name keeps the old contents.
TEST_F(WholeFileTest, LinksLeadToTheFileWrittenAndHardLinksAreReplaced) {
    struct Case {
        const char* name;
        std::string link, target;
    };
    fs::create_directory(dir_ / "sub");
    folder_.Write("sub/real.prn", "old\n");
    fs::create_symlink("sub/real.prn", dir_ / "relative.prn");
    fs::create_symlink(dir_ / "relative.prn", dir_ / "chain.prn");
    fs::create_symlink("sub/missing.prn", dir_ / "dangling.prn");
    const Case cases[] = {
        {"relative link", Path("relative.prn"), Path("sub/real.prn")},
        {"link to a link", Path("chain.prn"), Path("sub/real.prn")},
        {"dangling link", Path("dangling.prn"), Path("sub/missing.prn")},
    };
    for (const Case& c : cases) {
        WholeFile file(c.link);
        EXPECT_EQ(file.Target(), c.target) << c.name;
        WriteAll(file.Descriptor(), c.name);
        file.Commit();
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
        EXPECT_EQ(ReadAll(c.target), c.name) << c.name;
    }
    EXPECT_EQ(Names(dir_ / "sub"), (std::vector<std::string>{"missing.prn", "real.prn"}));

    const std::string original = folder_.Write("original.prn", "old\n");
    fs::create_hard_link(original, dir_ / "second.prn");
    WholeFile file(original);
    WriteAll(file.Descriptor(), "new\n");
    file.Commit();
    EXPECT_EQ(ReadAll(original), "new\n");
    EXPECT_EQ(ReadAll(dir_ / "second.prn"), "old\n");

    fs::create_symlink("loop.prn", dir_ / "loop.prn");
    EXPECT_EQ(ErrorOf([&] { WholeFile loop(Path("loop.prn")); }),
              std::make_pair(FileError::kLinkLoop, ELOOP));
}

// Devices, FIFOs and sockets are written in place and stay what they are.
TEST_F(WholeFileTest, DevicesFifosAndSocketsAreWrittenDirectly) {
    {
        WholeFile null("/dev/null");
        EXPECT_TRUE(null.Direct());
        WriteAll(null.Descriptor(), "gone");
        null.Commit();
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }

    const std::string fifo = Path("pipe.prn");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = ReadAll(fifo); });
    {
        WholeFile file(fifo);
        EXPECT_TRUE(file.Direct());
        WriteAll(file.Descriptor(), "through the pipe");
        file.Commit();
    }
    reader.join();
    EXPECT_EQ(read, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));

    const std::string socketPath = Path("socket.prn");
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string received;
    std::thread acceptor([&] {
        int peer = ::accept(listener, nullptr, nullptr);
        char buffer[256];
        ssize_t length;
        while ((length = ::read(peer, buffer, sizeof buffer)) > 0) received.append(buffer, length);
        ::close(peer);
    });
    {
        WholeFile file(socketPath);
        EXPECT_TRUE(file.Direct());
        WriteAll(file.Descriptor(), "to the socket");
        file.Commit();
    }
    acceptor.join();
    ::close(listener);
    EXPECT_EQ(received, "to the socket");
    EXPECT_TRUE(fs::is_socket(socketPath));
    EXPECT_EQ(Names(), (std::vector<std::string>{"pipe.prn", "socket.prn"}));
}

TEST_F(WholeFileTest, AFifoWithoutAReaderIsAnErrorAfterAShortWait) {
    const std::string fifo = Path("pipe.prn");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { WholeFile file(fifo, {.readerWaitMs = 100}); }),
              std::make_pair(FileError::kNoReader, ENXIO));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Refusals name what is at fault, before anything is written.
TEST_F(WholeFileTest, TargetsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
    fs::create_directory(dir_ / "folder.prn");
    EXPECT_EQ(ErrorOf([&] { WholeFile file(Path("folder.prn")); }),
              std::make_pair(FileError::kFile, EISDIR));
    EXPECT_EQ(ErrorOf([&] { WholeFile file(Path("none/result.prn")); }),
              std::make_pair(FileError::kFolder, ENOENT));
    EXPECT_EQ(ErrorOf([&] { WholeFile file(Path("folder.prn/")); }),
              std::make_pair(FileError::kFile, EISDIR));
    EXPECT_EQ(ErrorOf([&] { WholeFile file(""); }), std::make_pair(FileError::kFile, ENOENT));
    EXPECT_EQ(Names(), std::vector<std::string>{"folder.prn"});
}

// A read-only folder, and another user's file in a sticky folder, are
// refused before any work; checked in a child that is not the superuser.
TEST_F(WholeFileTest, AReadOnlyFolderAndAStickyFolderAreNamedBeforeAnyWork) {
    const bool root = ::geteuid() == 0;
    fs::create_directory(dir_ / "readonly");
    const std::string writable = folder_.Write("readonly/result.prn", "old\n");
    ::chmod(writable.c_str(), 0666);
    fs::create_directory(dir_ / "sticky");
    const std::string others = folder_.Write("sticky/result.prn", "old\n");
    ::chmod(others.c_str(), 0666);
    ::chmod((dir_ / "sticky").c_str(), 01777);
    ::chmod((dir_ / "readonly").c_str(), 0555);
    ::chmod(dir_.c_str(), 0755);
    if (!root) {
        // Without the superuser the sticky folder's other owner cannot be made.
        auto [reason, error] = ErrorOf([&] { WholeFile file(writable); });
        EXPECT_EQ(reason, FileError::kFolderNotWritable);
        EXPECT_EQ(error, EACCES);
        std::printf("sticky folder case needs root to make another owner: skipped\n");
        return;
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        auto readOnly = ErrorOf([&] { WholeFile file(writable); });
        if (readOnly != std::make_pair(FileError::kFolderNotWritable, EACCES)) ::_exit(11);
        auto sticky = ErrorOf([&] { WholeFile file(others); });
        if (sticky != std::make_pair(FileError::kStickyFolder, EPERM)) ::_exit(12);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user, 11: read-only folder, 12: sticky folder";
    EXPECT_EQ(ReadAll(writable), "old\n");
    EXPECT_EQ(ReadAll(others), "old\n");
    EXPECT_EQ(Names(dir_ / "readonly"), std::vector<std::string>{"result.prn"});
    EXPECT_EQ(Names(dir_ / "sticky"), std::vector<std::string>{"result.prn"});
}

// The named temporary is removed through the folder's descriptor: a folder
// renamed meanwhile keeps nothing of it, and a commit still lands there.
TEST_F(WholeFileTest, ARenamedFolderKeepsNothingOfTheTemporary) {
    fs::create_directory(dir_ / "before");
    {
        WholeFile file(Path("before/result.prn"), {.unnamedTemporary = false});
        EXPECT_FALSE(file.TemporaryName().empty());
        WriteAll(file.Descriptor(), "half");
        fs::rename(dir_ / "before", dir_ / "after");
    }
    EXPECT_EQ(Names(dir_ / "after"), std::vector<std::string>{});
    WholeFile file(Path("after/result.prn"), {.unnamedTemporary = false});
    WriteAll(file.Descriptor(), "whole");
    fs::rename(dir_ / "after", dir_ / "again");
    file.Commit();
    EXPECT_EQ(Names(dir_ / "again"), std::vector<std::string>{"result.prn"});
    EXPECT_EQ(ReadAll(dir_ / "again" / "result.prn"), "whole");
}

// Every catchable signal that ends the process removes the named temporary
// first, and the process still ends by that signal.
TEST_F(WholeFileTest, AFatalSignalLeavesNoTemporary) {
    const std::string target = folder_.Write("result.prn", "old\n");
    for (int signal : {SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGTERM, SIGHUP, SIGINT}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            fileio::RemoveTemporariesOnFatalSignals();
            WholeFile file(target, {.unnamedTemporary = false});
            if (::write(file.Descriptor(), "half", 4) != 4) ::_exit(10);
            ::raise(signal);
            ::_exit(11);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
        EXPECT_EQ(Names(), std::vector<std::string>{"result.prn"}) << strsignal(signal);
        EXPECT_EQ(ReadAll(target), "old\n");
    }
}

// A name as long as the file system allows: the temporary's name does not
// grow with it.
TEST_F(WholeFileTest, NamesUpToTheFileSystemsLimitWork) {
    const long longest = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 8);
    const std::string name(static_cast<std::size_t>(longest), 'n');
    for (bool unnamed : {true, false}) {
        WholeFile file(Path(name), {.unnamedTemporary = unnamed});
        WriteAll(file.Descriptor(), "long");
        file.Commit();
        EXPECT_EQ(ReadAll(Path(name)), "long");
    }
}

}  // namespace
