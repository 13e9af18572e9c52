#include "app/version_text.h"

#include "common/version.h"

namespace captions {

std::string version_text(const std::string& loaded_sherpa_onnx) {
  std::string text = std::string("tallowin ") + kEngineVersion + "\n";
  text += "host protocol " + std::to_string(kProtocolVersion) + "\n";
  text += std::string("sherpa-onnx ") + kSherpaOnnxBuildVersion;
  // The library is found at run time: a different one is worth a word.
  if (loaded_sherpa_onnx != kSherpaOnnxBuildVersion) {
    text += " (loaded library: " + (loaded_sherpa_onnx.empty() ? std::string("unknown") : loaded_sherpa_onnx) + ")";
  }
  text += "\n";
  text += std::string("llama.cpp ") + kLlamaCppBuildVersion + "\n";
  return text;
}

}  // namespace captions
