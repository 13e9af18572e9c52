#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "support/host_session.h"

// WAV mode: a file through the engine from the command line, events on
// standard output, exit code for the shell.
namespace captions::testing {
namespace {

std::vector<std::string> concat_args(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WavMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
  void TearDown() override {
    for (const auto& path : temp_files_) ::unlink(path.c_str());
  }

  // Runs WAV mode on `wav` with the generated models, translation off and
  // one thread, plus `extra` options; returns the exit status.
  std::optional<ExitStatus> run(HostSession*& session, const std::string& wav, std::vector<std::string> extra = {},
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> args = {"--wav", wav, "--models-dir", models_dir(), "--threads", "1",
                                     "--no-translation"};
    args.insert(args.end(), extra.begin(), extra.end());
    sessions_.push_back(std::make_unique<HostSession>(args, std::move(env)));
    session = sessions_.back().get();
    session->process().close_stdin();
    return session->drain_until_exit(milliseconds(240000));
  }

  std::string temp_wav(const std::string& stem, const std::vector<std::int16_t>& samples) {
    const std::string path = ::testing::TempDir() + "tallowin-" + stem + "-" + std::to_string(::getpid()) + ".wav";
    write_wav16k(path, samples);
    temp_files_.push_back(path);
    return path;
  }

  std::vector<std::unique_ptr<HostSession>> sessions_;
  std::vector<std::string> temp_files_;
};

TEST_F(WavMode, UnreadableFilesGiveOneErrorAndExitOne) {
  const std::string short_file = temp_wav("short", {});
  ::truncate(short_file.c_str(), 43);
  for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
           {"/nonexistent/speech.wav", "cannot open WAV file: /nonexistent/speech.wav"},
           {short_file, "not a RIFF/WAVE file"},
           {temp_wav("empty", {}), "only 16-bit PCM WAV is supported"}}) {
    SCOPED_TRACE(path);
    HostSession* s = nullptr;
    const auto status = run(s, path);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    ASSERT_EQ(s->events().size(), 1u);
    const Event& e = s->events()[0];
    EXPECT_EQ(e.line, R"({"code":"WAV_READ_FAILED","message":")" + message + R"(","tsMs":0,"type":"error"})");
  }
}

TEST_F(WavMode, SpeechFileRunsToFinalsAndExitsZeroAfterFlushing) {
  // The file ends 1 s after its last word; everything is finished before
  // the process exits.
  HostSession* s = nullptr;
  const auto status = run(s, speech_path("en_two_sentences.wav"));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  const auto& events = s->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].type(), "ready");
  EXPECT_GE(s->count("draft"), 1u);
  const auto finals = s->of_type("final");
  ASSERT_EQ(finals.size(), 2u);
  for (std::size_t i = 0; i < finals.size(); ++i) {
    EXPECT_EQ(finals[i].integer("utteranceId"), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(finals[i].str("sourceText"), "hello world");
    EXPECT_TRUE(finals[i].boolean("refined"));
  }
  EXPECT_EQ(s->count("metrics"), 2u);
  EXPECT_TRUE(events.back().type() == "metrics" || events.back().type() == "speakers_reclustered")
      << events.back().line;
  EXPECT_EQ(s->count("error"), 0u);
}

