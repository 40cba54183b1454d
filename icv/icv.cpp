// SPDX-License-Identifier: MIT
// icv: converts text from one encoding into another through the host layer,
// with the options and habits of iconv(1).  It streams each input through
// fixed-size buffers, so its memory does not grow with the input, and it
// replaces an output file only when the whole conversion has succeeded.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

#include "first_non_id.h"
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
#ifndef ICV_TRANSLIT_PLUGIN_PATH
#error "ICV_TRANSLIT_PLUGIN_PATH must name the path the modules load the plug-in from"
#endif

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

// What icv knows of a source encoding's text, for positions in messages:
// how characters and lines are counted, and how a character's value is
// read.  Nothing else in icv depends on the encoding.
enum class text_rule {
  units4, // UCS-4LE: four-byte units; a newline is the unit 0x0000000A
  utf8,   // a character per byte that is not 10xxxxxx; a newline is 0x0A
  euc,    // a character per byte below 0x80 or pair of bytes above; newline 0x0A
};

struct source_text {
  const char *name; // canonical spelling
  text_rule rule;
};

constexpr source_text source_texts[] = {
    {"UCS-4LE", text_rule::units4},
    {"UTF-8", text_rule::utf8},
    {"EUC-KR", text_rule::euc},
};

std::string canonical_name(const std::string &name) {
  char buf[ICV_HOST_NAME_MAX + 1];
  return icv_host_canonical_name(name.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : name;
}

const source_text *find_source_text(const std::string &name) {
  const std::string c = canonical_name(name);
  for (const source_text &t : source_texts)
    if (c == t.name)
      return &t;
  return nullptr;
}

// The value of the character at p, n bytes long at most; nullopt when the
// rule has no values (EUC-KR) or the bytes do not spell one.
std::optional<uint32_t> char_value(text_rule rule, const unsigned char *p, size_t n) {
  if (rule == text_rule::units4) {
    if (n < 4)
      return std::nullopt;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  if (rule != text_rule::utf8 || n == 0)
    return std::nullopt;
  size_t len = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
  if (len == 0 || len > n)
    return std::nullopt;
  uint32_t c = len == 1 ? p[0] : p[0] & (0x7F >> len);
  for (size_t k = 1; k < len; k++)
    c = c << 6 | (p[k] & 0x3F);
  return c;
}

// The UCS-4LE unit at p.
inline uint32_t unit_value(const unsigned char *p) {
  uint32_t v;
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(&v, p, sizeof v);
  } else {
    v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  return v;
}

// Line and column of the next byte of a stream of text, from the bytes fed
// in order.  Costs a scan for newlines and, on the last line, a count of
// characters.
class text_position {
public:
  explicit text_position(text_rule rule) : rule_(rule) {}

  void feed(const char *data, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *line_start = p;
    if (rule_ == text_rule::units4) {
      // A newline is the unit 0x0000000A; units count from the start of
      // the stream.  The units are counted in one pass the compiler does
      // many at a time, and only a block with newlines is searched for
      // its last one.
      const size_t first = static_cast<size_t>((4 - offset_ % 4) % 4);
      const unsigned char *u = p + first;
      const size_t units = n > first ? (n - first) / 4 : 0;
      // At most a quarter of a buffer: 32 bits hold it, and keep the
      // compiler's sums narrow.
      uint32_t newlines = 0;
      for (size_t k = 0; k < units; k++)
        newlines += unit_value(u + 4 * k) == '\n';
      if (newlines != 0) {
        size_t k = units;
        while (unit_value(u + 4 * (k - 1)) != '\n')
          k--;
        line_ += newlines;
        line_start_offset_ = offset_ + first + 4 * k;
      }
      offset_ += n;
      return;
    }
    for (const unsigned char *q = p; (q = static_cast<const unsigned char *>(memchr(
                                          q, '\n', static_cast<size_t>(p + n - q)))) != nullptr;
         q++) {
      line_++;
      line_start = q + 1;
      ascii_ = high_ = 0;
    }
    for (const unsigned char *q = line_start; q < p + n; q++) {
      if (rule_ == text_rule::utf8)
        ascii_ += (*q & 0xC0) != 0x80;
      else if (*q < 0x80)
        ascii_++;
      else
        high_++;
    }
    offset_ += n;
  }

  uint64_t line() const { return line_; }
  uint64_t column() const {
    if (rule_ == text_rule::units4)
      return (offset_ - line_start_offset_) / 4 + 1;
    return ascii_ + (high_ + 1) / 2 + 1;
  }

private:
  text_rule rule_;
  uint64_t offset_ = 0, line_ = 1;
  uint64_t line_start_offset_ = 0; // units4
  uint64_t ascii_ = 0, high_ = 0;  // characters of the line so far
};

// Facts about one mapping: shown by --help, and a range of source values
// that icv warns about when the input holds them.
struct pairing_note {
  const char *from[2]; // canonical source names, unused ones null
  const char *to;
  const char *help;
  uint32_t watch_first, watch_last; // no watch when watch_last is 0
  const char *watch_warning;        // completes "FILE holds ... (first at ...)"
};

constexpr const char *euckr_decoding =
    R"(EUC-KR is read as the inverse of that mapping: each hangul code gives its
modern syllable (U+AC00..), and the eight-byte form of KS X 1001 (A4D4, an
initial, a medial and a final jamo) gives the one syllable it composes.
)";

constexpr pairing_note pairing_notes[] = {
    {{"UCS-4LE", "UTF-8"},
     "EUC-KR",
     R"(The mapping into EUC-KR is KS X 1001:1998 with the euro sign A2E6 and
the registered sign A2E7; A2E8 is left out.  U+3400..U+3D2D, the hangul
block of Unicode 1.1, converts to the hangul syllables B0A1..C8FE; in
today's Unicode those code points are CJK Extension A ideographs, and icv
warns when it meets them.  The user-defined rows C9 and FE hold U+F700..
U+F7BB, and five syllables that KS X 1001 lacks, U+B894, U+C330, U+C3BC,
U+C4D4 and U+CB2C, take C9FA..C9FE.  These look-alikes have no code; the
one in brackets has, and --unmappable=translit writes it: U+2014 (U+2015),
U+2016 (U+2225), U+301C (U+FF5E), U+30FB (U+00B7), U+2212 (U+FF0D), U+02DC
(U+FF5E), U+00A5 (U+FFE5), U+203E (U+FFE3), U+20A9 (U+FFE6).
)",
     0x3400,
     0x3D2D,
     "U+3400..U+3D2D (first at byte offset %llu), converted as the hangul of Unicode 1.1; "
     "today these code points are CJK Extension A ideographs"},
    {{"EUC-KR", nullptr}, "UCS-4LE", euckr_decoding, 0, 0, nullptr},
    {{"EUC-KR", nullptr}, "UTF-8", euckr_decoding, 0, 0, nullptr},
};

