/*
 * Delegates to trim_lower, which turns " ZH-TW " into "zh-tw".
 */
#include "translation/language_code.h"

#include "common/utf8.h"

namespace captions {

std::string normalize_language_code(std::string_view code) {
  return trim_lower(code);
}

}  // namespace captions
