#include "model/MappedFile.h"

#include "model/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellomar {

MappedFile::MappedFile(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError(path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        throw FileSystemError(path, error);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw FileSystemError(path, EISDIR);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            int error = errno;
            ::close(fd);
            throw FileSystemError(path, error);
        }
        data_ = static_cast<const char*>(address);
        mapped_ = true;
    } else {
        data_ = "";
    }
    ::close(fd); // the mapping keeps the file alive
}

MappedFile::~MappedFile()
{
    if (mapped_)
        ::munmap(const_cast<char*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_)
    , size_(other.size_)
    , mapped_(other.mapped_)
{
    other.data_ = "";
    other.size_ = 0;
    other.mapped_ = false;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        if (mapped_)
            ::munmap(const_cast<char*>(data_), size_);
        data_ = other.data_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        other.data_ = "";
        other.size_ = 0;
        other.mapped_ = false;
    }
    return *this;
}

void MappedFile::adviseSequential() const
{
    if (mapped_)
        ::madvise(const_cast<char*>(data_), size_, MADV_SEQUENTIAL);
}

void MappedFile::adviseWillNeed() const
{
    if (mapped_)
        ::madvise(const_cast<char*>(data_), size_, MADV_WILLNEED);
}

} // namespace vellomar
