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

}  // namespace
}  // namespace captions
