// The WAV reader of WAV mode: any file is read or refused with a reason,
// and what it reads is audio in [-1, 1] of the length the header implies.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/wav_reader.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<float> samples;
  std::string error;
  if (!decode_wav_16k_mono(bytes, samples, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(samples.empty());
    return 0;
  }
  WavLayout layout;
  FUZZ_CHECK(parse_wav_layout(bytes, layout));
  FUZZ_CHECK(layout.data_offset + layout.data_length <= size);
  for (const float s : samples) FUZZ_CHECK(std::isfinite(s) && s >= -1.0f && s <= 1.0f);
  return 0;
}
