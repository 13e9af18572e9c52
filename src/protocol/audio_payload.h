#pragma once

#include <cstdint>
#include <vector>

#include "protocol/host_command.h"

namespace captions {

// The PCM16 of one "audio" command, decoded from its Base64 members.
struct AudioPayload {
  enum class Tracks { none, single, dual };
  Tracks tracks = Tracks::none;
  // Single track: the samples. Two tracks: the computer's playback.
  std::vector<std::int16_t> primary;
  // Two tracks: the microphone, as long as `primary`.
  std::vector<std::int16_t> mic;
};

// Two-track audio when "sysPcm16Base64" and "micPcm16Base64" are both
// non-empty (cut to the shorter track; nothing when either fails to decode
// or holds under one sample, and then "pcm16Base64" is not consulted);
// otherwise the single track "pcm16Base64". A trailing odd byte is ignored.
AudioPayload decode_audio_payload(const AudioCommand& command);

}  // namespace captions
