#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A minimal reader of ONNX model files: the graph's interface and the custom
// metadata, which is what decides whether sherpa-onnx can use a file. It walks
// the protobuf wire format itself, skips weight payloads without touching
// them, and reports any structural damage instead of trusting lengths.
namespace captions {

// ONNX TensorProto.DataType values the checks refer to.
enum class OnnxElementType : std::int32_t {
  undefined = 0,
  float32 = 1,
  uint8 = 2,
  int8 = 3,
  uint16 = 4,
  int16 = 5,
  int32 = 6,
  int64 = 7,
  string = 8,
  boolean = 9,
  float16 = 10,
  float64 = 11,
};

// One graph input or output.
struct OnnxValueInfo {
  std::string name;
  bool is_tensor = false;  // false for sequences, maps and untyped values
  std::int32_t element_type = 0;
  bool has_shape = false;
  // One entry per dimension: its size, or -1 when it is symbolic or unset.
  std::vector<std::int64_t> dims;
};

// Weights an initializer keeps in a separate file beside the model.
struct OnnxExternalData {
  std::string location;  // as written in the model, relative to its folder
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the file
};

struct OnnxModelInfo {
  std::int64_t ir_version = 0;
  std::size_t opset_import_count = 0;
  bool has_graph = false;
  std::size_t node_count = 0;
  // Graph inputs that are not initializers, in declaration order (the inputs
  // a caller must feed, as onnxruntime lists them), and all graph outputs.
  std::vector<OnnxValueInfo> inputs;
  std::vector<OnnxValueInfo> outputs;
  std::vector<OnnxExternalData> external_data;
  // metadata_props; a repeated key keeps its last value.
  std::map<std::string, std::string> metadata;
};

// Parses a serialized ModelProto. On failure returns false and, when `error`
// is given, says what is wrong (without a file name).
bool parse_onnx_model(const std::uint8_t* data, std::size_t size, OnnxModelInfo* info,
                      std::string* error);

// Reads the model file at `path` (mapped, so weights are never read). Fails
// for a missing, unreadable, empty, non-regular or malformed file, and when
// weights it keeps in separate files are missing, short or outside its
// folder.
bool read_onnx_model(const std::string& path, OnnxModelInfo* info, std::string* error);

}  // namespace captions
