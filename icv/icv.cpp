// icv: converts text from one encoding into another through the host layer,
// with the options and habits of iconv(1).  It streams each input through
// fixed-size buffers, so its memory does not grow with the input, and it
// replaces an output file only when the whole conversion has succeeded.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <initializer_list>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "icv_host.h"
#include "output_file.h"

namespace {

enum exit_status : int {
  exit_ok = 0,
  exit_conversion = 1, // illegal or incomplete input
  exit_usage = 2,
  exit_unavailable = 3, // no such conversion, or its module cannot be used
  exit_io = 4,
};

constexpr size_t default_buffer_size = 64 * 1024;
// Inputs at least this large get a progress line when standard error is a
// terminal.
constexpr uint64_t progress_threshold = 64u << 20;
// Room kept in the input buffer for the bytes of a cut character carried
// from one read to the next.
constexpr size_t carry_room = 64;
// Output room per input byte.  The module writes at most 6 bytes for each
// input byte (a hex replacement), so one call never runs out of room and
// always returns its count of characters without counterpart.
constexpr size_t output_ratio = 8;

bool silent = false;

// The module directory when --module-dir names none: the build of icv that
// runs from its build tree is given the tree's directory; the installed one
// leaves the choice to the host, which uses the configured directory.
const char *default_module_dir() {
#ifdef ICV_BUILD_TREE_MODULE_DIR
  return ICV_BUILD_TREE_MODULE_DIR;
#else
  return icv_host_default_module_dir();
#endif
}

[[gnu::format(printf, 1, 2)]] void message(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("icv: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

[[gnu::format(printf, 1, 2)]] void warning(const char *fmt, ...) {
  if (silent)
    return;
  va_list ap;
  va_start(ap, fmt);
  fputs("icv: warning: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char &c : u)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return u;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return s.starts_with(p); });
}

// The width of the source's characters when every one has the same width,
// else 1.  Whole characters are handed to the module, so that a read
// boundary never makes a call fail (a failed call is counted again, see
// converter::recount).
size_t fixed_char_width(std::string_view fromcode) {
  return starts_with_any(upper(fromcode), {"UCS-4", "UCS4", "UTF-32"}) ? 4 : 1;
}

struct choice {
  const char *name;
  unsigned bits;
};

constexpr choice illegal_choices[] = {{"stop", 0},
                                      {"discard", CONV_DISCARD_ILLEGAL},
                                      {"replace", CONV_REPLACE_ILLEGAL},
                                      {"hex", CONV_HEX_ILLEGAL}};
constexpr choice unmappable_choices[] = {{"replace", 0},
                                         {"discard", CONV_DISCARD_NON_ID},
                                         {"hex", CONV_HEX_NON_ID},
                                         {"translit", CONV_TRANSLIT}};
constexpr choice unhex_choices[] = {{"none", 0},
                                    {"illegal", CONV_UNHEX_ILLEGAL},
                                    {"non-id", CONV_UNHEX_NON_ID},
                                    {"both", CONV_UNHEX_ILLEGAL | CONV_UNHEX_NON_ID}};

struct options {
  std::string from, to, module_dir;
  std::string output = "-";
  std::vector<std::string> files;
  bool list = false;
  bool discard = false;
  bool verbose = false;
  std::optional<bool> progress; // unset: decided by the terminal and the size
  std::optional<const choice *> illegal, unmappable, unhex;
  size_t buffer_size = default_buffer_size;

  bool have_flags() const { return illegal || unmappable || unhex; }
  int flags() const {
    unsigned f = 0;
    for (const auto &c : {illegal, unmappable, unhex})
      if (c)
        f |= (*c)->bits;
    return static_cast<int>(f);
  }
};

void print_help(FILE *to) {
  fprintf(to, R"(Usage: icv -f FROM -t TO [OPTION...] [FILE...]
   or: icv -l [--module-dir=DIR]
Convert text from encoding FROM into encoding TO.  Each FILE is read in
turn, standard input when there is none or for "-"; the result goes to
standard output.

  -f, --from-code=NAME     encoding of the input
  -t, --to-code=NAME       encoding of the output
  -o, --output=FILE        write the result to FILE, which must be writable
                           by the caller, only when the whole conversion
                           succeeds; FILE keeps its owner, group, mode and
                           other names (see icv(1))
  -l, --list               list the conversions in the module directory
  -c                       drop what cannot be converted: illegal input and
                           characters without counterpart (overrides
                           --illegal and --unmappable)
      --illegal=ACTION     on illegal input: stop (default), discard,
                           replace (by "?"), hex (IL--XX for each byte)
      --unmappable=ACTION  on a character without counterpart in TO:
                           replace (by "?", default), discard, hex (NI--XX
                           for each byte), translit (a look-alike or
                           spelled-out form where one exists, else "?")
      --unhex=KIND         turn hex sequences in the input back into the
                           bytes they spell: none (default), illegal
                           (IL--XX), non-id (NI--XX), both
  -s, --silent             print no warnings
      --verbose            report at the end how many characters had no
                           counterpart in TO
      --progress           show a progress line on standard error (the
                           default when standard error is a terminal and
                           the input holds at least 64 MiB)
      --no-progress        never show it
      --module-dir=DIR     find the conversion modules in DIR
                           (default: %s)
      --help               show this help and exit
      --version            show the version and exit

Names are letters, digits, '-', '_' and '.'; the conversion from FROM to TO
is the module FROM%%TO.so in the module directory, with both names in upper
case or, for an alias (icv -l shows them), the name it stands for.

Exit status: 0 when the whole input was converted, characters without
counterpart included; 1 when the conversion stopped at illegal or incomplete
input (what came before it is written, except with -o); 2 on wrong usage;
3 when there is no such conversion or its module cannot be used; 4 when a
file cannot be read or written, or memory runs out.

The UCS-4LE to EUC-KR mapping is KS X 1001:1998 with the euro sign A2E6
and the registered sign A2E7; A2E8 is left out.  U+3400..U+3D2D, the hangul
block of Unicode 1.1, converts to the hangul syllables B0A1..C8FE; in
today's Unicode those code points are CJK Extension A ideographs, and icv
warns when it meets them.  The user-defined rows C9 and FE hold U+F700..
U+F7BB, and five syllables that KS X 1001 lacks, U+B894, U+C330, U+C3BC,
U+C4D4 and U+CB2C, take C9FA..C9FE.  These look-alikes have no code; the
one in brackets has, and --unmappable=translit writes it: U+2014 (U+2015),
U+2016 (U+2225), U+301C (U+FF5E), U+30FB (U+00B7), U+2212 (U+FF0D), U+02DC
(U+FF5E), U+00A5 (U+FFE5), U+203E (U+FFE3), U+20A9 (U+FFE6).
)",
          default_module_dir());
}

[[noreturn]] void usage_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("icv: ", stderr);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputs("\nTry 'icv --help' for more information.\n", stderr);
  exit(exit_usage);
}

template <size_t N>
const choice *parse_choice(const char *option, const char *value, const choice (&choices)[N]) {
  for (const choice &c : choices)
    if (strcmp(value, c.name) == 0)
      return &c;
  std::string names;
  for (const choice &c : choices)
    names += (names.empty() ? "" : ", ") + std::string(c.name);
  usage_error("invalid value '%s' for --%s (one of %s)", value, option, names.c_str());
}

enum long_only : int {
  opt_illegal = 256,
  opt_unmappable,
  opt_unhex,
  opt_verbose,
  opt_progress,
  opt_no_progress,
  opt_module_dir,
  opt_help,
  opt_version,
  opt_buffer_size,
};

options parse_options(int argc, char **argv) {
  // --buffer-size sets the size of the reads; tests use a few bytes to
  // put read boundaries inside characters.  It is not documented.
  static const option long_options[] = {
      {"from-code", required_argument, nullptr, 'f'},
      {"to-code", required_argument, nullptr, 't'},
      {"output", required_argument, nullptr, 'o'},
      {"list", no_argument, nullptr, 'l'},
      {"silent", no_argument, nullptr, 's'},
      {"illegal", required_argument, nullptr, opt_illegal},
      {"unmappable", required_argument, nullptr, opt_unmappable},
      {"unhex", required_argument, nullptr, opt_unhex},
      {"verbose", no_argument, nullptr, opt_verbose},
      {"progress", no_argument, nullptr, opt_progress},
      {"no-progress", no_argument, nullptr, opt_no_progress},
      {"module-dir", required_argument, nullptr, opt_module_dir},
      {"help", no_argument, nullptr, opt_help},
      {"version", no_argument, nullptr, opt_version},
      {"buffer-size", required_argument, nullptr, opt_buffer_size},
      {nullptr, 0, nullptr, 0},
  };
  options o;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:t:o:lcs", long_options, nullptr)) != -1) {
    switch (c) {
    case 'f':
      o.from = optarg;
      break;
    case 't':
      o.to = optarg;
      break;
    case 'o':
      if (optarg[0] == '\0')
        usage_error("the output file name is empty");
      o.output = optarg;
      break;
    case 'l':
      o.list = true;
      break;
    case 'c':
      o.discard = true;
      break;
    case 's':
      silent = true;
      break;
    case opt_illegal:
      o.illegal = parse_choice("illegal", optarg, illegal_choices);
      break;
    case opt_unmappable:
      o.unmappable = parse_choice("unmappable", optarg, unmappable_choices);
      break;
    case opt_unhex:
      o.unhex = parse_choice("unhex", optarg, unhex_choices);
      break;
    case opt_verbose:
      o.verbose = true;
      break;
    case opt_progress:
      o.progress = true;
      break;
    case opt_no_progress:
      o.progress = false;
      break;
    case opt_module_dir:
      if (*optarg == '\0')
        usage_error("the module directory name is empty");
      o.module_dir = optarg;
      break;
    case opt_help:
      print_help(stdout);
      exit(fflush(stdout) == 0 ? exit_ok : exit_io);
    case opt_version:
      printf("icv %s\n", ICV_VERSION);
      exit(fflush(stdout) == 0 ? exit_ok : exit_io);
    case opt_buffer_size: {
      char *end;
      errno = 0;
      unsigned long long n = strtoull(optarg, &end, 10);
      if (errno != 0 || *end != '\0' || optarg[0] == '-' || n == 0 || n > (1u << 30))
        usage_error("invalid buffer size '%s'", optarg);
      o.buffer_size = static_cast<size_t>(n);
      break;
    }
    case ':':
      if (optopt != 0)
        usage_error("option -%c needs a value", optopt);
      usage_error("option '%s' needs a value", argv[optind - 1]);
    default:
      if (optopt != 0)
        usage_error("unknown option -%c", optopt);
      usage_error("unknown option '%s'", argv[optind - 1]);
    }
  }
  for (int i = optind; i < argc; i++)
    o.files.emplace_back(argv[i]);
  if (o.files.empty())
    o.files.emplace_back("-");
  return o;
}

const char *display_name(const std::string &path) {
  return path == "-" ? "standard input" : path.c_str();
}

// One line on standard error, rewritten in place, at most a few times a
// second.
class progress_line {
public:
  explicit progress_line(bool on) : on_(on) {}

