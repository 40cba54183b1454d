// SPDX-License-Identifier: MIT
// Fuzz target: icv's streaming of an input through the module.
//
// icv's own main runs in this process, its standard output and error sent
// to memory files.  Input layout:
//   byte 0     the size of icv's reads, 1 to 64 bytes (low 6 bits, plus 1)
//   byte 1     options: bits 0-1 --illegal (stop, discard, replace, hex),
//              bits 2-3 --unmappable (replace, discard, hex, translit),
//              bit 4 -c, bits 5-6 --unhex (none, illegal, non-id, both)
//   the rest   the UCS-4LE input file
// The same input is converted twice, with reads of that size and with
// icv's usual buffer, which takes the whole input in one read.  Both runs
// must end with status 0, or 1 and a message that names the byte offset of
// the first character not converted.  Unless hex sequences are restored
// (their characters may be held across calls, so the cut of the reads
// decides), the two runs must write the same bytes, all of them EUC-KR,
// and stop with the same message.  They must also write what the model
// (fuzz_model.h) makes of the input up to the first character that stops
// the conversion, stop at that character's offset, and, when the whole
// input converts, warn of exactly the model's count of characters replaced
// by "?".
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "fuzz_model.h"
#include "fuzz_util.h"

int icv_main(int argc, char **argv);

