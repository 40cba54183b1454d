// SPDX-License-Identifier: MIT
// icv -o attacked as a hostile local user and a careless administrator
// would: targets the caller may not write, other users' files, hard links,
// access lists, planted symbolic links, a target swapped for a link while
// icv runs, signals, running out of memory; and the count of characters without
// counterpart when the conversion stops.  Cases for another user drop to
// nobody themselves, since the suite runs as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "conv_test_util.h"
#include "run_icv.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testutil::ucs4le;

namespace {

// The path comes from the ICV_TEST_ICV macro, which has to be defined as a string when these tests
// are compiled.
const std::string icv = ICV_TEST_ICV;
const std::string setpriv = "/usr/bin/setpriv";
const std::string prlimit = "/usr/bin/prlimit";
const std::vector<std::string> to_euckr = {"-f", "UCS-4LE", "-t", "EUC-KR"};

// The left side is taken by value, so a chain such as a + b + c grows one copy and leaves the
// named vectors as they were. A braced list cannot be an operand, which is why uses spell out
// std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file that cannot be opened reads as an empty string, just like an empty file. The checks
// compare with text that is not empty, so a missing target still fails them.
std::string read_file(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The defaults hold when the user database has no entry named nobody.
struct nobody_ids {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

// getpwnam hands out storage that a later call may overwrite, so the two ids are copied out at
// once.
nobody_ids nobody() {
  nobody_ids ids;
  if (const passwd *pw = getpwnam("nobody")) {
    ids.uid = pw->pw_uid;
    ids.gid = pw->pw_gid;
  }
  return ids;
}

// setpriv's options that make icv run as nobody with no supplementary
// groups.  A build tree that nobody may not reach (a clone in root's home)
// is read with the capability to read and search any folder, which leaves
// every check of writing in place.  Empty when there is no way.
const std::vector<std::string> &nobody_options() {
  // The lambda runs once, on the first call, because it may start icv up to twice; later calls
  // return the stored list.
  static const std::vector<std::string> options = [] {
    const std::vector<std::string> ids = {"--reuid=" + std::to_string(nobody().uid),
                                          "--regid=" + std::to_string(nobody().gid),
                                          "--clear-groups"};
    // An ambient capability must also be inheritable, so both options are needed for it to survive
    // the change of user and the start of icv.
    const std::vector<std::string> read_search = {"--inh-caps=+dac_read_search",
                                                  "--ambient-caps=+dac_read_search"};
    if (geteuid() != 0 || access(setpriv.c_str(), X_OK) != 0)
      return std::vector<std::string>{};
    // The plain options are tried first, so the capability is added only where icv does not start
    // without it.
    for (const auto &extra : {std::vector<std::string>{}, read_search}) {
      std::vector<std::string> o = ids + extra;
      // The trial uses the same prefix as the real cases. It has to end with status 0 and print
      // the version, so a setpriv that cannot switch the user or start icv is turned down.
      icvtest::result r =
          icvtest::run(setpriv, o + std::vector<std::string>{"--", icv, "--version"});
      if (r.status == 0 && r.out.starts_with("icv "))
        return o;
    }
    return std::vector<std::string>{};
  }();
  return options;
}

// The "--" ends setpriv's own options, so that icv's -f and -o are not taken for them. With an
// empty nobody_options() setpriv would start icv with the ids of the test itself, so callers must
// check for that first.
std::vector<std::string> as_nobody(const std::vector<std::string> &args) {
  return nobody_options() + std::vector<std::string>{"--", icv} + args;
}

// A directory like /tmp: owned by root, writable by everyone, sticky.
class shared_dir : public testutil::temp_dir {
public:
  // chmod sets all the bits as given, whatever the umask.
  shared_dir() : testutil::temp_dir("icv-output") { chmod(path().c_str(), 01777); }

  // The name may contain a folder, as in "closed/t", but that folder must exist already. Unless
  // the suite runs as root, uid and gid have no effect.
  std::string file(const std::string &name, const std::string &content, mode_t mode = 0644,
                   uid_t uid = 0, gid_t gid = 0) const {
    std::string p = (path() / name).string();
    std::ofstream(p, std::ios::binary) << content;
    if (geteuid() == 0) {
      EXPECT_EQ(chown(p.c_str(), uid, gid), 0);
    }
    // The mode comes last for two reasons: a change of owner clears setgid on a file its group may
    // execute, as with 02674, and chmod is not subject to the umask as the creation of the file
    // is.
    chmod(p.c_str(), mode);
    return p;
  }
  std::string at(const std::string &name) const { return (path() / name).string(); }
  // Names icv left behind: its temporary files start with a dot.
  std::vector<std::string> leftovers() const {
    // Only the top level is searched, so a case that works in a subfolder has to count the entries
    // there itself. Names are returned rather than a number so that a failed comparison prints
    // them.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path()))
      if (e.path().filename().string().find(".icv-") != std::string::npos)
        names.push_back(e.path().filename().string());
    return names;
  }
};

// lstat describes a symbolic link itself and not the file it names. If the call fails the struct
// stays zeroed, and its st_uid of 0 then looks like root, so an owner check needs a check of the
// content beside it.
struct stat stat_of(const std::string &p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st;
}

// The access list of a file as the kernel stores it: a version, then
// entries of tag, permissions and id.
struct acl_entry {
  // The order and sizes are those of the stored form: 2 bytes of tag, 2 of permissions and 4 of id
  // make 8 bytes an entry. Permissions are the usual bits, so 6 is read and write and 4 is read.
  uint16_t tag, perm;
  uint32_t id;
};
// The kernel accepts entries only in this order: owner, named users, owning group, mask, others. A
// list that names a user must have a mask as well.
constexpr uint16_t acl_user_obj = 1, acl_user = 2, acl_group_obj = 4, acl_mask = 0x10,
                   acl_other = 0x20;
// Stands in the id field of entries that name no particular user or group.
constexpr uint32_t acl_no_id = 0xFFFFFFFF;
const char *const access_list = "system.posix_acl_access";
// Only directories carry this one; files created in them inherit it as their access list.
const char *const default_list = "system.posix_acl_default";

std::string acl(std::initializer_list<acl_entry> entries) {
  // The explicit length keeps the zero bytes of the version, at which a plain literal would be cut
  // off. A list of five entries has 4 + 5 * 8 = 44 bytes.
  std::string s("\x02\0\0\0", 4);
  for (const acl_entry &e : entries) {
    s.append(reinterpret_cast<const char *>(&e.tag), 2);
    s.append(reinterpret_cast<const char *>(&e.perm), 2);
    s.append(reinterpret_cast<const char *>(&e.id), 4);
  }
  return s;
}

// What the file's access list holds; empty when it has none.
std::string access_list_of(const std::string &p) {
  // Room for the version and 127 entries, far more than the five used here. A list that cannot be
  // read gives -1 and so counts as none.
  char buf[1024];
  ssize_t n = lgetxattr(p.c_str(), access_list, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Three characters of four bytes each, 12 bytes in all, which come out as the 3 bytes "new".
const std::string good_text = ucs4le({'n', 'e', 'w'});
// 0xD800 is a surrogate and no character of its own. The 'n' before it takes bytes 0 to 3, so the
// conversion stops at byte offset 4, column 2.
const std::string bad_text = ucs4le({'n', 0xD800});

// Each row builds its target in a fresh directory, runs icv as root or as nobody with the input on
// standard input, and then compares status, messages and the state of the files. A row either
// expects the new text with owner, mode and links kept, or a refusal that leaves the old text.
TEST(IcvOutputAttacks, EachTargetGetsWhatTheCallerCouldDoByHand) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the cases set owners and drop to nobody: they need root";
  // The lambdas in the table capture this and both access lists by reference, so they must live
  // until the loop over the cases is done.
  const nobody_ids nb = nobody();
  // The group may not read what the mode seems to let it; nobody may.
  const std::string narrow_list = acl({{acl_user_obj, 6, acl_no_id},
                                       {acl_user, 4, nb.uid},
                                       {acl_group_obj, 0, acl_no_id},
                                       {acl_mask, 4, acl_no_id},
                                       {acl_other, 0, acl_no_id}});
  // Used as the default list of a directory: a file created there would give nobody the right to
  // write, which the target itself never gave.
  const std::string nobody_may_write = acl({{acl_user_obj, 6, acl_no_id},
                                            {acl_user, 6, nb.uid},
                                            {acl_group_obj, 6, acl_no_id},
                                            {acl_mask, 6, acl_no_id},
                                            {acl_other, 0, acl_no_id}});
  struct target_case {
    const char *name;
    bool by_nobody;
    // Makes the target in the directory; returns the -o argument, or ""
    // when the file system cannot hold the case.
    std::function<std::string(const shared_dir &)> setup;
    const std::string &input;
    int status;
    std::string err; // "%T" stands for the -o argument
    // What must hold afterwards.
    std::function<void(const shared_dir &)> check;
  } cases[] = {
      {"root writes a read-only file, as cp does as root", false,
       [](const shared_dir &d) { return d.file("t", "old", 0444); }, good_text, 0, "",
       [](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "new");
         // The mask 07777 drops the file type and keeps the permissions with setuid, setgid and
         // the sticky bit.
         EXPECT_EQ(stat_of(d.at("t")).st_mode & 07777, 0444u);
       }},
      {"a user's own read-only file is refused", true,
       [&](const shared_dir &d) { return d.file("t", "old", 0444, nb.uid, nb.gid); }, good_text, 4,
       "icv: cannot open the output file %T: Permission denied\n",
       [](const shared_dir &d) { EXPECT_EQ(read_file(d.at("t")), "old"); }},
      {"another user's file is refused", true,
       [](const shared_dir &d) { return d.file("t", "old", 0644); }, good_text, 4,
       "icv: cannot open the output file %T: Permission denied\n",
       [](const shared_dir &d) { EXPECT_EQ(read_file(d.at("t")), "old"); }},
      {"another user's file open to all is written and stays theirs", true,
       [](const shared_dir &d) { return d.file("t", "old", 0666); }, good_text, 0, "",
       [](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "new");
         // In a sticky directory nobody may not rename over a file of root's, and a file that
         // nobody creates would belong to nobody. Owner 0 thus shows that the text went into the
         // existing file.
         EXPECT_EQ(stat_of(d.at("t")).st_uid, 0u);
         EXPECT_EQ(stat_of(d.at("t")).st_mode & 07777, 0666u);
       }},
      {"a file in a group the user is not in keeps its group", true,
       [&](const shared_dir &d) { return d.file("t", "old", 0664, nb.uid, 0); }, good_text, 0, "",
       [&](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "new");
         EXPECT_EQ(stat_of(d.at("t")).st_uid, nb.uid);
         // nobody runs without supplementary groups and cannot give a file to group 0, so a
         // replacement could not have this group.
         EXPECT_EQ(stat_of(d.at("t")).st_gid, 0u);
       }},
      {"root keeps owner, group and setgid", false,
       [&](const shared_dir &d) {
         // Takes away the write access for all. In a directory left at 01777 root refuses a file
         // of another user, as the next case shows, and this case would end with status 4.
         chmod(d.path().c_str(), 0755);
         return d.file("t", "old", 02674, nb.uid, nb.gid);
       },
       good_text, 0, "",
       [&](const shared_dir &d) {
         struct stat st = stat_of(d.at("t"));
         EXPECT_EQ(read_file(d.at("t")), "new");
         EXPECT_EQ(st.st_uid, nb.uid);
         EXPECT_EQ(st.st_gid, nb.gid);
         // Group execute is set in 02674, so a change of owner made after the mode would lose the
         // setgid bit.
         EXPECT_EQ(st.st_mode & 07777, 02674u);
       }},
      {"root does not write a file another user planted in a shared directory", false,
       [&](const shared_dir &d) { return d.file("t", "old", 0666, nb.uid, nb.gid); }, good_text, 4,
       "icv: cannot open the output file %T: it belongs to uid " + std::to_string(nb.uid) +
           ", neither the caller nor the owner of its shared directory, and is not written\n",
       [&](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "old");
         EXPECT_EQ(stat_of(d.at("t")).st_uid, nb.uid);
       }},
      {"nor a pipe another user planted there", false,
       [&](const shared_dir &d) {
         // No process reads this pipe. A blocking open for writing would wait for a reader without
         // end, so the case finishes only when icv refuses without such an open.
         EXPECT_EQ(mkfifo(d.at("t").c_str(), 0666), 0);
         EXPECT_EQ(chown(d.at("t").c_str(), nb.uid, nb.gid), 0);
         return d.at("t");
       },
       good_text, 4,
       "icv: cannot open the output file %T: it belongs to uid " + std::to_string(nb.uid) +
           ", neither the caller nor the owner of its shared directory, and is not written\n",
       [](const shared_dir &) {}},
      {"every name of a hard-linked file sees the new text", false,
       [](const shared_dir &d) {
         std::string t = d.file("t", "old", 0640);
         EXPECT_EQ(link(t.c_str(), d.at("other name").c_str()), 0);
         return t;
       },
       good_text, 0, "",
       [](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "new");
         EXPECT_EQ(read_file(d.at("other name")), "new");
         // Renaming a new file over t would give t a link count of 1 and leave the old text under
         // the other name.
         EXPECT_EQ(stat_of(d.at("t")).st_nlink, 2u);
         EXPECT_EQ(stat_of(d.at("t")).st_mode & 07777, 0640u);
       }},
      {"a failed conversion leaves a hard-linked file whole", false,
       [](const shared_dir &d) {
         std::string t = d.file("t", "old text", 0640);
         EXPECT_EQ(link(t.c_str(), d.at("other name").c_str()), 0);
         return t;
       },
       bad_text, 1,
       "icv: cannot convert: illegal input sequence at byte offset 4 (line 1, column 2) in "
       "standard input\n",
       [](const shared_dir &d) {
         // The 'n' before the stop can be converted, so the old text under both names shows that
         // not even this part was written.
         EXPECT_EQ(read_file(d.at("t")), "old text");
         EXPECT_EQ(read_file(d.at("other name")), "old text");
       }},
      {"a dangling link creates the file it names", false,
       [](const shared_dir &d) {
         // A relative link is resolved from the folder that holds it and not from the working
         // directory, so the new file has to appear beside the link.
         fs::create_symlink("made", d.path() / "dangling");
         return d.at("dangling");
       },
       good_text, 0, "",
       [](const shared_dir &d) {
         // The link has to stay a link; a rename onto its own name would have turned it into a
         // plain file.
         EXPECT_TRUE(fs::is_symlink(d.path() / "dangling"));
         EXPECT_EQ(read_file(d.at("made")), "new");
       }},
      {"a user's own link is followed", true,
       [&](const shared_dir &d) {
         d.file("real", "old", 0644, nb.uid, nb.gid);
         fs::create_symlink("real", d.path() / "link");
         // lchown changes the owner of the link itself, where chown would follow it to the file.
         // The link was made by root and has to belong to the user for this case.
         EXPECT_EQ(lchown(d.at("link").c_str(), nb.uid, nb.gid), 0);
         return d.at("link");
       },
       good_text, 0, "",
       [](const shared_dir &d) {
         EXPECT_TRUE(fs::is_symlink(d.path() / "link"));
         EXPECT_EQ(read_file(d.at("real")), "new");
       }},
      {"root does not follow a link another user planted", false,
       [&](const shared_dir &d) {
         // Root may write this file whatever its mode, so only the owner of the link gives icv a
         // reason to refuse.
         std::string victim = d.file("victim", "secret", 0600);
         fs::create_symlink(victim, d.path() / "planted");
         EXPECT_EQ(lchown(d.at("planted").c_str(), nb.uid, nb.gid), 0);
         return d.at("planted");
       },
       good_text, 4,
       "icv: cannot open the output file %T: the symbolic link planted belongs to uid " +
           std::to_string(nb.uid) +
           ", neither the caller nor the owner of its directory, and is not followed\n",
       [](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("victim")), "secret");
         EXPECT_TRUE(fs::is_symlink(d.path() / "planted"));
       }},
      {"a loop of links", false,
       [](const shared_dir &d) {
         fs::create_symlink("loop", d.path() / "loop");
         return d.at("loop");
       },
       good_text, 4, "icv: cannot open the output file %T: Too many levels of symbolic links\n",
       [](const shared_dir &) {}},
      {"root keeps an access list narrower than the mode shows", false,
       [&](const shared_dir &d) {
         std::string t = d.file("t", "old", 0640);
         return setxattr(t.c_str(), access_list, narrow_list.data(), narrow_list.size(), 0) == 0
                    ? t
                    : "";
       },
       good_text, 0, "",
       [&](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "new");
         EXPECT_EQ(access_list_of(d.at("t")), narrow_list);
         // With an access list the group bits of the mode show the mask, 4 here, and not the 0 of
         // the owning group. Keeping just the mode 0640 would therefore let the group read.
         EXPECT_EQ(stat_of(d.at("t")).st_mode & 07777, 0640u);
       }},
      {"a file without an access list gets none from its directory", false,
       [&](const shared_dir &d) {
         // The file is made before the directory gets its default list; in the other order it
         // would inherit the list and the case would test nothing.
         std::string t = d.file("t", "old", 0640);
         return setxattr(d.path().c_str(), default_list, nobody_may_write.data(),
                         nobody_may_write.size(), 0) == 0
                    ? t
                    : "";
       },
       good_text, 0, "",
       [&](const shared_dir &d) {
         EXPECT_EQ(read_file(d.at("t")), "new");
         // A temporary file created in this directory inherits the default list, so it must not
         // carry that list over to the target.
         EXPECT_EQ(access_list_of(d.at("t")), "");
         EXPECT_EQ(stat_of(d.at("t")).st_mode & 07777, 0640u);
       }},
      {"a directory", false, [](const shared_dir &d) { return d.path().string(); }, good_text, 4,
       "icv: cannot open the output file %T: Is a directory\n", [](const shared_dir &) {}},
      {"a file below a file", false,
       [](const shared_dir &d) { return d.file("plain", "old") + "/t"; }, good_text, 4,
       "icv: cannot open the output file %T: Not a directory\n", [](const shared_dir &) {}},
      {"a writable file in a directory the user may not write", true,
       [](const shared_dir &d) {
         fs::create_directory(d.path() / "closed");
         std::string t = d.file("closed/t", "old", 0666);
         chmod(d.at("closed").c_str(), 0755);
         return t;
       },
       good_text, 0, "",
       [](const shared_dir &d) {
         // nobody may write t but cannot create a file beside it, so the result can only get there
         // by writing into t itself.
         EXPECT_EQ(read_file(d.at("closed/t")), "new");
         EXPECT_EQ(stat_of(d.at("closed/t")).st_uid, 0u);
         EXPECT_EQ(fs::directory_entry(d.path() / "closed").exists(), true);
         // leftovers() does not look into subfolders, so the entries are counted here: t and
         // nothing else.
         EXPECT_EQ(std::distance(fs::directory_iterator(d.path() / "closed"), {}), 1);
       }},
      {"a new file in a directory the user may not write", true,
       [](const shared_dir &d) {
         fs::create_directory(d.path() / "closed");
         chmod(d.at("closed").c_str(), 0755);
         // The target does not exist yet, and creating it takes write access to the folder, which
         // nobody lacks.
         return d.at("closed/t");
       },
       good_text, 4, "icv: cannot open the output file %T: Permission denied\n",
       [](const shared_dir &d) { EXPECT_FALSE(fs::exists(d.path() / "closed" / "t")); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // This counts as a failure and not as a skip, because the cases for nobody would otherwise
    // drop out of a passing run without notice. The loop goes on, so the cases for root still run.
    if (c.by_nobody && nobody_options().empty()) {
      ADD_FAILURE() << "cannot run icv as nobody through " << setpriv;
      continue;
    }
    // Modes, default lists and links set by one case must not reach the next.
    shared_dir dir;
    const std::string target = c.setup(dir);
    if (target.empty()) {
      std::cout << "no access lists in " << dir.path() << ": \"" << c.name << "\" is left out\n";
      continue;
    }
    const std::vector<std::string> args = to_euckr + std::vector<std::string>{"-o", target};
    icvtest::result r = c.by_nobody ? icvtest::run(setpriv, as_nobody(args), c.input)
                                    : icvtest::run(icv, args, c.input);
    std::string err = c.err;
    // Only the first %T is replaced, and no message in the table has more than one.
    if (size_t at = err.find("%T"); at != std::string::npos)
      err.replace(at, 2, target);
    EXPECT_EQ(r.status, c.status);
    // With -o nothing may reach standard output, whether the run works or fails.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    c.check(dir);
    EXPECT_EQ(dir.leftovers(), std::vector<std::string>{});
  }
}

