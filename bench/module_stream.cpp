// SPDX-License-Identifier: MIT
// The floor for a streaming converter: a module's conversion of a file and
// nothing else.  It reads the file in blocks of icv's size, converts each
// through the module's entry points into one output buffer and writes that
// to standard output, carrying the bytes of a character cut by a read to
// the next block, as icv does.  Timing it beside icv on the same input
// shows what icv's own work costs.
//
//   module_stream MODULE.so FILE [BLOCK]  > /dev/null
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "icv_module.h"

namespace {

bool write_all(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: module_stream MODULE.so FILE [BLOCK] > OUTPUT\n");
    return 2;
  }
  size_t block = argc == 4 ? strtoul(argv[3], nullptr, 10) : 64 * 1024;
  if (block == 0) {
    fprintf(stderr, "module_stream: bad block size\n");
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "module_stream: %s\n", dlerror());
    return 3;
  }
  auto *open_fn = reinterpret_cast<icv_open_fn *>(dlsym(lib, "_icv_open"));
  auto *iconv_fn = reinterpret_cast<icv_iconv_fn *>(dlsym(lib, "_icv_iconv"));
  auto *close_fn = reinterpret_cast<icv_close_fn *>(dlsym(lib, "_icv_close"));
  if (open_fn == nullptr || iconv_fn == nullptr || close_fn == nullptr) {
    fprintf(stderr, "module_stream: %s is not a conversion module\n", argv[1]);
    return 3;
  }
  void *cd = open_fn();
  if (cd == ICV_OPEN_FAILED) {
    fprintf(stderr, "module_stream: cannot open the conversion: %s\n", strerror(errno));
    return 3;
  }
  int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "module_stream: cannot open %s: %s\n", argv[2], strerror(errno));
    return 4;
  }
  // The same room as icv's: 64 bytes for a carried character, and eight
  // bytes of output per byte of input.
  std::vector<char> in(block + 64), out(in.size() * 8 + 1024);
  size_t have = 0;
  unsigned long long non_id = 0;
  int status = 0;
  for (bool eof = false; !eof;) {
    ssize_t n = read(fd, in.data() + have, block);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fprintf(stderr, "module_stream: cannot read %s: %s\n", argv[2], strerror(errno));
      return 4;
    }
    eof = n == 0;
    have += static_cast<size_t>(n);
    const char *ip = in.data();
    size_t left = have;
    char *op = out.data();
    size_t room = out.size();
    size_t r = iconv_fn(cd, eof ? nullptr : &ip, &left, &op, &room);
    if (eof && have > 0) {
      // A cut character at the end of the file.
      status = 1;
    }
    if (r == static_cast<size_t>(-1) && errno != EINVAL) {
      fprintf(stderr, "module_stream: conversion failed: %s\n", strerror(errno));
      return 1;
    }
    if (r != static_cast<size_t>(-1))
      non_id += r;
    if (!write_all(out.data(), static_cast<size_t>(op - out.data()))) {
      fprintf(stderr, "module_stream: cannot write: %s\n", strerror(errno));
      return 4;
    }
    have = left;
    memmove(in.data(), ip, have);
  }
  close(fd);
  close_fn(cd);
  fprintf(stderr, "module_stream: %llu bytes without counterpart\n", non_id);
  return status;
}
