// The documents that list the options, held against the option table: the
// README's option table (rendered from the table, row for row), the man
// page's option list (names, values and defaults, in order) and the
// protocol reference's table of "start" members (kinds and defaults).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/engine_options.h"
#include "support/schema_documents.h"

namespace captions::testing {
namespace {

// getline removes the newline, and one at the end of the text adds no empty line: "a\nb\n" gives
// two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines from the one that is `heading` up to the next that starts with
// `next_heading`.
std::vector<std::string> section(const std::string& text, const std::string& heading, const std::string& next_heading) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    // The order of these three checks matters. The heading may itself start with next_heading, as
    // "## Command-line options" does with "## ", but inside is still false when it is reached, so
    // it neither ends the section nor becomes part of it.
    if (inside && line.rfind(next_heading, 0) == 0) break;
    if (inside) out.push_back(line);
    if (line == heading) inside = true;
  }
  // A renamed or missing heading is reported here by name; the caller still gets the empty list.
  EXPECT_FALSE(out.empty()) << "no section " << heading;
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text. Without that step, replacing "-" with "\-" would
  // find its own hyphen again and never end. The text in from must not be empty.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
  // the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A value hint is what sets an option with a value apart from a plain switch; the README and man
// page helpers both rely on this.
bool takes_value(const EngineOption& option) { return !option.value_hint.empty(); }

// ---- README

std::string readme_names(const EngineOption& option) {
  // An option with a short form is shown with its two names only, without choices or a value hint.
  if (!option.short_flag.empty()) return "`" + std::string(option.short_flag) + "`, `" + std::string(option.flag) + "`";
  std::string names = "`" + std::string(option.flag);
  if (!option.choices.empty()) {
    std::string choices;
    // The bar between choices is escaped because a bare one would end the table cell: choices a
    // and b appear as a\|b.
    for (const std::string_view choice : option.choices) choices += (choices.empty() ? "" : "\\|") + std::string(choice);
    names += " " + choices;
  } else if (takes_value(option)) {
    names += " " + upper(option.value_hint);
  }
  return names + "`";
}

std::string readme_default(const EngineOption& option) {
  // The order of the checks decides: a note replaces whatever else would be shown, help and
  // version have no default to show, and a switch reads "off" whatever its field holds. Only then
  // is the option's value looked up.
  if (!option.default_note.empty()) return std::string(option.default_note);
  if (option.mode == OptionMode::kHelp || option.mode == OptionMode::kVersion) return "";
  if (!takes_value(option)) return "off";
  const JsonValue value = option_default(option);
  // Strings stand in backticks, and an empty one is written as a pair of quotes so that the cell
  // is not blank. Other kinds, such as the number 4, appear as bare JSON text.
  if (const auto* text = value.get_if<std::string>()) return text->empty() ? "`\"\"`" : "`" + *text + "`";
  return stringify_json(value);
}

std::string readme_scope(const EngineOption& option) {
  switch (option.scope) {
    case OptionScope::kModeChoice:
      return "";
    case OptionScope::kAll:
      return "all";
    case OptionScope::kWavAndCheck:
      return "WAV, check";
    case OptionScope::kWav:
      return "WAV";
    case OptionScope::kWavWithoutRefinement:
      // The flag is found through the field it sets, so the text follows the table if the flag is
      // renamed. holds_alternative comes first because std::get throws when the field points to a
      // member of another type.
      for (const EngineOption& other : engine_options()) {
        if (std::holds_alternative<bool EngineConfig::*>(other.field) &&
            std::get<bool EngineConfig::*>(other.field) == &EngineConfig::enable_refinement && !other.flag.empty()) {
          return "WAV with `" + std::string(other.flag) + "`";
        }
      }
  }
  // Reached when no option with a flag sets enable_refinement, or when the scope has none of the
  // values above.
  return "?";
}

std::vector<std::string> readme_table() {
  std::vector<std::string> rows = {"| Option | Default | Applies to | Effect |", "|---|---|---|---|"};
  for (const EngineOption& option : engine_options()) {
    // An option without a flag can be set only by the host, so it gets no row.
    if (option.flag.empty()) continue;
    // Help texts may contain the mark {default}, which is filled in here so that the number is
    // kept in one place.
    const std::string help = replaced(std::string(option.help), "{default}", option_default_text(option));
    std::string row = "| " + readme_names(option) + " | " + readme_default(option) + " | " + readme_scope(option) + " | " + help + " |";
    // An empty cell comes out as two spaces between the bars, while the README writes one.
    rows.push_back(replaced(row, "|  |", "| |"));
  }
  return rows;
}

TEST(OptionDocs, ReadmeTableIsTheOptionTable) {
  std::vector<std::string> documented;
  for (const std::string& line : section(read_source_file("README.md"), "## Command-line options", "## ")) {
    // Keeps the header, the divider and the rows; any prose in the section is left out of the
    // comparison.
    if (line.rfind("| ", 0) == 0 || line.rfind("|---", 0) == 0) documented.push_back(line);
  }
  const std::vector<std::string> expected = readme_table();
  if (documented == expected) return;
  std::string table;
  // Runs to the end of the longer list, so rows missing from the README and rows it has too many
  // are both reported. The expected rows are gathered on the way, and the last failure prints them
  // as a whole table that can be pasted in.
  for (std::size_t i = 0; i < std::max(documented.size(), expected.size()); ++i) {
    const std::string* is = i < documented.size() ? &documented[i] : nullptr;
    const std::string* should = i < expected.size() ? &expected[i] : nullptr;
    if (should != nullptr) table += *should + "\n";
    if (is == nullptr || should == nullptr || *is != *should) {
      ADD_FAILURE() << "row " << i << "\n  README: " << (is ? *is : "(none)") << "\n  table:  "
                    << (should ? *should : "(none)");
    }
  }
  ADD_FAILURE() << "the README's option table should read:\n" << table;
}

// ---- man page

std::string man_name(std::string_view name) { return replaced(std::string(name), "-", "\\-"); }

// The font macros join their arguments without spaces, so the space before the value and the comma
// between two names sit inside quoted arguments. A hint N gives .BI, the flag, then " N", with the
// flag in bold and the value in italics.
std::string man_tag(const EngineOption& option) {
  if (!option.short_flag.empty()) return ".BR " + man_name(option.short_flag) + " \", \" " + man_name(option.flag);
  if (takes_value(option)) return ".BI " + man_name(option.flag) + " \" " + std::string(option.value_hint) + "\"";
  return ".B " + man_name(option.flag);
}

// "Default: 4." for a value worth naming: not empty, and not one the README
// words instead.
std::string man_default(const EngineOption& option) {
  if (!takes_value(option) || !option.default_note.empty()) return "";
  const std::string text = option_default_text(option);
  return text.empty() ? "" : "Default: " + text + ".";
}

TEST(OptionDocs, ManPageListsEveryOptionInOrderWithItsDefault) {
  // Each ".TP" of OPTIONS: its tag line and the text below it.
  std::vector<std::pair<std::string, std::string>> entries;
  const std::vector<std::string> lines = section(read_source_file("docs/tallowin.1"), ".SH OPTIONS", ".SH ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line after .TP is the entry's tag; it is stepped over so that it does not also count as
    // text.
    if (lines[i] == ".TP" && i + 1 < lines.size()) {
      entries.emplace_back(lines[i + 1], "");
      ++i;
    } else if (!entries.empty() && lines[i].rfind(".SS", 0) != 0) {
      entries.back().second += lines[i] + "\n";
    }
  }
  std::vector<std::string> tags;
  for (const auto& [tag, text] : entries) tags.push_back(tag);
  std::vector<std::string> expected;
  for (const EngineOption& option : engine_options()) {
    if (!option.flag.empty()) expected.push_back(man_tag(option));
  }
  // The loop below steps through entries and options side by side, so it has to stop here unless
  // both lists agree in length and order; otherwise the index could run past the end.
  ASSERT_EQ(tags, expected);
  std::size_t entry = 0;
  for (const EngineOption& option : engine_options()) {
    if (option.flag.empty()) continue;
    const std::string& text = entries[entry++].second;
    SCOPED_TRACE(std::string(option.flag));
    const std::string wanted = man_default(option);
    // An option with no default to name must not mention one at all, so a leftover "Default:"
    // fails too.
    if (wanted.empty()) {
      EXPECT_EQ(text.find("Default:"), std::string::npos) << text;
    } else {
      // The full stop is part of the searched text, so "Default: 4." is not found in "Default:
      // 40."
      EXPECT_NE(text.find(wanted), std::string::npos) << "no \"" << wanted << "\" in:\n" << text;
    }
  }
}

// ---- protocol reference

std::string protocol_kind(const WireKey& key) {
  // An array also names the kind of its items in the plural: items of kind string give "array of
  // strings".
  if (key.kind != "array") return key.kind;
  return key.item_kind == "object" ? "array of objects" : "array of " + key.item_kind + "s";
}

std::string protocol_default(const EngineOption& option) {
  // Strings keep their JSON quotes inside the backticks here, so en is shown as `"en"`, where the
  // README shows `en`. Numbers and booleans stand bare.
  const JsonValue value = option_default(option);
  if (value.is(JsonKind::string) || value.is(JsonKind::array)) return "`" + stringify_json(value) + "`";
  return stringify_json(value);
}

TEST(OptionDocs, ProtocolReferenceGivesEachStartMemberItsKindAndDefault) {
  std::map<std::string, std::string> documented;
  for (const std::string& line : section(read_source_file("docs/protocol.md"), "### `start`", "### ")) {
    // Only rows whose first cell starts with a backtick describe a member, which leaves out the
    // header and the divider.
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    // The leading bar is dropped so that the first cell is the member's name and not an empty
    // string. Each cell then loses the one space on either side.
    std::istringstream row(line.substr(1));
    while (std::getline(row, cell, '|')) cells.push_back(cell.size() >= 2 ? cell.substr(1, cell.size() - 2) : cell);
    ASSERT_GE(cells.size(), 3u) << line;
    documented[cells[0]] = cells[1] + " | " + cells[2];
  }
  std::map<std::string, std::string> expected;
  for (const EngineOption& option : engine_options()) {
    if (option.member.empty()) continue;
    // The key carries backticks because the documented cell keeps them.
    expected["`" + std::string(option.member) + "`"] =
        protocol_kind(option_member_key(option)) + " | " + protocol_default(option);
  }
  // Both sides are maps, so the order of the rows is free, but a missing member, an extra one or a
  // different kind or default fails.
  EXPECT_EQ(documented, expected);
}

}  // namespace
}  // namespace captions::testing
