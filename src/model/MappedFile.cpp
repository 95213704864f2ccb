#include "model/MappedFile.h"

#include "model/Error.h"
#include "model/PageAdvice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace vellomar {

namespace {

// The mappings the SIGBUS handler may repair. The handler only reads this table, with atomic loads,
// so it never takes a lock: an entry is in use while `begin` is not 0, and `end` is stored before
// `begin` is.
struct GuardedMapping {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> damaged{false};
    std::atomic<bool> taken{false};
};
constexpr int kGuardedMappings = 1024;
GuardedMapping guardedMappings[kGuardedMappings];
std::uintptr_t pageSize = 4096;
struct sigaction previousBusAction {};

void passOn(int signal, siginfo_t* info, void* context)
{
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        if (previousBusAction.sa_sigaction) {
            previousBusAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // The default action: a fault repeats once the handler is gone and ends the process; a signal
    // sent by another process is sent again, and delivered once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    for (GuardedMapping& mapping : guardedMappings) {
        const std::uintptr_t begin = mapping.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin)
            continue;
        const std::uintptr_t end = mapping.end.load(std::memory_order_relaxed);
        if (address >= end)
            continue;
        // The file ends before this page now: zero pages stand in for the rest of the mapping, so
        // the faulting read, and every later one, gives zeros. The raw system call, since the C
        // library's mmap is not promised to be safe in a signal handler.
        const std::uintptr_t page = address & ~(pageSize - 1);
        const long replaced =
            syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced == static_cast<long>(page)) {
            mapping.damaged.store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
        break;
    }
    errno = savedErrno;
    passOn(signal, info, context);
}

void installBusHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        const long size = sysconf(_SC_PAGESIZE);
        if (size > 0)
            pageSize = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
}