namespace {

// The plug-in that the build-tree module loads, for the model's
// transliteration.
void *const plugin = dlopen(ICV_FUZZ_PLUGIN, RTLD_NOW);
const generic_translit_fn plugin_fn =
    plugin != nullptr ? reinterpret_cast<generic_translit_fn>(dlsym(plugin, "transliterate"))
                      : nullptr;

[[noreturn]] void broken(const char *what, const std::string &detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check(bool ok, const char *what, const std::string &detail = "") {
  if (!ok)
    broken(what, detail);
}

std::string contents(int fd) {
  std::string s;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<size_t>(n));
  return s;
}

struct run_result {
  int status;
  std::string out, err;
};

// One run of icv with the given arguments; its output and messages are
// caught in memory files.
run_result run_icv(std::vector<std::string> args) {
  const int out = memfd_create("icv-out", MFD_CLOEXEC);
  const int err = memfd_create("icv-err", MFD_CLOEXEC);
  check(out >= 0 && err >= 0, "memfd_create failed");
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0; // getopt starts afresh
  const int status = icv_main(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  run_result r{status, contents(out), contents(err)};
  close(out);
  close(err);
  return r;
}

// The byte offset that the failure message names, -1 without one.
long failure_offset(const std::string &err) {
  const char *p = std::strstr(err.c_str(), "icv: cannot convert: ");
  if (p != nullptr)
    p = std::strstr(p, " at byte offset ");
  return p == nullptr ? -1 : std::strtol(p + std::strlen(" at byte offset "), nullptr, 10);
}

// The message that reports why the conversion stopped, "" without one.
std::string failure_line(const std::string &err) {
  const size_t at = err.find("icv: cannot convert: ");
  return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

void check_run(const run_result &r, size_t len, bool unhex, const std::string &what) {
  const std::string detail = what + ": status " + std::to_string(r.status) + "\n" + r.err;
  check(r.status == 0 || r.status == 1, "unexpected exit status", detail);
  const long offset = failure_offset(r.err);
  if (r.status == 0) {
    check(offset == -1, "a failure reported with status 0", detail);
  } else {
    check(offset >= 0 && static_cast<size_t>(offset) <= len && offset % 4 == 0,
          "no byte offset of the failure", detail);
  }
  if (!unhex)
    check(valid_euckr(r.out), "output is not EUC-KR", detail);
}

// The run that read the whole input at once against the model.
void check_values(const run_result &r, const unsigned char *text, size_t len, unsigned opts) {
  const euckr_model::mapping *m = fuzz_model::table();
  if (m == nullptr)
    return;
  static const uint32_t illegal_bits[] = {0, CONV_DISCARD_ILLEGAL, CONV_REPLACE_ILLEGAL,
                                          CONV_HEX_ILLEGAL};
  static const uint32_t unmappable_bits[] = {0, CONV_DISCARD_NON_ID, CONV_HEX_NON_ID,
                                             CONV_TRANSLIT};
  const uint32_t flags = (opts & 0x10) ? CONV_DISCARD_ILLEGAL | CONV_DISCARD_NON_ID
                                       : illegal_bits[opts & 3] | unmappable_bits[(opts >> 2) & 3];
  const size_t stop = fuzz_model::convert(*m, text, len, flags, plugin_fn).first_stop;
  const fuzz_model::result expected = fuzz_model::convert(*m, text, stop, flags, plugin_fn);
  check(r.out == expected.out, "output is not the model's");
  const bool stops = stop < len;
  check(r.status == (stops ? 1 : 0), "status is not the model's", r.err);
  if (stops)
    check(failure_offset(r.err) == static_cast<long>(stop), "stop is not at the model's offset",
          r.err + "\nexpected offset " + std::to_string(stop));
  else if (!(opts & 0x10) && ((opts >> 2) & 3) == 0) {
    // Characters without counterpart are replaced: the warning counts them.
    const size_t n = expected.non_id_bytes / 4;
    const std::string warned = n == 0
                                   ? ""
                                   : std::to_string(n) + (n == 1 ? " character" : " characters") +
                                         " without counterpart in EUC-KR replaced by \"?\"";
    const bool has = r.err.find("without counterpart") != std::string::npos;
    check(n == 0 ? !has : r.err.find(warned) != std::string::npos,
          "the warning does not give the model's count", r.err + "\nexpected: " + warned);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  static const char *const illegal[] = {"stop", "discard", "replace", "hex"};
  static const char *const unmappable[] = {"replace", "discard", "hex", "translit"};
  static const char *const unhex[] = {"none", "illegal", "non-id", "both"};
  const unsigned read_size = (data[0] & 0x3F) + 1u;
  const unsigned opts = data[1];
  const bool restoring = ((opts >> 5) & 3) != 0;

  const int in = memfd_create("icv-in", MFD_CLOEXEC);
  check(in >= 0, "memfd_create failed");
  check(write(in, data + 2, size - 2) == static_cast<ssize_t>(size - 2), "input not written");
  const std::string path = "/proc/self/fd/" + std::to_string(in);

  std::vector<std::string> args = {"icv",
                                   "-f",
                                   "UCS-4LE",
                                   "-t",
                                   "EUC-KR",
                                   "--module-dir",
                                   ICV_FUZZ_MODULE_DIR,
                                   "--no-progress",
                                   std::string("--illegal=") + illegal[opts & 3],
                                   std::string("--unmappable=") + unmappable[(opts >> 2) & 3],
                                   std::string("--unhex=") + unhex[(opts >> 5) & 3]};
  if (opts & 0x10)
    args.emplace_back("-c");
  std::vector<std::string> small = args;
  small.push_back("--buffer-size=" + std::to_string(read_size));
  args.push_back(path);
  small.push_back(path);

  const run_result whole = run_icv(args);
  const run_result cut = run_icv(small);
  close(in);
  check_run(whole, size - 2, restoring, "one read");
  check_run(cut, size - 2, restoring, "reads of " + std::to_string(read_size) + " bytes");
  if (!restoring) {
    check(cut.status == whole.status, "the cut of the reads changes the status",
          cut.err + "\n---\n" + whole.err);
    check(cut.out == whole.out, "the cut of the reads changes the output");
    check(failure_line(cut.err) == failure_line(whole.err),
          "the cut of the reads changes the failure message", cut.err + "\n---\n" + whole.err);
    // A call that stops at illegal input returns no count of the characters
    // without counterpart before it, so after a failure icv's count covers
    // only the calls that completed, and those depend on the cut.
    if (whole.status == 0)
      check(cut.err == whole.err, "the cut of the reads changes the report",
            cut.err + "\n---\n" + whole.err);
    check_values(whole, data + 2, size - 2, opts);
  }
  return 0;
}