// icv -o f f: the input is read whole before anything reaches it, so a
// conversion that stops leaves it as it was, however the result is put in
// place.
TEST(IcvOutputAttacks, TheInputAsItsOwnOutputIsNeverLost) {
  // The hard link decides how the result is put in place: with a second name a rename would leave
  // g with the old text, so the file has to be written into.
  struct {
    const char *name;
    const std::string &text;
    bool hard_linked;
    int status;
    std::string after;
  } cases[] = {
      {"renamed over", good_text, false, 0, "newnew"},
      {"copied into", good_text, true, 0, "newnew"},
      {"a stop, renamed", bad_text, false, 1, bad_text},
      {"a stop, copied", bad_text, true, 1, bad_text},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shared_dir dir;
    const std::string f = dir.file("f", c.text);
    if (c.hard_linked) {
      ASSERT_EQ(link(f.c_str(), dir.at("g").c_str()), 0);
    }
    // The first f is the output and the other two are inputs, so a run that works gives the text
    // twice, "newnew". If writing began before the second f was read, that input would no longer
    // be the original text.
    icvtest::result r = icvtest::run(icv, to_euckr + std::vector<std::string>{"-s", "-o", f, f, f});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(f), c.after);
    if (c.hard_linked) {
      EXPECT_EQ(read_file(dir.at("g")), c.after);
    }
    EXPECT_EQ(dir.leftovers(), std::vector<std::string>{});
  }
}