  void start(const char *name, std::optional<uint64_t> size) {
    name_ = name;
    size_ = size;
    done_ = 0;
    shown_ = false;
    if (on_)
      show();
  }

  void advance(uint64_t done) {
    done_ = done;
    if (on_ && std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(200))
      show();
  }

  // Ends the line, so that a message after it starts on a line of its own.
  void finish(bool complete) {
    if (!on_ || !shown_)
      return;
    if (complete)
      show();
    fputc('\n', stderr);
    shown_ = false;
  }

private:
  void show() {
    char line[512];
    double mib = static_cast<double>(done_) / (1 << 20);
    if (size_ && *size_ > 0)
      snprintf(line, sizeof line, "icv: %s: %3u%% of %.1f MiB", name_,
               static_cast<unsigned>(std::min<uint64_t>(done_ * 100 / *size_, 100)),
               static_cast<double>(*size_) / (1 << 20));
    else
      snprintf(line, sizeof line, "icv: %s: %.1f MiB", name_, mib);
    int len = static_cast<int>(strlen(line));
    fprintf(stderr, "\r%s%*s", line, std::max(0, width_ - len), "");
    fflush(stderr);
    width_ = len;
    shown_ = true;
    last_ = std::chrono::steady_clock::now();
  }

  bool on_;
  bool shown_ = false;
  const char *name_ = "";
  std::optional<uint64_t> size_;
  uint64_t done_ = 0;
  int width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

std::optional<uint64_t> regular_file_size(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode))
    return static_cast<uint64_t>(sb.st_size);
  return std::nullopt;
}

