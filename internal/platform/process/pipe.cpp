/*
 * Wraps raw pipe descriptors in blocking reads and writes that retry on EINTR and report system
 * errors under the stream's name. Read sleeps in poll on the pipe and on an eventfd; Cancel sets
 * cancelled_ and writes to the eventfd, which ends that sleep. ReadFull is a loop over Read, so a
 * cancel stops it too.
 */
#include "internal/platform/process/pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "internal/base/files.h"

namespace quorlex::platform::process {

ReadPipe::ReadPipe(int fd, std::string name)
    : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), name_(std::move(name)) {}

ReadPipe::~ReadPipe() {
  ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

base::Result<size_t> ReadPipe::Read(char* buf, size_t n) {
  for (;;) {
    if (cancelled_.load()) return base::Fail(base::Error(base::kFileClosed));
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OSError("read", name_, errno));
    }
    // Checked again after the sleep, so a cancel wins even when data is waiting.
    if (cancelled_.load()) return base::Fail(base::Error(base::kFileClosed));
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Fail(base::OSError("read", name_, errno));
    }
    return static_cast<size_t>(got);
  }
}

base::Result<size_t> ReadPipe::ReadFull(char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    auto got = Read(buf + done, n - done);
    if (!got) return got;
    // The end of the stream is no error: asking for 10 bytes when 6 remain returns 6.
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

void ReadPipe::Cancel() {
  // Set before the wake-up, so that a reader roused by the eventfd finds the flag.
  cancelled_.store(true);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_fd_, &one, sizeof one);
  }
}

WritePipe::WritePipe(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

WritePipe::~WritePipe() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> WritePipe::Write(std::string_view data) {
  if (fd_ < 0) return base::Fail(base::Error(base::kFileClosed));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OSError("write", name_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> WritePipe::Close() {
  if (fd_ < 0) return base::Fail(base::Error(base::kFileClosed));
  int fd = fd_;
  // Cleared before the close, so that neither the destructor nor a second Close can close a number
  // that has since been reused.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return base::Fail(base::OSError("close", name_, errno));
  return {};
}

}  // namespace quorlex::platform::process
