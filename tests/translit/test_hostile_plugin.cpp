// SPDX-License-Identifier: MIT
// A plug-in that misbehaves must not take the host down with it: builds of
// the module that load a hostile plug-in convert in a child process, and
// the child must live to report what it converted.
//   overrun:    the plug-in writes 256 bytes into its area on every call;
//               the engine keeps what fits the 32 bytes it takes, or
//               refuses the answer, and nothing past the area is harmed.
//   unresolved: the plug-in calls a function that nothing defines; the load
//               is refused at open, and the conversion goes on without
//               transliteration, errno as it was.
#include "generic_iconv.h"
#include "icv_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using open_attr_fn = icv_open_attr_fn *;
using iconv_fn = icv_iconv_fn *;
using close_fn = icv_close_fn *;

struct child_report {
  int errno_after_open;
  int plugin_loaded;
  size_t result;
  size_t out_len;
  char out[64];
};

// Opens the module with CONV_TRANSLIT and converts the one character c; run
// in the child.
child_report convert_in_module(const char *module, uint32_t c) {
  child_report rep{};
  void *lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr)
    _exit(3);
  auto open_attr = reinterpret_cast<open_attr_fn>(dlsym(lib, "_icv_open_attr"));
  auto conv = reinterpret_cast<iconv_fn>(dlsym(lib, "_icv_iconv"));
  auto close = reinterpret_cast<close_fn>(dlsym(lib, "_icv_close"));
  if (!open_attr || !conv || !close)
    _exit(4);
  errno = EDOM;
  void *cd = open_attr(CONV_TRANSLIT, nullptr);
  rep.errno_after_open = errno;
  if (cd == ICV_OPEN_FAILED)
    _exit(5);
  rep.plugin_loaded = static_cast<generic_iconv_state *>(cd)->translit_lib != nullptr;
  const unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c >> 16),
                               static_cast<unsigned char>(c >> 24)};
  const char *ip = reinterpret_cast<const char *>(in);
  size_t il = sizeof in;
  char *op = rep.out;
  size_t ol = sizeof rep.out;
  rep.result = conv(cd, &ip, &il, &op, &ol);
  rep.out_len = static_cast<size_t>(op - rep.out);
  close(cd);
  dlclose(lib);
  return rep;
}

// Runs the conversion in a child; false with a description when the child
// did not come back with its report.
bool run_child(const char *module, uint32_t c, child_report *rep, std::string *why) {
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    const child_report r = convert_in_module(module, c);
    _exit(write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 6);
  }
  ::close(fds[1]);
  const ssize_t n = pid > 0 ? read(fds[0], rep, sizeof *rep) : -1;
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    *why = "fork or wait failed";
    return false;
  }
  if (WIFSIGNALED(status)) {
    *why = "the host died of signal " + std::to_string(WTERMSIG(status));
    return false;
  }
  if (WEXITSTATUS(status) != 0 || n != static_cast<ssize_t>(sizeof *rep)) {
    *why = "the host exited with status " + std::to_string(WEXITSTATUS(status));
    return false;
  }
  return true;
}

struct hostile_case {
  const char *name;
  const char *module;
  uint32_t c;
  bool plugin_loaded;
  const char *out; // EUC-KR bytes written
};

const hostile_case cases[] = {
    {"overrun, answer of 4 bytes taken", ICV_TEST_OVERRUN_MODULE, 0x1F600, true, "X"},
    {"overrun, answer of 256 bytes refused", ICV_TEST_OVERRUN_MODULE, 0x1F601, true, "?"},
    {"overrun, answer of 6 bytes refused", ICV_TEST_OVERRUN_MODULE, 0x1F602, true, "?"},
    {"overrun, no answer", ICV_TEST_OVERRUN_MODULE, 0x1F603, true, "?"},
    {"unresolved, load refused", ICV_TEST_UNRESOLVED_MODULE, 0x1F600, false, "?"},
    {"unresolved, a character in the table", ICV_TEST_UNRESOLVED_MODULE, 0xAC00, false, "\xB0\xA1"},
};

TEST(HostilePlugin, FaultStaysInThePlugin) {
  for (const hostile_case &k : cases) {
    SCOPED_TRACE(k.name);
    child_report rep{};
    std::string why;
    if (!run_child(k.module, k.c, &rep, &why)) {
      ADD_FAILURE() << why;
      continue;
    }
    EXPECT_EQ(rep.errno_after_open, EDOM);
    EXPECT_EQ(rep.plugin_loaded, k.plugin_loaded ? 1 : 0);
    EXPECT_EQ(std::string(rep.out, rep.out_len), k.out);
    // A character without counterpart counts, whatever the plug-in did.
    EXPECT_EQ(rep.result, k.c < 0x10000 ? 0u : 4u);
  }
}

} // namespace
