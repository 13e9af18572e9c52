/*
 * Builds the paths of a speech model's files from its directory, without looking at the disk.
 */
#include "model_check/model_files.h"

#include <filesystem>

namespace captions {
namespace {

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

XasrModelFiles xasr_model_files(const std::string& dir) {
  // Values fill the struct by position and are all strings, so a swapped pair would still compile.
  return {join(dir, "encoder.int8.onnx"), join(dir, "decoder.onnx"), join(dir, "joiner.int8.onnx"),
          join(dir, "tokens.txt"), join(dir, "bpe.vocab")};
}

Qwen3AsrModelFiles qwen3_asr_model_files(const std::string& dir) {
  return {join(dir, "conv_frontend.onnx"), join(dir, "encoder.int8.onnx"),
          join(dir, "decoder.int8.onnx"), join(dir, "tokenizer")};
}

}  // namespace captions
