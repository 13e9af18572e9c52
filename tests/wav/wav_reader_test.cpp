#include "wav/wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "wav/resampler.h"
#include "wav_bytes.h"

namespace captions {
namespace {

using namespace wav_bytes;

TEST(WavReader, RejectsFilesItCannotRead) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string rifx = mono16k({1, 2, 3});
  rifx[3] = 'X';
  std::string not_wave = mono16k({1, 2, 3});
  not_wave[8] = 'A';
  std::string no_data = "RIFF";
  put_u32(no_data, 0);
  no_data += "WAVE";
  put_chunk(no_data, "fmt ", fmt_body(1, 1, 16000, 16), 16);
  put_chunk(no_data, "LIST", std::string(8, 'x'), 8);
  const Case cases[] = {
      {"43 bytes", mono16k({1, 2, 3}).substr(0, 43), "not a RIFF/WAVE file"},
      {"RIFX", rifx, "not a RIFF/WAVE file"},
      {"not WAVE", not_wave, "not a RIFF/WAVE file"},
      {"float", wav(fmt_body(3, 1, 16000, 32), std::string(16, '\0')), "only 16-bit PCM WAV is supported"},
      {"8-bit", wav(fmt_body(1, 1, 16000, 8), std::string(16, '\0')), "only 16-bit PCM WAV is supported"},
      {"no channels", wav(fmt_body(1, 0, 16000, 16), pcm({1, 2})), "only 16-bit PCM WAV is supported"},
      {"rate 0", wav(fmt_body(1, 1, 0, 16), pcm({1, 2})), "only 16-bit PCM WAV is supported"},
      {"empty data", mono16k({}), "WAV data chunk is empty"},
      {"data cut to nothing", wav(fmt_body(1, 1, 16000, 16), "", "", 3200), "WAV data chunk is empty"},
      {"data shorter than a frame", wav(fmt_body(1, 65535, 16000, 16), pcm({1, 2, 3})),
       "WAV data is shorter than one frame of 65535 channels"},
      {"extensible float", wav(extensible_fmt_body(3, 3, 16000, 32), std::string(24, '\0')),
       "only 16-bit PCM WAV is supported"},
      {"extensible 24-bit", wav(extensible_fmt_body(1, 3, 16000, 24), std::string(18, '\0')),
       "only 16-bit PCM WAV is supported"},
      {"extensible, unknown GUID", wav(extensible_fmt_body(1, 3, 16000, 16, std::string(14, 'g')), pcm({1, 2, 3})),
       "only 16-bit PCM WAV is supported"},
      {"extensible without its extension", wav(fmt_body(0xfffe, 3, 16000, 16), pcm({1, 2, 3})),
       "only 16-bit PCM WAV is supported"},
      {"no data chunk", no_data, "only 16-bit PCM WAV is supported"},
      {"short fmt", wav(fmt_body(1, 1, 16000, 16).substr(0, 14), pcm({1, 2, 3, 4})),
       "only 16-bit PCM WAV is supported"},
      // One second at 1 Hz would resample into 16000 samples per frame; a
      // few hundred kilobytes of it are more than any run can hold.
      {"absurd rate", wav(fmt_body(1, 1, 1, 16), std::string(1 << 20, '\0')), "WAV audio is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> samples{1.0f};
    std::string error;
    EXPECT_FALSE(decode_wav_16k_mono(c.bytes, samples, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(samples.empty());
  }
}

// "--max-seconds" must protect a run from the length limit: a file too long
// to run whole is decoded as far as the limit reaches, and that start is
// the same audio the whole file would give.
TEST(WavReader, ALimitCutsBeforeTheLengthIsJudged) {
  // 13.9 hours at 1 Hz: too long as a whole.
  std::vector<std::int16_t> frames(50000);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::int16_t>((i * 7919) % 20000);
  const std::string long_file = wav(fmt_body(1, 1, 1, 16), pcm(frames));
  std::vector<float> samples;
  std::string error;
  EXPECT_FALSE(decode_wav_16k_mono(long_file, samples, &error));
  EXPECT_EQ(error, "WAV audio is too long");
  ASSERT_TRUE(decode_wav_16k_mono(long_file, samples, &error, 60.0)) << error;
  ASSERT_GE(samples.size(), 60u * 16000);

  // The kept start matches a whole decode of a file that is short enough.
  frames.resize(100);
  std::vector<float> whole;
  ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 1, 1, 16), pcm(frames)), whole, &error));
  for (std::size_t i = 0; i < 60u * 16000; i += 997) ASSERT_EQ(samples[i], whole[i]) << i;
}

