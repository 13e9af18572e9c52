#pragma once

#include <type_traits>
#include <utility>

namespace captions {

// sherpa-onnx lets C++ exceptions (onnxruntime's errors, std::bad_alloc)
// escape through its C API, and an escaped one would end the engine. Every
// call into the library goes through this: a call that throws counts as one
// that gave nothing.
template <typename Call, typename Result = std::invoke_result_t<Call>>
Result without_exceptions(Call&& call, Result fallback = Result{}) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace captions
