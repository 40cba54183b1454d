// SPDX-License-Identifier: MIT
// Helpers for the tests of the iconv(3) bridge: the module called directly
// as the reference, the C library's iconv(3) as a client sees it, and the
// C library's iconv(1) run as a child process.  Every test reaches the bridge
// through GCONV_PATH, set here before main, and changes no system file.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "generic_iconv.h"

extern char **environ;

namespace gconvtest {

inline const char *const CHARSET = "EUC-KR-ICV";
inline const char *const ALIAS = "EUCKR-ICV";

// Tests need the C library's iconv: its gconv modules are what is tested.
inline bool system_iconv_is_glibc() {
#ifdef __GLIBC__
  return true;
#else
  return false;
#endif
}

#define SKIP_UNLESS_GLIBC()                                                                        \
  do {                                                                                             \
    if (!gconvtest::system_iconv_is_glibc())                                                       \
      GTEST_SKIP() << "the system's iconv is not the GNU C library's";                             \
  } while (0)

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string sample_utf8() { return read_file(ICV_GCONV_SAMPLE); }

inline std::string ucs4le(const std::vector<uint32_t> &cps) {
  std::string s;
  for (uint32_t c : cps)
    for (int i = 0; i < 4; i++)
      s.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  return s;
}

inline std::vector<uint32_t> decode_utf8(const std::string &s) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; k++)
      c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    cps.push_back(c);
    i += n;
  }
  return cps;
}

