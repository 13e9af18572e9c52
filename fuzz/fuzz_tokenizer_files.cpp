// The checks of the models' text files: a transducer's tokens.txt and a
// Qwen3-ASR tokenizer folder (vocab.json, merges.txt,
// tokenizer_config.json). They read files, so each input is written to a
// private folder first.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "model_check/model_check_text_files.h"
#include "fuzz_check.h"

namespace {

// A folder of this process, removed when it ends (a plain array: it must
// outlive the exit handlers). In memory where there is a tmpfs: writing the
// files to disk would be most of the time of a run.
char work_dir_name[64];

std::string work_dir() {
  static const bool made = [] {
    std::error_code ec;
    const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::snprintf(work_dir_name, sizeof work_dir_name, "%s/tallowin-fuzz-XXXXXX", base);
    FUZZ_CHECK(mkdtemp(work_dir_name) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(work_dir_name, ignored);
    });
    return true;
  }();
  (void)made;
  return work_dir_name;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  FuzzedDataProvider input(data, size);
  const auto vocab_size = input.ConsumeIntegralInRange<std::int64_t>(0, 4096);
  const std::string tokens = input.ConsumeRandomLengthString();
  const std::string vocab = input.ConsumeRandomLengthString();
  const std::string merges = input.ConsumeRandomLengthString();
  const std::string config = input.ConsumeRemainingBytesAsString();

  const std::string dir = work_dir();
  write_file(dir + "/tokens.txt", tokens);
  write_file(dir + "/vocab.json", vocab);
  write_file(dir + "/merges.txt", merges);
  write_file(dir + "/tokenizer_config.json", config);
  std::string error;
  if (!check_transducer_tokens(dir + "/tokens.txt", vocab_size, &error)) FUZZ_CHECK(!error.empty());
  error.clear();
  if (!check_qwen3_asr_tokenizer(dir, &error)) FUZZ_CHECK(!error.empty());
  return 0;
}
