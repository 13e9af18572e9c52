#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Byte-level edits of well-formed ONNX files, for damaged-model fixtures:
// drop or change a metadata entry, change the graph's inputs. The input is
// trusted (a generated good model); nothing here validates it.
namespace captions::testing {

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One protobuf field: its number, wire type and value bytes (for a
// length-delimited field, the payload without its length).
struct PbField {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  std::string value;
};

inline std::string pb_varint(std::uint64_t v) {
  std::string out;
  do {
    std::uint8_t byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v != 0);
  return out;
}

inline std::vector<PbField> pb_parse(std::string_view bytes) {
  std::vector<PbField> fields;
  std::size_t at = 0;
  auto varint = [&]() {
    std::uint64_t v = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
      const auto b = static_cast<std::uint8_t>(bytes[at++]);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    return v;
  };
  while (at < bytes.size()) {
    const std::uint64_t key = varint();
    PbField f{static_cast<std::uint32_t>(key >> 3), static_cast<std::uint32_t>(key & 7), {}};
    const std::size_t start = at;
    std::size_t length = 0;
    if (f.wire_type == 0) {
      varint();
      length = at - start;
      at = start;
    } else if (f.wire_type == 1) {
      length = 8;
    } else if (f.wire_type == 5) {
      length = 4;
    } else {
      length = varint();
    }
    f.value = std::string(bytes.substr(at, length));
    at += length;
    fields.push_back(std::move(f));
  }
  return fields;
}

inline std::string pb_serialize(const std::vector<PbField>& fields) {
  std::string out;
  for (const PbField& f : fields) {
    out += pb_varint((static_cast<std::uint64_t>(f.number) << 3) | f.wire_type);
    if (f.wire_type == 2) out += pb_varint(f.value.size());
    out += f.value;
  }
  return out;
}

inline PbField pb_bytes_field(std::uint32_t number, std::string_view value) {
  return {number, 2, std::string(value)};
}

// ModelProto.metadata_props is field 14 of {key = 1, value = 2}.
inline std::string metadata_key(const PbField& entry) {
  for (const PbField& f : pb_parse(entry.value)) {
    if (f.number == 1) return f.value;
  }
  return {};
}

inline std::string onnx_without_metadata(std::string_view model, const std::string& key) {
  std::vector<PbField> fields = pb_parse(model);
  std::erase_if(fields, [&](const PbField& f) { return f.number == 14 && metadata_key(f) == key; });
  return pb_serialize(fields);
}

inline std::string onnx_with_metadata(std::string_view model, const std::string& key,
                                      const std::string& value) {
  std::vector<PbField> fields = pb_parse(onnx_without_metadata(model, key));
  fields.push_back(
      pb_bytes_field(14, pb_serialize({pb_bytes_field(1, key), pb_bytes_field(2, value)})));
  return pb_serialize(fields);
}

// Lets `edit` change the graph's input list (ValueInfoProto payloads, field
// 11 of GraphProto, field 7 of ModelProto) and writes the list back in place
// of the original inputs.
inline std::string onnx_with_inputs(std::string_view model,
                                    const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<PbField> fields = pb_parse(model);
  for (PbField& f : fields) {
    if (f.number != 7) continue;
    std::vector<PbField> graph = pb_parse(f.value);
    std::vector<std::string> inputs;
    std::size_t first = graph.size();
    for (std::size_t i = 0; i < graph.size(); ++i) {
      if (graph[i].number == 11) {
        first = std::min(first, i);
        inputs.push_back(graph[i].value);
      }
    }
    edit(inputs);
    std::erase_if(graph, [](const PbField& g) { return g.number == 11; });
    std::vector<PbField> replaced;
    for (const std::string& input : inputs) replaced.push_back(pb_bytes_field(11, input));
    graph.insert(graph.begin() + static_cast<std::ptrdiff_t>(std::min(first, graph.size())),
                 replaced.begin(), replaced.end());
    f.value = pb_serialize(graph);
  }
  return pb_serialize(fields);
}

// A ValueInfoProto with its tensor element type replaced (type = 2,
// tensor_type = 1, elem_type = 1).
inline std::string value_info_with_element_type(std::string_view value_info,
                                                std::int32_t element_type) {
  std::vector<PbField> info = pb_parse(value_info);
  for (PbField& type : info) {
    if (type.number != 2) continue;
    std::vector<PbField> kinds = pb_parse(type.value);
    for (PbField& tensor : kinds) {
      if (tensor.number != 1) continue;
      std::vector<PbField> parts = pb_parse(tensor.value);
      for (PbField& part : parts) {
        if (part.number == 1) part.value = pb_varint(static_cast<std::uint64_t>(element_type));
      }
      tensor.value = pb_serialize(parts);
    }
    type.value = pb_serialize(kinds);
  }
  return pb_serialize(info);
}

// In-place edits of a file in a model copy.
inline void edit_file(const std::string& path,
                      const std::function<std::string(const std::string&)>& edit) {
  write_bytes(path, edit(read_bytes(path)));
}

// Replaces a file with a directory of the same name.
inline void replace_with_directory(const std::string& path) {
  std::filesystem::remove_all(path);
  std::filesystem::create_directory(path);
}

}  // namespace captions::testing
