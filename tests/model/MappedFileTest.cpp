#include "model/MappedFile.h"
#include "model/Error.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellomar;
using vellomar::testing::ScratchFolder;
using vellomar::testing::writeFile;

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The message of the FileSystemError that mapping `path` throws, or "mapped" / "blocked".
std::string mappingError(const std::filesystem::path& path)
{
    // On a thread of its own, so that an open that blocks (a named pipe without a writer) fails
    // the test instead of hanging it; the pipe is then opened for writing to let it go.
    auto outcome = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = outcome->get_future();
    std::thread([outcome, path] {
        try {
            MappedFile file(path);
            outcome->set_value("mapped");
        } catch (const FileSystemError& error) {
            outcome->set_value(error.what());
        }
    }).detach();
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return result.get();
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    return "blocked";
}

// Sums every byte of the view on `threads` threads, each reading its own stretch.
std::uint64_t sumOnThreads(std::string_view bytes, unsigned threads)
{
    std::vector<std::uint64_t> sums(threads);
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t)
        readers.emplace_back([&, t] {
            const std::size_t begin = bytes.size() * t / threads, end = bytes.size() * (t + 1) / threads;
            for (std::size_t i = begin; i < end; ++i)
                sums[t] += static_cast<unsigned char>(bytes[i]);
        });
    std::uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        readers[t].join();
        total += sums[t];
    }
    return total;
}

} // namespace

TEST(MappedFile, OnlyRegularFilesAreOpenedAndNothingBlocks)
{
    ScratchFolder scratch;
    const auto pipe = scratch / "model.stl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto socketPath = scratch / "model.obj";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(mappingError(pipe), "“model.stl” is a named pipe, not a file that can be opened.");
    EXPECT_EQ(mappingError(socketPath), "“model.obj”: No such device or address"); // open() refuses a socket
    EXPECT_EQ(mappingError("/dev/zero"), "“zero” is a device, not a file that can be opened.");
    EXPECT_EQ(mappingError(scratch.path()), "“" + scratch.path().filename().string() + "”: Is a directory");
    ::close(listener);

    writeFile(scratch / "plain.stl", "solid x\n");
    EXPECT_EQ(mappingError(scratch / "plain.stl"), "mapped");
}

TEST(MappedFile, AFileTruncatedByAnotherProcessReadsAsZerosAndIsMarkedChanged)
{
    ScratchFolder scratch;
    const auto path = scratch / "part.stl";
    writeFile(path, std::string(64 * kPage, 'a'));
    MappedFile file(path);
    EXPECT_FALSE(file.changed());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(::truncate(path.c_str(), static_cast<off_t>(3 * kPage + 10)) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Every byte past the new end reads as zero, on every reader thread, instead of SIGBUS.
    EXPECT_EQ(sumOnThreads(file.view(), 7), std::uint64_t('a') * (3 * kPage + 10));
    EXPECT_TRUE(file.changed());
    EXPECT_EQ(file.size(), 64 * kPage);

    // A later mapping of the same file is a fresh one.
    MappedFile again(path);
    EXPECT_EQ(again.size(), 3 * kPage + 10);
    EXPECT_FALSE(again.changed());
}

TEST(MappedFile, ChangedSeesRewritesThatDoNotFault)
{
    ScratchFolder scratch;
    const auto path = scratch / "part.obj";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"grown", [&] { writeFile(path, std::string(2 * kPage + 1, 'b')); }},
        {"shrunk inside its last page", [&] { ASSERT_EQ(::truncate(path.c_str(), 2 * kPage - 1), 0); }},
        {"rewritten in place with a new time",
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "c", 1, 0), 1);
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        writeFile(path, std::string(2 * kPage, 'a'));
        const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        MappedFile file(path);
        EXPECT_FALSE(file.changed()) << c.name;
        c.change();
        EXPECT_TRUE(file.changed()) << c.name;
    }
}

TEST(MappedFile, MovedMappingsKeepTheirGuard)
{
    ScratchFolder scratch;
    const auto path = scratch / "part.3mf";
    writeFile(path, std::string(8 * kPage, 'z'));
    MappedFile first(path);
    MappedFile moved(std::move(first));
    MappedFile assigned(scratch / "part.3mf");
    assigned = std::move(moved);
    // A moved-from mapping is empty and never reports a change.
    EXPECT_EQ(first.size(), 0u);   // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(first.changed()); // NOLINT(bugprone-use-after-move)
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(sumOnThreads(assigned.view(), 2), 0u);
    EXPECT_TRUE(assigned.changed());
}

namespace {

// The resident kilobytes of this process's mapping that starts at `address` (/proc/self/smaps).
long residentKilobytes(const void* address)
{
    std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps)
        return -1;
    char line[512];
    bool inside = false;
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long begin = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2) {
            inside = begin == reinterpret_cast<unsigned long>(address);
        } else if (inside && std::sscanf(line, "Rss: %ld kB", &kilobytes) == 1) {
            break;
        }
    }
    std::fclose(smaps);
    return kilobytes;
}

} // namespace

// A reader done with a stretch drops its pages; reading it again still gives the file's bytes.
TEST(MappedFile, DroppedPagesLeaveTheProcessAndReadBackAsTheFile)
{
    ScratchFolder scratch;
    const auto path = scratch / "big.gcode";
    std::string bytes(64 * kPage + 100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    writeFile(path, bytes);
    MappedFile file(path);
    const long pageKilobytes = static_cast<long>(kPage / 1024);

    file.loadPages(0, file.size());
    EXPECT_GE(residentKilobytes(file.data()), 64 * pageKilobytes);
    // Only whole pages inside the range go: the first page, which the range starts inside, stays.
    file.dropPages(100, file.size());
    EXPECT_EQ(residentKilobytes(file.data()), pageKilobytes);
    EXPECT_EQ(file.view(), bytes);
    file.dropPages(0, file.size() + 12345); // past the end is cut off
    EXPECT_EQ(residentKilobytes(file.data()), 0);
    file.dropPages(file.size(), 10); // nothing there
    EXPECT_EQ(file.view(), bytes);
    EXPECT_FALSE(file.changed());
}
