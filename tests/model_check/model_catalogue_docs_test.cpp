/*
 * Cuts one section out of each document and compares it with text built from model_catalogue().
 * For the README, small helpers render an entry as the exact Markdown of its table cell, so
 * wording, order and punctuation all have to match. For the man page the test only looks for each
 * name somewhere in the section.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_check/model_catalogue.h"
#include "support/schema_documents.h"

// The README's model table and the man page's FILES section are copies of
// the model catalogue for people; these keep them to it.
namespace captions {
namespace {

// From the line that starts with `heading` up to the next line that starts
// with `next`.
std::string section(const std::string& text, const std::string& heading, const std::string& next) {
  // The newline in front ties the heading to the start of a line, so a heading on the very first
  // line of the text is not found.
  const std::size_t start = text.find("\n" + heading);
  if (start == std::string::npos) return {};
  // Searching from start + 1 steps over the heading's own newline. With "## " as `next`, the
  // heading would otherwise match itself and the section would be empty.
  const std::size_t end = text.find("\n" + next, start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string code(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  // The separator is added once there is text before it: "a" and "b" with ", " give "a, b".
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string folder_file(const ModelFolderFile& file) {
  // An entry without contents is a plain file; one with contents is a folder, shown as `name/`
  // (`a`, `b`).
  if (file.contents.empty()) return (file.optional ? "optional " : "") + code(file.name);
  std::vector<std::string> contents;
  for (std::string_view name : file.contents) contents.push_back(code(name));
  return code(std::string(file.name) + "/") + " (" + joined(contents, ", ") + ")";
}

// The README's "Path in the models folder" cell of an entry.
std::string readme_location(const ModelEntry& entry) {
  switch (entry.lookup) {
    case ModelLookup::kFile:
      return code(entry.names.front());
    case ModelLookup::kFolder: {
      std::vector<std::string> files;
      for (const ModelFolderFile& file : entry.files) files.push_back(folder_file(file));
      return code(entry.names.front() + "/") + " (or a folder whose name starts with " +
             code(entry.listing_prefix) + ") with " + joined(files, ", ");
    }
    case ModelLookup::kSearch: {
      // The first name stands alone and the alternatives follow in brackets. Names a and b with
      // prefix p and suffix .onnx give `a` (or `b`, or any `p*.onnx`).
      std::vector<std::string> others;
      for (std::size_t i = 1; i < entry.names.size(); ++i) others.push_back("or " + code(entry.names[i]));
      if (!entry.listing_prefix.empty()) {
        others.push_back("or any " + code(std::string(entry.listing_prefix) + "*" + std::string(entry.listing_suffix)));
      }
      return code(entry.names.front()) + (others.empty() ? "" : " (" + joined(others, ", ") + ")");
    }
  }
  // Each case returns, so only a lookup value without a case gets here.
  return {};
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  // Text of nothing but spaces has no first character to keep, and substr would throw on npos.
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// "| a | b |" gives "a" and "b": nothing follows the last bar, so no empty cell is added. A bar
// inside a cell would split it.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream parts(row);
  std::string part;
  std::getline(parts, part, '|');  // before the first bar
  while (std::getline(parts, part, '|')) out.push_back(trimmed(part));
  return out;
}

TEST(ModelCatalogueDocs, ReadmeTableListsEveryRoleInCheckOrderWithItsPaths) {
  const std::string table = section(testing::read_source_file("README.md"), "## Real model layout", "## ");
  ASSERT_FALSE(table.empty()) << "README.md has no \"Real model layout\" section";
  std::vector<std::vector<std::string>> rows;  // below the header's |---| line
  bool below_header = false;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (below_header && line.starts_with("|")) rows.push_back(cells(line));
    // Set after the row check, so the |--- line itself is not taken for a row.
    below_header = below_header || line.starts_with("|---");
  }
  const std::vector<ModelEntry>& catalogue = model_catalogue();
  // Stops the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(rows.size(), catalogue.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ModelEntry& entry = catalogue[i];
    const std::string expected = code(entry.label) + " | " + readme_location(entry);
    ASSERT_GE(rows[i].size(), 2u);
    EXPECT_EQ(rows[i][0] + " | " + rows[i][1], expected) << "row " << i + 1 << " of the README's model table";
  }
}

// Every name a start looks for is in the man page (in its own words there).
TEST(ModelCatalogueDocs, ManPageNamesEveryFileAStartLooksFor) {
  std::string files = section(testing::read_source_file("docs/tallowin.1"), ".SH FILES", ".SH ");
  ASSERT_FALSE(files.empty()) << "docs/tallowin.1 has no FILES section";
  // Man page source writes a hyphen as \-, which would hide names that contain one.
  for (std::size_t at = files.find("\\-"); at != std::string::npos; at = files.find("\\-", at)) {
    files.replace(at, 2, "-");
  }
  for (const ModelEntry& entry : model_catalogue()) {
    std::vector<std::string> names;
    // A name with a path is looked for piece by piece: "a/b.onnx" needs "a" and "b.onnx", not the
    // whole path.
    for (const std::string& name : entry.names) {
      std::istringstream parts(name);
      for (std::string part; std::getline(parts, part, '/');) names.push_back(part);
    }
    if (!entry.listing_prefix.empty()) {
      names.push_back(entry.lookup == ModelLookup::kFolder
                          ? std::string(entry.listing_prefix)
                          : std::string(entry.listing_prefix) + "*" + std::string(entry.listing_suffix));
    }
    for (const std::string& name : names) EXPECT_NE(files.find(name), std::string::npos) << entry.label << ": " << name;
  }
}

}  // namespace
}  // namespace captions
