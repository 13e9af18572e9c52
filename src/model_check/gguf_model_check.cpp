/*
 * Checks cheaply that a path is a regular file starting with the four GGUF magic bytes, reading
 * nothing further.
 */
#include "model_check/gguf_model_check.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/error_out.h"

namespace captions {

bool check_gguf_model(const std::string& path, std::string* error) {
  std::error_code ec;
  // The error_code overload does not throw; a missing path gives false and is reported here too.
  if (!std::filesystem::is_regular_file(path, ec)) return fail(error, path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return fail(error, path + ": cannot read the GGUF header");
  if (std::string(magic, sizeof magic) != "GGUF") return fail(error, path + ": not a GGUF file");
  return true;
}

}  // namespace captions
