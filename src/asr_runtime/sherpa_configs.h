#pragma once

#include <string>

#include "asr_runtime/sherpa_c_api.h"
#include "common/pcm.h"
#include "model_check/model_files.h"

// The configuration records the runtime hands to each sherpa-onnx create
// call. Every builder returns a zeroed record with the runtime's values; the
// record points into the strings it was given, which must outlive it.
namespace captions {

// The release whose record layouts sherpa_c_api.h declares.
inline constexpr const char* kSherpaOnnxVersion = "1.13.4";

// True when `version` is the supported release; otherwise the error text
// (when given) says which release was found.
bool sherpa_version_supported(const char* version, std::string* error);

// Silero VAD: 512-sample windows, 0.5 threshold, 0.4 s silence closes a
// segment, 0.25 s minimum speech, 5.5 s maximum speech.
SherpaOnnxVadModelConfig make_vad_config(const std::string& model_path);
inline constexpr float kVadBufferSeconds = 60.0f;

// The first endpoint rule: an utterance without words ends after this much
// of it.
inline constexpr float kRule1TrailingSilenceS = 1.2f;

// Streaming transducer with endpointing. A non-empty hotword buffer selects
// modified beam search with the BPE vocabulary; empty means greedy search.
SherpaOnnxOnlineRecognizerConfig make_online_recognizer_config(const XasrModelFiles& files,
                                                               const std::string& hotwords_buf,
                                                               float rule2_trailing_silence_s,
                                                               float rule3_utterance_length_s);

// Qwen3-ASR offline recogniser; an empty hotword text is passed as null.
SherpaOnnxOfflineRecognizerConfig make_qwen3_asr_config(const Qwen3AsrModelFiles& files,
                                                        const std::string& hotwords_csv,
                                                        int threads);

// The speaker models run on at most two threads.
SherpaOnnxSpeakerEmbeddingExtractorConfig make_speaker_embedding_config(
    const std::string& model_path, int threads);
SherpaOnnxOfflineSpeakerDiarizationConfig make_diarization_config(
    const std::string& segmentation_model_path, const std::string& embedding_model_path,
    int threads);

}  // namespace captions
