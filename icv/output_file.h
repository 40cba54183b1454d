// SPDX-License-Identifier: MIT
// Where icv writes its result: standard output, a device or pipe written
// directly, or a regular file that gets the whole result or nothing.  The
// target is resolved and inspected once, through descriptors; nothing is
// looked up again by path between the inspection and the replacement.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

namespace icv {

// A descriptor that closes itself.
class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  unique_fd &operator=(unique_fd &&o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

class output_file {
public:
  output_file() = default;
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;
  // Whatever was not committed is dropped, also when an exception unwinds.
  ~output_file() { abandon(); }

  // Standard output for "-"; false, with a message, when path cannot be
  // written as the caller could by hand.
  bool open(const std::string &path);
  bool write(const char *p, size_t n);
  // Puts the result in place; false, with a message, when that fails.
  bool commit();
  // Drops the temporary file, leaving whatever was at the path before.
  void abandon();

private:
  bool open_temp(int dir);
  bool open_temp_elsewhere();
  bool replace_by_temp();
  bool copy_temp_into_target();
  bool fail(const char *what, int err);

  std::string name_;      // as given, for messages
  int fd_ = 1;            // what the conversion writes to
  unique_fd stream_;      // a device, pipe or descriptor link written directly
  unique_fd dir_;         // the directory holding the target's name
  std::string base_;      // the target's name in dir_
  unique_fd target_;      // an existing regular target, open for writing
  unique_fd temp_;        // the result until it is put in place
  unique_fd elsewhere_;   // the temporary directory, when dir_ refuses a file
  int temp_dir_ = -1;     // dir_ or elsewhere_, where temp_ was made
  std::string temp_name_; // empty while temp_ has no name
};

} // namespace icv
