/*
 * Runs argument lists through parse_command_line and checks the CommandLine it returns: engine
 * settings in config, settings of this run in run, leftovers in unknown, and a message in error
 * when a number cannot be used. Arguments are read from left to right, so a later option overrides
 * an earlier one, and help or version ends the reading. Options that take a value swallow the next
 * argument whatever it looks like, which several tests depend on.
 */
#include "protocol/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace captions {
namespace {

CommandLine parse(std::vector<const char*> args) {
  // Fills the place of argv[0], the program name, which is not read as an option. Unlike the argv
  // of main, the array has no null pointer after its last entry, so the parser must go by the
  // count.
  args.insert(args.begin(), "tallowin");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(ParseCommandLine, DefaultsWithoutOptions) {
  EngineConfig defaults;
  defaults.engine_exe_path = "/opt/tallowin";
  const char* argv[] = {"tallowin"};
  // The third argument is the configuration that options are laid over; engine_exe_path shows that
  // its values survive.
  const CommandLine cl = parse_command_line(1, argv, defaults);
  EXPECT_FALSE(cl.help);
  EXPECT_TRUE(cl.error.empty());
  EXPECT_TRUE(cl.run.wav_path.empty());
  EXPECT_EQ(cl.config.engine_exe_path, "/opt/tallowin");
  EXPECT_EQ(cl.config.tier, "standard");
  EXPECT_EQ(cl.config.source_lang, "auto");
  EXPECT_EQ(cl.config.target_lang, "en");
  EXPECT_EQ(cl.config.threads, 4);
  EXPECT_EQ(cl.config.audio_source, "system");
  EXPECT_TRUE(cl.config.enable_translation && cl.config.enable_refinement && cl.config.enable_diarization);
  EXPECT_TRUE(cl.run.draft_translation);
  EXPECT_FALSE(cl.run.hold_at_pause || cl.run.commit_at_short_pause || cl.run.realtime);
  EXPECT_EQ(cl.run.clause_break_after_ms, 10000);
  EXPECT_EQ(cl.run.max_seconds, 0.0);
}

TEST(ParseCommandLine, FillsEveryOption) {
  // The values differ from the defaults, so an ignored option shows up. " 8" checks that a space
  // before a number is accepted, 5000000000 that the clause break is kept in more than 32 bits,
  // and the two unknown names at the end that they raise no error.
  const CommandLine cl = parse({"--wav", "a.wav", "--models-dir", "/m", "--llama-bin", "/b/llama-server",
                                "--llama-lib-dir", "/lib", "--server-log", "/logs", "--tier", "high", "--target-lang", "zh",
                                "--threads", " 8", "--gpu-layers", "99", "--mt-port", "8081",
                                "--asr-port", "8082", "--no-translation", "--no-draft-translation",
                                "--no-refinement", "--no-diarization", "--max-speakers", "3",
                                "--audio-source", "mic", "--max-seconds", "12.5", "--realtime",
                                "--hold-at-pause", "--commit-at-short-pause",
                                "--clause-break-after-ms", "5000000000", "--stray", "--supervise-child"});
  EXPECT_TRUE(cl.error.empty()) << cl.error;
  EXPECT_EQ(cl.run.wav_path, "a.wav");
  EXPECT_EQ(cl.config.models_dir, "/m");
  EXPECT_EQ(cl.config.llama_bin, "/b/llama-server");
  EXPECT_EQ(cl.config.llama_lib_dir, "/lib");
  EXPECT_EQ(cl.config.server_log_dir, "/logs");
  EXPECT_EQ(cl.config.tier, "high");
  EXPECT_EQ(cl.config.target_lang, "zh");
  EXPECT_EQ(cl.config.threads, 8);
  EXPECT_EQ(cl.config.gpu_layers, 99);
  EXPECT_EQ(cl.config.mt_port, 8081);
  EXPECT_EQ(cl.config.asr_high_port, 8082);
  EXPECT_FALSE(cl.config.enable_translation);
  EXPECT_FALSE(cl.run.draft_translation);
  EXPECT_FALSE(cl.config.enable_refinement);
  EXPECT_FALSE(cl.config.enable_diarization);
  EXPECT_EQ(cl.config.max_speakers, 3u);
  EXPECT_EQ(cl.config.audio_source, "mic");
  EXPECT_EQ(cl.run.max_seconds, 12.5);
  EXPECT_TRUE(cl.run.realtime);
  EXPECT_TRUE(cl.run.hold_at_pause);
  EXPECT_TRUE(cl.run.commit_at_short_pause);
  EXPECT_EQ(cl.run.clause_break_after_ms, 5000000000);
  EXPECT_EQ(cl.config.source_lang, "auto");
}

TEST(ParseCommandLine, ValueRules) {
  // Leading part of a number; a negative speaker bound is 0; later wins.
  auto cl = parse({"--threads", "4x", "--max-speakers", "-3", "--tier", "a", "--tier", "b"});
  EXPECT_TRUE(cl.error.empty());
  EXPECT_EQ(cl.config.threads, 4);
  // Converted as it is, -3 would wrap to a huge unsigned bound.
  EXPECT_EQ(cl.config.max_speakers, 0u);
  EXPECT_EQ(cl.config.tier, "b");

  // A value option as the last argument takes the empty string.
  cl = parse({"--models-dir", "/m", "--wav"});
  EXPECT_TRUE(cl.error.empty());
  EXPECT_EQ(cl.run.wav_path, "");
  EXPECT_EQ(cl.config.models_dir, "/m");
  cl = parse({"--tier"});
  EXPECT_EQ(cl.config.tier, "");

  // The value is taken even when it looks like an option.
  cl = parse({"--llama-bin", "--no-translation"});
  EXPECT_EQ(cl.config.llama_bin, "--no-translation");
  EXPECT_TRUE(cl.config.enable_translation);

  // "--check-models" names the models folder like "--models-dir": the later
  // one wins, and an empty folder still asks for the check.
  cl = parse({"--check-models", "/a", "--models-dir", "/b"});
  EXPECT_TRUE(cl.run.check_models);
  EXPECT_EQ(cl.config.models_dir, "/b");
  // As the last argument, --check-models has no value left, so it takes the empty string and
  // overrides /b.
  cl = parse({"--models-dir", "/b", "--check-models"});
  EXPECT_TRUE(cl.run.check_models);
  EXPECT_EQ(cl.config.models_dir, "");
}

TEST(ParseCommandLine, UnusableNumbersAreErrors) {
  // An entry is an option with a bad value or none at all. 2147483648 is one more than the largest
  // 32-bit int, 99999999999999999999 does not fit 64 bits, and 1e999 overflows a double. "4x"
  // would pass for its leading digit, but "x1" has none; nan is a valid double and is still
  // refused.
  const std::vector<std::vector<const char*>> cases = {
      {"--threads", "abc"},
      {"--threads"},
      {"--threads", ""},
      {"--gpu-layers", "x1"},
      {"--mt-port", "99999999999"},
      {"--asr-port", "2147483648"},
      {"--max-speakers", "many"},
      {"--max-seconds", "soon"},
      {"--max-seconds", "nan"},
      {"--max-seconds", "1e999"},
      {"--clause-break-after-ms", "99999999999999999999"},
      {"--clause-break-after-ms", "-"},
  };
  for (const auto& args : cases) {
    const CommandLine cl = parse(args);
    EXPECT_FALSE(cl.error.empty()) << args[0];
    EXPECT_EQ(cl.error.find('\n'), std::string::npos);
    EXPECT_NE(cl.error.find(args[0]), std::string::npos) << cl.error;
  }
  // The value itself holds a newline, so a message that quoted it raw would span two lines.
  const CommandLine multi = parse({"--threads", "a\nb"});
  EXPECT_EQ(multi.error.find('\n'), std::string::npos) << multi.error;
}

TEST(ParseCommandLine, HelpWinsWhereverItIs) {
  for (const auto& args : std::vector<std::vector<const char*>>{
           {"-h"}, {"--help"}, {"--threads", "8", "-h"}, {"--threads", "bad", "--help"},
           {"--wav", "x.wav", "-h", "--threads", "bad"}}) {
    EXPECT_TRUE(parse(args).help);
  }
  // As the value of an option, "-h" is only a value.
  const CommandLine cl = parse({"--tier", "-h"});
  EXPECT_FALSE(cl.help);
  EXPECT_EQ(cl.config.tier, "-h");
}

TEST(ParseCommandLine, VersionEndsTheReadingLikeHelp) {
  const CommandLine first = parse({"--threads", "bad", "--version", "--help"});
  // The bad number read earlier does not stop the reading, so --version is still reached; --help
  // after it is not.
  EXPECT_TRUE(first.version);
  EXPECT_FALSE(first.help);
  const CommandLine after_help = parse({"-h", "--version"});
  EXPECT_TRUE(after_help.help);
  EXPECT_FALSE(after_help.version);
  const CommandLine as_value = parse({"--wav", "--version"});
  EXPECT_FALSE(as_value.version);
  EXPECT_EQ(as_value.run.wav_path, "--version");
}

TEST(ParseCommandLine, UnknownArgumentsAreIgnoredAndListedInOrder) {
  const CommandLine cl = parse({"--wavv", "x.wav", "--text", "", "--supervise-child", "--threads", "2"});
  // An unknown option does not take the next argument along, so x.wav is listed by itself. --text
  // is a switch without a value, which leaves the empty string after it unknown too.
  EXPECT_EQ(cl.unknown, (std::vector<std::string>{"--wavv", "x.wav", "", "--supervise-child"}));
  EXPECT_TRUE(cl.run.text);
  EXPECT_TRUE(cl.run.wav_path.empty());
  EXPECT_EQ(cl.config.threads, 2);
  EXPECT_TRUE(cl.error.empty());
}

}  // namespace
}  // namespace captions
