#pragma once

#include <string>
#include <string_view>

namespace captions {

// A language code as the translation module compares it: surrounding ASCII
// white space removed and ASCII letters lowercased; nothing else is folded.
std::string normalize_language_code(std::string_view code);

}  // namespace captions
