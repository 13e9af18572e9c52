#include "app/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/error_out.h"

namespace captions {
namespace {

bool fail_errno(std::string* reason, int err) { return fail(reason, std::strerror(err)); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the folder part of `path` and keeps its last part as the name.
bool place_in_folder(const std::string& path, OutputTarget* target, std::string* reason) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  target->name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "dir/", "." and ".." name folders.
  if (target->name.empty() || target->name == "." || target->name == "..") {
    return fail_errno(reason, EISDIR);
  }
  target->folder = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return target->folder ? true : fail_errno(reason, errno);
}

// The absolute path a symbolic link leads to, with every link on the way
// resolved.
bool link_destination(const std::string& path, std::string* destination, std::string* reason) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return fail_errno(reason, errno);
  *destination = resolved.get();
  return true;
}

// The file at `name` in the folder must still be the one that was looked at.
bool still_there(const OutputTarget& target, std::string* reason) {
  struct stat now {};
  if (::fstatat(target.folder.get(), target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(now.st_mode) || !same_file(now, target.existing)) {
    return fail(reason, "the file changed while it was being looked up");
  }
  return true;
}

}  // namespace

bool resolve_output_target(const std::string& path, OutputTarget* target, std::string* reason) {
  if (path.empty()) return fail_errno(reason, ENOENT);
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno != ENOENT) return fail_errno(reason, errno);
    target->kind = OutputTarget::Kind::kNew;
    return place_in_folder(path, target, reason);
  }
  struct stat file = entry;
  // stat follows the link as an open would, so the kernel's rules for
  // links in shared folders (fs.protected_symlinks) still apply.
  if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &file) != 0) {
    // Creating a file through a dangling link is how planted links
    // redirect writes; the user can create the target first.
    if (errno == ENOENT) return fail(reason, "symbolic link to a missing file");
    return fail_errno(reason, errno);
  }
  if (S_ISDIR(file.st_mode)) return fail_errno(reason, EISDIR);
  // Subtitles never belong on a disk: as root, one would overwrite it.
  if (S_ISBLK(file.st_mode)) return fail(reason, "a block device");
  if (!S_ISREG(file.st_mode)) {
    target->kind = OutputTarget::Kind::kInPlace;
    return true;
  }
  target->kind = OutputTarget::Kind::kRegular;
  target->existing = file;
  std::string destination = path;
  if (S_ISLNK(entry.st_mode) && !link_destination(path, &destination, reason)) return false;
  return place_in_folder(destination, target, reason) && still_there(*target, reason);
}

}  // namespace captions
