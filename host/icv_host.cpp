// SPDX-License-Identifier: MIT
// The host layer: a registry of loaded modules, filled on demand and never
// emptied, and thin wrappers that forward each call to a module's entry
// points.  Nothing here interprets a conversion: results and errno come
// straight from the module.
#include "icv_host.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entry points of one loaded module.
struct module_entry {
  icv_open_fn *open;
  icv_open_attr_fn *open_attr;
  icv_iconv_fn *iconv;
  icv_close_fn *close;
  icv_iconvctl_fn *ctl;
  icv_iconvstr_fn *iconvstr;
};

} // namespace

// One open conversion: the module's handle and the module it belongs to.
struct icv_host_conv {
  const module_entry *mod;
  void *cd;
};

namespace {

thread_local std::string last_error;

// Records a failure for icv_host_error() and leaves err in errno.
[[gnu::format(printf, 2, 3)]] void fail(int err, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  last_error = buf;
  errno = err;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > ICV_HOST_NAME_MAX || name.find("..") != name.npos)
    return false;
  for (char c : name)
    if (!is_name_char(c))
      return false;
  return true;
}

// Other spellings of the encodings that modules convert, each with the one
// name their module files use.  Only names of exactly the same encoding
// belong here: a superset or a relative would convert other text.
struct alias {
  const char *alias, *name;
};
constexpr alias alias_table[] = {
    {"CSEUCKR", "EUC-KR"},   {"EUCKR", "EUC-KR"},    {"UCS4LE", "UCS-4LE"},
    {"UTF-32LE", "UCS-4LE"}, {"UTF32LE", "UCS-4LE"}, {"UTF8", "UTF-8"},
};

// The one spelling of a valid name under which its module files are named:
// upper case, then an alias replaced by the name it stands for.
std::string canonical(std::string_view name) {
  std::string u(name);
  for (char &c : u)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  for (const alias &a : alias_table)
    if (u == a.alias)
      return a.name;
  return u;
}

// dir/FROM%TO.so, appended piece by piece (chained operator+ on strings
// trips a false -Wrestrict in GCC 12).
std::string module_path(std::string_view dir, std::string_view from, std::string_view to) {
  std::string path;
  path.reserve(dir.size() + from.size() + to.size() + 5);
  path.append(dir).append("/").append(from).append("%").append(to).append(".so");
  return path;
}

// A relative directory would be looked up from the current folder.
static_assert(ICV_MODULE_DIR[0] == '/', "ICV_MODULE_DIR must be an absolute path");

// The folder to load modules from, or null with errno and a message.  A
// program that runs with privileges its caller lacks (set-user-ID,
// set-group-ID, file capabilities) takes modules only from the configured
// folder: a folder named by the caller would let the caller run code with
// those privileges.
const char *module_dir_for(const char *requested) {
  if (getauxval(AT_SECURE) != 0 || requested == nullptr)
    return ICV_MODULE_DIR;
  if (*requested == '\0') {
    fail(EINVAL, "the module directory name is empty");
    return nullptr;
  }
  return requested;
}

class registry {
public:
  // The module for the two names in dir, loaded on first use.  Null with
  // errno and a message when there is none or it cannot be used.
  const module_entry *find(const char *from, const char *to, const char *dir) {
    if (from == nullptr || to == nullptr) {
      fail(EINVAL, "no encoding name given");
      return nullptr;
    }
    for (const char *name : {from, to})
      if (!valid_name(name)) {
        fail(EINVAL,
             "invalid encoding name \"%.*s\": only letters, digits, '-', '_' and '.' "
             "are allowed, without \"..\", at most %d of them",
             ICV_HOST_NAME_MAX + 1, name, ICV_HOST_NAME_MAX);
        return nullptr;
      }
    const char *base = module_dir_for(dir);
    if (base == nullptr)
      return nullptr;
    const std::string path = module_path(base, canonical(from), canonical(to));

    std::lock_guard lock(mutex_);
    if (auto it = loaded_.find(path); it != loaded_.end())
      return it->second.get();
    struct stat sb;
    if (stat(path.c_str(), &sb) == 0) {
      if (!S_ISREG(sb.st_mode)) {
        fail(EINVAL, "cannot use the module %s: not a regular file", path.c_str());
        return nullptr;
      }
      return load(path);
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      fail(EINVAL, "cannot use the module %s: %s", path.c_str(), strerror(errno));
      return nullptr;
    }
    fail(ENOENT, "no conversion from %s to %s: no module %s", from, to, path.c_str());
    return nullptr;
  }

private:
  const module_entry *load(const std::string &path) {
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char *why = dlerror();
      fail(EINVAL, "cannot load the module %s: %s", path.c_str(), why ? why : "unknown error");
      return nullptr;
    }
    const auto *version = static_cast<const int *>(dlsym(lib, "_lib_version"));
    if (version == nullptr || *version != ICV_INTERFACE_VERSION) {
      if (version == nullptr)
        fail(EINVAL, "%s is not a conversion module: it has no _lib_version", path.c_str());
      else
        fail(EINVAL, "the module %s declares interface version %d, not %d", path.c_str(), *version,
             ICV_INTERFACE_VERSION);
      dlclose(lib);
      return nullptr;
    }
    auto entry = std::make_unique<module_entry>();
    const char *missing = nullptr;
    auto resolve = [&](auto &fn, const char *symbol) {
      void *p = dlsym(lib, symbol);
      if (p == nullptr && missing == nullptr)
        missing = symbol;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    resolve(entry->open, "_icv_open");
    resolve(entry->open_attr, "_icv_open_attr");
    resolve(entry->iconv, "_icv_iconv");
    resolve(entry->close, "_icv_close");
    resolve(entry->ctl, "_icv_iconvctl");
    resolve(entry->iconvstr, "_icv_iconvstr");
    if (missing != nullptr) {
      fail(EINVAL, "the module %s lacks the entry point %s", path.c_str(), missing);
      dlclose(lib);
      return nullptr;
    }
    return loaded_.emplace(path, std::move(entry)).first->second.get();
  }

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<module_entry>> loaded_;
};

