#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace captions {

// Hotwords are names and terms. A longer entry (in bytes) is dropped: one
// pasted paragraph would otherwise reach every recognition prompt.
inline constexpr std::size_t kMaxHotwordBytes = 64;
// The first this many entries of a list are used; the rest are dropped.
inline constexpr std::size_t kMaxHotwordCount = 200;

// The list without entries longer than kMaxHotwordBytes, cut to
// kMaxHotwordCount entries.
std::vector<std::string> limit_hotwords(std::vector<std::string> hotwords);

// One hotword as the streaming recogniser's hotword buffer takes it: digits,
// & ( ) , and ASCII white space collapse to single spaces, then trimmed.
std::string sanitize_xasr_hotword(const std::string& hotword);

// One sanitised phrase per line, each ended by "\n"; the list is limited as
// limit_hotwords does, and phrases shorter than two bytes and exact repeats
// are dropped. Empty when nothing survives.
std::string build_xasr_hotwords_buf(const std::vector<std::string>& hotwords);

// The lines of a streaming hotword buffer that the recogniser can turn into
// its tokens (`tokens`: the symbols of its tokens file). It skips any other
// line itself, but only after complaining on standard error (and a word
// that begins with ':' it takes for a score). So a line is kept when it is
// valid UTF-8, no word begins with ':', and every piece the recogniser will
// look up is a token: runs of letters it spells with its BPE vocabulary,
// every other character on its own.
std::string keep_encodable_xasr_hotwords(std::string_view buffer,
                                         const std::set<std::string, std::less<>>& tokens);

// At most `max_entries` phrases joined by "," (chat-template markers are
// removed, commas and line breaks inside a phrase become spaces); entries
// longer than kMaxHotwordBytes, phrases shorter than two bytes and exact
// repeats are dropped. Empty when nothing survives.
std::string build_qwen_hotwords_csv(const std::vector<std::string>& hotwords,
                                    std::size_t max_entries);

}  // namespace captions
