#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace captions {

// Digital silence and the streaming recogniser. On a long run of exact
// zeros the recogniser's model state stops changing and its text stays
// empty; what remains is a cycle of feature frames, decoded chunks and
// endpoints (with resets) that repeats every so many of the host's blocks.
// Once that cycle shows in the endpoints, blocks of zeros can be left out:
// their endpoints are reported where they would have fallen, and before the
// recogniser hears anything again it is fed as many blocks of zeros as make
// up the unfinished part of the cycle, so it resumes at the same point of
// its cycle as if it had heard every block.
//
// Bookkeeping only: the runtime feeds the recogniser and asks this class
// which blocks it may leave out.
class RecognizerZeroRun {
 public:
  // Zeros the recogniser must have heard in a row (30 s) before any are
  // left out: by then its model state no longer moves.
  static constexpr std::int64_t kSettledSamples = 30 * 16000;
  // Gaps between endpoints are recorded once the recogniser has heard this
  // much of the run (5 s), after the irregular ones that end the speech. A
  // cycle must hold across all that were recorded (a short stretch can look
  // periodic where the whole is not: gaps of 13, 13, 13, 13, 12 blocks), and
  // must have repeated this many times.
  static constexpr std::int64_t kRecordAfterSamples = 5 * 16000;
  static constexpr std::size_t kRepeatsSeen = 3;
  static constexpr std::size_t kMaxGapsKept = 64;

  // Whether this all-zero block of `samples` may be left out; `text_empty`
  // is whether the recogniser's current text is empty.
  bool may_skip(std::size_t samples, bool text_empty);
  // Leaves one block out; true when the recogniser would have reached an
  // endpoint at its end.
  bool skip();
  // Ends skipping: how many blocks of zeros (of block_size()) the
  // recogniser must hear before anything else. 0 when nothing was left out.
  std::int64_t take_replay();
  std::size_t block_size() const { return block_size_; }
  // A block the recogniser heard (replayed ones included).
  void heard(std::size_t samples, bool zeros, bool endpoint);
  void clear();
  // Blocks left out since the runtime was created, for diagnostics.
  std::int64_t blocks_skipped_total() const { return blocks_skipped_total_; }

 private:
  // The endpoints of one cycle, block by block from just after an
  // endpoint; empty when no cycle shows yet.
  std::vector<bool> find_cycle() const;

  std::int64_t zero_samples_ = 0;  // heard in a row
  std::size_t block_size_ = 0;     // of every block since recording began
  bool endpoint_seen_ = false;     // since recording began
  std::int64_t blocks_since_endpoint_ = 0;
  std::deque<std::int64_t> gaps_;  // blocks from one endpoint to the next, newest last
  bool skipping_ = false;
  std::vector<bool> cycle_;  // endpoints of one cycle, from the first block left out
  std::size_t skipped_ = 0;  // since skipping began
  std::int64_t blocks_skipped_total_ = 0;
};

}  // namespace captions
