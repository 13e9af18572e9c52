#pragma once

#include <string>
#include <string_view>

namespace captions {

// `text` without the chat-template markers a model server would read as
// special tokens: "<|name|>" (ChatML and the Qwen and Hunyuan families),
// its full-width form "<｜name｜>" (Hunyuan), and the tag-shaped Qwen tokens
// such as "<asr_text>" and "<think>". llama-server tokenizes the rendered
// chat with special-token parsing on, so a host-supplied term holding one
// could end a turn or open a new one. Removal is repeated until no marker
// is left, as the pieces around a removed marker may join into another;
// text without markers comes back unchanged.
std::string strip_prompt_markers(std::string_view text);

}  // namespace captions
