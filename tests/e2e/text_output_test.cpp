#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/host_session.h"

// "--text": WAV mode's captions for a person, on a pipe and on a terminal.
namespace captions::testing {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

std::string clock_of(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
  return buf;
}

// `draw` without its "erase to the end of the row", which every drawing of a
// row must hold.
std::string without_erase(const std::string& draw) {
  const std::string erase = "\x1b[K";
  const auto at = draw.find(erase);
  if (at == std::string::npos) {
    if (!draw.empty()) ADD_FAILURE() << "a row drawn without erasing its rest: " << draw;
    return draw;
  }
  return draw.substr(0, at) + draw.substr(at + erase.size());
}

std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The lines a final of the JSON run should become.
std::vector<std::string> expected_lines(const std::vector<Event>& finals) {
  std::vector<std::string> lines;
  for (const Event& f : finals) {
    const std::string span = "[" + clock_of(f.integer("startMs")) + " - " + clock_of(f.integer("endMs")) + "] ";
    const std::string speaker = f.str("speakerId");
    lines.push_back(span + (speaker.empty() ? "" : speaker + ": ") + f.str("sourceText"));
    if (!f.str("translatedText").empty()) lines.push_back(std::string(span.size(), ' ') + f.str("translatedText"));
  }
  return lines;
}

// The WAV file `bytes` with the RIFF and "data" sizes of its header set to
// `size`, as a writer that does not know the length leaves them.
std::string with_header_sizes(std::string bytes, std::uint32_t size) {
  const auto put = [&bytes, size](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  put(4);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= std::uint32_t{static_cast<unsigned char>(bytes[at + 4 + i])} << (8 * i);
    if (bytes.compare(at, 4, "data") == 0) {
      put(at + 4);
      return bytes;
    }
    at += 8 + length + (length & 1);
  }
  ADD_FAILURE() << "no data chunk";
  return bytes;
}

class TextOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // WAV mode on `wav` (the two-sentence speech unless given), translated
  // into French by the scripted server, plus `extra`.
  static std::vector<std::string> args(std::vector<std::string> extra = {},
                                       const std::string& wav = speech_path("en_two_sentences.wav")) {
    std::vector<std::string> a = {"--wav",      wav,
                                  "--models-dir", models_dir(),
                                  "--threads",  "1",
                                  "--llama-bin", scripted_server_path(),
                                  "--target-lang", "fr"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  static void expect_exit_code(EngineProcess& engine, int code) {
    const auto status = engine.wait_exit(milliseconds(240000));
    ASSERT_TRUE(status.has_value()) << "engine did not exit";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, code);
  }

  // The finals of the same run without "--text".
  static std::vector<std::string> json_run_lines() {
    HostSession json(args());
    json.process().close_stdin();
    const auto status = json.drain_until_exit(milliseconds(240000));
    EXPECT_TRUE(status.has_value() && status->code == 0);
    const auto finals = json.of_type("final");
    EXPECT_EQ(finals.size(), 2u);
    return expected_lines(finals);
  }
};

TEST_F(TextOutput, OnAPipeEachFinalIsALineWithItsTranslationBelow) {
  const std::vector<std::string> expected = json_run_lines();
  EngineProcess text(args({"--text"}));
  text.close_stdin();
  expect_exit_code(text, 0);
  const std::string out = text.pending_stdout();
  // No drafts, no cursor movement, no JSON: only the finals' lines.
  EXPECT_EQ(out.find_first_of("\r\x1b{"), std::string::npos) << out;
  std::vector<std::string> lines = split(out, '\n');
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(text.stderr_text(), "");
}

TEST_F(TextOutput, OnATerminalDraftsAreRedrawnInPlaceAndLeaveOnlyTheFinals) {
  const std::vector<std::string> expected = json_run_lines();
  ChildSetup person;
  person.terminal_stdout = true;
  person.terminal_columns = 20;
  EngineProcess text(args({"--text", "--no-translation"}), {}, TALLOWIN_EXE, person);
  text.close_stdin();
  expect_exit_code(text, 0);
  const std::string out = text.pending_stdout();
  EXPECT_NE(out.find("\ralpha"), std::string::npos) << out;

  // Each carriage return starts a new drawing of the row, and each drawing
  // erases the rest of the row: what stays on a row is its last drawing.
  std::vector<std::string> screen;
  std::size_t drafts = 0;
  for (const std::string& line : split(out, '\n')) {
    std::vector<std::string> draws = split(line, '\r');
    for (std::size_t i = 1; i < draws.size(); ++i) draws[i] = without_erase(draws[i]);
    for (std::size_t i = 1; i + 1 < draws.size(); ++i) {
      if (draws[i].empty()) continue;  // a row cleared
      ++drafts;
      // A draft stays on its row: it never fills the 20 columns.
      EXPECT_LE(code_points(draws[i]), 19u) << draws[i];
    }
    screen.push_back(draws.back());
  }
  EXPECT_GE(drafts, 2u);
  ASSERT_EQ(screen.back(), "") << "a draft was left on the screen";
  screen.pop_back();
  // Without translation, the finals' first lines of the translated run.
  std::vector<std::string> finals;
  for (const std::string& line : expected) {
    if (line[0] == '[') finals.push_back(line);
  }
  EXPECT_EQ(screen, finals);
}

// "--wav -": the file's bytes through a pipe on standard input, and a stream
// whose header gives no sizes (0 or 0xFFFFFFFF, as ffmpeg and arecord write
// to a pipe), caption as the file does.
TEST_F(TextOutput, StandardInputCaptionsAsTheFileDoes) {
  EngineProcess file(args({"--text"}));
  file.close_stdin();
  expect_exit_code(file, 0);
  const std::string expected = file.pending_stdout();
  ASSERT_NE(expected.find("hello world"), std::string::npos) << expected;

  std::ifstream in(speech_path("en_two_sentences.wav"), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const std::optional<std::uint32_t> sizes :
       std::vector<std::optional<std::uint32_t>>{std::nullopt, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(sizes ? "header sizes " + std::to_string(*sizes) : "the file's header");
    EngineProcess stream(args({"--text"}, "-"));
    ASSERT_TRUE(stream.write_raw(sizes ? with_header_sizes(bytes, *sizes) : bytes));
    stream.close_stdin();
    expect_exit_code(stream, 0);
    EXPECT_EQ(stream.pending_stdout(), expected);
    EXPECT_EQ(stream.stderr_text(), "");
  }
}

TEST_F(TextOutput, ErrorsReachStandardErrorAsText) {
  EngineProcess text({"--text", "--wav", "/nonexistent/talk.wav", "--wavv"});
  text.close_stdin();
  expect_exit_code(text, 1);
  EXPECT_EQ(text.pending_stdout(), "");
  EXPECT_EQ(text.stderr_text(),
            "tallowin: ignoring an unknown argument: \"--wavv\"\n"
            "tallowin: WAV_READ_FAILED: cannot open WAV file: /nonexistent/talk.wav\n");
}

}  // namespace
}  // namespace captions::testing
