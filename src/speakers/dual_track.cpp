/*
 * Labels a stretch of two-track audio "me" or "remote" by comparing the RMS levels of the
 * microphone and system tracks; empty input and ties go to remote.
 */
#include <cmath>

#include "common/pcm.h"
#include "speakers/audio_measures.h"

namespace captions {
namespace {

float track_rms(const float* x, std::size_t n) {
  return static_cast<float>(root_mean_square(x, n));
}

constexpr float kMicSpeechRms = 0.004f;
constexpr float kSystemSilentRms = 0.002f;
constexpr float kMicDominance = 1.35f;

}  // namespace

std::string classify_dual_track_segment(const float* system, const float* mic, std::size_t n) {
  if (n == 0) return "remote";
  const float system_rms = track_rms(system, n);
  const float mic_rms = track_rms(mic, n);
  // With the system track at 0.01 the microphone must reach 0.0135 to win; a system level below
  // 0.002 waives the ratio.
  if (mic_rms >= kMicSpeechRms &&
      (system_rms < kSystemSilentRms || mic_rms >= kMicDominance * system_rms)) {
    return "me";
  }
  if (system_rms >= kSystemSilentRms) return "remote";
  // Both quiet: whichever track is clearly louder wins, ties go to remote.
  return mic_rms > kMicDominance * system_rms ? "me" : "remote";
}

}  // namespace captions
