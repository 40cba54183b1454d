// SPDX-License-Identifier: MIT
// icv's output file.  The rules, in the order they apply:
// - The path is walked one name at a time from a directory descriptor, and
//   a symbolic link is followed only when it belongs to the caller, to root
//   or to the owner of the directory holding it: a link planted by another
//   user in a directory that others may write is refused, whatever it points
//   at.  Links of /proc (/dev/stdout) are followed by the kernel.  For the
//   same reason a file or pipe in such a directory is written only when it
//   belongs to the caller or to the directory's owner.
// - An existing target must be writable by the caller, checked by opening it
//   for writing, so that icv does what a shell redirection would and no more
//   (root writes a read-only file, as cp does as root).
// - The result goes to a temporary file in the target's directory, without
//   a name where the file system allows, so that a killed icv leaves nothing
//   behind; on success it is renamed over the target when the new file can
//   carry the target's owner, group, mode and access list and the target has
//   one name.  Otherwise (a hard-linked file, another user's file, a
//   directory the caller may not write, a mounted file) the result is copied
//   into the target itself once the whole conversion has succeeded, so every
//   name sees the new text.
#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace icv {

void unique_fd::reset(int fd) {
  if (fd_ >= 0)
    close(fd_);
  fd_ = fd;
}

namespace {

[[gnu::format(printf, 1, 2)]] void message(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("icv: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

// The named temporary file, removed by a signal that ends the program.
volatile sig_atomic_t signal_temp_dir = -1;
char signal_temp_name[256];

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};

void remove_temp_and_die(int sig) {
  int dir = signal_temp_dir;
  if (dir >= 0)
    unlinkat(dir, signal_temp_name, 0);
  // SA_RESETHAND has restored the default action; it runs on return.
  raise(sig);
}

// A signal the caller ignores stays ignored: under nohup a hang-up must not
// end the conversion.
void install_cleanup_handlers() {
  for (int sig : cleanup_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

// Holds the clean-up signals back while names are made and changed, so that
// none is left half-done.
class signals_held {
public:
  signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals)
      sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;
  ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
  sigset_t old_;
};

constexpr int max_links = 40;

bool on_proc(int fd) {
  struct statfs sfs;
  return fstatfs(fd, &sfs) == 0 && sfs.f_type == PROC_SUPER_MAGIC;
}

// What an output path leads to.
struct resolved {
  unique_fd dir;             // the directory holding the last name
  std::string name;          // the last name
  unique_fd node;            // O_PATH descriptor of what is there, if anything
  bool through_proc = false; // node was reached through a link of /proc
};

// Walks path from a directory descriptor, one name at a time, so that what
// is inspected is what is used.  Fills why and returns false on failure.
bool resolve(const std::string &path, resolved &r, std::string &why) {
  auto fail = [&](int err) {
    why = strerror(err);
    return false;
  };
  std::vector<std::string> todo; // the names still to walk, the next last
  auto push = [&](const std::string &p) {
    std::vector<std::string> names;
    size_t start = p[0] == '/' ? 1 : 0;
    for (size_t i = start; i <= p.size(); i++) {
      if (i == p.size() || p[i] == '/') {
        if (i > start)
          names.push_back(p.substr(start, i - start));
        start = i + 1;
      }
    }
    // A final slash asks for a directory.
    if (p.back() == '/')
      names.emplace_back(".");
    todo.insert(todo.end(), names.rbegin(), names.rend());
  };
  unique_fd dir(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    return fail(errno);
  push(path);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    unique_fd node(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node) {
      if (errno == ENOENT && last) {
        r.dir = std::move(dir);
        r.name = std::move(name);
        return true;
      }
      return fail(errno);
    }
    struct stat st;
    if (fstat(node.get(), &st) != 0)
      return fail(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > max_links)
        return fail(ELOOP);
      if (on_proc(node.get())) {
        // Links of /proc name open files and processes, not paths; only
        // the kernel can follow them.
        node.reset(openat(dir.get(), name.c_str(), O_PATH | O_CLOEXEC));
        if (!node || fstat(node.get(), &st) != 0)
          return fail(errno);
        if (last) {
          r.node = std::move(node);
          r.through_proc = true;
          return true;
        }
        if (!S_ISDIR(st.st_mode))
          return fail(ENOTDIR);
        dir = std::move(node);
        continue;
      }
      struct stat dst;
      if (fstat(dir.get(), &dst) != 0)
        return fail(errno);
      if (st.st_uid != geteuid() && st.st_uid != 0 && st.st_uid != dst.st_uid) {
        why = "the symbolic link " + name + " belongs to uid " + std::to_string(st.st_uid) +
              ", neither the caller nor the owner of its directory, and is not followed";
        return false;
      }
      std::vector<char> target(PATH_MAX + 1);
      ssize_t n = readlinkat(node.get(), "", target.data(), target.size());
      if (n < 0)
        return fail(errno);
      if (n == 0 || static_cast<size_t>(n) >= target.size())
        return fail(n == 0 ? ENOENT : ENAMETOOLONG);
      std::string to(target.data(), static_cast<size_t>(n));
      if (to[0] == '/') {
        dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
          return fail(errno);
      }
      push(to);
      continue;
    }
    if (last) {
      r.dir = std::move(dir);
      r.name = std::move(name);
      r.node = std::move(node);
      return true;
    }
    if (!S_ISDIR(st.st_mode))
      return fail(ENOTDIR);
    dir = std::move(node);
  }
  return fail(EISDIR); // "/" and the like
}

std::string random_suffix() {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    unsigned long long v = static_cast<unsigned long long>(getpid()) ^
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&bytes)) ^
                           static_cast<unsigned long long>(rand());
    memcpy(bytes, &v, sizeof bytes);
  }
  std::string s;
  for (unsigned char b : bytes)
    s += digits[b % 36];
  return s;
}