// Never destroyed: conversions may outlive static destruction, and the
// modules stay loaded until the process ends.
registry &modules() {
  static registry *r = new registry;
  return *r;
}

// Runs f, turning an allocation failure inside the host into ENOMEM.
template <typename F> auto guarded(F f, decltype(f()) on_failure) noexcept {
  try {
    return f();
  } catch (...) {
    fail(ENOMEM, "out of memory");
    return on_failure;
  }
}

icv_host_conv *open_conv(const char *from, const char *to, const char *dir, bool attr, int flags) {
  return guarded(
      [&]() -> icv_host_conv * {
        const module_entry *m = modules().find(from, to, dir);
        if (m == nullptr)
          return nullptr;
        auto conv = std::make_unique<icv_host_conv>();
        errno = 0;
        void *cd = attr ? m->open_attr(flags, nullptr) : m->open();
        if (cd == nullptr || cd == ICV_OPEN_FAILED) {
          int err = errno != 0 ? errno : EINVAL;
          fail(err, "cannot open the conversion from %s to %s: %s", from, to, strerror(err));
          return nullptr;
        }
        *conv = {m, cd};
        last_error.clear();
        return conv.release();
      },
      nullptr);
}

} // namespace

extern "C" {

ICV_HOST_API const char *icv_host_default_module_dir(void) { return ICV_MODULE_DIR; }

ICV_HOST_API int icv_host_valid_name(const char *name) {
  return name != nullptr && valid_name(name);
}

ICV_HOST_API int icv_host_canonical_name(const char *name, char *buf, size_t size) {
  if (name == nullptr || !valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  return guarded(
      [&] {
        const std::string c = canonical(name);
        if (buf == nullptr || size <= c.size()) {
          errno = ERANGE;
          return -1;
        }
        memcpy(buf, c.c_str(), c.size() + 1);
        return 0;
      },
      -1);
}

ICV_HOST_API int icv_host_aliases(int (*fn)(const char *alias, const char *name, void *arg),
                                  void *arg) {
  for (const alias &a : alias_table)
    if (fn(a.alias, a.name, arg) != 0)
      break;
  return 0;
}

ICV_HOST_API icv_host_conv *icv_host_open(const char *fromcode, const char *tocode,
                                          const char *module_dir) {
  return open_conv(fromcode, tocode, module_dir, false, 0);
}

ICV_HOST_API icv_host_conv *icv_host_open_attr(const char *fromcode, const char *tocode,
                                               const char *module_dir, int flags) {
  return open_conv(fromcode, tocode, module_dir, true, flags);
}

ICV_HOST_API size_t icv_host_iconv(icv_host_conv *cd, const char **inbuf, size_t *inbytesleft,
                                   char **outbuf, size_t *outbytesleft) {
  if (cd == nullptr) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  return cd->mod->iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_HOST_API int icv_host_ctl(icv_host_conv *cd, int request, void *arg) {
  if (cd == nullptr || arg == nullptr) {
    errno = cd == nullptr ? EBADF : EINVAL;
    return -1;
  }
  return cd->mod->ctl(cd->cd, request, arg);
}

ICV_HOST_API int icv_host_close(icv_host_conv *cd) {
  if (cd == nullptr) {
    errno = EBADF;
    return -1;
  }
  cd->mod->close(cd->cd);
  delete cd;
  return 0;
}

ICV_HOST_API size_t icv_host_iconvstr(const char *fromcode, const char *tocode,
                                      const char *module_dir, const char *src, size_t *srcleft,
                                      char *dst, size_t *dstleft, int flags) {
  const module_entry *m =
      guarded([&] { return modules().find(fromcode, tocode, module_dir); }, nullptr);
  if (m == nullptr)
    return static_cast<size_t>(-1);
  return m->iconvstr(src, srcleft, dst, dstleft, flags);
}

ICV_HOST_API int icv_host_list(const char *module_dir,
                               int (*fn)(const char *fromcode, const char *tocode, void *arg),
                               void *arg) {
  return guarded(
      [&] {
        const char *dir = module_dir_for(module_dir);
        if (dir == nullptr)
          return -1;
        std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir), closedir);
        if (!d) {
          int err = errno;
          fail(err, "cannot read the module directory %s: %s", dir, strerror(err));
          return -1;
        }
        std::map<std::string, std::string> found;
        while (const dirent *e = readdir(d.get())) {
          std::string_view name = e->d_name;
          if (name.size() < 3 || name.substr(name.size() - 3) != ".so")
            continue;
          name.remove_suffix(3);
          size_t sep = name.find('%');
          if (sep == name.npos)
            continue;
          std::string_view from = name.substr(0, sep), to = name.substr(sep + 1);
          // Only files that an open can reach: their names in the one
          // spelling that an open looks for.
          if (valid_name(from) && valid_name(to) && canonical(from) == from && canonical(to) == to)
            found.emplace(name, from);
        }
        d.reset();
        for (const auto &[name, from] : found)
          if (fn(from.c_str(), name.c_str() + from.size() + 1, arg) != 0)
            break;
        last_error.clear();
        return 0;
      },
      -1);
}

ICV_HOST_API const char *icv_host_error(void) { return last_error.c_str(); }

} // extern "C"
