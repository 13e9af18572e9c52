#include "app/wav_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/resampler.h"
#include "app/wav_mode.h"

namespace captions {
namespace {

void put_u16(std::string& b, std::uint32_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32(std::string& b, std::uint32_t v) {
  put_u16(b, v & 0xffff);
  put_u16(b, v >> 16);
}

void put_chunk(std::string& b, const std::string& id, const std::string& body, std::uint32_t declared) {
  b += id;
  put_u32(b, declared);
  b += body;
}

std::string fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string f;
  put_u16(f, format);
  put_u16(f, channels);
  put_u32(f, rate);
  put_u32(f, rate * channels * bits / 8);
  put_u16(f, channels * bits / 8);
  put_u16(f, bits);
  return f;
}

std::string pcm(const std::vector<std::int16_t>& samples) {
  std::string b;
  for (std::int16_t s : samples) put_u16(b, static_cast<std::uint16_t>(s));
  return b;
}

// A WAV file: header, "fmt ", optional extra chunks, "data".
std::string wav(const std::string& fmt, const std::string& data, const std::string& before_data = "",
                std::uint32_t declared_data = 0xffffffff) {
  std::string b = "RIFF";
  put_u32(b, 0);  // readers need not trust the RIFF size
  b += "WAVE";
  put_chunk(b, "fmt ", fmt, static_cast<std::uint32_t>(fmt.size()));
  b += before_data;
  put_chunk(b, "data", data, declared_data == 0xffffffff ? static_cast<std::uint32_t>(data.size()) : declared_data);
  return b;
}

std::string mono16k(const std::vector<std::int16_t>& samples) {
  return wav(fmt_body(1, 1, 16000, 16), pcm(samples));
}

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
      {"empty data", mono16k({}), "only 16-bit PCM WAV is supported"},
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

TEST(WavReader, MissingFileNamesThePath) {
  std::vector<float> samples;
  std::string error;
  EXPECT_FALSE(read_wav_16k_mono("/nonexistent/x.wav", samples, &error));
  EXPECT_EQ(error, "cannot open WAV file: /nonexistent/x.wav");
}

TEST(WavReader, ReadsAFileFromDisk) {
  const std::string path = testing::TempDir() + "wav_reader_" + std::to_string(::getpid()) + ".wav";
  {
    std::ofstream out(path, std::ios::binary);
    out << mono16k({16384, -32768, 32767});
  }
  std::vector<float> samples;
  std::string error;
  ASSERT_TRUE(read_wav_16k_mono(path, samples, &error)) << error;
  EXPECT_EQ(samples, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));
  ::unlink(path.c_str());
}

TEST(WavReader, StereoYieldsTheFirstChannelOfWholeFrames) {
  // Three whole frames and one odd trailing byte.
  std::string data = pcm({100, -1, 200, -2, 300, -3});
  data += '\x7f';
  std::vector<float> samples;
  ASSERT_TRUE(decode_wav_16k_mono(wav(fmt_body(1, 2, 16000, 16), data), samples));
  EXPECT_EQ(samples, (std::vector<float>{100 / 32768.0f, 200 / 32768.0f, 300 / 32768.0f}));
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

TEST(WavFeeding, MaxSecondsKeepsWholeSamplesAndBlocksAreTenthsOfASecond) {
  std::vector<float> samples(64000, 0.1f);
  limit_to_seconds(samples, 2.5);
  EXPECT_EQ(samples.size(), 40000u);
  for (const double no_cut : {0.0, -1.0, 2.5000001, 1e300}) {
    std::vector<float> keep(40000);
    limit_to_seconds(keep, no_cut);
    EXPECT_EQ(keep.size(), 40000u) << no_cut;
  }

  std::vector<std::size_t> blocks;
  feed_in_blocks(samples, false, [&](const float*, std::size_t n) { blocks.push_back(n); });
  EXPECT_EQ(blocks, std::vector<std::size_t>(25, 1600));

  blocks.clear();
  std::vector<float> fed;
  const std::vector<float> odd(3250, 0.5f);
  feed_in_blocks(odd, false, [&](const float* p, std::size_t n) {
    blocks.push_back(n);
    fed.insert(fed.end(), p, p + n);
  });
  EXPECT_EQ(blocks, (std::vector<std::size_t>{1600, 1600, 50}));
  EXPECT_EQ(fed, odd);
}

}  // namespace
}  // namespace captions
