#pragma once

#include <string>

namespace captions::testing {

// A fresh empty folder of the test's own under the temporary folder
// ($TMPDIR, else /tmp), under a random name and open to its owner only;
// removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace captions::testing
