#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

// Checks of the plain-text model files that sherpa-onnx parses without
// reporting errors (it ends the process, or fails later while decoding).
// Each returns true when the file is usable; otherwise `error` (when given)
// receives "<path>: <what is wrong>".
namespace captions {

// A transducer's tokens file: every line is "symbol id" or a lone id, and
// every id the model can emit (1 to vocab_size - 1) has a symbol.
bool check_transducer_tokens(const std::string& path, std::int64_t vocab_size,
                             std::string* error);

// The symbols of a transducer's tokens file (a lone id stands for a
// space). Empty when the file cannot be read.
std::set<std::string, std::less<>> read_transducer_token_symbols(const std::string& path);

// A Qwen3-ASR tokenizer directory: the vocabulary (a JSON object of token
// ids), the merges and the tokenizer config (names: model_catalogue.h),
// together defining the special tokens the recogniser builds its prompt
// from, "<asr_text>" among them.
bool check_qwen3_asr_tokenizer(const std::string& dir, std::string* error);

}  // namespace captions