// The conversion that o asks for, -c included; nullptr when there is none,
// the reason reported when report is set.
icv_host_conv *open_conversion(const options &o, bool report) {
  const char *dir = o.module_dir.empty() ? default_module_dir() : o.module_dir.c_str();
  icv_host_conv *cd = o.have_flags()
                          ? icv_host_open_attr(o.from.c_str(), o.to.c_str(), dir, o.flags())
                          : icv_host_open(o.from.c_str(), o.to.c_str(), dir);
  if (cd == nullptr) {
    if (report)
      message("%s%s", icv_host_error(), errno == ENOENT ? " (icv -l lists the conversions)" : "");
    return nullptr;
  }
  int on = 1;
  if (o.discard && icv_host_ctl(cd, ICVCTL_SET_DISCARD, &on) != 0) {
    if (report)
      message("cannot switch discarding on: %s", strerror(errno));
    icv_host_close(cd);
    return nullptr;
  }
  return cd;
}

// The streaming conversion of one input after another into one output.
class converter {
public:
  converter(icv_host_conv *cd, const options &o, icv::output_file &out, progress_line &progress)
      : cd_(cd), options_(o), out_(out), progress_(progress), width_(fixed_char_width(o.from)),
        watch_old_hangul_(starts_with_any(upper(o.from), {"UCS-4LE", "UTF-32LE"}) &&
                          upper(o.to) == "EUC-KR"),
        in_(o.buffer_size + carry_room), out_buf_(in_.size() * output_ratio + 1024) {}