int guard(const void* address, std::size_t size) noexcept
{
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = begin + ((size + pageSize - 1) & ~(pageSize - 1));
    for (int i = 0; i < kGuardedMappings; ++i) {
        GuardedMapping& mapping = guardedMappings[i];
        bool expected = false;
        if (!mapping.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            continue;
        mapping.damaged.store(false, std::memory_order_relaxed);
        mapping.end.store(end, std::memory_order_relaxed);
        mapping.begin.store(begin, std::memory_order_release);
        return i;
    }
    return -1;
}

void unguard(int slot) noexcept
{
    if (slot < 0)
        return;
    guardedMappings[slot].begin.store(0, std::memory_order_release);
    guardedMappings[slot].taken.store(false, std::memory_order_release);
}

// The kind of a file that is not regular, as the error message names it.
const char* kindOf(mode_t mode) noexcept
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// Reads the whole regular file into memory; false with errno set on failure.
bool readWhole(int descriptor, char* into, std::size_t size) noexcept
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::pread(descriptor, into + done, size - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0) {
            std::memset(into + done, 0, size - done); // it shrank meanwhile; changed() tells
            return true;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
{
    installBusHandler();
    // O_NONBLOCK: opening a named pipe must not wait for a writer. It changes nothing for a
    // regular file, the only kind read here.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ < 0)
        throw FileSystemError(path, errno);
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        const int error = errno;
        release();
        throw FileSystemError(path, error);
    }
    if (S_ISDIR(info.st_mode)) {
        release();
        throw FileSystemError(path, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        release();
        throw FileSystemError::notAFile(path, kindOf(info.st_mode));
    }
    size_ = static_cast<std::size_t>(info.st_size);
    modifiedSeconds_ = info.st_mtim.tv_sec;
    modifiedNanoseconds_ = info.st_mtim.tv_nsec;
    if (size_ == 0)
        return;
    void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor_, 0);
    if (address == MAP_FAILED) {
        const int error = errno;
        release();
        throw FileSystemError(path, error);
    }
    slot_ = guard(address, size_);
    if (slot_ >= 0) {
        data_ = static_cast<const char*>(address);
        return;
    }
    // Every entry of the handler's table is taken: read the file instead of mapping it unguarded.
    ::munmap(address, size_);
    char* copy = new (std::nothrow) char[size_];
    if (copy == nullptr) {
        release();
        throw FileSystemError(path, ENOMEM);
    }
    data_ = copy;
    copied_ = true;
    if (!readWhole(descriptor_, copy, size_)) {
        const int error = errno;
        release();
        throw FileSystemError(path, error);
    }
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept
{
    if (copied_) {
        delete[] data_;
    } else if (slot_ >= 0) {
        unguard(slot_);
        ::munmap(const_cast<char*>(data_), size_);
    }
    if (descriptor_ >= 0)
        ::close(descriptor_);
    data_ = "";
    size_ = 0;
    descriptor_ = -1;
    slot_ = -1;
    copied_ = false;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_)
    , size_(other.size_)
    , descriptor_(other.descriptor_)
    , slot_(other.slot_)
    , copied_(other.copied_)
    , modifiedSeconds_(other.modifiedSeconds_)
    , modifiedNanoseconds_(other.modifiedNanoseconds_)
{
    other.data_ = "";
    other.size_ = 0;
    other.descriptor_ = -1;
    other.slot_ = -1;
    other.copied_ = false;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        descriptor_ = other.descriptor_;
        slot_ = other.slot_;
        copied_ = other.copied_;
        modifiedSeconds_ = other.modifiedSeconds_;
        modifiedNanoseconds_ = other.modifiedNanoseconds_;
        other.data_ = "";
        other.size_ = 0;
        other.descriptor_ = -1;
        other.slot_ = -1;
        other.copied_ = false;
    }
    return *this;
}

void MappedFile::adviseSequential() const
{
    if (slot_ >= 0)
        ::madvise(const_cast<char*>(data_), size_, MADV_SEQUENTIAL);
}

void MappedFile::adviseWillNeed() const
{
    if (slot_ >= 0)
        ::madvise(const_cast<char*>(data_), size_, MADV_WILLNEED);
}

namespace {

// [offset, offset + length) of the mapping at data, cut to the mapping's size and shrunk to whole
// pages; empty when no whole page lies inside.
std::pair<char*, std::size_t> wholePages(const char* data, std::size_t size, std::size_t offset,
                                         std::size_t length) noexcept
{
    if (offset >= size)
        return {nullptr, 0};
    length = std::min(length, size - offset);
    // The last page of the file counts as whole: nothing else lives in it.
    if (offset + length == size)
        length += (pageSize - ((reinterpret_cast<std::uintptr_t>(data) + size) & (pageSize - 1))) & (pageSize - 1);
    return PageAdvice::wholePages(const_cast<char*>(data) + offset, length, pageSize);
}

} // namespace

void MappedFile::loadPages(std::size_t offset, std::size_t length) const noexcept
{
#if defined(MADV_POPULATE_READ)
    if (slot_ < 0)
        return;
    // Only advice: a kernel without it (before 5.14) reads the pages on first touch instead.
    if (const auto [pages, bytes] = wholePages(data_, size_, offset, length); bytes != 0)
        ::madvise(pages, bytes, MADV_POPULATE_READ);
#else
    (void)offset;
    (void)length;
#endif
}

void MappedFile::dropPages(std::size_t offset, std::size_t length) const noexcept
{
    if (slot_ < 0)
        return;
    // The mapping is private and never written, so its pages are the file's (or, after a repair,
    // zeros): dropping them loses nothing.
    if (const auto [pages, bytes] = wholePages(data_, size_, offset, length); bytes != 0)
        ::madvise(pages, bytes, MADV_DONTNEED);
}

bool MappedFile::changed() const noexcept
{
    if (slot_ >= 0 && guardedMappings[slot_].damaged.load(std::memory_order_acquire))
        return true;
    if (descriptor_ < 0)
        return false;
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0)
        return true;
    return static_cast<std::size_t>(info.st_size) != size_ || info.st_mtim.tv_sec != modifiedSeconds_ ||
           info.st_mtim.tv_nsec != modifiedNanoseconds_;
}

} // namespace vellomar