// A file mounted over another, as containers get /etc/hosts, cannot be
// renamed over; it is written as a redirection would write it.
TEST(IcvOutputAttacks, AFileMountedOverTheTargetGetsTheResult) {
  const std::string unshare = "/usr/bin/unshare";
  if (geteuid() != 0 || access(unshare.c_str(), X_OK) != 0)
    GTEST_SKIP() << "mounting needs root and " << unshare;
  // A trial run, since even root may be denied mount namespaces, for example inside a container.
  if (icvtest::run(unshare, {"-m", "true"}).status != 0)
    GTEST_SKIP() << "no mount namespaces here";
  shared_dir dir;
  // Different texts tell the two files apart afterwards: "old" lies in the file that is mounted,
  // "covered" in the one hidden below it.
  const std::string mounted = dir.file("mounted", "old"), target = dir.file("t", "covered");
  const std::string input = dir.file("in", good_text);
  // The second "sh" becomes $0, so $1 and $2 are the two files; after shift 2 the rest is the icv
  // command. exec puts icv in the place of the shell, so the status is icv's own, and 99 marks a
  // mount that failed. Private propagation keeps the mount out of the test's own namespace.
  icvtest::result r = icvtest::run(
      unshare, {"-m", "--propagation", "private", "sh", "-c",
                "mount --bind \"$1\" \"$2\" || exit 99; shift 2; exec \"$@\"", "sh", mounted,
                target, icv, "-f", "UCS-4LE", "-t", "EUC-KR", "-o", target, input});
  if (r.status == 99)
    GTEST_SKIP() << "no mounts here: " << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(mounted), "new");
  // The mount ended with its namespace, so the test sees the lower file again, which must not have
  // been touched.
  EXPECT_EQ(read_file(target), "covered");
  EXPECT_EQ(dir.leftovers(), std::vector<std::string>{});
}

