#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Folders only this user can enter, made fresh for one model server and
// holding its Unix-domain socket: whoever cannot enter the folder cannot
// connect to the socket. Named "<prefix>-<engine pid>-XXXXXX", so a later
// engine can tell the folders of engines that are gone.
namespace captions {

// Longest path a Unix-domain socket can be bound at (sun_path less its NUL).
inline constexpr std::size_t kMaxSocketPathLength = 107;

class PrivateRuntimeDir {
 public:
  // Makes "<base>/<prefix>-<this pid>-XXXXXX" with mode 0700. The base is
  // $XDG_RUNTIME_DIR when that is an absolute path to a folder of this user
  // that nobody else may write to, else $TMPDIR when absolute, else /tmp; a
  // base where the folder's path, a '/' and `room` more bytes would not fit
  // a socket path is passed over. Nothing (with the reason in *error) when
  // no base works.
  static std::optional<PrivateRuntimeDir> create(const std::string& prefix, std::size_t room,
                                                 std::string* error);

  PrivateRuntimeDir(PrivateRuntimeDir&& other) noexcept;
  PrivateRuntimeDir& operator=(PrivateRuntimeDir&& other) noexcept;
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;
  ~PrivateRuntimeDir();

  const std::string& path() const { return path_; }
  // Removes the folder with what it holds; safe to call repeatedly.
  void remove();

 private:
  explicit PrivateRuntimeDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Removes `path` with what it holds, only when it is a folder (not a link)
// of this user whose name create() could have made for `prefix`. True when
// such a folder was there and is gone.
bool remove_private_runtime_dir(const std::string& path, const std::string& prefix);

// Removes the folders create() made for `prefix`, in any base it may use,
// whose engine process is gone (an engine killed before it could clean up
// and without a watchdog to do it).
void remove_orphaned_runtime_dirs(const std::string& prefix);

}  // namespace captions
