#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace captions {

// One hotword as the streaming recogniser's hotword buffer takes it: digits,
// & ( ) , and ASCII white space collapse to single spaces, then trimmed.
std::string sanitize_xasr_hotword(const std::string& hotword);

// One sanitised phrase per line, each ended by "\n"; phrases shorter than
// two bytes and exact repeats are dropped. Empty when nothing survives.
std::string build_xasr_hotwords_buf(const std::vector<std::string>& hotwords);

// At most `max_entries` phrases joined by "," (commas and line breaks inside
// a phrase become spaces); phrases shorter than two bytes and exact repeats
// are dropped. Empty when nothing survives.
std::string build_qwen_hotwords_csv(const std::vector<std::string>& hotwords,
                                    std::size_t max_entries);

}  // namespace captions