TEST_F(WavMode, StereoAt48kHzIsHeardLikeTheMonoOriginal) {
  // The speech on the left channel at three times the rate (each sample
  // held for three frames), loud noise on the right, which must be ignored.
  const auto mono = load_pcm16(speech_path("en_two_sentences.wav"));
  std::string data;
  std::uint32_t noise = 12345;
  for (const std::int16_t s : mono) {
    for (int k = 0; k < 3; ++k) {
      noise = noise * 1103515245u + 12345u;
      for (const auto v : {static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(noise >> 16)}) {
        data.push_back(static_cast<char>(v & 0xff));
        data.push_back(static_cast<char>(v >> 8));
      }
    }
  }
  std::string wav = "RIFF";
  auto put = [&wav](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(static_cast<std::uint32_t>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  put(16, 4);      // format chunk size
  put(1, 2);       // PCM
  put(2, 2);       // channels
  put(48000, 4);   // sample rate
  put(192000, 4);  // byte rate
  put(4, 2);       // frame size
  put(16, 2);      // bits per sample
  wav += "data";
  put(static_cast<std::uint32_t>(data.size()), 4);
  wav += data;
  const std::string path = temp_wav("stereo48k", {});
  std::ofstream(path, std::ios::binary) << wav;

  HostSession* s = nullptr;
  const auto status = run(s, path);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  const auto finals = s->of_type("final");
  ASSERT_EQ(finals.size(), 2u);
  // Speech spans 1.00-3.56 s and 5.08-7.76 s.
  EXPECT_NEAR(static_cast<double>(finals[0].integer("startMs")), 1000.0, 400.0);
  EXPECT_NEAR(static_cast<double>(finals[1].integer("endMs")), 7760.0, 400.0);
  for (const Event& f : finals) EXPECT_EQ(f.str("sourceText"), "hello world");
}

TEST_F(WavMode, MaxSecondsCutsTheAudio) {
  // 2.5 s of a file whose speech runs 1.00-3.56 s: the flushed utterance
  // ends where the audio was cut.
  HostSession* s = nullptr;
  const auto status = run(s, speech_path("en_two_sentences.wav"), {"--max-seconds", "2.5"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  const auto finals = s->of_type("final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_LE(finals[0].integer("endMs"), 2500);
  EXPECT_GE(finals[0].integer("endMs"), 2000);
}

// A file longer than a run can hold (13.9 hours, recorded at 1 Hz) is
// refused, but not when "--max-seconds" asks for its start only.
TEST_F(WavMode, MaxSecondsCutsBeforeAnOverlongFileIsRefused) {
  const std::string path = temp_wav("overlong", {});
  {
    const auto u32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
    };
    const std::string data(2 * 50000, '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "RIFF" << u32(36 + static_cast<std::uint32_t>(data.size())) << "WAVEfmt " << u32(16)
        << std::string("\x01\x00\x01\x00", 4) << u32(1) << u32(2) << std::string("\x02\x00\x10\x00", 4)
        << "data" << u32(static_cast<std::uint32_t>(data.size())) << data;
  }
  HostSession* whole = nullptr;
  const auto refused = run(whole, path);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, 1);
  ASSERT_EQ(whole->events().size(), 1u);
  EXPECT_EQ(whole->events()[0].str("message"), "WAV audio is too long");

  HostSession* start = nullptr;
  const auto status = run(start, path, {"--max-seconds", "3"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(start->count("error"), 0u);
  EXPECT_EQ(start->count("ready"), 1u);
}

// A file run at full speed is captioned as well as at the pace of speech:
// every utterance is re-recognised, as it would be live. The high tier's
// speech server takes 1.5 s per utterance; a stream running on meanwhile
// would be more than 6 s past the second utterance (7 s of silence follow
// it) before the worker took it, too late to re-recognise.
TEST_F(WavMode, FastRunGivesTheFinalsOfARealtimeRun) {
  const std::string path =
      temp_wav("slow-refine", concat({load_pcm16(speech_path("en_two_sentences.wav")), silence_pcm16(7.0)}));
  const std::vector<std::string> high = {"--tier", "high", "--llama-bin", scripted_server_path()};
  const std::vector<std::pair<std::string, std::string>> env = {{"SCRIPTED_LLM_ASR_PLAN", "slow1500"},
                                                                {"SCRIPTED_LLM_ASR_TEXT", "hello there"}};
  // Text, refined flag and speaker of each final.
  const auto finals_of = [](const HostSession& s) {
    std::vector<std::string> out;
    for (const Event& f : s.of_type("final")) {
      out.push_back(f.str("sourceText") + (f.boolean("refined") ? " refined " : " unrefined ") + f.str("speakerId"));
    }
    return out;
  };
  HostSession* fast = nullptr;
  HostSession* paced = nullptr;
  ASSERT_TRUE(run(fast, path, high, env).has_value());
  ASSERT_TRUE(run(paced, path, concat_args(high, {"--realtime"}), env).has_value());
  const std::vector<std::string> expected(2, "hello there refined spk_1");
  EXPECT_EQ(finals_of(*paced), expected);
  EXPECT_EQ(finals_of(*fast), expected);
  EXPECT_EQ(fast->count("error"), 0u);
}

TEST_F(WavMode, RealtimeFeedsAtTheSpeedOfSpeech) {
  HostSession* s = nullptr;
  const auto began = std::chrono::steady_clock::now();
  const auto status = run(s, speech_path("silence_3s.wav"), {"--realtime", "--max-seconds", "1"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  EXPECT_EQ(s->count("final"), 0u);
}

// Without re-recognition the streaming text is final, and the text rules
// decide where utterances end.
TEST_F(WavMode, WithoutRefinementPausesEndUtterancesUnlessHeld) {
  HostSession* plain = nullptr;
  ASSERT_TRUE(run(plain, speech_path("en_two_sentences.wav"), {"--no-refinement"}).has_value());
  const auto two = plain->of_type("final");
  ASSERT_EQ(two.size(), 2u);
  for (const Event& f : two) {
    EXPECT_FALSE(f.boolean("refined"));
    EXPECT_NE(f.str("sourceText"), "hello world");
  }

  // Held at the pause (the words end mid-sentence), then joined with what
  // follows: one utterance with every word.
  HostSession* held = nullptr;
  ASSERT_TRUE(run(held, speech_path("en_two_sentences.wav"), {"--no-refinement", "--hold-at-pause"}).has_value());
  const auto one = held->of_type("final");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].str("sourceText"), two[0].str("sourceText") + " " + two[1].str("sourceText"));
}

TEST_F(WavMode, WithoutRefinementALongDraftIsCommittedAfterTwentySeconds) {
  // Four sentences with pauses under a second: no endpoint for 25 s.
  const auto sentence = load_pcm16(speech_path("m3_other_sentence.wav"));
  const std::string wav = temp_wav("long-draft", concat({sentence, sentence, sentence, sentence}));
  HostSession* s = nullptr;
  ASSERT_TRUE(run(s, wav, {"--no-refinement"}).has_value());
  const auto finals = s->of_type("final");
  ASSERT_EQ(finals.size(), 2u);
  // The forced cut leaves the last three words as the draft, which the
  // flush at the end of the file commits.
  EXPECT_GE(finals[0].integer("endMs"), 20000);
  EXPECT_LT(finals[0].integer("endMs"), 24000);
  const std::string forced = finals[0].str("sourceText");
  const std::string rest = finals[1].str("sourceText");
  EXPECT_GE(std::count(forced.begin(), forced.end(), ' '), 20) << forced;
  EXPECT_LT(std::count(rest.begin(), rest.end(), ' '), 12) << rest;
}

}  // namespace
}  // namespace captions::testing
