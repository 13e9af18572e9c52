// Base64 and the "audio" command's payload: decoding never reads outside
// its input, a successful decode re-encodes to text that decodes to the same
// bytes, and the payload's tracks have the lengths the protocol promises.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/audio_payload.h"
#include "common/base64.h"
#include "fuzz_check.h"

namespace {

// Text that base64_decode rejects ends the check early, so only accepted input has to survive the
// second decode. Bytes are compared rather than text, which leaves room for several spellings of
// the same bytes.
void check_round_trip(const std::string& text, bool url_safe) {
  using namespace captions;
  std::vector<std::uint8_t> bytes;
  if (!base64_decode(text, bytes, url_safe)) return;
  const std::string encoded = base64_encode(bytes.data(), bytes.size(), url_safe);
  std::vector<std::uint8_t> again;
  FUZZ_CHECK(base64_decode(encoded, again, url_safe));
  FUZZ_CHECK(again == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  FuzzedDataProvider input(data, size);
  // A random-length string ends at a backslash followed by a different character, or where the
  // data runs out. Short inputs therefore leave the later strings empty, which also exercises
  // commands with missing tracks.
  const std::string system = input.ConsumeRandomLengthString();
  const std::string mic = input.ConsumeRandomLengthString();
  const std::string single = input.ConsumeRemainingBytesAsString();
  for (const std::string* text : {&system, &mic, &single}) {
    check_round_trip(*text, false);
    check_round_trip(*text, true);
  }

  AudioCommand command;
  command.sys_pcm16_base64 = system;
  command.mic_pcm16_base64 = mic;
  command.pcm16_base64 = single;
  const AudioPayload payload = decode_audio_payload(command);
  switch (payload.tracks) {
    case AudioPayload::Tracks::none:
      FUZZ_CHECK(payload.primary.empty() && payload.mic.empty());
      break;
    case AudioPayload::Tracks::single:
      FUZZ_CHECK(!payload.primary.empty() && payload.mic.empty());
      // A loose ceiling: 8 base64 characters carry at most 6 bytes, so the element count cannot
      // exceed the text length.
      FUZZ_CHECK(payload.primary.size() <= single.size());
      break;
    case AudioPayload::Tracks::dual:
      // Equal sizes extend the non-empty check on primary to mic.
      FUZZ_CHECK(!payload.primary.empty() && payload.primary.size() == payload.mic.size());
      break;
  }
  return 0;
}
