/*
 * Makes, removes and sweeps private folders whose names carry the id of the process that made
 * them. Creation tries the bases in order of preference and returns an owning object that deletes
 * its folder on destruction. The sweep lists the same bases, reads the id back out of each name
 * and deletes folders whose process no longer runs. Naming and parsing must therefore change
 * together, or leftovers are no longer recognised.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/private_runtime_dir.h"
#include "platform/unique_fd.h"

namespace captions {
namespace {

// Serves both as the mkdtemp template and as the length engine_of expects after the last dash.
constexpr std::string_view kRandomPart = "XXXXXX";

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// $XDG_RUNTIME_DIR is only trusted when it is what it promises: this user's
// folder that no one else can change.
bool usable_runtime_dir(const char* value) {
  if (value == nullptr || value[0] != '/') return false;
  struct stat info {};
  return ::stat(value, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::vector<std::string> base_candidates() {
  std::vector<std::string> bases;
  const auto add = [&bases](std::string base) {
    base = without_trailing_slashes(std::move(base));
    for (const std::string& known : bases) {
      // A base named twice, such as TMPDIR set to /tmp/, is kept once at its earlier place.
      if (known == base) return;
    }
    bases.push_back(std::move(base));
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); usable_runtime_dir(runtime)) add(runtime);
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') add(tmp);
  add("/tmp");
  return bases;
}

// The engine id in a folder name create() makes for `prefix`; -1 for any
// other name.
pid_t engine_of(std::string_view name, std::string_view prefix) {
  // With prefix "cap", the name "cap-4211-aB3xYz" gives 4211, while "cap-4211" and
  // "caption-4211-aB3xYz" give -1.
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return -1;
  name.remove_prefix(prefix.size() + 1);
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != kRandomPart.size()) return -1;
  long long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return -1;
    pid = pid * 10 + (c - '0');
  }
  for (const char c : name.substr(dash + 1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return -1;
  }
  // Id 0 must not get through: kill would take it as the caller's own process group.
  return pid > 1 ? static_cast<pid_t>(pid) : -1;
}

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Signal 0 only probes. EPERM means the process exists but may not be signalled, so it counts as
// running.
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Unlinks every entry of the open folder (sockets and files; the folders
// made here hold nothing else).
void unlink_entries(int dir_fd) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and the caller's
  // stays open.
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

// Removes the folder at `path` with its entries; only one of this user
// when `own_only`. It is opened without following a link and checked
// first, so what is emptied is the folder that was checked.
bool remove_folder(const std::string& path, bool own_only) {
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir || ::fstat(dir.get(), &info) != 0 || (own_only && info.st_uid != ::geteuid())) return false;
  unlink_entries(dir.get());
  // rmdir fails while anything is left inside, so an entry that could not be unlinked shows up as
  // false.
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace

std::optional<PrivateRuntimeDir> PrivateRuntimeDir::create(const std::string& prefix, std::size_t room,
                                                           std::string* error) {
  // This reason is reported when every base was passed over for its length.
  int last_errno = ENAMETOOLONG;
  for (const std::string& base : base_candidates()) {
    std::string path = base + "/" + prefix + "-" + std::to_string(::getpid()) + "-" + std::string(kRandomPart);
    // For "/tmp/cap-4211-XXXXXX", 20 bytes long, and a room of 10, the sum is 31 and fits.
    if (path.size() + 1 + room > kMaxSocketPathLength) continue;
    // mkdtemp writes the chosen letters into path itself, so path then holds the real name.
    if (::mkdtemp(path.data()) == nullptr) {
      last_errno = errno;
      continue;
    }
    // mkdtemp asks for 0700, but a umask could take more away.
    if (::chmod(path.c_str(), S_IRWXU) != 0) {
      last_errno = errno;
      ::rmdir(path.c_str());
      continue;
    }
    return PrivateRuntimeDir(std::move(path));
  }
  if (error != nullptr) *error = std::string("cannot create a private folder: ") + std::strerror(last_errno);
  return std::nullopt;
}

PrivateRuntimeDir::PrivateRuntimeDir(PrivateRuntimeDir&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

PrivateRuntimeDir& PrivateRuntimeDir::operator=(PrivateRuntimeDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted first, as its path is about to be overwritten.
    remove();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

PrivateRuntimeDir::~PrivateRuntimeDir() { remove(); }

void PrivateRuntimeDir::remove() {
  if (path_.empty()) return;
  remove_folder(path_, false);
  // Cleared even when the removal failed, so a later call or the destructor does not try again.
  path_.clear();
}

bool remove_private_runtime_dir(const std::string& path, const std::string& prefix) {
  return engine_of(base_name(path), prefix) > 0 && remove_folder(path, true);
}

void remove_orphaned_runtime_dirs(const std::string& prefix) {
  for (const std::string& base : base_candidates()) {
    DIR* listing = ::opendir(base.c_str());
    if (listing == nullptr) continue;
    // Paths are collected first, so that the base is not changed while it is being read.
    std::vector<std::string> orphans;
    while (const dirent* entry = ::readdir(listing)) {
      const pid_t engine = engine_of(entry->d_name, prefix);
      if (engine > 0 && !process_running(engine)) {
        orphans.push_back(base + "/" + entry->d_name);
      }
    }
    ::closedir(listing);
    // This checks the name again and also the owner, so other users' folders in a shared base are
    // left alone.
    for (const std::string& orphan : orphans) remove_private_runtime_dir(orphan, prefix);
  }
}

}  // namespace captions