  // Returns exit_ok, or the status of the failure, already reported.
  int convert(const std::string &path) {
    const char *name = display_name(path);
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      message("cannot open the input file %s: %s", name, strerror(errno));
      return exit_io;
    }
    progress_.start(name, regular_file_size(fd));
    int status = convert_stream(fd, name);
    progress_.finish(status == exit_ok);
    if (fd != STDIN_FILENO)
      close(fd);
    if (status != exit_ok)
      report_failure(name);
    if (old_hangul_at_ != not_seen)
      warning("%s holds U+3400..U+3D2D (first at byte offset %llu), converted as the "
              "hangul of Unicode 1.1; today these code points are CJK Extension A ideographs",
              name, static_cast<unsigned long long>(old_hangul_at_));
    old_hangul_at_ = not_seen;
    return status;
  }

  converter(const converter &) = delete;
  converter &operator=(const converter &) = delete;
  ~converter() {
    if (recount_cd_ != nullptr)
      icv_host_close(recount_cd_);
  }

  // Bytes of input whose characters had no counterpart, over all inputs.
  uint64_t non_id_bytes() const { return non_id_bytes_; }
  // Whether non_id_bytes() may be short of the true count.
  bool count_short() const { return count_short_; }
  size_t char_width() const { return width_; }
  bool output_failed() const { return output_failed_; }

