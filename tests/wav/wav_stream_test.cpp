#include "wav/wav_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"
#include "wav/wav_reader.h"
#include "wav_bytes.h"

// The WAV reader of WAV mode over regular files and over pipes, whose bytes
// come in pieces, sometimes without end.
namespace captions {
namespace {

using namespace wav_bytes;
using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | mode) << bytes;
}

// Bytes a thread writes into a pipe in pieces, as a program piping its
// output does, then `more()` for as long as it gives bytes and the reader
// reads; the reader opens the pipe by path. The pipe closes when the writing
// is done, unless it is held open until release().
class PipeFeed {
 public:
  explicit PipeFeed(std::string bytes, bool hold_open = false, std::function<std::string()> more = {})
      : hold_open_(hold_open) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that went away fails the write instead
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
    writer_ = std::thread([this, bytes = std::move(bytes), more = std::move(more)] {
      bool open = write_in_pieces(bytes);
      while (open && more) {
        const std::string next = more();
        if (next.empty()) break;
        open = write_in_pieces(next);
      }
      if (!hold_open_) write_end_.reset();
    });
  }
  ~PipeFeed() {
    read_end_.reset();  // a writer blocked on a full pipe fails now
    release();
  }

  std::string path() const { return "/proc/self/fd/" + std::to_string(read_end_.get()); }
  // The reader has a descriptor of its own: once it closes that, the writer
  // finds nobody reading.
  void reader_opened() { read_end_.reset(); }
  // Waits for the writer, then closes a pipe held open; returns the bytes
  // written.
  std::uint64_t release() {
    if (writer_.joinable()) writer_.join();
    write_end_.reset();
    return written_;
  }

 private:
  bool write_in_pieces(const std::string& bytes) {
    constexpr std::size_t kPiece = 1001;  // odd, so frames arrive split
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(write_end_.get(), bytes.data() + at, std::min(kPiece, bytes.size() - at));
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  bool hold_open_;
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::uint64_t written_ = 0;
  std::thread writer_;
};

// The whole stream, read `piece` samples at a time.
std::vector<float> read_stream(WavStream& stream, std::size_t piece) {
  std::vector<float> all;
  std::vector<float> buffer(piece);
  for (std::size_t n; (n = stream.read(buffer.data(), piece)) > 0;) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < piece) {
      EXPECT_EQ(stream.read(buffer.data(), piece), 0u) << "a short read ends the stream";
    }
  }
  return all;
}

enum class Input { kFile, kPipe };
const char* name_of(Input input) { return input == Input::kFile ? "file" : "pipe"; }

// Opens `bytes` as a regular file or through a pipe; the feed (when a pipe)
// stays with the caller.
bool open_bytes(WavStream& stream, Input input, const std::string& bytes, std::unique_ptr<PipeFeed>& feed,
                std::string* error, const WavReadOptions& options = {}) {
  if (input == Input::kFile) {
    const testing::TempDir dir;
    const std::string path = dir.file("bytes.wav");
    write_file(path, bytes);
    return stream.open(path, error, options);
  }
  feed = std::make_unique<PipeFeed>(bytes);
  const bool opened = stream.open(feed->path(), error, options);
  feed->reader_opened();
  return opened;
}

TEST(WavStream, MissingFileOrDirectoryNamesThePath) {
  WavStream stream;
  std::string error;
  for (const std::string path : {"/nonexistent/x.wav", "/"}) {
    EXPECT_FALSE(stream.open(path, &error));
    EXPECT_EQ(error, "cannot open WAV file: " + path);
  }
}

TEST(WavStream, RejectsWhatTheWholeFileDecoderRejects) {
  std::string no_data = "RIFF";
  put_u32(no_data, 0);
  no_data += "WAVE";
  put_chunk(no_data, "fmt ", fmt_body(1, 1, 16000, 16), 16);
  for (const std::string& bytes :
       {mono16k({1, 2, 3}).substr(0, 43), no_data, mono16k({}), wav(fmt_body(1, 1, 16000, 16), "", "", 0),
        wav(fmt_body(1, 1, 16000, 16), "", "", 0xffffffff), wav(fmt_body(1, 65535, 16000, 16), pcm({1, 2, 3}), "", 0),
        wav(extensible_fmt_body(3, 2, 16000, 32), std::string(64, '\0'))}) {
    std::vector<float> samples;
    std::string whole_error;
    EXPECT_FALSE(decode_wav_16k_mono(bytes, samples, &whole_error));
    for (const Input input : {Input::kFile, Input::kPipe}) {
      SCOPED_TRACE(whole_error + " from a " + name_of(input));
      std::unique_ptr<PipeFeed> feed;  // outlives the reader, so its writer is never left blocked
      WavStream stream;
      std::string stream_error;
      EXPECT_FALSE(open_bytes(stream, input, bytes, feed, &stream_error));
      EXPECT_EQ(stream_error, whole_error);
      EXPECT_FALSE(stream.interrupted());
    }
  }

  // One second at 1 Hz would resample into 16000 samples per frame: a file
  // is judged for its length, a stream (whose length the header may get
  // wrong either way) is not, as nothing of it is held.
  const std::string absurd_rate = wav(fmt_body(1, 1, 1, 16), std::string(1 << 20, '\0'));
  std::unique_ptr<PipeFeed> feed;
  std::string error;
  WavStream file;
  EXPECT_FALSE(open_bytes(file, Input::kFile, absurd_rate, feed, &error));
  EXPECT_EQ(error, "WAV audio is too long");
  WavStream pipe;
  EXPECT_TRUE(open_bytes(pipe, Input::kPipe, absurd_rate, feed, &error)) << error;
}

