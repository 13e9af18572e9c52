#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/host_session.h"
#include "support/temp_dir.h"

// WAV mode: a file through the engine from the command line, events on
// standard output, exit code for the shell.
namespace captions::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> concat_args(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string le(std::uint32_t v, int bytes) {
  std::string b;
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return b;
}

// The header of a 16-bit PCM WAV file whose data chunk declares
// `data_length` bytes (0 or 0xFFFFFFFF: not known yet, as a recorder writes).
std::string wav_header(std::uint16_t channels, std::uint32_t rate, std::uint32_t data_length) {
  return "RIFF" + le(data_length + 36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * channels * 2, 4) + le(channels * 2u, 2) + le(16, 2) + "data" + le(data_length, 4);
}

std::string pcm_bytes(const std::vector<std::int16_t>& samples) {
  std::string b;
  for (const std::int16_t s : samples) b += le(static_cast<std::uint16_t>(s), 2);
  return b;
}

// Seconds `from` to `to` of 16 kHz samples.
std::vector<std::int16_t> seconds_of(const std::vector<std::int16_t>& samples, double from, double to) {
  const auto at = [&samples](double s) {
    return samples.begin() + static_cast<std::ptrdiff_t>(std::min(s * 16000, static_cast<double>(samples.size())));
  };
  return {at(from), at(to)};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The writing end of a FIFO, opened once its reader has opened it (an
// invalid descriptor, and a failed test, when none did in time).
UniqueFd open_fifo_writer(const std::string& path, milliseconds timeout = kDefaultWait) {
  UniqueFd fd;
  const bool opened = wait_until("a reader of " + path, [&] {
    fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return fd || errno != ENXIO;
  }, timeout);
  if (!opened || !fd) return UniqueFd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Waits until every byte written into the pipe at `path` has been read
// (opened here as one more reader, which reads nothing).
bool wait_drained(const std::string& path, milliseconds timeout = milliseconds(30000)) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int unread = -1;
  return wait_until("every byte in " + path + " to be read", [&] {
    return !fd || ::ioctl(fd.get(), FIONREAD, &unread) != 0 || unread == 0;
  }, timeout) && unread == 0;
}

// Peak resident memory of a running process, in KiB (0 when unknown).
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

// A stop signal ends the engine within about half a second; the bound
// leaves room for a loaded machine and a sanitizer build's slow exit.
constexpr milliseconds kPromptExit{10000};

class WavMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // Runs WAV mode on `wav` with the generated models, translation off and
  // one thread, plus `extra` options; returns the exit status.
  std::optional<ExitStatus> run(HostSession*& session, const std::string& wav, std::vector<std::string> extra = {},
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    session = &launch(wav, std::move(extra), std::move(env));
    session->process().close_stdin();
    return session->drain_until_exit(milliseconds(240000));
  }

  // The same run, left running with its standard input open.
  HostSession& launch(const std::string& wav, std::vector<std::string> extra = {},
                      std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> args = {"--wav", wav, "--models-dir", models_dir(), "--threads", "1",
                                     "--no-translation"};
    args.insert(args.end(), extra.begin(), extra.end());
    sessions_.push_back(std::make_unique<HostSession>(args, std::move(env)));
    return *sessions_.back();
  }

  std::string temp_fifo(const std::string& stem) {
    const std::string path = dir_.file(stem);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  std::string temp_wav(const std::string& stem, const std::vector<std::int16_t>& samples) {
    const std::string path = dir_.file(stem + ".wav");
    write_wav16k(path, samples);
    return path;
  }

  TempDir dir_;  // outlives the sessions reading from it
  std::vector<std::unique_ptr<HostSession>> sessions_;
};

TEST_F(WavMode, UnreadableFilesGiveOneErrorAndExitOne) {
  const std::string short_file = temp_wav("short", {});
  ::truncate(short_file.c_str(), 43);
  // 65535 channels and less data than one frame of them.
  const std::string wide = temp_wav("wide", {});
  std::ofstream(wide, std::ios::binary | std::ios::trunc) << wav_header(65535, 16000, 6) << pcm_bytes({1, 2, 3});
  const std::string float_file = temp_wav("float", {});
  {
    std::string header = wav_header(1, 16000, 8);
    header[20] = 3;  // IEEE float
    header[34] = 32;
    std::ofstream(float_file, std::ios::binary | std::ios::trunc) << header << std::string(8, '\0');
  }
  for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
           {"/nonexistent/speech.wav", "cannot open WAV file: /nonexistent/speech.wav"},
           {short_file, "not a RIFF/WAVE file"},
           {float_file, "only 16-bit PCM WAV is supported"},
           {temp_wav("empty", {}), "WAV data chunk is empty"},
           {wide, "WAV data is shorter than one frame of 65535 channels"}}) {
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

// A microphone in a quiet room delivers its hiss, never zeros: -60 dBFS of
// Gaussian noise brings neither drafts nor finals.
TEST_F(WavMode, QuietNoiseFloorGivesNoDraftsAndNoFinals) {
  std::mt19937 rng(11);
  std::normal_distribution<double> normal(0.0, 32768.0 * 0.001);
  std::vector<std::int16_t> noise(8 * 16000);
  for (auto& s : noise) s = static_cast<std::int16_t>(std::lround(normal(rng)));
  HostSession* s = nullptr;
  const auto status = run(s, temp_wav("noise-floor", noise));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s->count("ready"), 1u);
  EXPECT_EQ(s->count("draft"), 0u);
  EXPECT_EQ(s->count("final"), 0u);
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
  const std::string wav = wav_header(2, 48000, static_cast<std::uint32_t>(data.size())) + data;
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

// "-" is standard input, read as it arrives. A header that gives the data's
// length ends the run there, while the writer still holds the pipe open.
TEST_F(WavMode, StandardInputGivesTheFinalsOfTheSameFile) {
  const std::string path = speech_path("en_two_sentences.wav");
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  HostSession* by_path = nullptr;
  ASSERT_TRUE(run(by_path, path).has_value());

  HostSession& piped = launch("-");
  ASSERT_TRUE(piped.process().write_raw(bytes));
  const auto status = piped.drain_until_exit(milliseconds(120000));  // standard input still open
  ASSERT_TRUE(status.has_value()) << "the run waited for the end of standard input";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(piped.count("error"), 0u);
  const auto finals_of = [](const HostSession& s) {
    std::vector<std::string> out;
    for (const Event& f : s.of_type("final")) {
      out.push_back(f.str("sourceText") + " " + std::to_string(f.integer("startMs")) + "-" +
                    std::to_string(f.integer("endMs")) + " " + f.str("speakerId"));
    }
    return out;
  };
  EXPECT_EQ(finals_of(piped), finals_of(*by_path));
  EXPECT_EQ(finals_of(piped).size(), 2u);
}

// A pipe or FIFO whose writer keeps it open, with a header that gives no
// length: captions come while the audio arrives, and Ctrl-C or SIGTERM ends
// the wait for more at once; the speech read until then is finished (the
// second sentence, cut where the audio stopped).
TEST_F(WavMode, PipeHeldOpenIsCaptionedAsItArrivesAndAStopSignalEndsIt) {
  // Speech 1.00-3.56 s and 5.08-7.76 s: the first sentence and its pause,
  // then most of the second.
  const auto speech = load_pcm16(speech_path("en_two_sentences.wav"));
  const std::string first = pcm_bytes(seconds_of(speech, 0.0, 5.0));
  const std::string second = pcm_bytes(seconds_of(speech, 5.0, 7.0));
  struct Case {
    int sig;
    bool fifo;  // else standard input
    std::uint32_t declared;
  };
  for (const Case c : {Case{SIGINT, true, 0xffffffff}, Case{SIGTERM, false, 0}}) {
    SCOPED_TRACE(signal_name(c.sig) + (c.fifo ? " on a FIFO" : " on standard input"));
    const std::string fifo = c.fifo ? temp_fifo("held") : std::string();
    HostSession& s = launch(c.fifo ? fifo : "-");
    UniqueFd writer;
    if (c.fifo) {
      writer = open_fifo_writer(fifo);
      ASSERT_TRUE(writer);
    }
    const auto send = [&](const std::string& bytes) {
      return c.fifo ? write_all(writer.get(), bytes) : s.process().write_raw(bytes);
    };
    ASSERT_TRUE(send(wav_header(1, 16000, c.declared) + first));
    const auto final1 = s.wait_for("final", milliseconds(30000));
    ASSERT_TRUE(final1.has_value()) << "no final while the writer holds the pipe open";
    ASSERT_TRUE(send(second));
    // The engine reads no further ahead than it feeds: once the pipe is
    // empty, it is waiting for more.
    ASSERT_TRUE(wait_drained(c.fifo ? fifo : "/proc/" + std::to_string(s.process().pid()) + "/fd/0"));

    ASSERT_TRUE(s.process().send_signal(c.sig));
    const auto sent = Clock::now();
    const auto status = s.drain_until_exit(milliseconds(60000));
    ASSERT_TRUE(status.has_value()) << "still waiting for the pipe";
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, 128 + c.sig);
    EXPECT_LT(Clock::now() - sent, kPromptExit);
    EXPECT_EQ(s.count("error"), 0u);
    const auto finals = s.of_type("final");
    ASSERT_EQ(finals.size(), 2u) << "the open sentence was lost";
    EXPECT_LE(finals[1].integer("endMs"), 7000);
    EXPECT_GE(finals[1].integer("endMs"), 6800);
  }

  // A FIFO no writer ever opened: the signal ends the wait for its header.
  HostSession& waiting = launch(temp_fifo("unopened"));
  ASSERT_TRUE(waiting.process().wait_signal_handler(SIGTERM));
  ASSERT_TRUE(waiting.process().send_signal(SIGTERM));
  const auto status = waiting.drain_until_exit(milliseconds(30000));
  ASSERT_TRUE(status.has_value()) << "still waiting for a writer";
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_TRUE(waiting.events().empty()) << waiting.events().front().line;
}

// Endless input (a writer of silence that never stops, as /dev/zero behind
// a header): "--max-seconds" bounds what is read and the run ends; without
// it the run goes on in flat memory until a signal ends it.
TEST_F(WavMode, EndlessInputIsReadAsFarAsTheLimitOrUntilASignal) {
  // Writes a header, then zeros, until nobody reads the FIFO (or the test
  // is over).
  class Endless {
   public:
    // After `pause_after` bytes in all it writes no more, and holds the FIFO
    // open until the test is over.
    Endless(const std::string& fifo, std::string header, std::uint64_t pause_after = UINT64_MAX)
        : pause_after_(pause_after), thread_([this, fifo, header = std::move(header)] { write(fifo, header); }) {}
    ~Endless() {
      done_ = true;
      done_.notify_all();
      join();
    }
    std::uint64_t written() const { return written_; }
    // Waits until the writer has stopped: nobody reads any more.
    void join() {
      if (thread_.joinable()) thread_.join();
    }

   private:
    void write(const std::string& fifo, const std::string& header) {
      UniqueFd fd;
      // Until the engine opens its end, or the test is over.
      poll_until([&] {
        fd.reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return fd || done_;
      }, kDefaultWait);
      if (!fd) return;
      const std::string zeros(1 << 16, '\0');
      std::string_view left = header;
      while (!done_) {
        if (written_ >= pause_after_) {
          done_.wait(false);
          return;
        }
        if (left.empty()) left = zeros;
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::write(fd.get(), left.data(), left.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;  // nobody reads
        left.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
      }
    }

    const std::uint64_t pause_after_;
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> written_{0};
    std::thread thread_;
  };
  {
    const std::string fifo = temp_fifo("endless-limited");
    Endless endless(fifo, wav_header(1, 16000, 0));
    HostSession& s = launch(fifo, {"--max-seconds", "1"});
    const auto status = s.drain_until_exit(milliseconds(60000));
    ASSERT_TRUE(status.has_value()) << "the limit did not end the read";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(s.count("ready"), 1u);
    EXPECT_EQ(s.count("error"), 0u);
    // The engine is gone: the writer finds nobody reading. One second is
    // 32000 bytes; the rest is what the FIFO holds.
    endless.join();
    EXPECT_LE(endless.written(), 32000u + (1u << 20));
  }

  // 1000 channels: each second of audio is 32 MB of input. The memory is
  // looked at once 512 MiB went in and the writer waits, so that a build
  // whose memory grows a little with what it read (a sanitizer's
  // quarantine) is measured after as much input each time.
  const std::string fifo = temp_fifo("endless");
  Endless endless(fifo, wav_header(1000, 16000, 0xffffffff), 512u << 20);
  HostSession& s = launch(fifo);
  ASSERT_TRUE(s.wait_for("ready"));
  const long rss_at_ready = peak_rss_kib(s.process().pid());
  ASSERT_TRUE(wait_until("the engine to read 512 MiB", [&] { return endless.written() >= (512u << 20); }));
  EXPECT_LT(peak_rss_kib(s.process().pid()) - rss_at_ready, 64 * 1024) << "memory grows with the input";
  ASSERT_TRUE(s.process().send_signal(SIGTERM));
  const auto status = s.drain_until_exit(milliseconds(60000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_EQ(s.count("error"), 0u);
}

// A recording still being written (its header gives no length) is followed
// at the pace of speech while it grows, until it has not grown for a second.
TEST_F(WavMode, RealtimeFollowsAFileThatIsStillBeingRecorded) {
  const auto speech = concat({load_pcm16(speech_path("en_two_sentences.wav")), silence_pcm16(1.0)});
  const std::string path = temp_wav("recording", {});
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << wav_header(1, 16000, 0xffffffff) << pcm_bytes(seconds_of(speech, 0.0, 4.5));
  HostSession& s = launch(path, {"--realtime"});
  // The first sentence is being heard: the recorder writes the rest.
  ASSERT_TRUE(s.wait_for([](const Event& e) { return e.type() == "draft"; }));
  std::ofstream(path, std::ios::binary | std::ios::app) << pcm_bytes(seconds_of(speech, 4.5, 100.0));
  const auto status = s.drain_until_exit(milliseconds(120000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  const auto finals = s.of_type("final");
  ASSERT_EQ(finals.size(), 2u) << "the audio written after the start was not read";
  EXPECT_NEAR(static_cast<double>(finals[1].integer("endMs")), 7760.0, 400.0);
}

}  // namespace
}  // namespace captions::testing
