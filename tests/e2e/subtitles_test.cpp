/*
 * Runs the engine in WAV mode and checks the subtitle files it writes against the events it
 * prints. Each test calls run(), which waits for the engine to exit, so files, events and standard
 * error are complete before anything is compared. Expected cues are built from the finals and the
 * later speaker assignments, then compared with what ffmpeg and ffprobe read from the files. The
 * other tests cover silence, output paths that are links or pipes, and paths that cannot be
 * written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_session.h"
#include "support/temp_dir.h"

// Subtitle files of a WAV run, read back by Debian's ffmpeg, and the
// progress line.
namespace captions::testing {
namespace {

// Times stay as SubRip clock text, so comparing two cues compares exactly what ffmpeg printed, to
// the millisecond.
struct Cue {
  std::string start;
  std::string end;
  std::vector<std::string> lines;
  bool operator==(const Cue&) const = default;
};

// GoogleTest prints cues through this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Cue& c) {
  out << c.start << " --> " << c.end;
  for (const auto& l : c.lines) out << " | " << l;
  return out;
}

// Standard output of a shell command; empty when it failed.
std::string command_output(const std::string& command, int* exit_code) {
  // When popen fails, exit_code is left untouched; callers start it at -1, so their check for 0
  // still fails.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The file as ffmpeg reads it, converted to SubRip.
std::vector<Cue> cues_read_by_ffmpeg(const std::string& path, const char* format) {
  int code = -1;
  // Forcing the input format stops ffmpeg from guessing it, and 2>&1 puts its error text into the
  // failure message. The path stands in single quotes, so it must not contain one.
  const std::string srt = command_output(
      std::string("ffmpeg -nostdin -v error -f ") + format + " -i '" + path + "' -f srt - 2>&1", &code);
  EXPECT_EQ(code, 0) << srt;
  std::vector<Cue> cues;
  std::string text = srt;
  std::erase(text, '\r');  // ffmpeg ends its lines with CR LF
  std::istringstream in(text);
  std::string line;
  // The first non-empty line of a block is the cue number, which is overwritten unread by the
  // clock line after it. Text lines then run up to the next empty line or the end.
  while (std::getline(in, line)) {
    if (line.empty()) continue;  // between cues; the cue number comes next
    Cue cue;
    std::getline(in, line);
    const auto arrow = line.find(" --> ");
    EXPECT_NE(arrow, std::string::npos) << line;
    cue.start = line.substr(0, arrow);
    // 5 is the length of " --> ".
    cue.end = line.substr(arrow + 5);
    while (std::getline(in, line) && !line.empty()) cue.lines.push_back(line);
    cues.push_back(cue);
  }
  return cues;
}

// "start,duration" of each packet, as ffprobe demuxes the file.
std::string packets_read_by_ffprobe(const std::string& path, const char* format) {
  int code = -1;
  // p=0 leaves out the section name, so each packet is one bare line and counting newlines counts
  // cues.
  const std::string out = command_output(std::string("ffprobe -v error -f ") + format +
                                             " -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                                             path + "' 2>&1",
                                         &code);
  EXPECT_EQ(code, 0) << out;
  return out;
}

// Builds the clock as SubRip writes it, with a comma before the milliseconds: 3723004 becomes
// 01:02:03,004.
std::string srt_clock(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return buf;
}

class Subtitles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // Replaces the session of an earlier call, so events and standard error read afterwards belong
  // to the latest run only.
  std::optional<ExitStatus> run(const std::string& wav, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--wav", wav, "--models-dir", models_dir(), "--threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    session_ = std::make_unique<HostSession>(args);
    session_->process().close_stdin();
    return session_->drain_until_exit(milliseconds(240000));
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first and the session is gone before the folder its
  // engine writes to.
  std::unique_ptr<HostSession> session_;
};

TEST_F(Subtitles, TwoVoicesWithTranslationInBothFormats) {
  const std::string srt = dir_.file("run.srt");
  const std::string vtt = dir_.file("run.vtt");
  const auto status = run(speech_path("two_voices_with_pause.wav"),
                          {"--llama-bin", scripted_server_path(), "--target-lang", "fr", "--srt", srt,
                           "--vtt", vtt, "--cue-speakers", "--progress"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);

  // What the cues must be: the finals in time order, with the labels the
  // closing re-clustering gave them, each ending where the next begins at
  // the latest.
  std::vector<Event> finals = session_->of_type("final");
  ASSERT_GE(finals.size(), 2u);
  std::map<std::int64_t, std::string> labels;
  // Labels start as the finals gave them; the loop below overwrites those that were reassigned,
  // and a later event wins over an earlier one.
  for (const Event& f : finals) labels[f.integer("utteranceId")] = f.str("speakerId");
  for (const Event& r : session_->of_type("speakers_reclustered")) {
    for (const JsonValue& a : r.value.as_object().at("assignments").as_array()) {
      const JsonObject& assignment = a.as_object();
      labels[*assignment.at("utteranceId").get_if<std::int64_t>()] =
          assignment.at("speakerId").as_string();
    }
  }
  std::stable_sort(finals.begin(), finals.end(), [](const Event& a, const Event& b) {
    return a.integer("startMs") < b.integer("startMs");
  });
  std::vector<Cue> expected;
  std::set<std::string> speakers;
  for (std::size_t i = 0; i < finals.size(); ++i) {
    const Event& f = finals[i];
    std::int64_t end = f.integer("endMs");
    // A final from 1000 to 7000 followed by one starting at 6800 gives a cue that ends at 6800.
    // The last final keeps its own end.
    if (i + 1 < finals.size()) end = std::min(end, finals[i + 1].integer("startMs"));
    const std::string label = labels[f.integer("utteranceId")];
    speakers.insert(label);
    Cue cue{srt_clock(f.integer("startMs")), srt_clock(end), {label + ": " + f.str("sourceText")}};
    EXPECT_FALSE(f.str("translatedText").empty());
    cue.lines.push_back(f.str("translatedText"));
    expected.push_back(cue);
  }
  EXPECT_EQ(speakers.size(), 2u) << "two voices, two labels";

  // One expected list serves both formats, because ffmpeg converts either file to SubRip before it
  // is parsed.
  EXPECT_EQ(cues_read_by_ffmpeg(srt, "srt"), expected);
  EXPECT_EQ(cues_read_by_ffmpeg(vtt, "webvtt"), expected);
  const std::string srt_packets = packets_read_by_ffprobe(srt, "srt");
  EXPECT_EQ(std::count(srt_packets.begin(), srt_packets.end(), '\n'),
            static_cast<std::ptrdiff_t>(expected.size()));
  // Equal packet lists mean both files carry the same starts and durations, without the conversion
  // to SubRip in between.
  EXPECT_EQ(packets_read_by_ffprobe(vtt, "webvtt"), srt_packets);

  // One progress line, redrawn, ending complete.
  const std::string& err = session_->process().stderr_text();
  EXPECT_NE(err.find("\rfed 100.0%  processed 100.0%  speed "), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(Subtitles, SilenceWritesValidEmptyFilesAndNoProgressUnlessAsked) {
  const std::string srt = dir_.file("run.srt");
  const std::string vtt = dir_.file("run.vtt");
  const auto status =
      run(speech_path("silence_3s.wav"), {"--no-translation", "--srt", srt, "--vtt", vtt});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(session_->count("final"), 0u);
  std::ifstream srt_in(srt);
  std::ifstream vtt_in(vtt);
  ASSERT_TRUE(srt_in && vtt_in);
  // SubRip has no header, so no cues means no bytes, while a WebVTT file must still open with its
  // signature line.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(srt_in), {}), "");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(vtt_in), {}), "WEBVTT\n");
  EXPECT_TRUE(cues_read_by_ffmpeg(srt, "srt").empty());
  EXPECT_TRUE(cues_read_by_ffmpeg(vtt, "webvtt").empty());
  EXPECT_EQ(session_->process().stderr_text().find("processed"), std::string::npos);
}

TEST_F(Subtitles, LinksAndPipesAreWrittenThroughNotReplaced) {
  // An earlier export kept private, reached through a link; and a named
  // pipe with its reader, as `--vtt /dev/stdout` into a pipe is.
  const std::string kept = dir_.file("kept.srt");
  const std::string link = dir_.file("run.srt");
  const std::string pipe = dir_.file("run.vtt");
  // The old cue makes the file non-empty, so the size of 0 checked below shows that it was emptied
  // through the link.
  std::ofstream(kept) << "1\n00:00:00,000 --> 00:00:01,000\nolder\n";
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  // The relative target resolves against the link's own folder, not the working directory.
  ASSERT_EQ(::symlink("kept.srt", link.c_str()), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer that starts only later. The reader must
  // exist before run(), since opening a pipe for writing normally blocks until there is one.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const auto status =
      run(speech_path("silence_3s.wav"), {"--no-translation", "--srt", link, "--vtt", pipe});
  char buf[64] = {};
  // The engine has exited, but the pipe keeps its bytes while this reader is open. If nothing was
  // written, read returns 0 and the comparison fails instead of hanging.
  const ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "WEBVTT\n");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the file behind it.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "no finals: an empty SubRip file";
  // The mask drops the file type bits and keeps the permissions, which must still be those set by
  // chmod above.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Subtitles, UnwritablePathFailsBeforeAnyAudioIsFed) {
  const std::string dangling = dir_.file("dangling.srt");
  ASSERT_EQ(::symlink("missing.srt", dangling.c_str()), 0);
  // In order: a folder that does not exist, a file system that takes no new files, a directory,
  // and a link whose target is missing.
  for (const std::string& path :
       {dir_.file("missing/run.srt"), std::string("/proc/run.srt"), dir_.path(), dangling}) {
    SCOPED_TRACE(path);
    const auto status = run(speech_path("en_two_sentences.wav"), {"--no-translation", "--srt", path});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    const auto& events = session_->events();
    // The error is the only event, so neither "ready" nor a final came out before it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].str("code"), "SUBTITLE_WRITE_FAILED");
    // rfind from position 0 tests for a prefix; the reason after the colon differs by path and is
    // not compared.
    EXPECT_EQ(events[0].str("message").rfind("cannot write " + path + ": ", 0), 0u)
        << events[0].str("message");
  }
  // Nothing left behind in the folder.
  ASSERT_EQ(::unlink(dangling.c_str()), 0);
  // With the link removed, anything left would come from the engine, such as a missing.srt created
  // through the link.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace captions::testing
