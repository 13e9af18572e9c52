/*
 * Plays both sides of an UtteranceQueue from a single thread: utterances and drafts go in as
 * intake would add them, and jobs come out through next_job as the worker would take them. Ids
 * count from 1 in each run, and the utterance still being spoken holds the next free id, under
 * which its drafts are shown and parked. Because next_job waits when there is nothing to do, a
 * test calls drain or abort before it expects an empty result.
 */
#include "pipeline/utterance_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The hand-over between intake and the worker, without models or threads:
// which id each utterance and draft gets, and which job the worker takes.
namespace captions {
namespace {

// The id is left unset, because the queue assigns it on commit.
QueuedUtterance utterance(std::int64_t start_ms, std::int64_t end_ms) {
  QueuedUtterance u;
  u.start_ms = start_ms;
  u.end_ms = end_ms;
  return u;
}

const auto kNoIdleWork = [] {};

class UtteranceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { queue.begin_run(); }

  // Asking for a job also marks the one taken before it as finished, which the progress checks
  // rely on. If there is none, an empty job is returned so that the test fails without reading an
  // empty optional.
  WorkerJob take() {
    std::optional<WorkerJob> job = queue.next_job(kNoIdleWork);
    EXPECT_TRUE(job.has_value());
    return job ? std::move(*job) : WorkerJob{};
  }

