/*
 * Reads JSON text into a tree of JsonValue and writes such a tree back as compact text. Reading
 * runs one recursive descent parser over the caller's text: a single position moves forward, each
 * parse step leaves it just past what it consumed, and the first failure stores a message and
 * unwinds as false. Writing walks the tree recursively and appends to one string, with strings and
 * object keys going through the same escaping. The accessors for objects, strings and arrays fall
 * back to static empty values, so they can return references for every kind.
 */
#include "common/json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace captions {

// The reference points into this value, so it is good only while the value lives and keeps its
// object; the fallback lasts beyond the call because it is static. The string and array accessors
// work the same way.
const JsonObject& JsonValue::as_object() const {
  static const JsonObject empty;
  const auto* o = std::get_if<JsonObject>(&value);
  return o ? *o : empty;
}

const std::string& JsonValue::as_string() const {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&value);
  return s ? *s : empty;
}

const JsonArray& JsonValue::as_array() const {
  static const JsonArray empty;
  const auto* a = std::get_if<JsonArray>(&value);
  return a ? *a : empty;
}

namespace {

// The outermost value has depth 0 and the contents of an array or object are one deeper, so a
// value at depth 64 is accepted and one at 65 refused. This bounds the parser's use of the stack.
constexpr int kMaxDepth = 64;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF. The lead byte takes the top bits and each following byte
// six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Single forward pass; recursion per nesting level, bounded by kMaxDepth.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Good for one call per parser, since the position is never reset.
  std::optional<JsonValue> parse_document() {
    skip_space();
    JsonValue v;
    if (!parse_value(0, v)) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) {
      fail("trailing characters after JSON value");
      return std::nullopt;
    }
    return v;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const char* message) {
    error_ = message;
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Does no bounds check; callers test at_end() first.
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }

  // The first character alone decides the kind. On success the position is just past the value; on
  // failure `out` has not been changed.
  bool parse_value(int depth, JsonValue& out) {
    if (depth > kMaxDepth) return fail("JSON nesting depth exceeded");
    skip_space();
    if (at_end()) return fail("unexpected end of JSON");
    const char c = peek();
    switch (c) {
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out.value = std::move(s);
        return true;
      }
      case '[':
        return parse_array(depth, out);
      case '{':
        return parse_object(depth, out);
      case 't':
        return parse_literal("true", JsonValue(true), out);
      case 'f':
        return parse_literal("false", JsonValue(false), out);
      case 'n':
        return parse_literal("null", JsonValue(), out);
      default:
        if (c == '-' || is_digit(c)) return parse_number(out);
        return fail("unexpected character in JSON");
    }
  }

  bool parse_literal(std::string_view word, JsonValue literal, JsonValue& out) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of reading
    // too far. What follows the word is left to the caller: "truex" fails there.
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    out = std::move(literal);
    return true;
  }

  bool parse_number(JsonValue& out) {
    const std::size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (at_end()) return fail("invalid number");
    }
    // A leading zero stands alone: "012" yields 0 here, and the caller then fails on the "12" that
    // remains.
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      return fail("invalid number");
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (at_end() || !is_digit(peek())) return fail("invalid fraction");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) return fail("invalid exponent");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    // The C conversions need a terminated copy.
    const std::string literal(text_.substr(start, pos_ - start));
    char* end = nullptr;
    if (integral) {
      // strtoll sets errno only on failure, so an old ERANGE must be cleared first. A literal too
      // large for 64 bits, such as 9223372036854775808, falls through and becomes a double.
      errno = 0;
      const long long i = std::strtoll(literal.c_str(), &end, 10);
      if (errno != ERANGE && end == literal.c_str() + literal.size()) {
        out.value = static_cast<std::int64_t>(i);
        return true;
      }
    }
    errno = 0;
    const double d = std::strtod(literal.c_str(), &end);
    // 1e400 overflows and is refused rather than stored as infinity. The end check matters because
    // strtod follows the locale's decimal point and may stop early.
    if (errno == ERANGE || end != literal.c_str() + literal.size() ||
        std::fabs(d) > std::numeric_limits<double>::max()) {
      return fail("number out of range");
    }
    out.value = d;
    return true;
  }

  // Four hex digits at the position, or -1.
  int read_hex4() {
    // The position never exceeds the size, so this unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[pos_ + i]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    pos_ += 4;
    return unit;
  }

  bool parse_unicode_escape(std::string& out) {
    const int unit = read_hex4();
    if (unit < 0) return fail("invalid \\uXXXX escape");
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        return fail("unpaired high surrogate");
      }
      pos_ += 2;
      const int low = read_hex4();
      // The -1 for bad hex digits is below 0xDC00, so it is refused here too.
      if (low < 0xDC00 || low > 0xDFFF) return fail("invalid low surrogate");
      cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
           (static_cast<std::uint32_t>(low) - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Appends to `out`, so callers pass an empty string. Bytes from 0x80 up are copied as they are,
  // without a UTF-8 check.
  bool parse_string(std::string& out) {
    if (at_end() || peek() != '"') return fail("expected '\"'");
    ++pos_;
    for (;;) {
      // Copy the run of plain bytes in one go.
      std::size_t run = pos_;
      while (run < text_.size()) {
        // Unsigned, because where char is signed a UTF-8 byte would be negative and pass for a
        // control character.
        const auto b = static_cast<unsigned char>(text_[run]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (at_end()) return fail("unterminated JSON string");
      // The run stopped at a quote, a backslash or a control byte, so whatever is neither of the
      // first two is an error.
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return fail("unescaped control character in JSON string");
      if (at_end()) return fail("unterminated escape in JSON string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default:
          return fail("unknown escape sequence");
      }
    }
  }

  bool parse_array(int depth, JsonValue& out) {
    ++pos_;  // '['
    JsonArray items;
    skip_space();
    // The empty array is handled apart because the loop demands a value on every turn, which is
    // also what refuses "[1,]".
    if (!at_end() && peek() == ']') {
      ++pos_;
      out.value = std::move(items);
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!parse_value(depth + 1, item)) return false;
      items.push_back(std::move(item));
      skip_space();
      if (at_end()) return fail("unterminated array");
      const char c = text_[pos_++];
      if (c == ']') break;
      if (c != ',') return fail("expected ',' or ']' in array");
    }
    out.value = std::move(items);
    return true;
  }

  bool parse_object(int depth, JsonValue& out) {
    ++pos_;  // '{'
    JsonObject members;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      out.value = std::move(members);
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      // A key must follow the opening brace or a comma, so "{"a":1,}" fails here.
      if (!parse_string(key)) return false;
      skip_space();
      if (at_end() || peek() != ':') return fail("expected ':' in object");
      ++pos_;
      JsonValue member;
      if (!parse_value(depth + 1, member)) return false;
      members.insert_or_assign(std::move(key), std::move(member));  // last duplicate wins
      skip_space();
      if (at_end()) return fail("unterminated object");
      const char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') return fail("expected ',' or '}' in object");
    }
    out.value = std::move(members);
    return true;
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool needs_escape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of bytes that need no escape in one go.
    std::size_t run = i;
    while (run < s.size() && !needs_escape(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const auto b = static_cast<unsigned char>(s[run]);
    switch (b) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    i = run + 1;
  }
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_escaped(out, s);
  out.push_back('"');
}

// Recurses once per nesting level. The parser's depth limit does not apply here, so a tree built
// in code goes as deep as it was nested.
void append_value(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::null:
      out += "null";
      break;
    case JsonKind::boolean:
      out += std::get<bool>(v.value) ? "true" : "false";
      break;
    case JsonKind::integer: {
      // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no terminator,
      // so the returned pointer marks the end.
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v.value));
      out.append(buf, r.ptr);
      break;
    }
    case JsonKind::number: {
      const double d = std::get<double>(v.value);
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      char buf[32];
      // At most 22 characters, as in -1.23456789012345e-308. A whole double loses its kind: 2.0 is
      // written as 2, which parses back as an integer.
      const int n = std::snprintf(buf, sizeof buf, "%.15g", d);
      out.append(buf, static_cast<std::size_t>(n));
      break;
    }
    case JsonKind::string:
      append_string(out, std::get<std::string>(v.value));
      break;
    case JsonKind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : std::get<JsonArray>(v.value)) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case JsonKind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : std::get<JsonObject>(v.value)) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_value(out, member);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text, std::string* error) {
  Parser parser(text);
  auto result = parser.parse_document();
  // The message lives in the parser, which ends with this call, so it is copied out.
  if (!result && error) *error = parser.error();
  return result;
}

std::string stringify_json(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  append_value(out, value);
  return out;
}

std::string escape_json_string(std::string_view s) {
  std::string out;
  // Escaping never shortens the text; the eight extra bytes leave room for a few escapes before
  // the string has to grow.
  out.reserve(s.size() + 8);
  append_escaped(out, s);
  return out;
}

}  // namespace captions
