/*
 * Checks a speech model's plain-text files and hands back the symbols of a token list. Each public
 * function reads a whole file into memory through one shared reader, then collects the tokens or
 * ids it defines in a set. The two checks compare that set with what the model needs and stop at
 * the first problem, so the error names one file or directory and one reason. The symbol reader
 * uses the same word splitting but reports nothing.
 */
#include "model_check/model_check_text_files.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "model_check/model_catalogue.h"

namespace captions {
namespace {

// Returns false in every case so that a check can report and leave in one statement. A null error
// only drops the text.
bool fail(std::string* error, const std::string& path, const std::string& reason) {
  if (error != nullptr) *error = path + ": " + reason;
  return false;
}

// The whole file, or nothing (with the reason) when it is not a readable
// regular file.
std::optional<std::string> read_regular_file(const std::string& path, std::string* reason) {
  std::error_code ec;
  // This overload reports through ec instead of throwing. The code can go unread because the
  // returned type carries the outcome: not_found and none both fail exists(), and unknown falls
  // through to the regular-file test. Links are followed, so a link to a regular file is accepted.
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) {
    *reason = "is missing";
    return std::nullopt;
  }
  if (std::filesystem::is_directory(st)) {
    *reason = "is a directory, not a file";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(st)) {
    *reason = "is not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = "cannot be opened";
    return std::nullopt;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *reason = "cannot be read";
    return std::nullopt;
  }
  return content;
}

// Splits at runs of ASCII white space, so "  a \t12\r" gives "a" and "12" and files with CRLF
// endings need no special care. The views point into the caller's text and are valid only while
// that text is unchanged.
std::vector<std::string_view> split_words(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::vector<std::string_view> words;
  std::size_t at = line.find_first_not_of(kSpace);
  while (at != std::string_view::npos) {
    const std::size_t end = line.find_first_of(kSpace, at);
    // When no white space follows, npos as the count takes the rest of the line, and the next
    // statement then ends the loop.
    words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    at = end == std::string_view::npos ? end : line.find_first_not_of(kSpace, end);
  }
  return words;
}

// A whole word that is a decimal int32, as a stream extraction reads it.
std::optional<std::int32_t> parse_int32(std::string_view word) {
  // from_chars does not accept a leading plus, so it is removed first: "+7" gives 7.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The end test refuses trailing characters, as in "12a"; the error code covers an empty word and
  // values outside int32, such as 2147483648.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The value of a JSON token id, when it is one the tokenizer accepts.
std::optional<std::int32_t> token_id(const JsonValue& value) {
  const std::int64_t* id = value.get_if<std::int64_t>();
  // The range is tested on the 64-bit value, so the cast below cannot change it.
  if (id == nullptr || *id < 0 || *id > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*id);
}

}  // namespace

// Requires a symbol for ids 1 to vocab_size - 1, whatever their order in the file. Duplicate ids
// and ids beyond the vocabulary do no harm, and id 0 may be absent. With a vocab_size of 1 or less
// the final loop never runs.
bool check_transducer_tokens(const std::string& path, std::int64_t vocab_size,
                             std::string* error) {
  std::string reason;
  const std::optional<std::string> content = read_regular_file(path, &reason);
  if (!content) return fail(error, path, reason);

  std::set<std::int64_t> ids;
  std::istringstream lines(*content);
  std::string line;
  // Blank lines are skipped but still counted, so the number in the message is the line's real
  // position in the file.
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    const std::vector<std::string_view> words = split_words(line);
    if (words.empty()) continue;
    // A lone word is an id whose symbol is a space.
    const std::string_view id_word = words.size() == 1 ? words[0] : words[1];
    const std::optional<std::int32_t> id = parse_int32(id_word);
    // With two words the second must be a number: "a 12" passes, while "a b" and "a b 12" both end
    // the check.
    if (words.size() > 2 || (words.size() == 2 && !id)) {
      return fail(error, path,
                  "line " + std::to_string(number) + " is not \"symbol id\": " + line);
    }
    if (id) ids.insert(*id);
  }
  // A vocab_size of 4 asks for ids 1, 2 and 3; the lowest one absent is the one reported.
  for (std::int64_t id = 1; id < vocab_size; ++id) {
    if (ids.count(id) == 0) {
      return fail(error, path,
                  "no symbol for token id " + std::to_string(id) + " (the model has " +
                      std::to_string(vocab_size) + " tokens)");
    }
  }
  return true;
}

