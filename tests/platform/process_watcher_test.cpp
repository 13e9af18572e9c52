/*
 * Runs a ProcessWatcher against real child processes and real signals, checking which event each
 * wait returns. next_event skips timeouts, so a slow machine delays a result instead of failing
 * it, while direct short waits check that nothing more is pending. The watcher only reports an
 * exit; the tests still reap the child themselves to collect its status.
 */
#include "platform/process_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/child_process.h"

namespace captions {
namespace {

// Waits for the next event that is not a timeout, for up to ~20 s.
WatchEvent next_event(ProcessWatcher& watcher) {
  for (int i = 0; i < 40; ++i) {
    const WatchEvent event = watcher.wait(500);
    if (event.kind != WatchEvent::Kind::kTimeout) return event;
  }
  return {};
}

TEST(ProcessWatcher, ReportsExitsOnceSignalsAndTimeouts) {
  std::unique_ptr<ProcessWatcher> watcher = create_process_watcher();
  ASSERT_NE(watcher, nullptr) << "this kernel should offer pidfds";

  EXPECT_EQ(watcher->wait(50).kind, WatchEvent::Kind::kTimeout);
  // Zero and negative ids stand for groups of processes in the system calls, not for a single one.
  EXPECT_FALSE(watcher->watch_process_exit(0));
  EXPECT_FALSE(watcher->watch_process_exit(-1));

  SpawnRequest request;
  request.argv = {"/bin/sh", "-c", "sleep 0.2; exit 4"};
  const pid_t child = spawn_process(request);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(watcher->watch_process_exit(child));
  const WatchEvent exited = next_event(*watcher);
  EXPECT_EQ(exited.kind, WatchEvent::Kind::kProcessExited);
  EXPECT_EQ(exited.pid, child);
  // The exit is reported once; the zombie is still ours to reap.
  EXPECT_EQ(watcher->wait(50).kind, WatchEvent::Kind::kTimeout);
  int decoded = -1;
  ASSERT_TRUE(reap_blocking(child, &decoded));
  EXPECT_EQ(decoded, 4);
  // Reaping released the id, so there is no process left to watch.
  EXPECT_FALSE(watcher->watch_process_exit(child));  // gone for good

  // Both signals must be blocked before they are sent, since the default action of either would
  // end the test program. The old mask is put back at the end.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  ASSERT_TRUE(watcher->watch_signal(SIGUSR1));
  ASSERT_TRUE(watcher->watch_signal(SIGUSR2));
  ::kill(::getpid(), SIGUSR2);
  // SIGUSR2 was registered second but sent first, so the event has to name the signal that
  // arrived, not the first one watched.
  WatchEvent event = next_event(*watcher);
  EXPECT_EQ(event.kind, WatchEvent::Kind::kSignal);
  EXPECT_EQ(event.signal, SIGUSR2);
  ::kill(::getpid(), SIGUSR1);
  event = next_event(*watcher);
  EXPECT_EQ(event.kind, WatchEvent::Kind::kSignal);
  EXPECT_EQ(event.signal, SIGUSR1);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ProcessWatcher, WatchesProcessesThatAreNotChildren) {
  std::unique_ptr<ProcessWatcher> watcher = create_process_watcher();
  ASSERT_NE(watcher, nullptr);
  // Our own parent outlives the test, so only the child may fire.
  ASSERT_TRUE(watcher->watch_process_exit(::getppid()));
  SpawnRequest request;
  request.argv = {"/bin/sh", "-c", "sleep 0.3"};
  const pid_t child = spawn_process(request);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(watcher->watch_process_exit(child));
  const WatchEvent event = next_event(*watcher);
  EXPECT_EQ(event.kind, WatchEvent::Kind::kProcessExited);
  EXPECT_EQ(event.pid, child);
  EXPECT_TRUE(reap_blocking(child, nullptr));
  // The parent is still being watched here, and the child's exit must not be reported a second
  // time.
  EXPECT_EQ(watcher->wait(100).kind, WatchEvent::Kind::kTimeout);
}

}  // namespace
}  // namespace captions