TEST(IcvOutputAttacks, OutputNamesThatAreNotFiles) {
  icvtest::result empty = icvtest::run(icv, to_euckr + std::vector<std::string>{"-o", ""}, "");
  // A wrong command line gives status 2 and the hint at --help, while a target that cannot be
  // opened gives 4.
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "icv: the output file name is empty\nTry 'icv --help' for more "
                       "information.\n");
  icvtest::result equals = icvtest::run(icv, to_euckr + std::vector<std::string>{"--output="}, "");
  EXPECT_EQ(equals.status, 2);
  // A descriptor link is written as a redirection would.
  icvtest::result stdout_link =
      icvtest::run(icv, to_euckr + std::vector<std::string>{"-o", "/dev/stdout"}, good_text);
  EXPECT_EQ(stdout_link.status, 0);
  EXPECT_EQ(stdout_link.out, "new");
  EXPECT_EQ(stdout_link.err, "");
}

// A local user swaps the target between a file of theirs and a link to a
// file of root's while root converts into it: whatever the timing, the
// victim keeps its text and its mode.
TEST(IcvOutputAttacks, SwappingTheTargetForALinkNeverReachesTheVictim) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the attacker's files belong to nobody: this needs root";
  const nobody_ids nb = nobody();
  shared_dir dir;
  shared_dir private_dir;
  // The base class constructor's mode of 01777 is narrowed so that only root can reach the victim
  // by its path.
  chmod(private_dir.path().c_str(), 0700);
  const std::string victim = private_dir.file("victim", "secret", 0600);
  const std::string input = dir.file("in", good_text);
  const std::string target = dir.at("target");
  // The target exists before the swapper starts, so the first run already finds a file of another
  // user.
  dir.file("target", "attacker", 0666, nb.uid, nb.gid);
  // Set by this thread and read by the swapper, hence atomic.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Neither name contains ".icv-", so leftovers() does not take them for files of icv if a round
    // ends halfway.
    const std::string link_tmp = dir.at("link.tmp"), file_tmp = dir.at("file.tmp");
    while (!stop) {
      // Each step may fail while icv holds the name; the next round retries.
      int ignored = symlink(victim.c_str(), link_tmp.c_str());
      ignored = lchown(link_tmp.c_str(), nb.uid, nb.gid);
      // rename exchanges the target in one step, so the swap itself leaves no moment in which the
      // name is missing.
      rename(link_tmp.c_str(), target.c_str());
      int fd = open(file_tmp.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ignored = fchown(fd, nb.uid, nb.gid);
        // The umask may have reduced the 0666 given to open, so the mode is set again.
        fchmod(fd, 0666);
        close(fd);
      }
      (void)ignored;
      rename(file_tmp.c_str(), target.c_str());
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The result is ignored on purpose: depending on what the name holds at that moment, a run may
    // work or be refused. Only the victim and the leftovers are judged.
    icvtest::run(icv, to_euckr + std::vector<std::string>{"-s", "-o", target, input});
    runs++;
  }
  stop = true;
  // The swapper uses locals of this test by reference and keeps changing the directory, so it has
  // to end before the checks.
  swapper.join();
  EXPECT_GT(runs, 0);
  EXPECT_EQ(read_file(victim), "secret");
  struct stat st = stat_of(victim);
  // Mode and owner are checked besides the text, since applying the attributes of the swapped file
  // through the link would change them and leave the text alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(dir.leftovers(), std::vector<std::string>{});
}

