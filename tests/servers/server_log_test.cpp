/*
 * Checks what becomes of a server's output when its launch fails, with a short shell script
 * standing in for llama-server. Each test builds a spec with script_spec, passes it to
 * LlamaSupervisor::start, expects false with an exact error text, then inspects the files in the
 * temporary directory and makes sure no child process is left. The scripts are written into that
 * directory, so they find it through $0 and can leave marker files there.
 */
#include "servers/server_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "servers/llama_supervisor.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file that cannot be opened gives an empty string, so a missing log shows up below as a count
// of 0.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// lstat does not follow a link, so a link at the path would show its own mode. A path that cannot
// be examined gives 0, which fails both mode checks below.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A server that runs `script` (a shell script in `dir`), straight or under
// the helper's watchdog as the engine runs it, keeping its output in
// <dir>/logs when `logged`.
LlamaServerSpec script_spec(const TempDir& dir, const std::string& script, bool watchdog, bool logged) {
  testing::write_script(dir.file("server"), script);
  LlamaServerSpec spec;
  spec.binary_path = dir.file("server");
  spec.model_path = "/m/model.gguf";
  if (watchdog) spec.supervisor_path = testing::test_helper_path();
  if (logged) spec.log_path = server_log_path(dir.file("logs"), kTranslationServerRole);
  return spec;
}

std::string exited_with_1(const std::string& log_path) {
  return "llama-server exited before becoming healthy (exit=1)" + server_output_note(log_path, "");
}

TEST(ServerLog, KeepsWhatAServerThatCannotStartSaidOnEachLaunch) {
  for (const bool watchdog : {false, true}) {
    SCOPED_TRACE(watchdog ? "under the watchdog" : "started directly");
    TempDir dir;
    // $2 has to be the model path for the counts below to hold. One line goes to standard output
    // and the other to standard error, so the log must collect both.
    const LlamaServerSpec spec =
        script_spec(dir, "echo \"loading $2\"\necho 'error: failed to load model' >&2\nexit 1\n", watchdog, true);
    EXPECT_EQ(spec.log_path, dir.file("logs/llama-server-translate.log"));
    LlamaSupervisor supervisor;
    std::string error;
    EXPECT_FALSE(supervisor.start(spec, &error, 30000));
    EXPECT_EQ(error, exited_with_1(spec.log_path));
    // Three launches on a socket, one after the other in the one file.
    const std::string log = contents(spec.log_path);
    EXPECT_EQ(count(log, "==== llama-server launched "), 3u) << log;
    EXPECT_EQ(count(log, "loading /m/model.gguf\n"), 3u) << log;
    EXPECT_EQ(count(log, "error: failed to load model\n"), 3u) << log;
    EXPECT_EQ(mode_of(spec.log_path), 0600u);
    EXPECT_EQ(mode_of(dir.file("logs")), 0700u);
    EXPECT_TRUE(testing::no_child_processes());
  }
}

// A server that writes without end neither blocks on it nor grows the file
// past the cap; a later launch starts a full file over.
TEST(ServerLog, StopsAtTheCapAndKeepsReadingTheServer) {
  TempDir dir;
  // The marker is written only after the pipeline has ended, so finding it shows that the script
  // did not stay blocked on a full pipe.
  const LlamaServerSpec spec =
      script_spec(dir, "head -c 3000000 /dev/zero | tr '\\0' x\necho done > \"$(dirname \"$0\")/finished\"\nexit 1\n",
                  true, true);
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(spec, &error, 30000));
  EXPECT_EQ(error, exited_with_1(spec.log_path));
  EXPECT_TRUE(fs::exists(dir.file("finished")));
  const std::string log = contents(spec.log_path);
  EXPECT_LE(log.size(), static_cast<std::size_t>(kServerLogCapBytes));
  EXPECT_GT(log.size(), static_cast<std::size_t>(kServerLogCapBytes) - 100);
  // Each launch writes enough to fill the file, so the next one starts it over and a single
  // heading remains, where the first test finds three.
  EXPECT_EQ(count(log, "==== llama-server launched "), 1u);
  EXPECT_TRUE(log.ends_with(" bytes ====\n")) << log.substr(log.size() - 100);
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(ServerLog, APlantedLinkIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  const LlamaServerSpec spec = script_spec(dir, "touch \"$(dirname \"$0\")/ran\"\nexit 1\n", true, true);
  std::ofstream(dir.file("victim")) << "precious\n";
  fs::create_directory(dir.file("logs"));
  fs::create_symlink(dir.file("victim"), spec.log_path);
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(spec, &error, 30000));
  EXPECT_EQ(error, "cannot keep llama-server's output: " + spec.log_path + ": a symbolic link");
  EXPECT_FALSE(fs::exists(dir.file("ran")));
  EXPECT_EQ(contents(dir.file("victim")), "precious\n");
  EXPECT_TRUE(testing::no_child_processes());
}

// Without a log the server's output goes nowhere: never into the engine's
// own standard output, which carries the host's events.
TEST(ServerLog, WithoutALogTheOutputGoesNowhereAndTheErrorSaysHowToKeepIt) {
  for (const bool watchdog : {false, true}) {
    SCOPED_TRACE(watchdog ? "under the watchdog" : "started directly");
    TempDir dir;
    // $$ is still the script's pid inside $(...), whereas /proc/self would name readlink, whose
    // output is a pipe. The > rewrites the file on each launch, so two lines remain however many
    // launches were made.
    LlamaServerSpec spec = script_spec(
        dir, "out=$(readlink /proc/$$/fd/1 /proc/$$/fd/2)\necho \"$out\" > \"$(dirname \"$0\")/outputs\"\nexit 1\n", watchdog, false);
    spec.log_setting = "--server-log DIR (\"serverLogDir\" in \"start\")";
    LlamaSupervisor supervisor;
    std::string error;
    EXPECT_FALSE(supervisor.start(spec, &error, 30000));
    EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=1)" + server_output_note("", spec.log_setting));
    // The check above takes its text from server_output_note, so this one pins the literal
    // wording, from the first semicolon on.
    EXPECT_EQ(error.substr(error.find(';')), "; --server-log DIR (\"serverLogDir\" in \"start\") keeps its output");
    EXPECT_EQ(contents(dir.file("outputs")), "/dev/null\n/dev/null\n");
    EXPECT_FALSE(fs::exists(dir.file("logs")));
  }
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace captions
