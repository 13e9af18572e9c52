/*
 * Checks the life of the per-process folder that holds a socket: where create() puts it, that it
 * vanishes with its object, and which folders left behind may be removed. The base comes from
 * XDG_RUNTIME_DIR, then TMPDIR, then /tmp, so the tests steer it with ScopedEnv objects that stay
 * in scope during the calls. Removal is tested on folders planted by hand, whose names, owners or
 * kinds decide whether they may go.
 */
#include "platform/private_runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/process_tools.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kPrefix = "tallowin";

using testing::ScopedEnv;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A folder named as create() names them, for engine `pid`, holding a file.
std::string planted(const std::string& base, pid_t pid, const std::string& tail = "aB3xYz") {
  // For process 123 and the default tail this gives base/tallowin-123-aB3xYz. The file inside
  // makes a removal prove that it clears the contents as well, since rmdir fails on a folder that
  // is not empty.
  const std::string path = base + "/" + kPrefix + "-" + std::to_string(pid) + "-" + tail;
  fs::create_directory(path);
  std::ofstream(path + "/llama-server.sock") << "x";
  return path;
}

// A process id that nothing uses (a child that has been reaped).
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  testing::wait_child(child, std::chrono::seconds(30));
  return child;
}

TEST(PrivateRuntimeDir, IsMadeUnderTheFirstUsableBaseWithMode0700) {
  TempDir scratch;
  const std::string usable = scratch.file("runtime");
  const std::string open_to_group = scratch.file("shared");
  // Valid as a folder name, but 90 characters plus the made folder's name and the socket's name
  // exceed what a socket address can hold.
  const std::string too_long = scratch.file(std::string(90, 'r'));
  const std::string tmpdir = scratch.file("tmp");
  for (const std::string& dir : {usable, open_to_group, too_long, tmpdir}) fs::create_directory(dir);
  ::chmod(usable.c_str(), 0700);
  ::chmod(open_to_group.c_str(), 0770);
  ::chmod(too_long.c_str(), 0700);

  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    std::optional<std::string> tmp;
    std::string base;
  } cases[] = {
      {"runtime dir of this user", usable, tmpdir, usable},
      {"runtime dir others may write to", open_to_group, tmpdir, tmpdir},
      {"relative runtime dir", "runtime", tmpdir, tmpdir},
      {"socket path would not fit", too_long, std::nullopt, "/tmp"},
      {"neither set", std::nullopt, std::nullopt, "/tmp"},
      {"TMPDIR with a trailing slash", std::nullopt, tmpdir + "/", tmpdir},
  };
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv tmp("TMPDIR", c.tmp);
    std::string error;
    // 17 is the length of "llama-server.sock", the file name the folder must leave room for; the
    // slash before it takes one character more.
    std::optional<PrivateRuntimeDir> dir = PrivateRuntimeDir::create(kPrefix, 17, &error);
    ASSERT_TRUE(dir) << c.name << ": " << error;
    const fs::path made(dir->path());
    EXPECT_EQ(made.parent_path().string(), c.base) << c.name;
    EXPECT_EQ(made.filename().string().rfind(kPrefix + "-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_EQ(mode_of(dir->path()), 0700u) << c.name;
    EXPECT_LE(dir->path().size() + 1 + 17, kMaxSocketPathLength);

    std::ofstream(dir->path() + "/llama-server.sock") << "x";
    dir->remove();
    EXPECT_FALSE(fs::exists(made)) << c.name;
    dir->remove();  // repeatable
  }

  // The folder goes with the object, also when moved.
  std::string path;
  {
    std::optional<PrivateRuntimeDir> dir = PrivateRuntimeDir::create(kPrefix, 17, nullptr);
    ASSERT_TRUE(dir);
    path = dir->path();
    PrivateRuntimeDir moved = std::move(*dir);
    // Destroys the moved-from object, whose destructor must leave the folder to its new owner.
    dir.reset();
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_FALSE(fs::exists(path));

  // No base can hold a socket path this long.
  std::string error;
  // A file name as long as the whole limit leaves no room for any folder, so even /tmp is refused.
  EXPECT_FALSE(PrivateRuntimeDir::create(kPrefix, kMaxSocketPathLength, &error));
  EXPECT_EQ(error, "cannot create a private folder: File name too long");
}

// Only folders that create() could have made, of this user and not links,
// are removed; of those a start sweeps only the ones whose engine is gone.
TEST(PrivateRuntimeDir, RemovalTakesOnlyOwnFoldersAndSweepsThoseOfDeadEngines) {
  TempDir base;
  // The sweep is given only a prefix, so it finds its base through this variable.
  ScopedEnv runtime("XDG_RUNTIME_DIR", base.path());
  const pid_t gone = dead_pid();
  const std::string orphan = planted(base.path(), gone);
  const std::string live = planted(base.path(), ::getpid());
  // Five characters where the tail of a made name has six, so this name does not fit.
  const std::string odd_tail = planted(base.path(), gone, "short");
  const std::string other_name = base.file("other-" + std::to_string(gone) + "-aB3xYz");
  fs::create_directory(other_name);
  const std::string target = base.file("target");
  fs::create_directory(target);
  std::ofstream(target + "/llama-server.sock") << "x";
  // The name fits in full and the process is gone, so being a link is the only thing that protects
  // it.
  const std::string link = base.file(kPrefix + "-" + std::to_string(gone) + "-link00");
  fs::create_directory_symlink(target, link);

  EXPECT_FALSE(remove_private_runtime_dir(other_name, kPrefix));
  EXPECT_FALSE(remove_private_runtime_dir(link, kPrefix));
  EXPECT_TRUE(fs::exists(target + "/llama-server.sock"));

  remove_orphaned_runtime_dirs(kPrefix);
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(live + "/llama-server.sock"));
  EXPECT_TRUE(fs::exists(odd_tail));
  EXPECT_TRUE(fs::exists(other_name));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target + "/llama-server.sock"));

  // A direct removal does not ask whether the engine lives; only the sweep spared this folder for
  // that reason.
  EXPECT_TRUE(remove_private_runtime_dir(live, kPrefix));
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(remove_private_runtime_dir(live, kPrefix));  // already gone

  // Another user's folder stays, whatever its name (root can make one).
  if (::geteuid() == 0) {
    const std::string foreign = planted(base.path(), gone, "nobody");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // Root could delete the folder, so the refusal rests on its owner; the six-letter tail keeps
    // the name from being the reason.
    EXPECT_FALSE(remove_private_runtime_dir(foreign, kPrefix));
    remove_orphaned_runtime_dirs(kPrefix);
    EXPECT_TRUE(fs::exists(foreign + "/llama-server.sock"));
  }
}

}  // namespace
}  // namespace captions
