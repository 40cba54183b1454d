// SPDX-License-Identifier: MIT
// The demo of a round trip: takes a UTF-8 text through icv into EUC-KR with
// transliteration and back, and shows, line by line, what was read, the
// EUC-KR written (decoded by icv, each eight-byte composed syllable shown
// as its three jamo in brackets) and what came back.
//
//     show_round_trip ICV TEXT WORKDIR
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The compatibility jamo of each sound of a modern syllable, in the order
// of the syllables; in KS X 1001 the jamo U+3131..U+3164 are A4A1..A4D4.
constexpr uint32_t FILLER = 0x3164;
constexpr uint32_t INITIALS[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                   0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                   0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr uint32_t MEDIALS[21] = {0x314F, 0x3150, 0x3151, 0x3152, 0x3153, 0x3154, 0x3155,
                                  0x3156, 0x3157, 0x3158, 0x3159, 0x315A, 0x315B, 0x315C,
                                  0x315D, 0x315E, 0x315F, 0x3160, 0x3161, 0x3162, 0x3163};
constexpr uint32_t FINALS[28] = {FILLER, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136,
                                 0x3137, 0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E,
                                 0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145, 0x3146,
                                 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

template <size_t N> int index_of(const uint32_t (&set)[N], uint32_t u) {
  for (size_t i = 0; i < N; i++)
    if (set[i] == u)
      return static_cast<int>(i);
  return -1;
}

std::string utf8(uint32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

bool read_file(const std::string &path, std::string &out) {
  std::ifstream f(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(f), {});
  return !f.bad() && f.is_open();
}

bool write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
  return static_cast<bool>(f);
}

bool run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "show_round_trip: cannot start %s\n", argv[0]);
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The jamo at a two-byte EUC-KR code of row A4, or 0.
uint32_t jamo_at(const std::string &euckr, size_t i) {
  if (i + 2 > euckr.size() || static_cast<unsigned char>(euckr[i]) != 0xA4)
    return 0;
  const auto trail = static_cast<unsigned char>(euckr[i + 1]);
  return trail >= 0xA1 && trail <= 0xD4 ? 0x3131 + (trail - 0xA1u) : 0;
}

// The EUC-KR text with each eight-byte composed syllable written as "[",
// its three jamo (the filler of "no final" left out) and "]", so that icv
// decodes it jamo by jamo; the syllables are appended to composed.
std::string mark_composed(const std::string &euckr, std::vector<uint32_t> &composed) {
  std::string marked;
  for (size_t i = 0; i < euckr.size();) {
    const bool single = static_cast<unsigned char>(euckr[i]) < 0x80;
    if (!single && jamo_at(euckr, i) == FILLER) {
      const int ini = index_of(INITIALS, jamo_at(euckr, i + 2));
      const int med = index_of(MEDIALS, jamo_at(euckr, i + 4));
      const int fin = index_of(FINALS, jamo_at(euckr, i + 6));
      if (ini >= 0 && med >= 0 && fin >= 0) {
        composed.push_back(0xAC00 + static_cast<uint32_t>((ini * 21 + med) * 28 + fin));
        marked += "[" + euckr.substr(i + 2, fin == 0 ? 4 : 6) + "]";
        i += 8;
        continue;
      }
    }
    const size_t len = single ? 1 : 2;
    marked += euckr.substr(i, len);
    i += len;
  }
  return marked;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: show_round_trip ICV TEXT WORKDIR\n");
    return 2;
  }
  const std::string icv = argv[1], text_path = argv[2], dir = argv[3];
  const std::string euckr_path = dir + "/sample.euckr", back_path = dir + "/back.utf8",
                    marked_path = dir + "/marked.euckr", shown_path = dir + "/shown.utf8";
  std::string text, euckr, back, shown;
  if (!run({icv, "-f", "UTF-8", "-t", "EUC-KR", "--unmappable=translit", "-o", euckr_path,
            text_path}) ||
      !run({icv, "-f", "EUC-KR", "-t", "UTF-8", "-o", back_path, euckr_path}) ||
      !read_file(text_path, text) || !read_file(euckr_path, euckr) || !read_file(back_path, back))
    return 1;

  // The EUC-KR is decoded once more with its eight-byte forms shown.
  std::vector<uint32_t> composed;
  if (!write_file(marked_path, mark_composed(euckr, composed)) ||
      !run({icv, "-f", "EUC-KR", "-t", "UTF-8", "-o", shown_path, marked_path}) ||
      !read_file(shown_path, shown))
    return 1;

  const std::vector<std::string> in = lines_of(text), mid = lines_of(shown), out = lines_of(back);
  if (in.size() != mid.size() || in.size() != out.size()) {
    fprintf(stderr, "show_round_trip: the line counts differ\n");
    return 1;
  }
  printf("%s -> EUC-KR (icv --unmappable=translit) -> UTF-8 (icv).\n"
         "A line that changed on the way shows what was read (in), the EUC-KR\n"
         "written as icv decodes it, with [jamo] for a syllable in the eight-byte\n"
         "form (euc), and what came back (back).\n\n",
         text_path.substr(text_path.rfind('/') + 1).c_str());
  size_t changed = 0;
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] == mid[i] && in[i] == out[i]) {
      printf("     %s\n", in[i].c_str());
      continue;
    }
    changed += in[i] != out[i];
    printf("in   %s\neuc  %s\nback %s\n", in[i].c_str(), mid[i].c_str(), out[i].c_str());
  }
  // A syllable came back whole when the text and what came back hold it
  // as many times.
  size_t whole = 0;
  for (uint32_t s : composed) {
    const std::string u = utf8(s);
    auto count = [&u](const std::string &t) {
      size_t n = 0;
      for (size_t at = t.find(u); at != std::string::npos; at = t.find(u, at + u.size()))
        n++;
      return n;
    };
    whole += count(text) == count(back);
  }
  printf("\n%zu syllables outside KS X 1001 went through the eight-byte form and came\n"
         "back whole; %zu lines came back changed by transliteration.\n",
         whole, changed);
  if (whole != composed.size()) {
    printf("%zu syllables did not come back whole.\n", composed.size() - whole);
    return 1;
  }
  return 0;
}
