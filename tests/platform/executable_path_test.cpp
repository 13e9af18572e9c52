#include "platform/executable_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace captions {
namespace {

TEST(CurrentExecutablePath, IsTheCanonicalPathOfThisTestBinary) {
  const std::string path = current_executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::canonical(path).string(), path);
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_executable_path_test");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// While the file is there the recorded path is used as it is, and so is any
// other program's path; a deleted image is covered end to end (the engine
// tests replace and delete the engine's file).
TEST(PathToRunSelf, KeepsPathsThatStillHoldTheirProgram) {
  const std::string self = current_executable_path();
  EXPECT_EQ(path_to_run_self(self), self);
  EXPECT_EQ(path_to_run_self("/bin/sh"), "/bin/sh");
  EXPECT_EQ(path_to_run_self(""), "");
}

}  // namespace
}  // namespace captions
