#include "wav/wav_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "wav/resampler.h"
#include "wav/wav_stream.h"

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

std::string temp_path(const std::string& stem) {
  return testing::TempDir() + "wav_reader_" + stem + "_" + std::to_string(::getpid()) + ".wav";
}

// The whole stream, read `piece` samples at a time.
std::vector<float> read_stream(WavStream& stream, std::size_t piece) {
  std::vector<float> all;
  std::vector<float> buffer(piece);
  for (std::size_t n; (n = stream.read(buffer.data(), piece)) > 0;) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < piece) {
      EXPECT_EQ(stream.read(buffer.data(), piece), 0u) << "a short read ends the stream";
    }
  }
  return all;
}

TEST(WavStream, MissingFileOrDirectoryNamesThePath) {
  WavStream stream;
  std::string error;
  for (const std::string path : {"/nonexistent/x.wav", "/"}) {
    EXPECT_FALSE(stream.open(path, &error));
    EXPECT_EQ(error, "cannot open WAV file: " + path);
  }
}

TEST(WavStream, RejectsWhatTheWholeFileDecoderRejects) {
  std::string no_data = "RIFF";
  put_u32(no_data, 0);
  no_data += "WAVE";
  put_chunk(no_data, "fmt ", fmt_body(1, 1, 16000, 16), 16);
  const std::string path = temp_path("reject");
  for (const std::string& bytes : {mono16k({1, 2, 3}).substr(0, 43), no_data, mono16k({}),
                                   wav(fmt_body(1, 1, 1, 16), std::string(1 << 20, '\0'))}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<float> samples;
    std::string whole_error;
    std::string stream_error;
    EXPECT_FALSE(decode_wav_16k_mono(bytes, samples, &whole_error));
    WavStream stream;
    EXPECT_FALSE(stream.open(path, &stream_error));
    EXPECT_EQ(stream_error, whole_error);
  }
  ::unlink(path.c_str());
}

// The streamed reader must give exactly the floats of the whole-file
// decoder (then cut to the limit), whatever the rate, layout and the size
// of the reads, across its internal conversion pieces.
TEST(WavStream, GivesTheWholeFileDecodersSamples) {
  // Over two conversion pieces (32768 frames) of a varied signal.
  std::vector<std::int16_t> frames(70001);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919 + i * i) % 60000) - 30000);
  }
  std::string list = "LIST";
  put_u32(list, 3);
  list += "abc";
  list += '\0';
  std::string ends_mid_frame = pcm(frames);
  ends_mid_frame.pop_back();
  std::string trailing_chunk = wav(fmt_body(1, 1, 44100, 16), pcm(frames));
  put_chunk(trailing_chunk, "LIST", "xy", 2);
  struct Case {
    const char* what;
    std::string bytes;
    double max_seconds;
  };
  const Case cases[] = {
      {"16 kHz", mono16k(frames), 0.0},
      {"odd chunk before data", wav(fmt_body(1, 1, 16000, 16), pcm(frames), list), 0.0},
      {"data cut short", wav(fmt_body(1, 1, 16000, 16), pcm(frames), "", 900000), 0.0},
      {"44.1 kHz, chunk after data", trailing_chunk, 0.0},
      {"48 kHz stereo", wav(fmt_body(1, 2, 48000, 16), pcm(frames)), 0.0},
      {"22.05 kHz ending mid-frame", wav(fmt_body(1, 1, 22050, 16), ends_mid_frame), 0.0},
      {"stereo ending mid-frame", wav(fmt_body(1, 2, 11025, 16), ends_mid_frame), 0.0},
      {"8 kHz up", wav(fmt_body(1, 1, 8000, 16), pcm(frames)), 0.0},
      {"7 Hz up", wav(fmt_body(1, 1, 7, 16), pcm(std::vector<std::int16_t>(frames.begin(), frames.begin() + 9))),
       0.0},
      {"44.1 kHz cut at 1.23 s", wav(fmt_body(1, 1, 44100, 16), pcm(frames)), 1.23},
      {"16 kHz cut at 0.5 s", mono16k(frames), 0.5},
      {"limit past the end", wav(fmt_body(1, 1, 32000, 16), pcm(frames)), 1e300},
  };
  const std::string path = temp_path("stream");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    std::vector<float> whole;
    ASSERT_TRUE(decode_wav_16k_mono(c.bytes, whole, nullptr, c.max_seconds));
    if (c.max_seconds > 0.0 && c.max_seconds * 16000 < static_cast<double>(whole.size())) {
      whole.resize(static_cast<std::size_t>(c.max_seconds * 16000));
    }
    for (const std::size_t piece : {1600u, 7u, 40000u}) {
      SCOPED_TRACE(piece);
      WavStream stream;
      std::string error;
      ASSERT_TRUE(stream.open(path, &error, c.max_seconds)) << error;
      EXPECT_EQ(stream.total_samples(), whole.size());
      const std::vector<float> streamed = read_stream(stream, piece);
      ASSERT_EQ(streamed.size(), whole.size());
      EXPECT_TRUE(streamed == whole);
    }
  }
  ::unlink(path.c_str());
}

TEST(WavStream, ReadsAFileThatCannotSeek) {
  const std::string path = temp_path("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&path] { std::ofstream(path, std::ios::binary) << mono16k({16384, -32768, 32767}); });
  WavStream stream;
  std::string error;
  const bool opened = stream.open(path, &error);
  writer.join();
  ::unlink(path.c_str());
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(read_stream(stream, 1600), (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));
}

// The resampler in pieces of any size matches the whole-buffer one.
TEST(LinearResamplerTest, AnySplitGivesTheWholeBuffersOutput) {
  std::vector<float> in(5003);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
  for (const auto& [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {44100, 16000}, {48000, 16000}, {22050, 16000}, {8000, 16000}, {11025, 16000}, {16000, 16000}}) {
    for (const std::size_t piece : {1u, 3u, 160u, 4999u}) {
      SCOPED_TRACE(std::to_string(from) + " in pieces of " + std::to_string(piece));
      LinearResampler resampler(from, to, in.size());
      std::vector<float> out;
      for (std::size_t at = 0; at < in.size(); at += piece) {
        resampler.push(in.data() + at, std::min(piece, in.size() - at), out);
      }
      EXPECT_TRUE(out == resample_linear(in, from, to));
    }
  }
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

}  // namespace
}  // namespace captions
