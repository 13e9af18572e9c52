/*
 * Pins down how JSON text is parsed, written and escaped, and how the value type behaves, with
 * tables of literal input and expected output. A failed parse must yield no value and put a
 * message in the optional error sink, while a successful one must leave the sink as it was.
 * Messages are compared as whole strings, so rewording one in the parser breaks a row here.
 * Written text is compact with sorted object keys, so a parse followed by a write need not give
 * back the same text.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

namespace captions {
namespace {

// For example, depth 2 with inner "1" gives [[1]]. The depth must not be negative, as it becomes
// an unsigned length.
std::string nested_arrays(int depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(ParseJson, RejectsMalformedTextWithItsMessage) {
  struct Case {
    // A std::string rather than a C string, so that one row can carry a NUL byte inside its text.
    std::string text;
    const char* message;
  };
  // A leading 0 is a complete number, so "01" fails on the stray 1 behind it and not as a bad
  // number. The last two rows meet the depth limit in two ways: 66 brackets fail on the innermost
  // array, and 65 fail once a number sits inside them.
  const Case cases[] = {
      {"", "unexpected end of JSON"},
      {" \t\r\n", "unexpected end of JSON"},
      {"\f1", "unexpected character in JSON"},  // form feed is not white space
      {"\xEF\xBB\xBF{}", "unexpected character in JSON"},  // nor is a BOM
      {"[1,]", "unexpected character in JSON"},
      {"{\"a\":1,}", "expected '\"'"},
      {"{a:1}", "expected '\"'"},
      {"{\"a\" 1}", "expected ':' in object"},
      {"{\"a\"", "expected ':' in object"},
      {"[1 2]", "expected ',' or ']' in array"},
      {"[1", "unterminated array"},
      {"{\"a\":1", "unterminated object"},
      {"{\"a\":1 \"b\":2}", "expected ',' or '}' in object"},
      {"[", "unexpected end of JSON"},
      {"01", "trailing characters after JSON value"},
      {"[01]", "expected ',' or ']' in array"},
      {"truex", "trailing characters after JSON value"},
      {"{} {}", "trailing characters after JSON value"},
      {"tru", "invalid literal"},
      {"nul", "invalid literal"},
      {"fals3", "invalid literal"},
      {"-", "invalid number"},
      {"-x", "invalid number"},
      {"1.", "invalid fraction"},
      {"1.e5", "invalid fraction"},
      {"1e", "invalid exponent"},
      {"1e+", "invalid exponent"},
      {"1E-x", "invalid exponent"},
      {"1e999", "number out of range"},
      {"-1e999", "number out of range"},
      {"\"abc", "unterminated JSON string"},
      {"\"a\tb\"", "unescaped control character in JSON string"},
      {std::string("\"a\0b\"", 5), "unescaped control character in JSON string"},
      {"\"\\", "unterminated escape in JSON string"},
      {"\"\\x\"", "unknown escape sequence"},
      {"\"\\u12\"", "invalid \\uXXXX escape"},
      {"\"\\u12G4\"", "invalid \\uXXXX escape"},
      {"\"\\uD83D\"", "unpaired high surrogate"},
      {"\"\\uD83D", "unpaired high surrogate"},
      {"\"\\uD83D\\n\"", "unpaired high surrogate"},
      {"\"\\uD83D\\u0041\"", "invalid low surrogate"},
      {"\"\\uD83D\\uDE0\"", "invalid low surrogate"},
      {"@", "unexpected character in JSON"},
      {nested_arrays(66), "JSON nesting depth exceeded"},
      {nested_arrays(65, "1"), "JSON nesting depth exceeded"},
  };
  for (const auto& c : cases) {
    std::string error = "stale";
    EXPECT_FALSE(parse_json(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
    EXPECT_FALSE(parse_json(c.text).has_value()) << "without a sink: " << c.text;
  }
}

TEST(ParseJson, AcceptsValidTextAndLeavesTheSinkAlone) {
  struct Case {
    std::string text;
    JsonValue expected;
  };
  // One past the largest 64-bit integer turns into a double instead of failing. The pair D83D DE00
  // joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate on its own is accepted,
  // unlike a high one, so a parsed string can hold bytes that are not valid UTF-8. Of two equal
  // keys the last one wins.
  const Case cases[] = {
      {"  {}  ", JsonValue(JsonObject{})},
      {"[]", JsonValue(JsonArray{})},
      {"[ ]", JsonValue(JsonArray{})},
      {"null", JsonValue()},
      {"true", JsonValue(true)},
      {"false", JsonValue(false)},
      {"0", JsonValue(0)},
      {"-0", JsonValue(0)},
      {"-12", JsonValue(-12)},
      {"9223372036854775807", JsonValue(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", JsonValue(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", JsonValue(9223372036854775808.0)},
      {"1.0", JsonValue(1.0)},
      {"1e2", JsonValue(100.0)},
      {"-2.5E-1", JsonValue(-0.25)},
      {"\"\\u0041\"", JsonValue("A")},
      {"\"\\uD83D\\uDE00\"", JsonValue("\xF0\x9F\x98\x80")},
      {"\"\\uDC00\"", JsonValue("\xED\xB0\x80")},
      {"\"\\u00e9\\u4F60\"", JsonValue("\xC3\xA9\xE4\xBD\xA0")},
      {"\"\\u0000\"", JsonValue(std::string(1, '\0'))},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", JsonValue("\"\\/\b\f\n\r\t")},
      {"\"\x7F\xFF\xC3\xA9\"", JsonValue("\x7F\xFF\xC3\xA9")},
      {"{\"a\":1,\"a\":2}", JsonValue(JsonObject{{"a", 2}})},
      {"\t{\"k\" : [1 , {\"x\":null}] }\r\n",
       JsonValue(JsonObject{{"k", JsonArray{1, JsonObject{{"x", nullptr}}}}})},
  };
  for (const auto& c : cases) {
    std::string error = "untouched";
    const auto parsed = parse_json(c.text, &error);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*parsed, c.expected) << c.text;
    // "1.0" has to stay a double and "-0" an integer, whatever equality makes of two kinds with
    // the same number.
    EXPECT_EQ(parsed->kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(error, "untouched");
  }
}

TEST(ParseJson, DepthLimitAllowsSixtyFiveLevels) {
  const auto parsed = parse_json(nested_arrays(65));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(stringify_json(*parsed), nested_arrays(65));
  std::string objects;
  // Counting the outermost value as level 0, 64 objects put the 1 at level 64, the deepest
  // allowed, and wrapping it in one more array moves it to 65. Objects and arrays draw on the same
  // limit.
  for (int i = 0; i < 64; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse_json(objects + "1" + std::string(64, '}')).has_value());
  EXPECT_FALSE(parse_json(objects + "[1]" + std::string(64, '}')).has_value());
}

TEST(ParseJson, HostileInputNeverCrashes) {
  // Deep nesting far past the limit must fail without recursing further.
  std::string error;
  EXPECT_FALSE(parse_json(std::string(1'000'000, '['), &error).has_value());
  EXPECT_EQ(error, "JSON nesting depth exceeded");
  // No message is checked here: the second brace already fails because a key must open with a
  // quote, long before the depth limit.
  EXPECT_FALSE(parse_json(std::string(500'000, '{') , &error).has_value());

  // Random bytes and random mutations of a valid command line.
  const std::string seed =
      R"({"cmd":"audio","pcm16":"AAEC/w==","source":"mic","n":[1,-2.5e3,true,null,"\u00e9\ud83d\ude00"]})";
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The + 1 lets an insert append at the end, and keeps the divisor above zero once a cut has
      // emptied the text.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, static_cast<char>(rng() & 0xFF)); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: text = text.substr(0, at); break;
      }
    }
    std::string err;
    const auto parsed = parse_json(text, &err);
    EXPECT_TRUE(parsed.has_value() || !err.empty());
  }
}

TEST(StringifyJson, WritesCompactSortedText) {
  struct Case {
    JsonValue value;
    std::string expected;
  };
  // Doubles are expected with at most 15 significant digits, so 0.1 + 0.2 comes out as 0.3 and
  // does not parse back to the same value. A whole double such as 1.0 loses its point and would be
  // read again as an integer. JSON has no spelling for infinity or NaN, hence null.
  const Case cases[] = {
      {JsonValue(), "null"},
      {JsonValue(true), "true"},
      {JsonValue(-5), "-5"},
      {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {JsonValue(0.5), "0.5"},
      {JsonValue(1.0), "1"},
      {JsonValue(1e16), "1e+16"},
      {JsonValue(0.00001), "1e-05"},
      {JsonValue(0.1 + 0.2), "0.3"},
      {JsonValue(-0.0), "-0"},
      {JsonValue(1234.5), "1234.5"},
      {JsonValue(9223372036854775808.0), "9.22337203685478e+18"},
      {JsonValue(std::numeric_limits<double>::infinity()), "null"},
      {JsonValue(-std::numeric_limits<double>::infinity()), "null"},
      {JsonValue(std::nan("")), "null"},
      {JsonValue(std::string(1, '\0')), "\"\\u0000\""},
      {JsonValue("a/b\x7F\xE4\xBD\xA0"), "\"a/b\x7F\xE4\xBD\xA0\""},
      {JsonValue(JsonArray{}), "[]"},
      {JsonValue(JsonObject{}), "{}"},
      {JsonValue(JsonArray{1, "x", JsonArray{nullptr}}), "[1,\"x\",[null]]"},
      {JsonValue(JsonObject{{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}"},
      // Unsigned byte order, and a prefix sorts before its extensions.
      {JsonValue(JsonObject{{"\xC3\xA9", 1}, {"ab", 2}, {"a", 3}, {"B", 4}}),
       "{\"B\":4,\"a\":3,\"ab\":2,\"\xC3\xA9\":1}"},
      {JsonValue(JsonObject{{"q\"", "\n"}}), "{\"q\\\"\":\"\\n\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringify_json(c.value), c.expected);
  }
}

TEST(StringifyJson, RoundTripsParsedText) {
  const std::string text = R"({"b":1,"a":2})";
  EXPECT_EQ(stringify_json(*parse_json(text)), R"({"a":2,"b":1})");
  const std::string sorted =
      R"({"arr":[1,2.5,"s\"\\\n",{"z":false,"y":null}],"neg":-7,"uni":"\u001f"})";
  EXPECT_EQ(stringify_json(*parse_json(sorted)),
            R"({"arr":[1,2.5,"s\"\\\n",{"y":null,"z":false}],"neg":-7,"uni":"\u001f"})");
}

TEST(EscapeJsonString, EscapesQuotesBackslashesAndControlBytes) {
  std::string all_controls;
  for (int b = 0; b < 0x20; ++b) all_controls.push_back(static_cast<char>(b));
  EXPECT_EQ(escape_json_string(all_controls),
            "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f");
  EXPECT_EQ(escape_json_string("say \"hi\" \\ /"), "say \\\"hi\\\" \\\\ /");
  EXPECT_EQ(escape_json_string("\x7F\x80\xFF"), "\x7F\x80\xFF");
}

TEST(JsonValue, AccessorsFallBackToSharedEmptyValues) {
  const JsonValue number(3);
  EXPECT_TRUE(number.as_object().empty());
  EXPECT_TRUE(number.as_array().empty());
  EXPECT_TRUE(number.as_string().empty());
  // Equal addresses mean the fallback belongs to no single value, so a reference to it outlives
  // the temporary it was asked from.
  EXPECT_EQ(&number.as_object(), &JsonValue("x").as_object());

  const JsonValue obj(JsonObject{{"k", "v"}});
  EXPECT_EQ(obj.as_object().at("k").as_string(), "v");
  EXPECT_EQ(obj.kind(), JsonKind::object);
  // Ties the order of the JsonKind names to the order of the variant's alternatives; moving one
  // without the other fails here.
  EXPECT_EQ(static_cast<std::size_t>(JsonKind::object), obj.value.index());
  ASSERT_NE(JsonValue(7).get_if<std::int64_t>(), nullptr);
  EXPECT_EQ(JsonValue(7.0).get_if<std::int64_t>(), nullptr);

  // First use from several threads at once sees one shared fallback.
  std::vector<const JsonObject*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The JsonValue is gone at the end of this statement, yet the pointer stays good because it
    // refers to the shared fallback.
    threads.emplace_back([&seen, i] { seen[i] = &JsonValue(i).as_object(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(JsonValue, CopiesAreDeep) {
  JsonValue original(JsonObject{{"list", JsonArray{1, 2}}});
  JsonValue copy = original;
  // Changing the innermost array is what tells a deep copy from a shared one: the original must
  // keep 2 elements while the copy grows to 3.
  std::get<JsonArray>(std::get<JsonObject>(copy.value)["list"].value).push_back(3);
  EXPECT_EQ(original.as_object().at("list").as_array().size(), 2u);
  EXPECT_EQ(copy.as_object().at("list").as_array().size(), 3u);
}

}  // namespace
}  // namespace captions
