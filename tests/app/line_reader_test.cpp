#include "app/line_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  EXPECT_FALSE(reader.stopped());
}

TEST(LineReader, NonBlockingInputIsWaitedForNotTakenForTheEnd) {
  TestPipe pipe;
  testing::set_nonblocking(pipe.read_end.get());
  std::thread writer([&] {
    for (const char* piece : {"a\n", "b", "\n", "c"}) {
      // Apart in time: the reader finds the pipe empty in between.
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

TEST(LineReader, EitherStopDescriptorDropsBufferedLines) {
  for (const int which : {0, 1}) {
    SCOPED_TRACE(which);
    TestPipe pipe;
    TestPipe stops[2];
    pipe.write_all("a\nb\nc\n");
    LineReader reader(pipe.read_end.get(), {stops[0].read_end.get(), -1, stops[1].read_end.get()});
    std::string line;
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(reader.stopped());
    stops[which].write_all("!");
    EXPECT_FALSE(reader.next_line(line));
    EXPECT_TRUE(reader.stopped());
  }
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

}  // namespace
}  // namespace captions
