/*
 * Gives each kind of library object an owning smart pointer, so it is released on every path out
 * of a scope, early returns included. The destroy function is part of the handle's type, so a
 * create call's result only has to be wrapped in the matching alias. A diarization result and its
 * sorted segments are separate allocations and need a handle each.
 */
#pragma once

#include <memory>

#include "asr_runtime/sherpa_c_api.h"

namespace captions {

// Owns one object handed out by the sherpa-onnx C API and frees it with the
// matching destroy call.
template <typename T, void (*Destroy)(const T*)>
struct SherpaDestroyer {
  // unique_ptr skips its deleter for null, so the test matters only when the destroyer is called
  // directly.
  void operator()(const T* object) const {
    if (object != nullptr) Destroy(object);
  }
};

// Holds const T because the library hands out const pointers. A destroy function for another type
// does not compile, and handles can be moved but not copied, so nothing is freed twice.
template <typename T, void (*Destroy)(const T*)>
using SherpaHandle = std::unique_ptr<const T, SherpaDestroyer<T, Destroy>>;

using VadHandle =
    SherpaHandle<SherpaOnnxVoiceActivityDetector, SherpaOnnxDestroyVoiceActivityDetector>;
using SpeechSegmentHandle =
    SherpaHandle<SherpaOnnxSpeechSegment, SherpaOnnxDestroySpeechSegment>;
using OnlineRecognizerHandle =
    SherpaHandle<SherpaOnnxOnlineRecognizer, SherpaOnnxDestroyOnlineRecognizer>;
// Streaming recogniser streams and speaker-embedding streams alike.
using OnlineStreamHandle = SherpaHandle<SherpaOnnxOnlineStream, SherpaOnnxDestroyOnlineStream>;
using OnlineResultHandle =
    SherpaHandle<SherpaOnnxOnlineRecognizerResult, SherpaOnnxDestroyOnlineRecognizerResult>;
using OfflineRecognizerHandle =
    SherpaHandle<SherpaOnnxOfflineRecognizer, SherpaOnnxDestroyOfflineRecognizer>;
using OfflineStreamHandle = SherpaHandle<SherpaOnnxOfflineStream, SherpaOnnxDestroyOfflineStream>;
using OfflineResultHandle =
    SherpaHandle<SherpaOnnxOfflineRecognizerResult, SherpaOnnxDestroyOfflineRecognizerResult>;
using EmbeddingExtractorHandle =
    SherpaHandle<SherpaOnnxSpeakerEmbeddingExtractor, SherpaOnnxDestroySpeakerEmbeddingExtractor>;
using EmbeddingHandle = SherpaHandle<float, SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding>;
using DiarizationHandle = SherpaHandle<SherpaOnnxOfflineSpeakerDiarization,
                                       SherpaOnnxDestroyOfflineSpeakerDiarization>;
using DiarizationResultHandle = SherpaHandle<SherpaOnnxOfflineSpeakerDiarizationResult,
                                             SherpaOnnxOfflineSpeakerDiarizationDestroyResult>;
using DiarizationSegmentsHandle = SherpaHandle<SherpaOnnxOfflineSpeakerDiarizationSegment,
                                               SherpaOnnxOfflineSpeakerDiarizationDestroySegment>;

}  // namespace captions
