#include "app/line_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_pipe.h"
#include "support/wait.h"

namespace captions {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestPipe;
using testing::wait_until;

// 2000 numbered lines of 500 bytes: about 16 times what a pipe holds.
std::string numbered_lines() {
  std::string all;
  for (int i = 0; i < 2000; ++i) {
    std::string line = std::to_string(i) + ":";
    line.resize(499, 'x');
    all += line + "\n";
  }
  return all;
}

// Writes `text` line by line through `out`; true when every write said so.
bool write_lines(LineOutput& out, const std::string& text) {
  bool all = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    all = out.write(std::string_view(text).substr(at, end - at)) && all;
    at = end;
  }
  return all;
}

TEST(LineOutput, AFullPipeIsWaitedForWhateverItsMode) {
  // A reader that starts late and reads slowly; with a stop already
  // arrived too, as long as the reader keeps making room.
  struct Case {
    bool nonblocking;
    bool stopped;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "nonblocking " << c.nonblocking << " stopped " << c.stopped);
    TestPipe pipe;
    TestPipe stop;
    if (c.nonblocking) testing::set_nonblocking(pipe.write_end.get());
    if (c.stopped) stop.write_all("!");
    const std::string text = numbered_lines();
    bool written = false;
    const int write_fd = pipe.write_end.get();  // the writer closes it when done
    std::thread writer([&] {
      LineOutput out(pipe.write_end.get(), stop.read_end.get(), 500ms);
      written = write_lines(out, text);
      pipe.write_end.reset();
    });
    wait_until("the writer to fill the pipe", [&] { return testing::pipe_full(write_fd); });
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe.read_end.get(), buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(1ms);  // a slow reader: the writer keeps meeting a full pipe
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(got, text);
  }
}

TEST(LineOutput, AReaderThatStoppedReadingIsGivenUpOnAfterAStop) {
  TestPipe pipe;
  TestPipe stop;
  LineOutput out(pipe.write_end.get(), stop.read_end.get(), 300ms);
  bool written = true;
  Clock::time_point returned;
  std::thread writer([&] {
    written = write_lines(out, numbered_lines());
    returned = Clock::now();
  });
  wait_until("the writer to fill the pipe", [&] { return testing::pipe_full(pipe.write_end.get()); });
  const auto stopped = Clock::now();
  stop.write_all("!");
  writer.join();
  EXPECT_FALSE(written);
  EXPECT_GE(returned - stopped, 250ms) << "no grace for the reader";
  EXPECT_LT(returned - stopped, 3s);
  EXPECT_TRUE(out.given_up());
  // From then on lines are dropped at once.
  const auto before = Clock::now();
  EXPECT_FALSE(out.write("late\n"));
  EXPECT_LT(Clock::now() - before, 100ms);
}

TEST(LineOutput, AClosedReaderDropsTheLines) {
  ::signal(SIGPIPE, SIG_IGN);
  TestPipe pipe;
  pipe.read_end.reset();
  LineOutput out(pipe.write_end.get(), -1, 500ms);
  EXPECT_FALSE(out.write("first\n"));
  EXPECT_FALSE(out.write("second\n"));
}

}  // namespace
}  // namespace captions
