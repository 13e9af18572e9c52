#include "translation/language_code.h"

#include "common/utf8.h"

namespace captions {

std::string normalize_language_code(std::string_view code) {
  std::string out = trim_whitespace(code);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace captions
