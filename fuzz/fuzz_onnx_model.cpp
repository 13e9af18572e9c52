// The ONNX model reader behind the model checks: any bytes are read or
// refused with a reason, without trusting a length in them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model_check/onnx_model_reader.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  OnnxModelInfo info;
  std::string error;
  if (!parse_onnx_model(data, size, &info, &error)) FUZZ_CHECK(!error.empty());
  return 0;
}
