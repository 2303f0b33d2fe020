// The parent's ends of a child's standard streams.
//
// Threading: one thread reads a ReadPipe at a time; Cancel may come from any
// thread and wakes a blocked Read. One thread writes a WritePipe at a time;
// a write blocked on a full pipe returns once the child reads or dies.
// Both close their descriptor when destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::platform::process {

class ReadPipe {
 public:
  ReadPipe(int fd, std::string name);
  ~ReadPipe();
  ReadPipe(const ReadPipe&) = delete;
  ReadPipe& operator=(const ReadPipe&) = delete;

  // Up to n bytes; 0 at the end of the stream. After Cancel:
  // "file already closed".
  base::Result<size_t> Read(char* buf, size_t n);
  // Reads until n bytes or the end of the stream; returns how many came.
  base::Result<size_t> ReadFull(char* buf, size_t n);
  // Wakes a blocked Read and fails every later one.
  void Cancel();

 private:
  int fd_;
  int wake_fd_;
  std::atomic<bool> cancelled_{false};
  std::string name_;
};

class WritePipe {
 public:
  WritePipe(int fd, std::string name);
  ~WritePipe();
  WritePipe(const WritePipe&) = delete;
  WritePipe& operator=(const WritePipe&) = delete;

  // Writes everything ("write stdin: broken pipe" once the child is gone).
  base::Result<void> Write(std::string_view data);
  // Closes the descriptor so the child sees the end of its input.
  base::Result<void> Close();

 private:
  int fd_;
  std::string name_;
};

}  // namespace quorlex::platform::process
