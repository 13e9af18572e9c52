#include "app/line_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/line_loop.h"
#include "platform/unique_fd.h"

namespace captions {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(write_end.get(), bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
};

std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.next_line(line)) lines.push_back(line);
  return lines;
}

// Feeds `input` (in chunks of `chunk` bytes from another thread, so reads see
// arbitrary splits) and returns the lines read.
std::vector<std::string> lines_of(const std::string& input, std::size_t chunk) {
  Pipe pipe;
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size(); at += chunk) pipe.write_all(input.substr(at, chunk));
    pipe.write_end.reset();
  });
  LineReader reader(pipe.read_end.get());
  auto lines = read_all(reader);
  writer.join();
  return lines;
}

TEST(LineReader, SplitsLinesWhateverTheReadBoundaries) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"last without lf", {"last without lf"}},
      {"x\nlast\r", {"x", "last"}},
      {"\n\r\n\n  \n", {"  "}},  // empty lines skipped, blank ones kept
      {"\r", {}},
      {"a\r\r\n", {"a\r"}},  // only one CR is dropped
      {"mid\rcr\n", {"mid\rcr"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      EXPECT_EQ(lines_of(c.input, chunk), c.lines) << testing::PrintToString(c.input) << " chunk " << chunk;
    }
  }
}

TEST(LineReader, LinesHaveNoLengthLimit) {
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  const auto lines = lines_of("short\n" + big + "\r\n" + big, 65536);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "short");
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], big);
}

TEST(LineReader, ReadErrorEndsInput) {
  LineReader reader(-1);
  std::string line;
  EXPECT_FALSE(reader.next_line(line));
}

std::atomic<bool> g_stop{false};
void set_stop(int) { g_stop = true; }

TEST(LineReader, SignalDuringABlockedReadEndsWithTheStopFlag) {
  struct sigaction action {};
  action.sa_handler = set_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read must return EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  g_stop = false;

  Pipe pipe;
  std::atomic<bool> finished{false};
  std::vector<std::string> lines;
  LineReader reader(pipe.read_end.get(), [] { return g_stop.load(); });
  std::thread thread([&] {
    lines = read_all(reader);
    finished = true;
  });
  pipe.write_all("one\n");
  // Keep signalling until the reader notices: the first signal may land
  // before the thread is inside read().
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!finished) pthread_kill(thread.native_handle(), SIGUSR1);
  }
  thread.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(finished);
  // The line may or may not have been handed out before the stop; nothing
  // after the stop is.
  EXPECT_LE(lines.size(), 1u);
}

TEST(LineReader, StopDropsBufferedLines) {
  Pipe pipe;
  pipe.write_all("a\nb\nc\n");
  bool stop = false;
  LineReader reader(pipe.read_end.get(), [&] { return stop; });
  std::string line;
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(line, "a");
  stop = true;
  EXPECT_FALSE(reader.next_line(line));
  stop = false;  // a finished reader stays finished
  EXPECT_FALSE(reader.next_line(line));
}

TEST(RunLineLoop, VerdictsGiveTheExitCode) {
  struct Case {
    std::string input;
    std::string stop_at;  // the line whose verdict ends the loop
    LineVerdict verdict;
    int exit_code;
    int handled;
  };
  const Case cases[] = {
      {"a\nb\nc\n", "", LineVerdict::kContinue, 0, 3},
      {"a\nstop\nc\n", "stop", LineVerdict::kStop, 0, 2},
      {"a\nstart\nc\n", "start", LineVerdict::kStartFailed, 1, 2},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    pipe.write_all(c.input);
    pipe.write_end.reset();
    LineReader reader(pipe.read_end.get());
    int handled = 0;
    const int code = run_line_loop(reader, [&](const std::string& line) {
      ++handled;
      return line == c.stop_at ? c.verdict : LineVerdict::kContinue;
    });
    EXPECT_EQ(code, c.exit_code) << c.input;
    EXPECT_EQ(handled, c.handled) << c.input;
  }
}

}  // namespace
}  // namespace captions