const pairing_note *find_note(const std::string &from, const std::string &to) {
  const std::string f = canonical_name(from), t = canonical_name(to);
  for (const pairing_note &n : pairing_notes)
    if (t == n.to && ((n.from[0] && f == n.from[0]) || (n.from[1] && f == n.from[1])))
      return &n;
  return nullptr;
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
  // A character without counterpart stops the conversion.
  bool strict() const { return !discard && !unmappable; }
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
                           stop there (without this option and -c), replace
                           (by "?"), discard, hex (NI--XX for each byte),
                           translit (a look-alike or spelled-out form where
                           one exists, else "?")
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
case or, for an alias (icv -l shows them), the name it stands for.  As in
iconv(1), TO may end in //TRANSLIT (--unmappable=translit), //IGNORE (-c)
or both (translit, and illegal input discarded).

Errors give the byte offset of the character in the file and, for UCS-4LE,
UTF-8 and EUC-KR input, its line and column (in characters).

Exit status: 0 when the whole input was converted; 1 when the conversion
stopped at illegal or incomplete input or, without --unmappable and -c, at
a character without counterpart in TO (what came before it is written,
except with -o); 2 on wrong usage; 3 when there is no such conversion or
its module cannot be used; 4 when a file cannot be read or written, or
memory runs out.

)",
          default_module_dir());
  const char *shown[std::size(pairing_notes)] = {};
  for (size_t i = 0; i < std::size(pairing_notes); i++) {
    const char *help = pairing_notes[i].help;
    if (std::find(shown, shown + i, help) == shown + i)
      fprintf(to, "%s%s", i == 0 ? "" : "\n", help);
    shown[i] = help;
  }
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