// Does no validation: lines with no words or more than two are passed over, and ids are not
// parsed. An unreadable file and one without symbols both give an empty set, so a caller that must
// tell them apart needs check_transducer_tokens.
std::set<std::string, std::less<>> read_transducer_token_symbols(const std::string& path) {
  std::set<std::string, std::less<>> symbols;
  std::string reason;
  const std::optional<std::string> content = read_regular_file(path, &reason);
  if (!content) return symbols;
  std::istringstream lines(*content);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string_view> words = split_words(line);
    // Splitting swallows a symbol that is itself a space, so the line "  7" arrives as the single
    // word "7" and stands for " ".
    if (words.size() == 1) symbols.insert(" ");
    if (words.size() == 2) symbols.insert(std::string(words[0]));
  }
  return symbols;
}

// Goes through the vocabulary, the merges and the config in that order, then looks for the special
// tokens in the union of what the vocabulary and the config define.
bool check_qwen3_asr_tokenizer(const std::string& dir, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail(error, dir, "is not a directory");
  }
  const std::string vocab_path = dir + "/" + std::string(kQwen3VocabFile);
  const std::string merges_path = dir + "/" + std::string(kQwen3MergesFile);
  const std::string config_path = dir + "/" + std::string(kQwen3TokenizerConfigFile);
  std::string reason;

  const std::optional<std::string> vocab_text = read_regular_file(vocab_path, &reason);
  if (!vocab_text) return fail(error, vocab_path, reason);
  std::string json_error;
  const std::optional<JsonValue> vocab = parse_json(*vocab_text, &json_error);
  if (!vocab) return fail(error, vocab_path, "is not valid JSON (" + json_error + ")");
  if (!vocab->is(JsonKind::object)) return fail(error, vocab_path, "is not a JSON object");
  std::set<std::string, std::less<>> tokens;
  for (const auto& [token, id] : vocab->as_object()) {
    // A token with an unusable id is left out, so a special token listed with id -1 is later
    // reported as absent.
    if (token_id(id)) tokens.insert(token);
  }
  if (tokens.empty()) return fail(error, vocab_path, "holds no token ids");

  // The merges only have to be readable; their content is not examined.
  if (!read_regular_file(merges_path, &reason)) return fail(error, merges_path, reason);

  const std::optional<std::string> config_text = read_regular_file(config_path, &reason);
  if (!config_text) return fail(error, config_path, reason);
  // The added tokens are optional to the tokenizer: a config it cannot read
  // contributes none, and a missing special token is reported below.
  if (const std::optional<JsonValue> config = parse_json(*config_text)) {
    const auto& members = config->as_object();
    const auto added = members.find("added_tokens_decoder");
    if (added != members.end()) {
      for (const auto& [key, entry] : added->second.as_object()) {
        const auto& fields = entry.as_object();
        const auto content = fields.find("content");
        if (content == fields.end() || content->second.as_string().empty()) continue;
        const auto id_member = fields.find("id");
        // The id may come from the entry's own "id" field or from the key it is stored under. A
        // key that is no number becomes -1 and fails the comparison, as a negative key does, while
        // a key of "7" is enough without an "id" field.
        const bool has_id = (id_member != fields.end() && token_id(id_member->second)) ||
                            parse_int32(key).value_or(-1) >= 0;
        if (has_id) tokens.insert(content->second.as_string());
      }
    }
  }

  for (const char* special : {"<|im_start|>", "<|im_end|>", "<|audio_start|>", "<|audio_end|>",
                              "<|audio_pad|>", "<asr_text>"}) {
    // Either file may have supplied the token, so the error is given against the directory and
    // names both.
    if (tokens.count(special) == 0) {
      return fail(error, dir,
                  std::string("the tokenizer has no \"") + special + "\" token (" +
                      std::string(kQwen3VocabFile) + " and " + std::string(kQwen3TokenizerConfigFile) + ")");
    }
  }
  return true;
}

}  // namespace captions