private:
  int convert_stream(int fd, const char *name) {
    offset_ = 0;
    failure_ = 0;
    size_t have = 0;
    bool eof = false;
    uint64_t read_total = 0;
    size_t read_size = in_.size() - carry_room;
    for (;;) {
      if (!eof) {
        ssize_t n = read(fd, in_.data() + have, std::min(read_size, in_.size() - have));
        if (n < 0) {
          if (errno == EINTR)
            continue;
          message("cannot read %s: %s", name, strerror(errno));
          return exit_io;
        }
        eof = n == 0;
        have += static_cast<size_t>(n);
        read_total += static_cast<uint64_t>(n);
        progress_.advance(read_total);
      }
      // Until the end of the input only whole characters are handed over;
      // the bytes of one cut by the read wait for the next read.
      size_t usable = eof ? have : have - have % width_;
      const char *ip = in_.data();
      size_t left = usable;
      while (left > 0) {
        const char *start = ip;
        char *op = out_buf_.data();
        size_t room = out_buf_.size();
        size_t r = icv_host_iconv(cd_, &ip, &left, &op, &room);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        watch(start, ip);
        if (!write_output(op))
          return exit_io;
        offset_ += static_cast<uint64_t>(ip - start);
        if (err == 0) {
          non_id_bytes_ += r;
          continue;
        }
        recount(start, ip);
        if (err == E2BIG && op != out_buf_.data())
          continue;
        if (err == EINVAL && !eof)
          break;
        failure_ = err;
        return exit_conversion;
      }
      size_t consumed = static_cast<size_t>(ip - in_.data());
      memmove(in_.data(), ip, have - consumed);
      have -= consumed;
      if (eof)
        return flush();
      if (have == in_.size()) {
        // A character longer than the whole buffer: it cannot be read.
        failure_ = EINVAL;
        return exit_conversion;
      }
    }
  }

  // Ends the text: writes what the conversion still holds and resets it.
  int flush() {
    for (;;) {
      char *op = out_buf_.data();
      size_t room = out_buf_.size();
      size_t r = icv_host_iconv(cd_, nullptr, nullptr, &op, &room);
      int err = r == static_cast<size_t>(-1) ? errno : 0;
      if (!write_output(op))
        return exit_io;
      if (err == 0)
        return exit_ok;
      if (err != E2BIG || op == out_buf_.data()) {
        failure_ = err;
        return exit_conversion;
      }
    }
  }

  // A call that fails returns no count of characters without counterpart,
  // so the bytes it converted go once more through a conversion of their
  // own, from its initial state, into the spent output buffer.  The count
  // is then the same wherever the reads and the failure fall, for every
  // source whose characters do not depend on those before them.
  void recount(const char *from, const char *to) {
    if (from == to)
      return;
    if (recount_cd_ == nullptr)
      recount_cd_ = open_conversion(options_, false);
    if (recount_cd_ == nullptr) {
      count_short_ = true;
      return;
    }
    icv_host_iconv(recount_cd_, nullptr, nullptr, nullptr, nullptr);
    const char *ip = from;
    size_t left = static_cast<size_t>(to - from);
    char *op = out_buf_.data();
    size_t room = out_buf_.size();
    size_t r = icv_host_iconv(recount_cd_, &ip, &left, &op, &room);
    if (r == static_cast<size_t>(-1))
      count_short_ = true;
    else
      non_id_bytes_ += r;
  }

  bool write_output(const char *end) {
    output_failed_ = !out_.write(out_buf_.data(), static_cast<size_t>(end - out_buf_.data()));
    return !output_failed_;
  }

  void report_failure(const char *name) {
    if (failure_ == 0)
      return;
    const char *what = failure_ == EILSEQ   ? "illegal input sequence"
                       : failure_ == EINVAL ? "incomplete character"
                                            : strerror(failure_);
    message("cannot convert: %s at byte offset %llu in %s", what,
            static_cast<unsigned long long>(offset_), name);
  }

  // Notes the first code point of the Unicode 1.1 hangul block among the
  // characters just converted.
  void watch(const char *from, const char *to) {
    if (!watch_old_hangul_ || old_hangul_at_ != not_seen)
      return;
    for (const char *p = from; to - p >= 4; p += 4) {
      uint32_t c = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 |
                   static_cast<unsigned char>(p[2]) << 16 |
                   static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
      if (c >= 0x3400 && c <= 0x3D2D) {
        old_hangul_at_ = offset_ + static_cast<uint64_t>(p - from);
        return;
      }
    }
  }

  icv_host_conv *cd_;
  icv_host_conv *recount_cd_ = nullptr;
  const options &options_;
  icv::output_file &out_;
  progress_line &progress_;
  size_t width_;
  bool watch_old_hangul_;
  std::vector<char> in_, out_buf_;
  uint64_t offset_ = 0; // input offset of the first byte not yet consumed
  int failure_ = 0;
  bool output_failed_ = false;
  uint64_t non_id_bytes_ = 0;
  bool count_short_ = false; // a recount failed
  static constexpr uint64_t not_seen = UINT64_MAX;
  uint64_t old_hangul_at_ = not_seen;
};

int print_conversion(const char *from, const char *to, void *) {
  printf("%s -> %s\n", from, to);
  return 0;
}

