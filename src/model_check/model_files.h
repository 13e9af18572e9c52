#pragma once

#include <string>

// The files inside a speech model's directory (named in model_catalogue.h)
// that the runtime loads and the model checks read.
namespace captions {

struct XasrModelFiles {
  std::string encoder;
  std::string decoder;
  std::string joiner;
  std::string tokens;
  std::string bpe_vocab;  // optional; needed only for hotwords
};
XasrModelFiles xasr_model_files(const std::string& dir);

struct Qwen3AsrModelFiles {
  std::string conv_frontend;
  std::string encoder;
  std::string decoder;
  std::string tokenizer;  // a directory
};
Qwen3AsrModelFiles qwen3_asr_model_files(const std::string& dir);

}  // namespace captions
