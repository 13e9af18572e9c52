// JSON parser and writer: any bytes parse or fail with a message, and what
// the writer makes of a parsed value reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto value = parse_json(text, &error);
  if (!value) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  // What the writer writes always reads back. The first round may change a
  // value: doubles are written with 15 digits, and -0.0, written "-0",
  // reads back as the integer 0. From the second round on the text is
  // stable.
  const auto again = parse_json(stringify_json(*value), &error);
  FUZZ_CHECK(again.has_value());
  const std::string written = stringify_json(*again);
  const auto third = parse_json(written, &error);
  FUZZ_CHECK(third.has_value());
  FUZZ_CHECK(stringify_json(*third) == written);
  return 0;
}