// The streamed reader must give exactly the floats of the whole-file
// decoder (then cut to the limit), whatever the rate, layout and the size
// of the reads, across its internal conversion pieces, from a file or
// through a pipe.
TEST(WavStream, GivesTheWholeFileDecodersSamples) {
  // Over two conversion pieces (32768 frames) of a varied signal.
  const std::vector<std::int16_t> frames = varied(70001);
  std::string list = "LIST";
  put_u32(list, 3);
  list += "abc";
  list += '\0';
  std::string ends_mid_frame = pcm(frames);
  ends_mid_frame.pop_back();
  std::string trailing_chunk = wav(fmt_body(1, 1, 44100, 16), pcm(frames));
  put_chunk(trailing_chunk, "LIST", "xy", 2);
  struct Case {
    const char* what;
    std::string bytes;
    double max_seconds;
  };
  const Case cases[] = {
      {"16 kHz", mono16k(frames), 0.0},
      {"odd chunk before data", wav(fmt_body(1, 1, 16000, 16), pcm(frames), list), 0.0},
      {"data cut short", wav(fmt_body(1, 1, 16000, 16), pcm(frames), "", 900000), 0.0},
      {"data length 0", wav(fmt_body(1, 1, 16000, 16), pcm(frames), "", 0), 0.0},
      {"data length 0xFFFFFFFF, 48 kHz", wav(fmt_body(1, 1, 48000, 16), pcm(frames), "", 0xffffffff), 0.0},
      {"44.1 kHz, chunk after data", trailing_chunk, 0.0},
      {"48 kHz stereo", wav(fmt_body(1, 2, 48000, 16), pcm(frames)), 0.0},
      {"extensible, 3 channels", wav(extensible_fmt_body(1, 3, 22050, 16), pcm(frames)), 0.0},
      {"22.05 kHz ending mid-frame", wav(fmt_body(1, 1, 22050, 16), ends_mid_frame), 0.0},
      {"stereo ending mid-frame", wav(fmt_body(1, 2, 11025, 16), ends_mid_frame), 0.0},
      {"8 kHz up", wav(fmt_body(1, 1, 8000, 16), pcm(frames)), 0.0},
      {"7 Hz up", wav(fmt_body(1, 1, 7, 16), pcm(std::vector<std::int16_t>(frames.begin(), frames.begin() + 9))),
       0.0},
      {"44.1 kHz cut at 1.23 s", wav(fmt_body(1, 1, 44100, 16), pcm(frames)), 1.23},
      {"16 kHz of unknown length cut at 0.5 s", wav(fmt_body(1, 1, 16000, 16), pcm(frames), "", 0), 0.5},
      {"limit past the end", wav(fmt_body(1, 1, 32000, 16), pcm(frames)), 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> whole;
    ASSERT_TRUE(decode_wav_16k_mono(c.bytes, whole, nullptr, c.max_seconds));
    if (c.max_seconds > 0.0 && c.max_seconds * 16000 < static_cast<double>(whole.size())) {
      whole.resize(static_cast<std::size_t>(c.max_seconds * 16000));
    }
    WavLayout layout;
    ASSERT_TRUE(parse_wav_layout(c.bytes, layout));
    for (const Input input : {Input::kFile, Input::kPipe}) {
      for (const std::size_t piece : {1600u, 7u, 40000u}) {
        SCOPED_TRACE(std::string(name_of(input)) + " read in pieces of " + std::to_string(piece));
        std::unique_ptr<PipeFeed> feed;
        WavStream stream;
        std::string error;
        WavReadOptions options;
        options.max_seconds = c.max_seconds;
        ASSERT_TRUE(open_bytes(stream, input, c.bytes, feed, &error, options)) << error;
        if (input == Input::kFile) {
          EXPECT_EQ(stream.total_samples(), whole.size());
        } else if (layout.open_ended) {
          EXPECT_FALSE(stream.total_samples().has_value()) << "a stream's end is not known before it comes";
        }
        const std::vector<float> streamed = read_stream(stream, piece);
        ASSERT_EQ(streamed.size(), whole.size());
        EXPECT_TRUE(streamed == whole);
      }
    }
  }
}

// A pipe whose writer stays open: samples come as their bytes do, and the
// stop descriptor ends any wait, for the header or for more data.
TEST(WavStream, PipeSamplesComeAsTheyArriveAndAStopEndsTheWait) {
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const UniqueFd stop_read(stop[0]);
  const UniqueFd stop_write(stop[1]);
  WavReadOptions options;
  options.stop_fd = stop_read.get();

  const std::vector<std::int16_t> frames = varied(3200);
  PipeFeed feed(wav(fmt_body(1, 1, 16000, 16), pcm(frames), "", 0xffffffff), true);
  WavStream stream;
  std::string error;
  ASSERT_TRUE(stream.open(feed.path(), &error, options)) << error;
  feed.reader_opened();
  std::vector<float> block(1600);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(stream.read(block.data(), block.size()), 1600u) << "block " << i;
    EXPECT_EQ(block[5], static_cast<float>(frames[1600 * static_cast<std::size_t>(i) + 5]) / 32768.0f);
  }
  EXPECT_FALSE(stream.interrupted());

  std::thread stopper([&stop_write] {
    // A moment later, so that the stop finds the read waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(stop_write.get(), "x", 1), 1);
  });
  EXPECT_EQ(stream.read(block.data(), block.size()), 0u);  // waits until the stop
  stopper.join();
  EXPECT_TRUE(stream.interrupted());
  feed.release();

  // Waiting for the header: a pipe with nothing in it yet, and a FIFO that
  // no writer has opened (which must not block the open either).
  const testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PipeFeed silent("", true);
  for (const std::string& path : {silent.path(), fifo}) {
    SCOPED_TRACE(path);
    WavStream waiting;
    EXPECT_FALSE(waiting.open(path, &error, options));
    EXPECT_TRUE(waiting.interrupted());
  }
}

