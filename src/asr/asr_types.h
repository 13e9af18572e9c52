#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace captions {

// Where the in-process speech models live. Only the VAD and the streaming
// recogniser are required; empty speaker paths switch those features off.
struct AsrPaths {
  std::string vad_model_path;                // Silero VAD file
  std::string xasr_model_dir;                // streaming transducer directory
  std::string qwen06b_model_dir;             // offline Qwen3-ASR-0.6B directory
  std::string speaker_embedding_model_path;  // speaker-embedding ONNX file
  std::string segmentation_model_path;       // pyannote segmentation ONNX file
};

// One speech segment closed by the VAD.
struct VadSpeechSegment {
  // First sample, counted in 16 kHz samples from the runtime's init.
  std::int32_t start = 0;
  std::vector<float> samples;
};

// One speaker turn inside a piece of audio handed to segmentation.
struct DiarizationTurn {
  float start = 0.0f;  // seconds from the start of that audio
  float end = 0.0f;    // seconds, same origin
  // Index from the segmentation's own clustering; comparable only within
  // one call.
  std::int32_t speaker = 0;
};

}  // namespace captions
