#pragma once
// The one owner of a file descriptor: move-only, closes what it holds when
// it goes, through the FileIo that opened it (close(2) unless told
// otherwise). -1 means "holds nothing".

#include <utility>

#include "corvalen/files/file_io.h"

namespace corvalen::files {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes `fd` (which may be -1), closed with close(2).
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    // Takes `fd`, closed through `io`, which must outlive the holder.
    UniqueFd(FileIo& io, int fd) noexcept : io_(&io), fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : io_(other.io_), fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            io_ = other.io_;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    // Hands the descriptor over; the caller closes it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes what is held and takes `fd` instead (closed the same way).
    void reset(int fd = -1) noexcept;

private:
    FileIo* io_ = nullptr;  // null: close(2)
    int fd_ = -1;
};

}  // namespace corvalen::files
