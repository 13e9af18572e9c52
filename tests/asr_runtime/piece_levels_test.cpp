// 20 ms pieces against the wake level.
#include "asr_runtime/piece_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace captions {
namespace {

constexpr std::int64_t kPiece = PieceLevels::kPieceSamples;

TEST(PieceLevels, AWindowIsLoudWhenAPieceItOverlapsReachesTheWakeLevel) {
  // Pieces at -40 dBFS in piece 3 only; everything else at -60 dBFS.
  const float quiet = std::pow(10.0f, -60.0f / 20.0f);
  // Constant samples make a piece's level equal its amplitude however it is measured: 0.001 for
  // -60 dBFS and 0.01 for -40 dBFS, on either side of the -52 dBFS wake level.
  const float loud = std::pow(10.0f, -40.0f / 20.0f);
  std::vector<float> audio(10 * kPiece, quiet);
  for (std::int64_t i = 3 * kPiece; i < 4 * kPiece; ++i) audio[static_cast<std::size_t>(i)] = loud;
  PieceLevels levels(-52.0f, 8 * 16000);
  // In odd blocks, so pieces span them.
  for (std::size_t at = 0; at < audio.size(); at += 500) {
    levels.add(audio.data() + at, std::min<std::size_t>(500, audio.size() - at));
  }
  struct Case {
    std::int64_t first, end;
    bool loud;
  };
  // The end is exclusive: a window ending at 3 * kPiece stops on piece 2's last sample and stays
  // quiet, while one more sample takes in the start of piece 3 and turns it loud.
  const Case cases[] = {{0, 3 * kPiece, false},
                        {3 * kPiece - 1, 3 * kPiece, false},
                        {3 * kPiece - 1, 3 * kPiece + 1, true},
                        {4 * kPiece - 1, 5 * kPiece, true},
                        {4 * kPiece, 10 * kPiece, false},
                        {0, 10 * kPiece, true}};
  for (const Case& c : cases) EXPECT_EQ(levels.loud(c.first, c.end), c.loud) << c.first << "-" << c.end;
}

TEST(PieceLevels, APieceStillFillingCountsOnceHalfOfItIsIn) {
  // 0.1 is -20 dBFS, far above the wake level, so only the fill can make the answer false.
  const float loud = 0.1f;
  // One sample short of half, then exactly half.
  for (const std::int64_t filled : {kPiece / 2 - 1, kPiece / 2}) {
    PieceLevels levels(-52.0f, 8 * 16000);
    const std::vector<float> part(static_cast<std::size_t>(filled), loud);
    levels.add(part.data(), part.size());
    EXPECT_EQ(levels.loud(0, filled), filled >= kPiece / 2) << filled;
  }
}

}  // namespace
}  // namespace captions
