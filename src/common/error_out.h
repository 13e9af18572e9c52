#pragma once

#include <string>
#include <utility>

namespace captions {

// For functions that report a failure by their result and say why through
// an optional `std::string* error` (null: the caller does not ask).
inline void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// set_error, then false: `return fail(error, "...");`.
inline bool fail(std::string* error, std::string message) {
  set_error(error, std::move(message));
  return false;
}

}  // namespace captions