// icv started with its standard input on a pipe that the test holds.
struct running_icv {
  // A pid of -1 means that icv was not started. Otherwise the test has to close input, which gives
  // icv its end of file, and collect the process with wait_status.
  pid_t pid = -1;
  int input = -1;
};

running_icv start_icv(const std::vector<std::string> &args, bool ignore_hangup) {
  int in[2];
  // Both ends close when icv starts, except for the copy that dup2 makes as standard input. If icv
  // kept the writing end open itself, it would never see the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0)
    return {};
  // execv takes pointers to non-const characters but does not change the strings. The list is
  // built before the fork, so the child allocates no memory; the test program may have other
  // threads.
  std::vector<char *> argv{const_cast<char *>(icv.c_str())};
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    // An ignored signal stays ignored across execv, which is how nohup works. The default is set
    // explicitly in the other case, as the suite itself may have been started with SIGHUP ignored.
    signal(SIGHUP, ignore_hangup ? SIG_IGN : SIG_DFL);
    execv(icv.c_str(), argv.data());
    // _exit skips the exit handlers and the output buffers copied from the test program, which
    // exit would run and flush a second time.
    _exit(127);
  }
  // With the reading end held only by icv, writing after its death fails at once instead of
  // filling a pipe that is never read.
  close(in[0]);
  return {pid, in[1]};
}

