/*
 * Opens logs at real paths in a temporary folder and checks that open_private_log_file either
 * hands back a descriptor to a file only this user can read, or refuses and says why. A test first
 * puts the path in some state, then opens it, then judges the outcome through mode_of and
 * contents, which go by path and not by the descriptor. Every open passes the same limit,
 * kStartOver, so the file's size decides between appending and emptying.
 */
#include "platform/private_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/process_tools.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// In bytes, and inclusive: the 6 bytes of "first\n" are below it and get appended to, while a file
// of exactly 100 bytes is emptied.
constexpr off_t kStartOver = 100;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  // lstat reports on a link itself, not on its target. A failed lstat gives 0, which matches none
  // of the expected modes, so a missing file fails the check.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool append(const UniqueFd& fd, const std::string& text) {
  return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(PrivateLogFile, MakesMissingFoldersPrivateAndAppendsToOneFileOfThisUser) {
  TempDir dir;
  const std::string path = dir.file("a/b/server.log");
  const mode_t old_mask = ::umask(022);  // folders of 0755 would show
  std::string error;
  {
    const UniqueFd fd = open_private_log_file(path, kStartOver, &error);
    ASSERT_TRUE(fd) << error;
    EXPECT_TRUE(append(fd, "first\n"));
  }
  EXPECT_EQ(mode_of(dir.file("a")), 0700u);
  EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(path), 0600u);
  {
    const UniqueFd fd = open_private_log_file(path, kStartOver, &error);
    ASSERT_TRUE(fd) << error;
    EXPECT_TRUE(append(fd, "second\n"));
    // Without close-on-exec, a program started later would inherit the log descriptor.
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(contents(path), "first\nsecond\n");

  // A file of this user that others may read is kept, but made private.
  const std::string shared = dir.file("shared.log");
  std::ofstream(shared) << "kept\n";
  ::chmod(shared.c_str(), 0644);
  EXPECT_TRUE(open_private_log_file(shared, kStartOver, &error)) << error;
  EXPECT_EQ(mode_of(shared), 0600u);
  EXPECT_EQ(contents(shared), "kept\n");

  // One that reached the size to start over at is emptied.
  std::ofstream(shared) << std::string(kStartOver, 'x');
  EXPECT_TRUE(open_private_log_file(shared, kStartOver, &error)) << error;
  EXPECT_EQ(fs::file_size(shared), 0u);
}

// Whatever was put in the file's place is refused, and nothing it leads to
// is written or created.
TEST(PrivateLogFile, RefusesWhatWasPlantedInTheFilesPlace) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&, const std::string&)> plant;
    std::string reason;  // the end of the error; empty: any
  };
  // Opening a FIFO only for writing blocks until a reader appears unless O_NONBLOCK is set, so a
  // blocking open would hang this test instead of failing it.
  const Case cases[] = {
      {"a link to a file", [](const TempDir& d, const std::string& p) { fs::create_symlink(d.file("victim"), p); },
       "a symbolic link"},
      {"a link to nothing", [](const TempDir& d, const std::string& p) { fs::create_symlink(d.file("new"), p); },
       "a symbolic link"},
      {"a hard link", [](const TempDir& d, const std::string& p) { fs::create_hard_link(d.file("victim"), p); },
       "has other names (hard links)"},
      {"a FIFO nobody reads", [](const TempDir&, const std::string& p) { ::mkfifo(p.c_str(), 0600); }, ""},
      {"a folder", [](const TempDir&, const std::string& p) { fs::create_directory(p); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir.file("victim")) << "precious\n";
    ::chmod(dir.file("victim").c_str(), 0644);
    const std::string path = dir.file("server.log");
    c.plant(dir, path);
    std::string error;
    EXPECT_FALSE(open_private_log_file(path, kStartOver, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    if (!c.reason.empty()) {
      EXPECT_TRUE(error.ends_with(c.reason)) << error;
    }
    EXPECT_EQ(contents(dir.file("victim")), "precious\n");
    // A chmod that followed the link, or reached the inode shared by the hard link, would show
    // here as 0600.
    EXPECT_EQ(mode_of(dir.file("victim")), 0644u);
    // An O_CREAT open that followed the dangling link would have made this file.
    EXPECT_FALSE(fs::exists(dir.file("new")));
  }
}

TEST(PrivateLogFile, RefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  const std::string path = dir.file("server.log");
  std::ofstream(path) << "theirs\n";
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::string error;
  // Root may open the file whatever its mode, so only a check of the owner can refuse it.
  EXPECT_FALSE(open_private_log_file(path, kStartOver, &error));
  EXPECT_EQ(error, path + ": owned by another user");
  EXPECT_EQ(contents(path), "theirs\n");
}

}  // namespace
}  // namespace captions
