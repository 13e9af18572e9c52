/*
 * Checks how a llama-server executable is picked and then tried out. The search cases lay out a
 * small installed prefix and PATH folders on disk, then compare the path and error that come back
 * for different mixes of requested name, bundled file and search path. The probe cases use short
 * shell scripts in place of a server and look at whether it ran, which output became its version
 * and how a problem is worded. Each test or table row works in a temporary folder of its own, so
 * files made for one case cannot decide another.
 */
#include "servers/llama_server_binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A prefix as installed (bin/tallowin, libexec/tallowin/llama-server) and
// folders for PATH, each holding what one case needs.
class ServerPlaces {
 public:
  ServerPlaces() {
    // path3/llama-server is made as a folder: it has the right name and can carry execute
    // permission, so a lookup asking only for that permission would take it.
    for (const char* dir : {"prefix/bin", "prefix/libexec/tallowin", "path1", "path2", "path3/llama-server"}) {
      fs::create_directories(root(dir));
    }
  }
  std::string root(const std::string& rel = {}) const { return rel.empty() ? dir_.path() : dir_.file(rel); }
  std::string own() const { return root("prefix/bin/tallowin"); }
  std::string bundled() const { return root("prefix/libexec/tallowin/llama-server"); }
  std::string runnable(const std::string& rel) const {
    testing::write_script(root(rel), "exit 0\n");
    return root(rel);
  }
  std::string not_runnable(const std::string& rel) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is set without any execute bit.
    std::ofstream(root(rel)) << "#!/bin/sh\n";
    ::chmod(root(rel).c_str(), 0644);
    return root(rel);
  }

 private:
  TempDir dir_;
};

TEST(FindLlamaServer, LooksBesideTheEngineThenOnThePathForWhatItWasNotGiven) {
  struct Case {
    const char* name;
    std::string requested;
    std::string bundled;  // "run", "plain" (not executable), "dangling" (a link to nothing), "" (none)
    std::string search_path;  // "%" is the temporary root
    std::string expected;     // "%": the root; empty: not found
  };
  // In the second row path1 has a file without execute permission and path3 a folder, so the
  // search must go on to path2.
  const Case cases[] = {
      {"bundled server first", "", "run", "%/path2", "%/prefix/libexec/tallowin/llama-server"},
      {"then PATH, skipping what cannot run", "", "", "%/path1:%/path3:%/path2", "%/path2/llama-server"},
      {"a bundled file that cannot run is passed over", "", "plain", "%/path2", "%/path2/llama-server"},
      {"a dangling bundled link is passed over", "", "dangling", "%/path2", "%/path2/llama-server"},
      {"empty and relative PATH entries are not the working directory", "", "", ":.:path2:%/path1", ""},
      {"nothing anywhere", "", "plain", "%/path1", ""},
      {"a bare name is looked up on PATH alone", "llama-server", "run", "%/path1:%/path2", "%/path2/llama-server"},
      {"a bare name that is not on PATH", "my-server", "run", "%/path2", ""},
      {"a path is taken as it is", "./relative/llama-server", "run", "%/path2", "./relative/llama-server"},
      {"even when nothing is there", "/nonexistent/llama-server", "", "%/path2", "/nonexistent/llama-server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, since a bundled file left from one row would change what the next
    // one finds.
    ServerPlaces places;
    places.not_runnable("path1/llama-server");
    places.runnable("path2/llama-server");
    if (c.bundled == "run") places.runnable("prefix/libexec/tallowin/llama-server");
    if (c.bundled == "plain") places.not_runnable("prefix/libexec/tallowin/llama-server");
    if (c.bundled == "dangling") fs::create_symlink(places.root("nowhere"), places.bundled());
    // With root /tmp/x, "%/path1:%/path2" becomes "/tmp/x/path1:/tmp/x/path2". The root must not
    // contain '%' itself, or the loop would not end.
    const auto rooted = [&](std::string text) {
      for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, places.root());
      return text;
    };
    std::string error;
    const std::string found = find_llama_server(c.requested, {places.own(), rooted(c.search_path)}, &error);
    EXPECT_EQ(found, rooted(c.expected));
    // Either a path or an error comes back, not both and not neither.
    EXPECT_EQ(error.empty(), !found.empty()) << error;
  }
}

TEST(FindLlamaServer, ABundledLinkIsFollowedAndTheErrorNamesWhatWasTried) {
  ServerPlaces places;
  const std::string real = places.runnable("path2/llama-server");
  fs::create_symlink(real, places.bundled());
  // The search path is empty, so only the link leads to the script, and the answer is the link's
  // own path rather than its target.
  EXPECT_EQ(find_llama_server("", {places.own(), ""}, nullptr), places.bundled());

  fs::remove(places.bundled());
  std::string error;
  EXPECT_EQ(find_llama_server("", {places.own(), places.root("path1")}, &error), "");
  EXPECT_EQ(error, "llama-server not found (looked for " + places.bundled() +
                       " and llama-server on PATH)");
  // A program that cannot tell where it is has no bundled server.
  EXPECT_EQ(find_llama_server("", {"", places.root("path2")}, nullptr), real);
  EXPECT_EQ(find_llama_server("my-server", {places.own(), ""}, &error), "");
  EXPECT_EQ(error, "llama-server \"my-server\" is not on PATH");
}

TEST(ProbeLlamaServer, TellsAServerThatRunsFromOneThatDoesNot) {
  TempDir dir;
  // The version stands second of three lines and on stderr, so the probe cannot simply take the
  // first line or read stdout alone.
  testing::write_script(dir.file("good"),
                        "echo 'load_backend: loaded CPU backend' >&2\n"
                        "echo 'version: 6 (80fb11a)' >&2\necho 'built with cc' >&2\n");
  testing::write_script(dir.file("bad"), "echo 'error: unknown argument: --version' >&2\nexit 1\n");
  testing::write_script(dir.file("libs"), "echo \"$LD_LIBRARY_PATH\"\n");

  const LlamaServerProbe good = probe_llama_server(dir.file("good"), "");
  EXPECT_TRUE(good.runs);
  EXPECT_EQ(good.version, "version: 6 (80fb11a)");

  const LlamaServerProbe bad = probe_llama_server(dir.file("bad"), "");
  EXPECT_FALSE(bad.runs);
  EXPECT_EQ(bad.problem, "`--version` exited with 1: error: unknown argument: --version");

  const LlamaServerProbe missing = probe_llama_server(dir.file("missing"), "");
  EXPECT_FALSE(missing.runs);
  EXPECT_EQ(missing.problem, "`--version` exited with 127 (not executable, or a library is missing)");

  // The library folder comes first on its library path, as for a launch.
  const LlamaServerProbe libs = probe_llama_server(dir.file("libs"), "/opt/llama/lib");
  EXPECT_TRUE(libs.runs);
  // This script prints no "version:" line, so its plain output lands in the version field. Only
  // the start is compared, because an inherited library path may follow the folder.
  EXPECT_EQ(libs.version.rfind("/opt/llama/lib", 0), 0u) << libs.version;
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace captions