// The conversions, then the aliases of the names they use.
int list_conversions(const options &o) {
  const char *dir = o.module_dir.empty() ? default_module_dir() : o.module_dir.c_str();
  // Each name of a listed conversion, with its aliases.
  std::map<std::string, std::string> aliases;
  auto add = [](const char *from, const char *to, void *arg) {
    auto *a = static_cast<std::map<std::string, std::string> *>(arg);
    (*a)[from];
    (*a)[to];
    return print_conversion(from, to, nullptr);
  };
  if (icv_host_list(dir, add, &aliases) != 0) {
    message("%s", icv_host_error());
    return exit_unavailable;
  }
  auto add_alias = [](const char *alias, const char *name, void *arg) {
    auto *a = static_cast<std::map<std::string, std::string> *>(arg);
    if (auto it = a->find(name); it != a->end())
      it->second.append(" ").append(alias);
    return 0;
  };
  icv_host_aliases(add_alias, &aliases);
  bool header = false;
  for (const auto &[name, names] : aliases) {
    if (names.empty())
      continue;
    if (!header)
      printf("\nNames match without regard to case.  Aliases:\n");
    header = true;
    printf("%s:%s\n", name.c_str(), names.c_str());
  }
  return fflush(stdout) == 0 ? exit_ok : exit_io;
}

bool wants_progress(const options &o) {
  if (o.progress)
    return *o.progress;
  if (!isatty(STDERR_FILENO))
    return false;
  uint64_t total = 0;
  for (const std::string &f : o.files) {
    struct stat sb;
    if ((f == "-" ? fstat(STDIN_FILENO, &sb) : stat(f.c_str(), &sb)) == 0 && S_ISREG(sb.st_mode))
      total += static_cast<uint64_t>(sb.st_size);
  }
  return total >= progress_threshold;
}

void warn_discard_overrides(const options &o) {
  if (!o.discard)
    return;
  if (o.illegal && (*o.illegal)->bits != CONV_DISCARD_ILLEGAL)
    warning("-c discards illegal input, whatever --illegal=%s says", (*o.illegal)->name);
  if (o.unmappable && (*o.unmappable)->bits != CONV_DISCARD_NON_ID)
    warning("-c discards characters without counterpart, whatever --unmappable=%s says",
            (*o.unmappable)->name);
}

void report_non_id(const options &o, const converter &conv) {
  uint64_t bytes = conv.non_id_bytes();
  size_t width = conv.char_width();
  unsigned long long count = bytes / width;
  const char *unit = width > 1 ? (count == 1 ? "character" : "characters")
                               : (count == 1 ? "byte of input" : "bytes of input");
  const char *at_least = conv.count_short() ? "at least " : "";
  if (o.verbose)
    message("%s%llu %s without counterpart in %s", at_least, count, unit, o.to.c_str());
  else if (bytes > 0 && !o.discard && (!o.unmappable || (*o.unmappable)->bits == 0))
    warning("%s%llu %s without counterpart in %s replaced by \"?\"", at_least, count, unit,
            o.to.c_str());
}

int run(const options &o) {
  if (o.list)
    return list_conversions(o);
  if (o.from.empty() || o.to.empty())
    usage_error("both -f FROM and -t TO are needed");
  warn_discard_overrides(o);

  icv_host_conv *cd = open_conversion(o, true);
  if (cd == nullptr)
    return exit_unavailable;

  icv::output_file out;
  if (!out.open(o.output)) {
    icv_host_close(cd);
    return exit_io;
  }
  progress_line progress(wants_progress(o));
  converter conv(cd, o, out, progress);
  int status = exit_ok;
  for (const std::string &f : o.files) {
    int s = conv.convert(f);
    if (s != exit_ok)
      status = s;
    // An input that cannot be read is skipped, as iconv(1) does; a
    // conversion or write failure ends the run.
    if (s == exit_conversion || conv.output_failed())
      break;
  }
  report_non_id(o, conv);
  icv_host_close(cd);
  if (status == exit_ok && !out.commit())
    status = exit_io;
  if (status != exit_ok)
    out.abandon();
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // The output file's destructor drops its temporary file on the way out.
  try {
    options o = parse_options(argc, argv);
    return run(o);
  } catch (const std::bad_alloc &) {
    message("out of memory");
    return exit_io;
  }
}
