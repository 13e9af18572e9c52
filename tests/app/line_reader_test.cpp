#include "app/line_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/line_loop.h"
#include "support/test_pipe.h"
#include "platform/stop_signals.h"

namespace captions {
namespace {

using testing::TestPipe;

std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.next_line(line)) lines.push_back(line);
  return lines;
}

// Feeds `input` (in chunks of `chunk` bytes from another thread, so reads see
// arbitrary splits) and returns the lines read.
std::vector<std::string> lines_of(const std::string& input, std::size_t chunk) {
  TestPipe pipe;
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
      EXPECT_EQ(lines_of(c.input, chunk), c.lines) << ::testing::PrintToString(c.input) << " chunk " << chunk;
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

TEST(LineReader, NonBlockingInputIsWaitedForNotTakenForTheEnd) {
  TestPipe pipe;
  testing::set_nonblocking(pipe.read_end.get());
  std::thread writer([&] {
    for (const char* piece : {"a\n", "b", "\n", "c"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pipe.write_all(piece);
    }
    pipe.write_end.reset();
  });
  LineReader reader(pipe.read_end.get());
  const auto lines = read_all(reader);
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LineReader, StopDropsBufferedLines) {
  TestPipe pipe;
  TestPipe stop;
  pipe.write_all("a\nb\nc\n");
  LineReader reader(pipe.read_end.get(), stop.read_end.get());
  std::string line;
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(line, "a");
  stop.write_all("!");
  EXPECT_FALSE(reader.next_line(line));
}

// With the real stop signals: SIGTERM before the reader waits, the moment
// it starts waiting, or while it waits, always ends the wait. Each case runs
// in a child process, which keeps the blocked signal to itself.
TEST(LineReaderDeathTest, StopSignalEndsTheWaitWheneverItArrives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int delay_ms : {-1, 0, 1, 30}) {
    SCOPED_TRACE(delay_ms);
    EXPECT_EXIT(
        {
          ::alarm(20);  // a reader that never ends dies of SIGALRM
          if (!watch_stop_signals()) ::_exit(2);
          TestPipe pipe;
          pipe.write_all("one\n");
          LineReader reader(pipe.read_end.get(), stop_signals_fd());
          std::string line;
          if (!reader.next_line(line) || line != "one") ::_exit(3);
          if (delay_ms < 0) ::kill(::getpid(), SIGTERM);
          std::thread sender([delay_ms] {
            if (delay_ms < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ::kill(::getpid(), SIGTERM);
          });
          const bool more = reader.next_line(line);
          sender.join();
          ::_exit(more ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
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
    TestPipe pipe;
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
