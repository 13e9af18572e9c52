/*
 * Runs the engine with `--check-models` on model folders that are complete, short of a file,
 * damaged or absent, and compares the table it prints and its exit code with what a start would
 * need. Each test goes through `check`, which launches one process, reads its output to the end
 * and parses it into a `CheckRun`. The tests then look up roles by name, so a renamed role in the
 * engine's output breaks them. The fixture skips them all when the generated models are missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/host_session.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

// `tallowin --check-models DIR`: what a start on that folder would find, one
// line per model role, and whether the tier can start (exit code).
namespace captions::testing {
namespace {

struct CheckRun {
  // Stays -1 until the process is known to have exited by itself.
  int code = -1;
  // role -> "<path or missing>\t<verdict>"
  std::map<std::string, std::string> roles;
  // Overwritten by each line read, so it ends up as the tier's summary, which must therefore be
  // printed last.
  std::string last_line;
  std::string stdout_text;
};

// Gives nullopt when the process does not end or is killed by a signal, so callers assert on the
// result before reading it.
std::optional<CheckRun> check(const std::string& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--check-models", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  EngineProcess p(args);
  p.close_stdin();
  CheckRun run;
  while (const auto line = p.read_line()) {
    run.stdout_text += *line + "\n";
    run.last_line = *line;
    const auto tab = line->find('\t');
    // Only the first tab splits: "vad\tDIR/x.onnx\tok" is stored under "vad" as "DIR/x.onnx\tok".
    // The summary line has no tab and so never becomes a role.
    if (tab != std::string::npos) run.roles[line->substr(0, tab)] = line->substr(tab + 1);
  }
  const auto status = p.wait_exit();
  if (!status || !status->exited) return std::nullopt;
  run.code = status->code;
  // EXPECT rather than ASSERT, because a fatal assertion returns void and this function returns a
  // value.
  EXPECT_EQ(p.stderr_text(), "");
  return run;
}

class CheckModels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
};

TEST_F(CheckModels, GeneratedModelsCanStartEitherTier) {
  for (const char* tier : {"standard", "high"}) {
    SCOPED_TRACE(tier);
    auto run = check(models_dir(), {"--tier", tier});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->code, 0) << run->stdout_text;
    EXPECT_EQ(run->last_line, std::string(tier) + " tier: can start");
    // Counted before any lookup with `[]`, which would insert an empty entry for an absent role
    // and change the size.
    ASSERT_EQ(run->roles.size(), 9u) << run->stdout_text;
    for (const auto& [role, rest] : run->roles) {
      // Its verdict carries version text after "ok", so the suffix test below would not match it.
      if (role == "llama-server") continue;
      EXPECT_TRUE(rest.ends_with("\tok") || rest.ends_with("\tnot used")) << role << ": " << rest;
    }
    EXPECT_EQ(run->roles["vad"], models_dir() + "/silero_vad_v5.onnx\tok");
  }
  // The offline recogniser is not loaded in the high tier.
  auto high = check(models_dir(), {"--tier", "high"});
  ASSERT_TRUE(high.has_value());
  EXPECT_TRUE(high->roles["offline recogniser"].ends_with("\tok"));
}

TEST_F(CheckModels, MissingStreamingRecogniserCannotStart) {
  ModelsCopy models({"x-asr-480ms"});
  auto run = check(models.path());
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->code, 1);
  EXPECT_EQ(run->roles["streaming recogniser"], "missing\tmissing");
  EXPECT_EQ(run->last_line, "standard tier: cannot start");
}

TEST_F(CheckModels, DamagedModelCannotStartAndSaysWhy) {
  ModelsCopy models({"silero_vad_v5.onnx"});
  const std::string vad = models.path() + "/silero_vad_v5.onnx";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // engine reads it.
  std::ofstream(vad) << "this is not an ONNX model";
  auto run = check(models.path());
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->code, 1);
  const std::string& line = run->roles["vad"];
  // The path appears twice, as the path column and inside the verdict. Only this prefix is fixed;
  // the reason after it may vary.
  EXPECT_EQ(line.rfind(vad + "\tinvalid: " + vad + ": ", 0), 0u) << line;
}

TEST_F(CheckModels, HighTierNeedsTheProjectorTheStandardTierDoesNot) {
  ModelsCopy models({"mmproj-Qwen3-ASR-1.7B-Q8_0.gguf"});
  auto high = check(models.path(), {"--tier", "high"});
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->code, 1);
  EXPECT_EQ(high->roles["high-tier projector"], "missing\tmissing");
  EXPECT_EQ(high->last_line, "high tier: cannot start");

  // The same incomplete copy, now without `--tier`, which means the standard tier: the projector
  // is still missing but no longer counts against the exit code.
  auto standard = check(models.path());
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ(standard->code, 0);
  EXPECT_EQ(standard->roles["high-tier projector"], "missing\tnot used");
}

TEST_F(CheckModels, MissingFolderListsEveryRoleAsMissing) {
  auto run = check("/nonexistent/models");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->code, 1);
  EXPECT_EQ(run->roles["streaming recogniser"], "missing\tmissing");
  EXPECT_EQ(run->roles["speaker embedding"], "missing\tnot found");
}

// Where a start would find the server and whether it runs: the build's own
// copy (beside the engine, as an installed one is) unless told otherwise.
// Only the models decide whether the tier can start.
TEST_F(CheckModels, NamesTheServerARunWouldUseAndWhetherItRuns) {
  namespace fs = std::filesystem;
  // The engine prints a path without "..", so "/b/bin/../libexec" has to be folded to "/b/libexec"
  // before the strings can match.
  const std::string bundled =
      (fs::canonical(fs::path(TALLOWIN_EXE).parent_path()) / "../libexec/tallowin/llama-server").lexically_normal();
  TempDir dir;
  // Both the exit code 3 and the stderr text must turn up in the verdict expected below.
  write_script(dir.file("broken-server"), "echo 'error: libggml missing' >&2\nexit 3\n");
  const std::string hint = "; a run with --server-log DIR keeps the server's output";
  struct Case {
    std::vector<std::string> args;
    std::string line;  // "<path>\t<verdict>"; a verdict ending in '*' is a prefix
  };
  // A `--llama-bin` with a slash is reported under that path even when nothing is there, while a
  // bare name is searched on PATH and gives "missing" in the path column.
  const Case cases[] = {
      {{}, bundled + "\tok (version: *"},
      {{"--llama-bin", dir.file("broken-server")},
       dir.file("broken-server") + "\tinvalid: `--version` exited with 3: error: libggml missing" + hint},
      {{"--llama-bin", "/nonexistent/llama-server"},
       "/nonexistent/llama-server\tinvalid: `--version` exited with 127 (not executable, or a library is missing)" +
           hint},
      {{"--llama-bin", "no-such-server-anywhere"}, "missing\tmissing: llama-server \"no-such-server-anywhere\" is not on PATH"},
      {{"--no-translation"}, bundled + "\tnot used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto run = check(models_dir(), c.args);
    ASSERT_TRUE(run.has_value());
    // Holds for every case, including the broken and absent servers.
    EXPECT_EQ(run->code, 0);
    EXPECT_EQ(run->last_line, "standard tier: can start");
    const std::string& line = run->roles["llama-server"];
    if (c.line.ends_with('*')) {
      // Drops the '*' and matches from position 0 only, as the version text after it depends on
      // the server build.
      EXPECT_EQ(line.rfind(c.line.substr(0, c.line.size() - 1), 0), 0u) << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
  }
}

}  // namespace
}  // namespace captions::testing