// The resampler in pieces of any size matches the whole-buffer one, and
// what it gives before the end is already that output's start.
TEST(LinearResamplerTest, AnySplitGivesTheWholeBuffersOutput) {
  std::vector<float> in(5003);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
  for (const auto& [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {44100, 16000}, {48000, 16000}, {22050, 16000}, {8000, 16000}, {11025, 16000}, {16000, 16000}}) {
    for (const std::size_t length : {in.size(), std::size_t{2}, std::size_t{1}}) {
      const std::vector<float> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      const std::vector<float> whole = resample_linear(part, from, to);
      for (const std::size_t piece : {1u, 3u, 160u, 4999u}) {
        SCOPED_TRACE(std::to_string(from) + ", " + std::to_string(length) + " in pieces of " + std::to_string(piece));
        LinearResampler resampler(from, to);
        std::vector<float> out;
        for (std::size_t at = 0; at < part.size(); at += piece) {
          resampler.push(part.data() + at, std::min(piece, part.size() - at), out);
          ASSERT_LE(out.size(), whole.size());
          ASSERT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
        }
        resampler.finish(out);
        EXPECT_TRUE(out == whole);
      }
    }
  }
}

// Converters write more than two channels as WAVE_FORMAT_EXTENSIBLE; with
// a 16-bit PCM sub-format it is plain PCM.
TEST(WavReader, ExtensiblePcmReadsAsPlainPcm) {
  const std::string data = pcm({100, -1, 7, 200, -2, 7});
  std::vector<float> plain;
  std::vector<float> extensible;
  std::string error;
  ASSERT_TRUE(decode_wav_16k_mono(wav(extensible_fmt_body(1, 3, 16000, 16), data), extensible, &error)) << error;
  ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 3, 16000, 16), data), plain));
  EXPECT_EQ(extensible, plain);
  EXPECT_EQ(plain, (std::vector<float>{100 / 32768.0f, 200 / 32768.0f}));
}

TEST(WavReader, WalksChunksWithPadBytesAndCutsOverlongData) {
  // An odd "LIST" chunk of 3 bytes is followed by one pad byte.
  std::string list = "LIST";
  put_u32(list, 3);
  list += "abc";
  list += '\0';
  std::vector<float> samples;
  ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 1, 16000, 16), pcm({8, 16}), list), samples));
  EXPECT_EQ(samples, (std::vector<float>{8 / 32768.0f, 16 / 32768.0f}));

  // A data chunk claiming 1000 bytes holds only 3 samples.
  ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 1, 16000, 16), pcm({1, 2, 3}), "", 1000), samples));
  EXPECT_EQ(samples.size(), 3u);

  // A recorder that does not know the length yet declares 0 or 0xFFFFFFFF:
  // the data runs to the end of the file.
  for (const std::uint32_t declared : {0u, 0xffffffffu}) {
    ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 1, 16000, 16), pcm({4, 5, 6}), "", declared), samples));
    EXPECT_EQ(samples, (std::vector<float>{4 / 32768.0f, 5 / 32768.0f, 6 / 32768.0f}));
  }

  // A later fmt or data chunk replaces the earlier one.
  std::string later = wav(fmt_body(1, 1, 16000, 16), pcm({1, 2, 3}));
  put_chunk(later, "data", pcm({7}), 2);
  ASSERT_TRUE(decode_wav_16k_mono(later, samples));
  EXPECT_EQ(samples, std::vector<float>{7 / 32768.0f});
}

TEST(WavReader, ResamplesOtherRatesLinearly) {
  // 48000 frames at 48 kHz: 16000 samples, sample j from source position 3j.
  std::vector<std::int16_t> ramp(48000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i % 30000);
  std::vector<float> samples;
  ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 1, 48000, 16), pcm(ramp)), samples));
  ASSERT_EQ(samples.size(), 16000u);
  EXPECT_FLOAT_EQ(samples[1], 3 / 32768.0f);
  EXPECT_FLOAT_EQ(samples[100], 300 / 32768.0f);

  // Upsampling interpolates between neighbours and holds the last sample.
  const std::vector<float> up = resample_linear({0.0f, 1.0f}, 8000, 16000);
  EXPECT_EQ(up, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  // 22050 Hz: floor(16000 / 22050 * 441) = 320.
  EXPECT_EQ(resample_linear(std::vector<float>(441, 0.25f), 22050, 16000).size(), 320u);
}

}  // namespace
}  // namespace captions
