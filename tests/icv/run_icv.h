// SPDX-License-Identifier: MIT
// Runs the real icv binary with arguments and standard input, and collects
// its exit status, standard output, standard error and peak memory.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace icvtest {

struct result {
  int status = -1; // exit status, or 128 + the signal that ended it
  std::string out, err;
  size_t out_size = 0; // bytes on standard output, also when not kept
  long max_rss_kb = 0;
};

// Writes the whole of data to fd; false when the reader has gone.
inline bool write_all(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0)
      return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// feed writes standard input into the fd it is given (which is closed
// afterwards); keep_out false counts standard output without keeping it.
inline result run(const std::string &program, const std::vector<std::string> &args,
                  const std::function<void(int)> &feed, bool keep_out = true) {
  // The child may stop reading early; its closed pipe must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  result r;
  if (spawned != 0) {
    for (int fd : {in[1], out[0], err[0]})
      close(fd);
    r.err = std::string("cannot start ") + program + ": " + strerror(spawned);
    return r;
  }
  std::thread writer([&] {
    feed(in[1]);
    close(in[1]);
  });
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0)
      break;
    for (pollfd &p : fds) {
      if (p.fd < 0 || p.revents == 0)
        continue;
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        open_fds--;
        continue;
      }
      if (p.fd == out[0]) {
        r.out_size += static_cast<size_t>(n);
        if (keep_out)
          r.out.append(buf, static_cast<size_t>(n));
      } else {
        r.err.append(buf, static_cast<size_t>(n));
      }
    }
  }
  writer.join();
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

inline result run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &input = "") {
  return run(program, args, [&](int fd) { write_all(fd, input.data(), input.size()); });
}

} // namespace icvtest