  UtteranceQueue queue;
};

TEST_F(UtteranceQueueTest, CommitsTakeTheNextIdsAndOnlyTheFirstKeepsTheShownDraftsId) {
  EXPECT_EQ(queue.mark_draft_shown(), 1u);
  queue.commit({utterance(0, 1000), utterance(1000, 2000)});
  EXPECT_EQ(queue.mark_draft_shown(), 3u) << "drafts belong to the utterance after the batch";
  queue.commit({utterance(2000, 3000)});
  // An empty commit uses up no id: the committed count stays at 3 below.
  queue.commit({});

  const WorkerJob first = take();
  const WorkerJob second = take();
  const WorkerJob third = take();
  EXPECT_EQ(first.utterance.id, 1u);
  EXPECT_EQ(first.utterance.draft_id, 1u);
  // The depth leaves out the job itself: three were committed, so two still wait.
  EXPECT_EQ(first.queue_depth, 2);
  EXPECT_EQ(second.utterance.id, 2u);
  EXPECT_EQ(second.utterance.draft_id, 0u) << "no draft was shown of it";
  EXPECT_EQ(third.utterance.id, 3u);
  EXPECT_EQ(third.utterance.draft_id, 3u);
  EXPECT_EQ(queue.progress().committed, 3u);
}

TEST_F(UtteranceQueueTest, UtterancesGoBeforeTheParkedDraftWhichACommitOutdates) {
  queue.park_draft("hello");
  EXPECT_FALSE(queue.draft_outdated(1));
  // The commit turns open id 1 into an utterance and drops "hello", so the only draft taken later
  // is "next words", with id 2.
  queue.commit({utterance(0, 1000)});
  EXPECT_TRUE(queue.draft_outdated(1)) << "an utterance waits";

  queue.park_draft("next words");
  const WorkerJob job = take();
  ASSERT_FALSE(job.is_draft) << "the committed utterance comes first";
  const WorkerJob draft = take();
  ASSERT_TRUE(draft.is_draft);
  EXPECT_EQ(draft.draft.id, 2u);
  EXPECT_EQ(draft.draft.text, "next words");
  EXPECT_FALSE(draft.draft.lang_known);
  EXPECT_FALSE(queue.draft_outdated(2));

  queue.park_draft("dropped by the commit");
  // Even a commit without utterances drops the parked draft.
  queue.commit({});
  // Without this the next call would wait for work that never comes.
  queue.drain();
  EXPECT_FALSE(queue.next_job(kNoIdleWork).has_value()) << "nothing was left to translate";
}

TEST_F(UtteranceQueueTest, ParkedDraftTakesNewerWordingOnlyWhenStillItsUtterancesAndWanted) {
  // These stand for the caller's decision whether the newer wording is worth translating.
  const auto yes = [] { return true; };
  const auto no = [] { return false; };
  EXPECT_FALSE(queue.refresh_parked_draft("a b", yes)) << "nothing parked";
  queue.park_draft("a b");
  EXPECT_FALSE(queue.refresh_parked_draft("a b", yes)) << "same wording";
  EXPECT_FALSE(queue.refresh_parked_draft("a b c", no)) << "not worth translating";
  EXPECT_TRUE(queue.refresh_parked_draft("a b c", yes));
  EXPECT_EQ(take().draft.text, "a b c");

  queue.park_draft("old utterance");
  queue.commit({utterance(0, 500)});
  // The wording is new and wanted, but with the old draft gone there is nothing to refresh, and
  // none is parked in its place.
  EXPECT_FALSE(queue.refresh_parked_draft("new utterance", yes)) << "the commit dropped it";
}

TEST_F(UtteranceQueueTest, ExternalDraftIsShownAndParkedUnderTheOpenId) {
  queue.commit({utterance(0, 1000)});
  PendingDraft park;
  park.text = "guten Tag";
  park.known_lang = "de";
  park.lang_known = true;
  // One call marks the draft as shown and parks it. The caller sets no id; the queue fills in 2,
  // the one after the committed utterance.
  EXPECT_EQ(queue.mark_draft_shown(park), 2u);
  take();
  const WorkerJob draft = take();
  ASSERT_TRUE(draft.is_draft);
  EXPECT_EQ(draft.draft.id, 2u);
  EXPECT_EQ(draft.draft.known_lang, "de");
}

TEST_F(UtteranceQueueTest, SplitPiecesGoFirstAndEverythingAfterMovesUp) {
  queue.commit({utterance(0, 3000), utterance(3000, 4000), utterance(4000, 5000)});
  const WorkerJob split = take();
  ASSERT_EQ(split.utterance.id, 1u);
  queue.park_draft("words of utterance 4");

  QueuedUtterance second_piece = utterance(1500, 3000);
  // The caller numbers the piece itself: the split utterance has id 1, so its second piece is 2.
  second_piece.id = 2;
  // The waiting utterances 2 and 3 become 3 and 4, and the parked draft's 4 becomes 5.
  queue.insert_after_current({std::move(second_piece)});

  const WorkerJob piece = take();
  EXPECT_EQ(piece.utterance.id, 2u);
  // Utterance 1 was taken with its end at 3000. After the split it ends where the inserted piece
  // starts, at 1500.
  EXPECT_EQ(queue.progress().last_finished_end_ms, 1500)
      << "only the first piece of the split utterance is finished";
  EXPECT_EQ(take().utterance.id, 3u);
  EXPECT_EQ(take().utterance.id, 4u);
  const WorkerJob draft = take();
  ASSERT_TRUE(draft.is_draft);
  EXPECT_EQ(draft.draft.id, 5u) << "the parked draft follows its utterance's new id";
  EXPECT_EQ(queue.mark_draft_shown(), 5u);
  EXPECT_EQ(queue.progress().committed, 4u);
}

TEST_F(UtteranceQueueTest, ProgressCountsWhatWaitsAndWhatIsInWork) {
  queue.commit({utterance(1000, 2000), utterance(2500, 3000)});
  QueueProgress p = queue.progress();
  EXPECT_EQ(p.depth, 2);
  EXPECT_EQ(p.oldest_unfinished_start_ms, 1000);

  take();
  p = queue.progress();
  EXPECT_EQ(p.depth, 1);
  EXPECT_EQ(p.oldest_unfinished_start_ms, 1000) << "the job in work is not finished";
  EXPECT_EQ(p.last_finished_end_ms, 0);

  take();
  queue.drain();
  // This call returns no job but still finishes the second utterance, which moves the last
  // finished end to 3000.
  EXPECT_FALSE(queue.next_job(kNoIdleWork).has_value());
  p = queue.progress();
  // -1 means that nothing is waiting or in work; 0 would be a valid start time.
  EXPECT_EQ(p.oldest_unfinished_start_ms, -1);
  EXPECT_EQ(p.last_finished_end_ms, 3000);
}

TEST_F(UtteranceQueueTest, AbortDropsEverythingUntilTheNextRun) {
  queue.commit({utterance(0, 1000), utterance(1000, 2000)});
  queue.park_draft("words");
  queue.abort();
  EXPECT_TRUE(queue.aborted());
  // No drain is needed here: after an abort the call returns at once, and the waiting utterances
  // and the draft are gone.
  EXPECT_FALSE(queue.next_job(kNoIdleWork).has_value());
  EXPECT_EQ(queue.progress().depth, 0);

  queue.begin_run();
  EXPECT_FALSE(queue.aborted());
  EXPECT_EQ(queue.mark_draft_shown(), 1u) << "a new run counts from 1";
  EXPECT_EQ(queue.progress().committed, 0u);
}

TEST_F(UtteranceQueueTest, IdleWorkRunsOnlyBeforeTheWorkerWouldWait) {
  int idle_calls = 0;
  // Runs without the queue's lock, so it may commit: the wait then ends at once.
  const auto commit_when_idle = [&] {
    ++idle_calls;
    queue.commit({utterance(1000, 2000)});
  };
  queue.commit({utterance(0, 1000)});
  EXPECT_EQ(take().utterance.id, 1u);
  // The queue is empty, so the idle work runs once and its commit supplies the job that this same
  // call returns.
  std::optional<WorkerJob> job = queue.next_job(commit_when_idle);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->utterance.id, 2u);
  EXPECT_EQ(idle_calls, 1);

  queue.drain();
  EXPECT_FALSE(queue.next_job(commit_when_idle).has_value());
  EXPECT_EQ(idle_calls, 1) << "a draining queue does not wait";
}

}  // namespace
}  // namespace captions
