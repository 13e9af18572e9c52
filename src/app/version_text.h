#pragma once

#include <string>

namespace captions {

// What "tallowin --version" prints, every line ending in a line feed:
// "tallowin X.Y.Z" first, then the host protocol's revision and the
// versions of sherpa-onnx and llama.cpp the engine was built with.
// `loaded_sherpa_onnx` is the release the loaded library reports; it is
// named too when it differs from the one built with.
std::string version_text(const std::string& loaded_sherpa_onnx);

}  // namespace captions