// Waits until the process holds a descriptor into dir: its output is open.
bool wait_for_output(pid_t pid, const fs::path &dir) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The slash at the end keeps a directory /tmp/a from matching a path in /tmp/ab.
  const std::string prefix = dir.string() + "/";
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    // With the error code a process that has already gone gives an empty listing instead of an
    // exception, and the loop runs on to its deadline.
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code link_ec;
      // The link shows a path inside the directory even for a file without a name, so this finds
      // both kinds of temporary file.
      if (fs::read_symlink(e.path(), link_ec).string().starts_with(prefix))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Death by a signal is reported as a shell does, so SIGTERM, number 15, gives 143. An ordinary
// exit with 143 would look the same.
int wait_status(pid_t pid) {
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

bool unnamed_files_allowed(const fs::path &dir) {
  // Not every file system supports O_TMPFILE. Such a file has no name and vanishes when its last
  // descriptor closes, so the probe leaves nothing behind.
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

TEST(IcvOutputSignals, CleanUpOnlyForSignalsNotIgnoredAndNothingLeftByAKill) {
  // The second write goes to a process that the signal has usually ended; without this the broken
  // pipe would end the test program too. The setting lasts for the rest of the program.
  signal(SIGPIPE, SIG_IGN);
  struct {
    int sig;
    bool ignore_hangup;
    int status;
    std::string text;
  } cases[] = {
      {SIGHUP, true, 0, "newnew"}, // as under nohup
      {SIGHUP, false, 128 + SIGHUP, "old"}, {SIGTERM, false, 128 + SIGTERM, "old"},
      {SIGINT, false, 128 + SIGINT, "old"}, {SIGKILL, false, 128 + SIGKILL, "old"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(strsignal(c.sig) + std::string(c.ignore_hangup ? " (ignored)" : ""));
    shared_dir dir;
    // SIGKILL cannot be caught, so icv gets no chance to remove a named temporary file; only an
    // unnamed one goes away by itself.
    if (c.sig == SIGKILL && !unnamed_files_allowed(dir.path())) {
      std::cout << "no unnamed temporary files in " << dir.path()
                << ": the kill case is left out\n";
      continue;
    }
    const std::string target = dir.file("t", "old");
    running_icv p = start_icv(to_euckr + std::vector<std::string>{"-o", target}, c.ignore_hangup);
    ASSERT_GT(p.pid, 0);
    icvtest::write_all(p.input, good_text.data(), good_text.size());
    // The pipe stays open, so icv is still waiting for input when the signal comes. Without this
    // wait the signal could arrive before there is any output to clean up.
    ASSERT_TRUE(wait_for_output(p.pid, dir.path()));
    kill(p.pid, c.sig);
    // A survivor gets the rest of its input only after the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Makes the result of the survivor "newnew": one text from before the signal and one from
    // after it.
    icvtest::write_all(p.input, good_text.data(), good_text.size());
    close(p.input);
    EXPECT_EQ(wait_status(p.pid), c.status);
    EXPECT_EQ(read_file(target), c.text);
    // Counting every entry is stricter than leftovers(), since a stray file of any name would
    // raise the number above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
  }
}

// Left out of the sanitizer jobs: their allocators end the program on a
// failed allocation instead of throwing, and cannot start under a low
// address-space limit.
TEST(IcvOutputMemory, RunningOutOfMemoryEndsWithStatus4AndLeavesNoTemporaryFile) {
  if (access(prlimit.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no " << prlimit;
  shared_dir dir;
  const std::string target = dir.file("t", "old");
  const std::string input = dir.file("in", good_text);
  // Reads of 1 GiB need buffers of 9 GiB, far above the limit.
  icvtest::result r = icvtest::run(
      prlimit, std::vector<std::string>{"--as=268435456", "--", icv} + to_euckr +
                   std::vector<std::string>{"--buffer-size=1073741824", "-o", target, input});
  // The address space is limited to 268435456 bytes, which is 256 MiB. Status 4 shows that icv
  // handled the failed allocation itself and was not ended by a signal.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "icv: out of memory\n");
  EXPECT_EQ(read_file(target), "old");
  // The two entries are the target and the input file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// The module returns no count from a call that stops at illegal input; the
// characters without counterpart before the stop still count, wherever the
// reads fall.
TEST(IcvCounts, TheCallThatStopsIsCountedWhateverTheReadSize) {
  std::string text;
  // Each round adds four characters of four bytes. 0xE9 and 0x1F600 have no counterpart in EUC-KR,
  // 0xAC00 and 'x' have one, so 50 rounds give 50 * 2 = 100 to count.
  for (int i = 0; i < 50; i++)
    text += ucs4le({0xAC00, 0xE9, 'x', 0x1F600});
  // 50 rounds of 16 bytes make 800, and 200 characters stand before the stop, so the message names
  // byte offset 800 and column 201.
  const std::string offset = std::to_string(text.size()) + " (line 1, column 201)";
  struct {
    const char *name;
    // The 0xE9 after the illegal 0xD800 lies behind the stop; counting it would give 101. The cut
    // input ends within a four-byte character.
    std::string input;
    std::string stop;
  } cases[] = {
      {"illegal", text + ucs4le({0xD800, 0xE9}),
       "icv: cannot convert: illegal input sequence at byte offset " + offset +
           " in standard input\n"},
      {"cut", text + "\x41\x00",
       "icv: cannot convert: incomplete character at byte offset " + offset +
           " in standard input\n"},
  };
  for (const auto &c : cases) {
    // Sizes 1, 3, 6 and 7 split characters between reads, 4 reads one at a time, 64 reads four
    // rounds of the text, and 65536 takes the whole input in one read.
    for (const char *size : {"1", "3", "4", "6", "7", "64", "65536"}) {
      SCOPED_TRACE(std::string(c.name) + " " + size);
      const std::vector<std::string> args =
          to_euckr + std::vector<std::string>{"--unmappable=replace", "--buffer-size", size};
      icvtest::result verbose =
          icvtest::run(icv, args + std::vector<std::string>{"--verbose"}, c.input);
      EXPECT_EQ(verbose.status, 1);
      EXPECT_EQ(verbose.err, c.stop + "icv: 100 characters without counterpart in EUC-KR\n");
      icvtest::result plain = icvtest::run(icv, args, c.input);
      // Without --verbose the same count has to appear as a warning that also names the
      // replacement.
      EXPECT_EQ(plain.err, c.stop + "icv: warning: 100 characters without counterpart in "
                                    "EUC-KR replaced by \"?\"\n");
    }
  }
}

} // namespace
