#include "app/subtitle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/output_target.h"
#include "app/private_temp_file.h"
#include "common/error_out.h"
#include "platform/unique_fd.h"

namespace captions {

namespace {

bool fail_errno(std::string* reason) { return fail(reason, std::strerror(errno)); }

bool write_all(int fd, const std::string& text, std::string* reason) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(reason);
    if (n == 0) return fail(reason, std::strerror(EIO));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A device or FIFO. Opened without blocking, so that a FIFO nobody reads
// fails (ENXIO) instead of holding the run; writes then block as usual.
bool open_in_place(const std::string& path, UniqueFd* fd, std::string* reason) {
  *fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!*fd) return fail_errno(reason);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail_errno(reason);
  // Swapped for a file since it was looked up: never written unreplaced.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    return fail(reason, "the file changed while it was being looked up");
  }
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_errno(reason);
  return true;
}

// The replacement keeps what the user set on the file: owner and group
// where this process may (as root; otherwise perhaps the group alone), then
// the mode, last because a change of owner clears the set-ID bits.
bool keep_mode_and_owner(int fd, const struct stat& existing, std::string* reason) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return fail_errno(reason);
  if ((now.st_uid != existing.st_uid || now.st_gid != existing.st_gid) &&
      ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail_errno(reason);
  return true;
}

// The rename itself reaches the disk too; a folder that cannot be opened
// for that keeps only the guarantee that the old or the new file is there.
void sync_folder(int folder_fd) {
  const UniqueFd folder(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

bool replace_file(const OutputTarget& target, const std::string& text, std::string* reason) {
  PrivateTempFile temp;
  if (!temp.create(target.folder.get(), reason)) return false;
  if (target.kind == OutputTarget::Kind::kRegular &&
      !keep_mode_and_owner(temp.fd(), target.existing, reason)) {
    return false;
  }
  if (!write_all(temp.fd(), text, reason)) return false;
  if (::fsync(temp.fd()) != 0) return fail_errno(reason);
  if (!temp.rename_to(target.name, reason)) return false;
  sync_folder(target.folder.get());
  return true;
}

bool write_in_place(const std::string& path, const std::string& text, std::string* reason) {
  UniqueFd fd;
  return open_in_place(path, &fd, reason) && write_all(fd.get(), text, reason);
}

bool check_in_place(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || fail_errno(reason);
  }
  UniqueFd fd;
  return open_in_place(path, &fd, reason);
}

bool check_replaceable(const OutputTarget& target, std::string* reason) {
  PrivateTempFile temp;
  return temp.create(target.folder.get(), reason);
}

bool failed_to_write(const std::string& path, const std::string& reason, std::string* error) {
  return fail(error, "cannot write " + path + ": " + reason);
}

}  // namespace

bool check_file_writable(const std::string& path, std::string* error) {
  OutputTarget target;
  std::string reason;
  const bool ok = resolve_output_target(path, &target, &reason) &&
                  (target.kind == OutputTarget::Kind::kInPlace ? check_in_place(path, &reason)
                                                               : check_replaceable(target, &reason));
  return ok || failed_to_write(path, reason, error);
}

bool write_output_file(const std::string& path, const std::string& text, std::string* error) {
  OutputTarget target;
  std::string reason;
  const bool ok = resolve_output_target(path, &target, &reason) &&
                  (target.kind == OutputTarget::Kind::kInPlace ? write_in_place(path, text, &reason)
                                                               : replace_file(target, text, &reason));
  return ok || failed_to_write(path, reason, error);
}

}  // namespace captions
