// What checking the model files costs at start-up:
//   InitStandardTier/checks:1|0  AsrRuntime::init of every generated model
//                                (VAD, streaming and offline recognisers,
//                                speaker models) with and without the checks;
//   CheckGeneratedModels         the checks alone on those files;
//   ReadLargeModel/<MB>          the ONNX reader on a model whose single
//                                initializer has that many megabytes, the
//                                size of a real encoder: the weights are
//                                skipped, so the time should not grow with it;
//   CheckQwenTokenizerRealSize   the tokenizer check on a vocab.json of the
//                                real tokenizer's size (151,643 tokens, about
//                                2.8 MB of JSON), which is parsed in full.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/fixtures.h"
#include "../tests/support/onnx_edit.h"
#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_internals.h"
#include "model_check/model_check_text_files.h"
#include "model_check/onnx_model_checks.h"
#include "model_check/onnx_model_reader.h"

namespace captions {
namespace {

using testing::pb_bytes_field;
using testing::pb_serialize;
using testing::pb_varint;

void BM_InitStandardTier(benchmark::State& state) {
  const bool checks = state.range(0) != 0;
  AsrRuntime runtime;
  // Set once, before the first init; the loop relies on the setting outlasting each shutdown().
  AsrRuntimeInternals::set_model_checks(runtime, checks);
  std::string error;
  for (auto _ : state) {
    if (!runtime.init(AsrRuntimeConfig{testing::standard_paths(), 2, {"Tallowin"}, true, 0.55f, 20.0f}, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    // One runtime serves all iterations, so it is shut down before the next init. The pause keeps
    // that teardown out of the start-up figure.
    state.PauseTiming();
    runtime.shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InitStandardTier)->ArgName("checks")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CheckGeneratedModels(benchmark::State& state) {
  const std::string dir = testing::models_dir();
  const AsrPaths paths = testing::standard_paths();
  std::string error;
  for (auto _ : state) {
    // The chain stops at the first check that fails, so the message reported below is that check's
    // own. A passing iteration runs all five.
    const bool ok =
        check_silero_vad_model(paths.vad_model_path, &error) &&
        check_streaming_transducer_model(xasr_model_files(paths.xasr_model_dir), true, &error) &&
        check_qwen3_asr_model(qwen3_asr_model_files(paths.qwen06b_model_dir), &error) &&
        check_speaker_embedding_model(paths.speaker_embedding_model_path, &error) &&
        check_speaker_segmentation_model(paths.segmentation_model_path, &error);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}
BENCHMARK(BM_CheckGeneratedModels)->Unit(benchmark::kMicrosecond);

// Builds a protobuf field key: the field number shifted left by three bits, with the wire type in
// the low bits, so key(5, 2) is 42. It serves the fields whose contents are streamed, where only
// the key and length can be prepared as a string.
std::string key(std::uint32_t number, std::uint32_t wire_type) {
  return pb_varint((static_cast<std::uint64_t>(number) << 3) | wire_type);
}

// Writes a model y = x + w whose initializer w holds `weight_bytes` bytes,
// streaming the weights so the file never sits in memory.
void write_large_model(const std::string& path, std::uint64_t weight_bytes) {
  // The initializer up to its weights: dimension, element type, name, then the key and length of
  // the raw data that follows. The dimension counts 4-byte floats, so 1 MiB of weights gives
  // 262144 elements; weight_bytes must be a multiple of 4 for the two to agree.
  const std::string tensor_head =
      pb_serialize({{1, 0, pb_varint(weight_bytes / 4)}, {2, 0, pb_varint(1)},
                    pb_bytes_field(8, "w")}) +
      key(9, 2) + pb_varint(weight_bytes);
  // The length announced here includes the weights, although they are written later.
  const std::string initializer_head =
      key(5, 2) + pb_varint(tensor_head.size() + weight_bytes) + tensor_head;
  const auto value = [](const std::string& name) {
    const std::string tensor = pb_serialize({{1, 0, pb_varint(1)}});
    return pb_serialize({pb_bytes_field(1, name),
                         pb_bytes_field(2, pb_serialize({pb_bytes_field(1, tensor)}))});
  };
  // Written after the weights, so a reader finds the graph's input and output only by getting past
  // the initializer.
  const std::string graph_rest =
      pb_serialize({pb_bytes_field(11, value("x")), pb_bytes_field(12, value("y"))});
  const std::string node = pb_serialize({pb_bytes_field(
      1, pb_serialize({pb_bytes_field(1, "x"), pb_bytes_field(1, "w"), pb_bytes_field(2, "y"),
                       pb_bytes_field(4, "Add")}))});
  // Must equal the bytes written between the graph's length prefix and its end. A field added to
  // the graph has to be added to this sum too, or a reader would take the wrong bytes for the
  // fields after it.
  const std::uint64_t graph_size =
      node.size() + initializer_head.size() + weight_bytes + graph_rest.size();

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << pb_serialize({{1, 0, pb_varint(8)}}) << key(7, 2) << pb_varint(graph_size) << node
      << initializer_head;
  const std::string chunk(1 << 20, '\0');
  // Repeats one 1 MiB block of zeros, with a shorter last write when the size is not a whole
  // number of blocks; 200 MiB takes 200 writes.
  for (std::uint64_t left = weight_bytes; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  // graph_rest completes the graph; the opset and metadata after it belong to the model and are
  // not counted in graph_size.
  out << graph_rest
      << pb_serialize({pb_bytes_field(8, pb_serialize({{2, 0, pb_varint(17)}})),
                       pb_bytes_field(14, pb_serialize({pb_bytes_field(1, "model_type"),
                                                        pb_bytes_field(2, "lstm")}))});
}

void BM_ReadLargeModel(benchmark::State& state) {
  const std::uint64_t megabytes = static_cast<std::uint64_t>(state.range(0));
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tallowin-large-model-" + std::to_string(getpid()) + ".onnx"))
                               .string();
  // Untimed, as it precedes the loop, but the library may call this function several times while
  // settling the iteration count, and each call writes the file again.
  write_large_model(path, megabytes << 20);
  OnnxModelInfo info;
  std::string error;
  for (auto _ : state) {
    // Finding exactly one input shows that the reader got past the weights to the fields behind
    // them. As info is reused, inputs piling up from earlier passes would fail this test too.
    if (!read_onnx_model(path, &info, &error) || info.inputs.size() != 1) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  // Must be read before the file is removed. A failed read leaves the loop with break rather than
  // return, so the removal still happens.
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path) >> 20);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadLargeModel)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_CheckQwenTokenizerRealSize(benchmark::State& state) {
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("tallowin-tokenizer-" + std::to_string(getpid())))
                              .string();
  std::filesystem::create_directories(dir);
  const std::string generated = testing::models_dir() + "/qwen3-asr-0.6b/tokenizer/";
  // copy_file throws when the target exists, and repeated calls in one process share this
  // directory name, so each call depends on the previous one having removed the directory at its
  // end.
  std::filesystem::copy_file(generated + "merges.txt", dir + "/merges.txt");
  std::filesystem::copy_file(generated + "tokenizer_config.json", dir + "/tokenizer_config.json");
  {
    // The enclosing block closes the stream, so the whole file is flushed to disk before the check
    // reads it.
    std::ofstream vocab(dir + "/vocab.json");
    vocab << "{";
    for (int id = 0; id < 151643; ++id) {
      vocab << (id == 0 ? "" : ", ") << "\"\\u0120tok" << id << "\": " << id;
    }
    vocab << "}";
  }
  std::string error;
  for (auto _ : state) {
    if (!check_qwen3_asr_tokenizer(dir, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckQwenTokenizerRealSize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace captions
