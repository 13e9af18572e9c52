#pragma once

#include <cstddef>
#include <string>

namespace captions {

// `bytes` random bytes from the kernel's cryptographic generator as
// lower-case hex (two characters per byte); empty when the system gives none.
std::string random_hex(std::size_t bytes);

}  // namespace captions
