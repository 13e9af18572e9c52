#include "app/host_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/event_output.h"
#include "common/json.h"
#include "common/utf8.h"
#include "protocol/caption_event.h"
#include "protocol/engine_config.h"

namespace captions {
namespace {

// The event lines that one input line is answered with (the engine is not
// started).
std::vector<std::string> answer_lines(const std::string& line) {
  CaptionsPipeline pipeline;
  std::vector<std::string> out;
  HostCommands commands(pipeline, EngineConfig{},
                        [&out](const CaptionEvent& event) { out.push_back(event_line_text(event)); });
  EXPECT_EQ(commands.handle_line(line), LineVerdict::kContinue);
  return out;
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// An unknown command's name comes back in its error, cut to 200 characters
// (and marked) when longer: a 64 MiB name used to come back whole, as a
// 64 MiB event line. The cut never splits a UTF-8 sequence.
TEST(HostCommands, UnknownCommandRepeatsAtMost200CharactersOfItsName) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"short", "ping", "ping"},
      {"200 characters", repeat("\xC3\xA9", 200), repeat("\xC3\xA9", 200)},
      {"201 characters", repeat("\xC3\xA9", 201), repeat("\xC3\xA9", 200) + ellipsis},
      {"4-byte character last", repeat("a", 199) + emoji + "b", repeat("a", 199) + emoji + ellipsis},
      {"64 MiB", std::string(64u << 20, 'x'), std::string(200, 'x') + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = answer_lines(stringify_json(JsonObject{{"cmd", c.name}}));
    ASSERT_EQ(lines.size(), 1u);
    const auto event = parse_json(lines[0]);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->as_object().at("code").as_string(), "UNKNOWN_CMD");
    EXPECT_EQ(event->as_object().at("message").as_string(), "unknown command: " + c.shown);
  }
}

// Bytes that are not UTF-8 count one character per lead byte and its (at
// most three) continuation bytes, so no run of them makes a long line.
TEST(HostCommands, UnknownCommandNameOfStrayBytesStaysShort) {
  for (const std::string& name : {std::string(64u << 20, '\x80'), repeat("\xF0\x80", 1000)}) {
    // Written as raw JSON: the name's bytes go into the line unchanged.
    const auto lines = answer_lines("{\"cmd\":\"" + name + "\"}");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), 4096u);
    EXPECT_TRUE(is_valid_utf8(lines[0]));
    EXPECT_NE(lines[0].find("\xE2\x80\xA6\",\"tsMs\""), std::string::npos) << lines[0].substr(0, 200);
  }
}

}  // namespace
}  // namespace captions