inline std::string encode_utf8(const std::vector<uint32_t> &cps) {
  std::string s;
  for (uint32_t c : cps) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// What a descriptor asks for, and the suffix that asks for it.
enum class mode { strict, ignore, translit };
inline const char *suffix(mode m) {
  return m == mode::ignore ? "//IGNORE" : m == mode::translit ? "//TRANSLIT" : "";
}
inline std::string mode_name(mode m) {
  return m == mode::ignore ? "IGNORE" : m == mode::translit ? "TRANSLIT" : "none";
}

// One direct call of the module over the whole input, on an open
// conversion or on one of its own.
struct module_result {
  int err;
  std::string out;
  size_t non_id;
};

inline module_result module_call(void *cd, uint32_t flags, const std::string &in) {
  int word = static_cast<int>(flags);
  _icv_iconvctl(cd, ICVCTL_SET_FLAGS, &word);
  std::vector<char> buf(in.size() * 16 + 64);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = buf.size();
  size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
  return {r == static_cast<size_t>(-1) ? errno : 0,
          std::string(buf.data(), static_cast<size_t>(op - buf.data())),
          static_cast<generic_iconv_state *>(cd)->non_id_count};
}

inline module_result module_call(uint32_t flags, const std::string &in) {
  void *cd = _icv_open();
  EXPECT_NE(cd, ICV_OPEN_FAILED);
  module_result res = module_call(cd, flags, in);
  _icv_close(cd);
  return res;
}

// What the bridge must produce, worked out one character at a time through
// the module: the output, the characters replaced or dropped, and for the
// strict mode the character at which the conversion stops.
struct expected {
  std::string out;
  size_t lost = 0;
  size_t stop = SIZE_MAX; // index of the character, SIZE_MAX when none
};

inline expected reference(const std::vector<uint32_t> &cps, mode m) {
  expected e;
  void *cd = _icv_open();
  EXPECT_NE(cd, ICV_OPEN_FAILED);
  for (size_t i = 0; i < cps.size(); i++) {
    std::string unit = ucs4le({cps[i]});
    module_result plain = module_call(cd, 0, unit);
    bool unconvertible = plain.err == EILSEQ || plain.non_id != 0;
    if (!unconvertible) {
      e.out += plain.out;
      continue;
    }
    if (m == mode::strict) {
      e.stop = i;
      break;
    }
    e.lost++;
    if (m == mode::translit)
      e.out += module_call(cd, CONV_TRANSLIT | CONV_REPLACE_ILLEGAL, unit).out;
  }
  _icv_close(cd);
  return e;
}

// Byte offset of the character with the given index in a UTF-8 text.
inline size_t utf8_offset(const std::string &s, size_t index) {
  size_t i = 0;
  for (; i < s.size() && index > 0; index--) {
    auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return i;
}

// A text converted through iconv(3) the way a careful client does: each call
// gets `room` bytes of output (one more after a call that could not write a
// single character), and after EILSEQ under //IGNORE it goes on as long as
// the call made progress.  Ends with a flush.
struct client_result {
  bool opened = false;
  std::string out;
  int err = 0; // errno of the call that ended the conversion, or 0
  bool saw_eilseq = false;
  size_t consumed = 0; // input bytes consumed
  size_t lost = 0;     // sum of the successful calls' results
  size_t failed_calls = 0;
};

inline client_result client_convert(const std::string &to, const std::string &from,
                                    const std::string &in, size_t room,
                                    bool go_on_after_eilseq = false) {
  client_result res;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return res;
  res.opened = true;
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  size_t call_room = room;
  for (;;) {
    std::vector<char> buf(call_room);
    char *op = buf.data();
    size_t ol = call_room;
    char *before = ip;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    int e = errno;
    res.out.append(buf.data(), static_cast<size_t>(op - buf.data()));
    if (r != static_cast<size_t>(-1)) {
      res.lost += r;
      break;
    }
    res.failed_calls++;
    bool progress = ip != before || op != buf.data();
    if (e == E2BIG) {
      call_room = op == buf.data() ? call_room + 1 : room;
      continue;
    }
    if (e == EILSEQ)
      res.saw_eilseq = true;
    if (e == EILSEQ && go_on_after_eilseq && il > 0 && progress)
      continue;
    res.err = e;
    break;
  }
  res.consumed = static_cast<size_t>(ip - in.data());
  char tail[16];
  char *op = tail;
  size_t ol = sizeof tail;
  EXPECT_EQ(iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  res.out.append(tail, static_cast<size_t>(op - tail));
  iconv_close(cd);
  return res;
}

// The C library's iconv(1), run with the given arguments on the given
// input, in the C locale so that its messages are its own.
struct command_result {
  int status = -1; // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline std::string find_iconv_command() {
  for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/iconv";
    if (access(p.c_str(), X_OK) == 0)
      return p;
  }
  return "";
}

class temp_dir {
public:
  temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/gconv-test-XXXXXX";
    path_ = mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
  }
  ~temp_dir() {
    for (const char *name : {"in", "out", "err"})
      unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  std::string file(const char *name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline command_result run_iconv(const std::vector<std::string> &args, const std::string &input,
                                const std::string &gconv_path = ICV_GCONV_TEST_PATH) {
  command_result res;
  std::string prog = find_iconv_command();
  temp_dir dir;
  {
    std::ofstream f(dir.file("in"), std::ios::binary);
    f << input;
  }
  std::vector<std::string> env_strings;
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, "GCONV_PATH=", 11) != 0 && strncmp(*e, "LC_", 3) != 0 &&
        strncmp(*e, "LANG=", 5) != 0 && strncmp(*e, "LANGUAGE=", 9) != 0)
      env_strings.emplace_back(*e);
  env_strings.push_back("GCONV_PATH=" + gconv_path);
  env_strings.push_back("LC_ALL=C");
  std::vector<char *> envp;
  for (auto &s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{"iconv"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  argv_strings.push_back(dir.file("in"));
  std::vector<char *> argv;
  for (auto &s : argv_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return res;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  res.out = read_file(dir.file("out"));
  res.err = read_file(dir.file("err"));
  return res;
}

// iconv(1) is there, is the GNU C library's, and can load the bridge: one
// built with the address or thread sanitizer needs its runtime loaded first.
inline bool have_glibc_iconv_command() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#endif
  if (!system_iconv_is_glibc() || find_iconv_command().empty())
    return false;
  command_result v = run_iconv({"--version"}, "");
  return v.status == 0 &&
         (v.out.find("GLIBC") != std::string::npos || v.out.find("GNU libc") != std::string::npos);
}

#define SKIP_UNLESS_GLIBC_ICONV_COMMAND()                                                          \
  do {                                                                                             \
    if (!gconvtest::have_glibc_iconv_command())                                                    \
      GTEST_SKIP() << "no iconv(1) of the GNU C library that can load the bridge";                 \
  } while (0)

} // namespace gconvtest
