// SPDX-License-Identifier: MIT
// `cmake --install` over an installed tree replaces the module, the
// plug-in, the host library and the iconv(3) bridge by a rename: a program
// that opens one of them during the install gets the old file or the new
// one, whole, and one that holds the old file keeps it intact.  Installs go
// into a staging DESTDIR, always copying (CMAKE_INSTALL_ALWAYS), as the
// install of a new build over an old one does.
#include "icv_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> installed_files() {
  std::vector<std::string> v;
  std::stringstream ss(ICV_TEST_INSTALLED_FILES);
  for (std::string f; std::getline(ss, f, ':');)
    v.push_back(f);
  return v;
}

// The whole content of the file at path, read through one descriptor;
// false when it cannot be opened or read.
bool read_file(const std::string &path, std::string *out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  out->clear();
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    out->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

class InstallReplaces : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "icv-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    destdir_ = tmpl;
    ASSERT_TRUE(install()) << "cmake --install failed";
  }
  void TearDown() override {
    std::error_code ignored;
    if (!destdir_.empty())
      std::filesystem::remove_all(destdir_, ignored);
  }

  bool install() const {
    const std::string cmd = "DESTDIR='" + destdir_ +
                            "' CMAKE_INSTALL_ALWAYS=1 '" ICV_TEST_CMAKE
                            "' --install '" ICV_TEST_BUILD_DIR_FOR_INSTALL "' > /dev/null";
    return std::system(cmd.c_str()) == 0;
  }
  std::string staged(const std::string &path) const { return destdir_ + path; }

  std::string destdir_;
};

TEST_F(InstallReplaces, KeepsHeldFilesAndListsTheFinalNames) {
  struct held {
    std::string path;
    int fd;
    struct stat before;
    std::string content;
  };
  std::vector<held> files;
  for (const std::string &f : installed_files()) {
    held h{f, open(staged(f).c_str(), O_RDONLY | O_CLOEXEC), {}, {}};
    ASSERT_GE(h.fd, 0) << "not installed: " << f;
    ASSERT_EQ(fstat(h.fd, &h.before), 0);
    ASSERT_TRUE(read_file(staged(f), &h.content));
    files.push_back(h);
  }
  ASSERT_TRUE(install());
  for (held &h : files) {
    SCOPED_TRACE(h.path);
    struct stat after {};
    ASSERT_EQ(stat(staged(h.path).c_str(), &after), 0);
    // A new file under the name; the one held open is untouched.
    EXPECT_NE(after.st_ino, h.before.st_ino);
    struct stat held_now {};
    ASSERT_EQ(fstat(h.fd, &held_now), 0);
    EXPECT_EQ(held_now.st_size, h.before.st_size);
    EXPECT_EQ(held_now.st_mtime, h.before.st_mtime);
    EXPECT_EQ(after.st_mode, h.before.st_mode);
    std::string now;
    ASSERT_TRUE(read_file(staged(h.path), &now));
    EXPECT_EQ(now, h.content);
    close(h.fd);
  }

  // The manifest names the installed files, and nothing of the staging is
  // left beside them.
  std::ifstream manifest(ICV_TEST_BUILD_DIR_FOR_INSTALL "/install_manifest.txt");
  std::set<std::string> listed;
  for (std::string line; std::getline(manifest, line);) {
    EXPECT_EQ(line.find("/.icv-install-"), std::string::npos) << line;
    listed.insert(line);
  }
  for (const held &h : files) {
    EXPECT_EQ(listed.count(h.path), 1u) << h.path << " not in install_manifest.txt";
    const std::string dir = staged(h.path.substr(0, h.path.rfind('/')));
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (const dirent *e = readdir(d))
      EXPECT_NE(std::string(e->d_name).rfind(".icv-install-", 0), 0u) << dir << "/" << e->d_name;
    closedir(d);
  }
}

// What the readers share with the test, in memory that survives the fork.
struct shared_counts {
  std::atomic<int> stop;
  std::atomic<long> rounds;
  std::atomic<long> torn;     // a file read that differs from the installed one
  std::atomic<long> unloaded; // a dlopen of the module that failed
};

// A reader: until told to stop, reads every installed file whole and loads
// the module and opens a conversion with it.
[[noreturn]] void reader(shared_counts *c, const std::vector<std::string> &paths,
                         const std::vector<std::string> &expected, const std::string &module) {
  using open_fn = icv_open_fn *;
  using close_fn = icv_close_fn *;
  while (c->stop.load() == 0) {
    for (size_t i = 0; i < paths.size(); i++) {
      std::string got;
      if (!read_file(paths[i], &got) || got != expected[i])
        c->torn++;
    }
    void *lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      c->unloaded++;
    } else {
      auto open = reinterpret_cast<open_fn>(dlsym(lib, "_icv_open"));
      auto close = reinterpret_cast<close_fn>(dlsym(lib, "_icv_close"));
      void *cd = open != nullptr ? open() : nullptr;
      if (cd == nullptr || cd == reinterpret_cast<void *>(-1) || close == nullptr)
        c->unloaded++;
      else
        close(cd);
      dlclose(lib);
    }
    c->rounds++;
  }
  _exit(0);
}

TEST_F(InstallReplaces, ConcurrentOpenSeesAWholeFile) {
  std::vector<std::string> paths, expected;
  for (const std::string &f : installed_files()) {
    paths.push_back(staged(f));
    expected.emplace_back();
    ASSERT_TRUE(read_file(paths.back(), &expected.back())) << f;
  }
  void *mem = mmap(nullptr, sizeof(shared_counts), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto *c = new (mem) shared_counts{};
  std::vector<pid_t> readers;
  for (int i = 0; i < 3; i++) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
      reader(c, paths, expected, staged(ICV_TEST_INSTALLED_MODULE));
    readers.push_back(pid);
  }
  int installs = 0;
  bool installed = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (installed && (installs < 5 || std::chrono::steady_clock::now() < end)) {
    installed = install();
    installs++;
  }
  c->stop = 1;
  for (pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a reader died" << (WIFSIGNALED(status) ? " of signal " : ", status ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  }
  EXPECT_TRUE(installed) << "cmake --install failed";
  EXPECT_GT(c->rounds.load(), 0);
  EXPECT_EQ(c->torn.load(), 0) << "of " << c->rounds.load() << " rounds";
  EXPECT_EQ(c->unloaded.load(), 0) << "of " << c->rounds.load() << " rounds";
  std::printf("%d installs, %ld rounds of reads and loads\n", installs, c->rounds.load());
  munmap(mem, sizeof(shared_counts));
}

} // namespace
