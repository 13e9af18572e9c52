/*
 * Builds the paths of a model's files from its directory and fixed names, without touching the
 * disk, so a returned path may not exist.
 */
#include "model_check/model_files.h"

#include <filesystem>

#include "model_check/model_catalogue.h"

namespace captions {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

XasrModelFiles xasr_model_files(const std::string& dir) {
  // Members are filled by position and are all strings, so a swapped order would still compile.
  return {join(dir, kInt8EncoderFile), join(dir, kXasrDecoderFile), join(dir, kXasrJoinerFile),
          join(dir, kXasrTokensFile), join(dir, kXasrBpeVocabFile)};
}

Qwen3AsrModelFiles qwen3_asr_model_files(const std::string& dir) {
  return {join(dir, kQwen3ConvFrontendFile), join(dir, kInt8EncoderFile), join(dir, kQwen3DecoderFile),
          join(dir, kQwen3TokenizerDir)};
}

}  // namespace captions