// iconv(1)'s spellings of the options at the end of TO: "//TRANSLIT" and
// "//IGNORE", in either order, each also separated by ',' from the other.
// IGNORE alone is -c; with TRANSLIT it discards illegal input, and what the
// plug-in cannot spell becomes "?".  An explicit option wins.
void take_suffixes(options &o) {
  size_t at = o.to.find("//");
  if (at == std::string::npos)
    return;
  std::string rest = o.to.substr(at);
  o.to.erase(at);
  bool translit = false, ignore = false;
  for (size_t i = 0; i < rest.size();) {
    size_t end = rest.find_first_of("/,", i);
    if (end == std::string::npos)
      end = rest.size();
    std::string word = upper(rest.substr(i, end - i));
    if (word == "TRANSLIT")
      translit = true;
    else if (word == "IGNORE")
      ignore = true;
    else if (!word.empty())
      usage_error("unknown suffix '%s' of the encoding %s (TRANSLIT or IGNORE)",
                  rest.substr(i, end - i).c_str(), o.to.c_str());
    i = end + 1;
  }
  if (translit && !o.unmappable)
    o.unmappable = &unmappable_choices[3];
  if (ignore && !translit)
    o.discard = true;
  if (ignore && translit && !o.illegal)
    o.illegal = &illegal_choices[1];
}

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
  take_suffixes(o);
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
      : cd_(cd), options_(o), out_(out), progress_(progress), text_(find_source_text(o.from)),
        note_(find_note(o.from, o.to)), in_(o.buffer_size + carry_room),
        out_buf_(in_.size() * output_ratio + 1024) {}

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
    // After a failure that loses the output, warnings about it say nothing.
    if (watched_at_ != not_seen && !(status != exit_ok && output_lost()))
      warning("%s holds %s", name, format_watch().c_str());
    watched_at_ = not_seen;
    return status;
  }

  converter(const converter &) = delete;
  converter &operator=(const converter &) = delete;
  ~converter() {
    if (probe_cd_ != nullptr)
      icv_host_close(probe_cd_);
  }

  // Bytes of input whose characters had no counterpart, over all inputs.
  uint64_t non_id_bytes() const { return non_id_bytes_; }
  // Whether non_id_bytes() may be short of the true count.
  bool count_short() const { return count_short_; }
  // Bytes of one character when the source's are all alike, else 1.
  size_t char_width() const { return text_ && text_->rule == text_rule::units4 ? 4 : 1; }
  bool output_failed() const { return output_failed_; }
  // Whether a failed run leaves none of its output: -o writes the result
  // only when everything converted.
  bool output_lost() const { return output_failed_ || options_.output != "-"; }