// A run limited to half a second of an endless pipe reads no further than
// that: what the writer got rid of is that much, plus what the pipe holds.
TEST(WavStream, ALimitReadsNoFurtherIntoAnEndlessPipe) {
  const std::string zeros(1 << 16, '\0');
  std::uint64_t offered = 0;
  // "Endless" up to 64 MiB, so that a reader that takes everything ends.
  PipeFeed feed(wav(fmt_body(1, 1, 16000, 16), "", "", 0), false, [&] {
    offered += zeros.size();
    return offered <= (64u << 20) ? zeros : std::string();
  });
  WavStream stream;
  std::string error;
  WavReadOptions options;
  options.max_seconds = 0.5;
  ASSERT_TRUE(stream.open(feed.path(), &error, options)) << error;
  feed.reader_opened();
  EXPECT_EQ(read_stream(stream, 1600).size(), 8000u);
  stream = WavStream{};  // the reader goes
  const std::uint64_t written = feed.release();
  const std::uint64_t needed = 44 + 2 * (8000 + 2);
  EXPECT_LE(written, needed + (1u << 20)) << "bytes past the limit were read";
}

// A recording still being written: with its data length unknown, a file
// followed while it grows is read until it has not grown for a while; one
// that is not followed, or that declares its length, ends where it ended
// when opened.
TEST(WavStream, FollowsAGrowingFileUntilItStopsGrowing) {
  const testing::TempDir dir;
  const std::string path = dir.file("growing.wav");
  const std::vector<std::int16_t> frames = varied(6400);
  const auto part = [&frames](std::size_t from, std::size_t to) {
    return pcm(std::vector<std::int16_t>(frames.begin() + static_cast<std::ptrdiff_t>(from),
                                         frames.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  struct Case {
    const char* what;
    std::uint32_t declared;
    bool follow;
    std::size_t expected;
  };
  for (const Case c : {Case{"followed", 0xffffffff, true, 6400}, Case{"length 0, followed", 0, true, 6400},
                       Case{"not followed", 0xffffffff, false, 1600}, Case{"length declared", 3200, true, 1600}}) {
    SCOPED_TRACE(c.what);
    write_file(path, wav(fmt_body(1, 1, 16000, 16), part(0, 1600), "", c.declared));
    WavReadOptions options;
    options.follow_growth = c.follow;
    options.follow_idle = std::chrono::milliseconds(1000);
    WavStream stream;
    std::string error;
    ASSERT_TRUE(stream.open(path, &error, options)) << error;
    std::vector<float> block(1600);
    ASSERT_EQ(stream.read(block.data(), block.size()), 1600u);
    // More comes at once, and more while the reader waits at the end.
    write_file(path, part(1600, 4000), std::ios::app);
    std::thread recorder([&] {
      // Later, while the reader waits at the end: what is tested.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      write_file(path, part(4000, 6400), std::ios::app);
    });
    const auto began = Clock::now();
    const std::vector<float> rest = read_stream(stream, 1600);
    const auto took = Clock::now() - began;
    recorder.join();
    ASSERT_EQ(1600 + rest.size(), c.expected);
    if (c.expected > 1600) {
      EXPECT_EQ(rest.back(), static_cast<float>(frames.back()) / 32768.0f);
      EXPECT_GE(took, std::chrono::milliseconds(1000)) << "ended before the file stopped growing for the idle time";
    }
  }
}

}  // namespace
}  // namespace captions