std::string temp_name_for(const std::string &base) {
  return "." + (!base.empty() && base.size() <= 200 ? base : std::string("icv")) + ".icv-" +
         random_suffix();
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool pwrite_all(int fd, const char *p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += w;
    at += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

constexpr char access_list_name[] = "system.posix_acl_access";

// Gives the file open as to the access list of the file open as from, or
// none when from has none: a new file may have been handed its directory's
// default list, which can grant more than the mode shows.  False when that
// cannot be done.
bool copy_access_list(int from, int to) {
  std::vector<char> list;
  for (;;) {
    ssize_t n = fgetxattr(from, access_list_name, nullptr, 0);
    if (n < 0) {
      if (errno != ENODATA && errno != EOPNOTSUPP)
        return false;
      return fremovexattr(to, access_list_name) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
    }
    list.resize(static_cast<size_t>(n) + 1);
    n = fgetxattr(from, access_list_name, list.data(), list.size());
    if (n >= 0) {
      list.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE)
      return false;
  }
  return fsetxattr(to, access_list_name, list.data(), list.size(), 0) == 0;
}

} // namespace

bool output_file::fail(const char *what, int err) {
  message("%s %s: %s", what, name_.c_str(), strerror(err));
  return false;
}

bool output_file::open(const std::string &path) {
  name_ = path == "-" ? "standard output" : path;
  if (path == "-")
    return true;
  resolved r;
  std::string why;
  if (!resolve(path, r, why)) {
    message("cannot open the output file %s: %s", name_.c_str(), why.c_str());
    return false;
  }
  if (r.node) {
    // In a directory that everyone may write and only owners may clean, a
    // file or pipe of a third user is a trap laid for the caller: whoever
    // planted it would own, and read, the result.
    struct stat seen, dst{};
    if (fstat(r.node.get(), &seen) != 0 || (!r.through_proc && fstat(r.dir.get(), &dst) != 0))
      return fail("cannot open the output file", errno);
    if ((dst.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
        (S_ISREG(seen.st_mode) || S_ISFIFO(seen.st_mode)) && seen.st_uid != geteuid() &&
        seen.st_uid != dst.st_uid) {
      message("cannot open the output file %s: it belongs to uid %u, neither the caller nor "
              "the owner of its shared directory, and is not written",
              name_.c_str(), static_cast<unsigned>(seen.st_uid));
      return false;
    }
    // Writable by the caller, exactly as a redirection would find it.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    unique_fd w(r.through_proc ? ::open(proc_path(r.node.get()).c_str(), flags)
                               : openat(r.dir.get(), r.name.c_str(), flags | O_NOFOLLOW));
    if (!w)
      return fail("cannot open the output file", errno);
    struct stat now;
    if (fstat(w.get(), &now) != 0)
      return fail("cannot open the output file", errno);
    if (seen.st_dev != now.st_dev || seen.st_ino != now.st_ino)
      return fail("cannot open the output file", EAGAIN);
    if (!S_ISREG(now.st_mode)) {
      // Renaming over a device or a pipe would replace the node itself.
      stream_ = std::move(w);
      fd_ = stream_.get();
      return true;
    }
    target_ = std::move(w);
    if (r.through_proc) {
      // A file named by a descriptor link has no directory to rename in:
      // it gets the result in place.
      install_cleanup_handlers();
      return open_temp_elsewhere() || fail("cannot open the output file", errno);
    }
  }
  dir_ = std::move(r.dir);
  base_ = std::move(r.name);
  install_cleanup_handlers();
  if (open_temp(dir_.get()))
    return true;
  int err = errno;
  // A file the caller may write in a directory they may not: the result
  // waits in the temporary directory and is then copied into the file.
  if (target_ && (err == EACCES || err == EPERM || err == EROFS) && open_temp_elsewhere())
    return true;
  return fail("cannot open the output file", err);
}

// A file without a name where the file system allows one and /proc lets it
// be linked in at the end, else a new name.
bool output_file::open_temp(int dir) {
  unique_fd t(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (t && access(proc_path(t.get()).c_str(), F_OK) == 0) {
    temp_ = std::move(t);
    temp_dir_ = dir;
    fd_ = temp_.get();
    return true;
  }
  if (!t && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return false;
  t.reset();
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = temp_name_for(base_);
    signals_held hold;
    t.reset(openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (t) {
      temp_name_ = name;
      snprintf(signal_temp_name, sizeof signal_temp_name, "%s", name.c_str());
      signal_temp_dir = dir;
      temp_ = std::move(t);
      temp_dir_ = dir;
      fd_ = temp_.get();
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

bool output_file::open_temp_elsewhere() {
  const char *tmp = secure_getenv("TMPDIR");
  elsewhere_.reset(
      ::open(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return elsewhere_ && open_temp(elsewhere_.get());
}

bool output_file::write(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return fail("cannot write", errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool output_file::commit() {
  if (!temp_)
    return true;
  signals_held hold;
  bool ok;
  struct stat st;
  if (target_ && fstat(target_.get(), &st) != 0)
    return fail("cannot write", errno);
  // A rename keeps the properties of the target only when the new file can
  // take its owner and group and the target has no other name.
  if (target_ &&
      (temp_dir_ != dir_.get() || st.st_nlink > 1 || (geteuid() != 0 && st.st_uid != geteuid())))
    ok = copy_temp_into_target();
  else
    ok = replace_by_temp();
  abandon();
  return ok;
}

bool output_file::replace_by_temp() {
  struct stat st, ts;
  if (fstat(temp_.get(), &ts) != 0)
    return fail("cannot write", errno);
  mode_t mode;
  if (target_) {
    if (fstat(target_.get(), &st) != 0)
      return fail("cannot write", errno);
    if ((ts.st_uid != st.st_uid || ts.st_gid != st.st_gid) &&
        fchown(temp_.get(), geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1), st.st_gid) != 0)
      return copy_temp_into_target(); // not a group of the caller's
    mode = st.st_mode & 07777;
    // What a write by the caller's own hand would clear.
    if (geteuid() != 0)
      mode &= ~(S_ISUID | ((mode & S_IXGRP) != 0 ? S_ISGID : 0));
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(temp_.get(), mode) != 0)
    return fail("cannot write", errno);
  // An access list narrower or wider than the mode must not change.
  if (target_ && !copy_access_list(target_.get(), temp_.get()))
    return copy_temp_into_target();
  if (fsync(temp_.get()) != 0)
    return fail("cannot write", errno);
  if (temp_name_.empty()) {
    // A file without a name gets one beside the target, then takes the
    // target's: a link cannot replace a name in one step.
    for (int attempt = 0;; attempt++) {
      std::string name = temp_name_for(base_);
      if (linkat(AT_FDCWD, proc_path(temp_.get()).c_str(), dir_.get(), name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        temp_name_ = name;
        break;
      }
      if (errno != EEXIST || attempt == 100)
        return fail("cannot write", errno);
    }
  }
  if (renameat(dir_.get(), temp_name_.c_str(), dir_.get(), base_.c_str()) != 0) {
    // A file mounted over the name cannot be replaced, only written.
    if (errno == EBUSY && target_)
      return copy_temp_into_target();
    return fail("cannot write", errno);
  }
  temp_name_.clear();
  return true;
}

// The target gets the result in place: its owner, group, mode and other
// names stay.  Room is reserved first, so that a full disk leaves the
// target as it was on the file systems that can reserve it.
bool output_file::copy_temp_into_target() {
  off_t size = lseek(temp_.get(), 0, SEEK_END);
  if (size < 0)
    return fail("cannot write", errno);
  if (size > 0 && fallocate(target_.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return fail("cannot write", errno);
  static char buf[1 << 16];
  for (off_t at = 0; at < size;) {
    ssize_t n =
        pread(temp_.get(), buf, static_cast<size_t>(std::min<off_t>(size - at, sizeof buf)), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || !pwrite_all(target_.get(), buf, static_cast<size_t>(n), at)) {
      int err = n == 0 ? EIO : errno;
      message("cannot write %s: %s%s", name_.c_str(), strerror(err),
              at > 0 ? " (the file is partly written)" : "");
      return false;
    }
    at += n;
  }
  if (ftruncate(target_.get(), size) != 0 || fsync(target_.get()) != 0)
    return fail("cannot write", errno);
  return true;
}

void output_file::abandon() {
  if (!temp_)
    return;
  signals_held hold;
  signal_temp_dir = -1;
  if (!temp_name_.empty())
    unlinkat(temp_dir_, temp_name_.c_str(), 0);
  temp_name_.clear();
  temp_.reset();
  fd_ = 1;
}

} // namespace icv