private:
  int convert_stream(int fd, const char *name) {
    offset_ = 0;
    failure_ = 0;
    non_id_at_.reset();
    if (text_)
      position_.emplace(text_->rule);
    else
      position_.reset();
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
      // Everything read is handed over; the module takes whole characters
      // only and says so (EINVAL) when the read cut the last one, whose
      // bytes then wait for the next read.
      const char *ip = in_.data();
      size_t left = eof ? have : whole_characters(have);
      while (left > 0) {
        const char *start = ip;
        char *op = out_buf_.data();
        size_t room = out_buf_.size();
        size_t r = icv_host_iconv(cd_, &ip, &left, &op, &room);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        std::optional<uint64_t> count =
            err == 0 ? std::optional<uint64_t>(r) : recount(start, ip, op);
        if (options_.strict() && count.value_or(0) != 0)
          return stop_at_non_id(start, static_cast<size_t>(ip - start), op);
        if (options_.strict() && !count) {
          // Nothing may pass unchecked: without a conversion to count
          // with, the text stops here.
          message("cannot convert: no memory left to check the text for characters without "
                  "counterpart");
          return exit_io;
        }
        advance(start, ip);
        if (!write_output(out_buf_.data(), op))
          return exit_io;
        if (count)
          non_id_bytes_ += *count;
        else
          count_short_ = true;
        if (err == 0)
          continue;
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

  // How many of the have bytes read, from the start of in_, to hand to
  // the module before the next read.  A character cut by the read is held
  // back when the source's text rule shows it to be the start of a valid
  // character: the module would leave exactly those bytes with EINVAL, but
  // a call that succeeds returns its count of characters without
  // counterpart, where a failed one needs a second conversion to get it.
  // Anything else is handed over as read.  Hex sequences being restored
  // may be held across calls by the module, so with them nothing is held.
  size_t whole_characters(size_t have) const {
    if (text_ == nullptr || (options_.unhex && (*options_.unhex)->bits != 0) || have == 0)
      return have;
    const auto *p = reinterpret_cast<const unsigned char *>(in_.data());
    switch (text_->rule) {
    case text_rule::units4:
      // Units count from the start of the stream, and in_ starts at offset_.
      return have - static_cast<size_t>((offset_ + have) % 4);
    case text_rule::utf8: {
      size_t lead = have - 1; // the last byte that is not 10xxxxxx
      while (lead > 0 && have - lead < 4 && (p[lead] & 0xC0) == 0x80)
        lead--;
      const unsigned b = p[lead];
      const size_t got = have - lead;
      const size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                         : b >= 0xF0 && b <= 0xF4                 ? 4
                                                                  : 0;
      if (len == 0 || got >= len)
        return have;
      if (got >= 2) {
        // The second byte of these leads has a narrower range.
        const unsigned c = p[lead + 1];
        const bool ok = b == 0xE0 ? c >= 0xA0 : b == 0xED ? c <= 0x9F
                        : b == 0xF0 ? c >= 0x90 : b == 0xF4 ? c <= 0x8F : true;
        if (!ok)
          return have;
      }
      return lead;
    }
    case text_rule::euc: {
      // Bytes above 0x7F come in pairs after the last byte below it; a
      // lone last one is held back when it can lead a pair.
      size_t high = 0;
      while (high < have && p[have - 1 - high] >= 0x80)
        high++;
      const unsigned b = p[have - 1];
      return high % 2 == 1 && b >= 0xA1 && b <= 0xFE ? have - 1 : have;
    }
    }
    return have;
  }

  // Ends the text: writes what the conversion still holds and resets it.
  int flush() {
    for (;;) {
      char *op = out_buf_.data();
      size_t room = out_buf_.size();
      size_t r = icv_host_iconv(cd_, nullptr, nullptr, &op, &room);
      int err = r == static_cast<size_t>(-1) ? errno : 0;
      if (!write_output(out_buf_.data(), op))
        return exit_io;
      if (err == 0)
        return exit_ok;
      if (err != E2BIG || op == out_buf_.data()) {
        failure_ = err;
        return exit_conversion;
      }
    }
  }

  // Notes the input [from, to) as converted.
  void advance(const char *from, const char *to) {
    watch(from, to);
    if (position_)
      position_->feed(from, static_cast<size_t>(to - from));
    offset_ += static_cast<uint64_t>(to - from);
  }

  // The count of bytes of characters without counterpart in [from, to),
  // which a failed call does not return, when anything depends on it;
  // nullopt when it cannot be had.  The default replacement is "?", so an
  // output without one replaced nothing.  Otherwise the bytes go once more
  // through a conversion of their own, from its initial state: the count is
  // then the same wherever the reads and the failure fall, for every
  // source whose characters do not depend on those before them.
  std::optional<uint64_t> recount(const char *from, const char *to, const char *out_end) {
    if (from == to)
      return 0;
    bool replacing =
        !options_.discard && (!options_.unmappable || (*options_.unmappable)->bits == 0);
    if (!replacing && !options_.verbose)
      return 0;
    if (replacing &&
        memchr(out_buf_.data(), '?', static_cast<size_t>(out_end - out_buf_.data())) == nullptr)
      return 0;
    icv::prefix_pass p = probe(from, static_cast<size_t>(to - from));
    if (p.consumed != static_cast<size_t>(to - from))
      return std::nullopt;
    return p.non_id;
  }

  // Converts the n bytes at from on the probe conversion, from its initial
  // state, into probe_out_; a character cut at the end is left out.
  icv::prefix_pass probe(const char *from, size_t n) {
    if (probe_cd_ == nullptr)
      probe_cd_ = open_conversion(options_, false);
    if (probe_cd_ == nullptr)
      return {0, 0};
    if (probe_out_.empty())
      probe_out_.resize(out_buf_.size());
    size_t consumed = n;
    for (int pass = 0; pass < 2; pass++) {
      icv_host_iconv(probe_cd_, nullptr, nullptr, nullptr, nullptr);
      const char *ip = from;
      size_t left = consumed;
      char *op = probe_out_.data();
      size_t room = probe_out_.size();
      size_t r = icv_host_iconv(probe_cd_, &ip, &left, &op, &room);
      probe_end_ = op;
      consumed = static_cast<size_t>(ip - from);
      // A failed call gives no count: the whole characters it took go
      // through once more.
      if (r != static_cast<size_t>(-1))
        return {consumed, r};
    }
    return {consumed, 0};
  }

  // The call that converted the len bytes at start into out_buf_ up to
  // main_end met a character without counterpart: writes the output of the
  // characters before the first such character and fails there.
  //
  // The search runs on the probe conversion from its initial state, but
  // the main one may have held something from before start (a hex
  // sequence being restored, cut by a read).  Both outputs end alike from
  // where their states agree, so when the probe's output after the
  // character is a common tail of both, the main output without that tail
  // is what came before the character.
  int stop_at_non_id(const char *start, size_t len, const char *main_end) {
    failure_ = non_id_failure;
    if (probe(start, len).consumed != len) {
      // Not to be met: the call's whole characters convert on their own.
      // The stop is then reported where the call began.
      if (probe_cd_ == nullptr) {
        message("cannot convert: no memory left to find the character without counterpart");
        return exit_io;
      }
      return exit_conversion;
    }
    const size_t main_len = static_cast<size_t>(main_end - out_buf_.data());
    const size_t probe_len = static_cast<size_t>(probe_end_ - probe_out_.data());
    size_t common = 0;
    while (common < main_len && common < probe_len &&
           main_end[-1 - static_cast<ptrdiff_t>(common)] ==
               probe_end_[-1 - static_cast<ptrdiff_t>(common)])
      common++;
    size_t at = icv::first_non_id(len, [&](size_t n) { return probe(start, n); });
    const size_t before_len = static_cast<size_t>(probe_end_ - probe_out_.data());
    // What the conversion still holds of the characters before it.
    char *held = probe_end_;
    size_t room = static_cast<size_t>(probe_out_.data() + probe_out_.size() - probe_end_);
    icv_host_iconv(probe_cd_, nullptr, nullptr, &probe_end_, &room);
    advance(start, start + at);
    const size_t tail = probe_len - before_len;
    const bool main_has_tail = tail <= common;
    bool written = main_has_tail ? write_output(out_buf_.data(), main_end - tail) &&
                                       write_output(held, probe_end_)
                                 : write_output(probe_out_.data(), probe_end_);
    if (!written)
      return exit_io;
    non_id_at_ = text_ ? char_value(text_->rule,
                                    reinterpret_cast<const unsigned char *>(start + at), len - at)
                       : std::nullopt;
    return exit_conversion;
  }

  bool write_output(const char *begin, const char *end) {
    output_failed_ = !out_.write(begin, static_cast<size_t>(end - begin));
    return !output_failed_;
  }

  // "byte offset N (line L, column C) in FILE" for the next byte to convert.
  std::string where(const char *name) const {
    char buf[128];
    if (position_)
      snprintf(buf, sizeof buf, "byte offset %llu (line %llu, column %llu)",
               static_cast<unsigned long long>(offset_),
               static_cast<unsigned long long>(position_->line()),
               static_cast<unsigned long long>(position_->column()));
    else
      snprintf(buf, sizeof buf, "byte offset %llu", static_cast<unsigned long long>(offset_));
    return std::string(buf) + " in " + name;
  }

  void report_failure(const char *name) {
    if (failure_ == 0)
      return;
    const std::string at = where(name);
    if (failure_ == non_id_failure) {
      const char *to = options_.to.c_str();
      if (!non_id_at_)
        message("cannot convert: a character without counterpart in %s at %s", to, at.c_str());
      else if (*non_id_at_ > 0x10FFFF)
        message("cannot convert: U+%04X is not a Unicode value (is the input %s?) at %s",
                static_cast<unsigned>(*non_id_at_), options_.from.c_str(), at.c_str());
      else
        message("cannot convert: U+%04X has no counterpart in %s at %s",
                static_cast<unsigned>(*non_id_at_), to, at.c_str());
      return;
    }
    const char *what = failure_ == EILSEQ   ? "illegal input sequence"
                       : failure_ == EINVAL ? "incomplete character"
                                            : strerror(failure_);
    message("cannot convert: %s at %s", what, at.c_str());
  }

  std::string format_watch() const {
    char buf[512];
    snprintf(buf, sizeof buf, note_->watch_warning, static_cast<unsigned long long>(watched_at_));
    return buf;
  }

  // Notes the first value of the pairing's watched range among the
  // characters just converted.  Runs over all the input, so it reads
  // UCS-4LE units in place and looks at UTF-8 only where a lead byte of
  // the range stands.
  void watch(const char *from, const char *to) {
    if (note_ == nullptr || note_->watch_last == 0 || text_ == nullptr || watched_at_ != not_seen)
      return;
    const auto *begin = reinterpret_cast<const unsigned char *>(from);
    const auto *end = reinterpret_cast<const unsigned char *>(to);
    const uint32_t first = note_->watch_first, last = note_->watch_last;
    const unsigned char *found = nullptr;
    if (text_->rule == text_rule::units4) {
      // Blocks of units are tested whole, which the compiler can do many
      // units at a time; only a block with a hit is searched.
      constexpr size_t block = 1024 * 4;
      for (const unsigned char *b = begin; end - b >= 4 && found == nullptr; b += block) {
        const unsigned char *b_end = end - b >= static_cast<ptrdiff_t>(block) ? b + block : end;
        size_t units = static_cast<size_t>(b_end - b) / 4;
        uint32_t hits = 0;
        for (size_t i = 0; i < units; i++)
          hits += unit_value(b + 4 * i) - first <= last - first;
        for (size_t i = 0; hits != 0 && i < units && found == nullptr; i++)
          if (unit_value(b + 4 * i) - first <= last - first)
            found = b + 4 * i;
      }
    } else if (text_->rule == text_rule::utf8) {
      // The lead bytes of the range's values (ranges of three-byte forms).
      const unsigned lead_first = first < 0x800 ? 0xC0 : 0xE0 | (first >> 12);
      const unsigned lead_last = last > 0xFFFF ? 0xF4 : 0xE0 | (last >> 12);
      for (const unsigned char *p = begin; p < end && found == nullptr; p++) {
        if (lead_first == lead_last) {
          p = static_cast<const unsigned char *>(
              memchr(p, static_cast<int>(lead_first), static_cast<size_t>(end - p)));
          if (p == nullptr)
            break;
        } else if (*p < lead_first || *p > lead_last) {
          continue;
        }
        std::optional<uint32_t> c = char_value(text_rule::utf8, p, static_cast<size_t>(end - p));
        if (c && *c >= first && *c <= last)
          found = p;
      }
    }
    if (found != nullptr)
      watched_at_ = offset_ + static_cast<uint64_t>(found - begin);
  }

  static constexpr int non_id_failure = -1; // failure_ of a stop at a character without counterpart

  icv_host_conv *cd_;
  icv_host_conv *probe_cd_ = nullptr; // for counts and the search of a character
  const options &options_;
  icv::output_file &out_;
  progress_line &progress_;
  const source_text *text_;  // null for a source icv knows nothing of
  const pairing_note *note_; // null when the pairing has none
  std::vector<char> in_, out_buf_;
  std::vector<char> probe_out_; // made on first use
  char *probe_end_ = nullptr;
  uint64_t offset_ = 0; // input offset of the first byte not yet consumed
  std::optional<text_position> position_;
  int failure_ = 0;
  std::optional<uint32_t> non_id_at_; // value of the character a stop was at
  bool output_failed_ = false;
  uint64_t non_id_bytes_ = 0;
  bool count_short_ = false; // a recount failed
  static constexpr uint64_t not_seen = UINT64_MAX;
  uint64_t watched_at_ = not_seen;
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

// The modules load the transliteration plug-in when a conversion opens,
// from the path they were built with, and carry on without it: whether an
// open conversion has it loaded is seen in the process, without loading
// anything.  icv knows that path for the modules of its own directory only.
void check_translit_plugin(const options &o) {
  if (!o.module_dir.empty() && o.module_dir != default_module_dir())
    return;
  void *plugin = dlopen(ICV_TRANSLIT_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
  bool usable = plugin != nullptr && dlsym(plugin, "transliterate") != nullptr;
  if (plugin != nullptr)
    dlclose(plugin);
  if (!usable)
    warning("the transliteration plug-in %s cannot be loaded: characters without counterpart in "
            "%s become \"?\"",
            ICV_TRANSLIT_PLUGIN_PATH, o.to.c_str());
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

void report_non_id(const options &o, const converter &conv, bool output_lost) {
  uint64_t bytes = conv.non_id_bytes();
  size_t width = conv.char_width();
  unsigned long long count = bytes / width;
  const char *unit = width > 1 ? (count == 1 ? "character" : "characters")
                               : (count == 1 ? "byte of input" : "bytes of input");
  const char *at_least = conv.count_short() ? "at least " : "";
  if (o.verbose)
    message("%s%llu %s without counterpart in %s", at_least, count, unit, o.to.c_str());
  else if (bytes > 0 && !output_lost && !o.discard && (!o.unmappable || (*o.unmappable)->bits == 0))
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

  if (!o.discard && o.unmappable && (*o.unmappable)->bits == CONV_TRANSLIT)
    check_translit_plugin(o);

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
  report_non_id(o, conv, status != exit_ok && conv.output_lost());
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
