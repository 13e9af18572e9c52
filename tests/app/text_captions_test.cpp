#include "app/text_captions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/caption_events.h"

namespace captions {
namespace {

using testing::final_event;

DraftEvent draft_event(std::uint64_t id, std::string text) {
  return DraftEvent{.utterance_id = id, .source_text = std::move(text)};
}

// What a TextCaptions wrote, standard output and standard error apart.
struct Screen {
  std::string out;
  std::string err;
  int columns = 80;

  TextOutput output(bool terminal) {
    TextOutput o;
    o.out = [this](std::string_view t) { out += t; };
    o.err = [this](std::string_view t) { err += t; };
    o.terminal = terminal;
    o.columns = [this] { return columns; };
    return o;
  }
};

TEST(TextCaptions, FinalLines) {
  const struct {
    FinalEvent event;
    const char* text;
  } cases[] = {
      {final_event(1, 1000, 3560, "hello world", "[fr] bonjour", "spk_1"),
       "[00:01.0 - 00:03.5] spk_1: hello world\n"
       "                    [fr] bonjour\n"},
      {final_event(2, 0, 999, "no speaker, no translation"), "[00:00.0 - 00:00.9] no speaker, no translation\n"},
      {final_event(3, 3599999, 3723456, "past the hour", "", "me"),
       "[59:59.9 - 1:02:03.4] me: past the hour\n"},
      // A model's (or a hotword's) control characters cannot reach the
      // terminal: no line breaks inside a caption, no escape sequences.
      {final_event(4, 0, 100, "two\nlines\x1b[2J\r", "a\tb\xC2\x9B" "c", "spk\x1b]0;x\x07"),
       "[00:00.0 - 00:00.1] spk ]0;x : two lines [2J \n"
       "                    a b c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(final_caption_text(c.event), c.text);
}

TEST(TextCaptions, PrintableTextRepairsBrokenUtf8AndKeepsTheRest) {
  EXPECT_EQ(printable_text("caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD"), "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(printable_text("a\xFF" "b\x7F"), "a\xEF\xBF\xBD" "b ");
}

TEST(TextCaptions, OnAPipeOnlyFinalsAndErrorsAppear) {
  Screen screen;
  TextCaptions captions(screen.output(false));
  captions.show(ReadyEvent{});
  captions.show(draft_event(1, "alpha"));
  captions.show(final_event(1, 0, 1500, "hello world", "", "spk_1"));
  captions.show(ErrorEvent{.code = "MT_SERVER_DOWN", .message = "translation server is down"});
  captions.show(MetricsEvent{});
  captions.finish();
  EXPECT_EQ(screen.out, "[00:00.0 - 00:01.5] spk_1: hello world\n");
  EXPECT_EQ(screen.err, "tallowin: MT_SERVER_DOWN: translation server is down\n");
}

TEST(TextCaptions, OnATerminalTheDraftIsRedrawnInPlaceAndMakesWayForFinals) {
  Screen screen;
  TextCaptions captions(screen.output(true));
  captions.show(draft_event(1, "alpha"));
  captions.show(draft_event(1, "alpha bravo"));
  EXPECT_EQ(screen.out, "\ralpha\x1b[K\ralpha bravo\x1b[K");
  screen.out.clear();

  // The next utterance's draft came before the first one's final: the final
  // takes the line and the newer draft is drawn again below it.
  captions.show(draft_event(2, "charlie"));
  captions.show(final_event(1, 0, 1500, "hello world"));
  EXPECT_EQ(screen.out, "\rcharlie\x1b[K\r\x1b[K[00:00.0 - 00:01.5] hello world\n\rcharlie\x1b[K");
  screen.out.clear();

  // An error starts on a line of its own and the draft comes back after it.
  captions.show(ErrorEvent{.code = "X"});
  EXPECT_EQ(screen.out, "\r\x1b[K\rcharlie\x1b[K");
  EXPECT_EQ(screen.err, "tallowin: X: \n");
  screen.out.clear();

  // Its own final ends the draft; nothing is left to clear at the end.
  captions.show(final_event(2, 2000, 3000, "hello world"));
  EXPECT_EQ(screen.out, "\r\x1b[K[00:02.0 - 00:03.0] hello world\n");
  screen.out.clear();
  captions.finish();
  EXPECT_EQ(screen.out, "");

  // A draft left at the end (its utterance was dropped) is taken away.
  captions.show(draft_event(3, "delta"));
  captions.finish();
  EXPECT_EQ(screen.out, "\rdelta\x1b[K\r\x1b[K");
}

TEST(TextCaptions, DraftLineNeverWrapsAndKeepsItsNewestWords) {
  Screen screen;
  screen.columns = 12;
  TextCaptions captions(screen.output(true));
  captions.show(draft_event(1, "alpha bravo charlie"));
  // 11 columns: an ellipsis and the last ten.
  EXPECT_EQ(screen.out, "\r\xE2\x80\xA6vo charlie\x1b[K");
  screen.out.clear();
  screen.columns = 30;  // the window grew
  captions.show(draft_event(1, "alpha bravo charlie delta"));
  EXPECT_EQ(screen.out, "\ralpha bravo charlie delta\x1b[K");
}

TEST(TextCaptions, FitToColumns) {
  const std::string han = "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C";  // 4 wide characters
  const struct {
    std::string text;
    int columns;
    std::string fitted;
  } cases[] = {
      {"short", 6, "short"},
      {"exactly", 7, "\xE2\x80\xA6" "actly"},
      {"unknown width", 0, "unknown width"},
      {std::string(100, 'x'), 0, "\xE2\x80\xA6" + std::string(78, 'x')},
      {han, 9, han},
      // Two columns each: an ellipsis and the last three.
      {han, 8, "\xE2\x80\xA6\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C"},
      {"ab", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_columns(c.text, c.columns), c.fitted) << c.text << " " << c.columns;
}

}  // namespace
}  // namespace captions
