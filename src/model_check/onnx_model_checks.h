#pragma once

#include <string>

#include "model_check/model_files.h"

// Checks run on each model file before it is handed to sherpa-onnx, which
// does not report every unusable model as an error: missing metadata makes it
// end the process, an unknown model type crashes it, and a malformed file or
// an input of the wrong type aborts it (sometimes only at the first decode).
// Each check reads only the files' structure (ONNX graph interface and
// metadata, token and tokenizer files), never the weights.
//
// Every function returns true when sherpa-onnx can load and run the files;
// otherwise `error` (when given) receives "<path of the bad file>: <what is
// wrong>".
namespace captions {

bool check_silero_vad_model(const std::string& path, std::string* error);

// Encoder, decoder, joiner and tokens of a streaming transducer (any family
// sherpa-onnx runs: conformer, ebranchformer, lstm, zipformer, zipformer2 and
// NeMo). `uses_bpe_vocab`: the BPE vocabulary will be loaded for hotwords.
bool check_streaming_transducer_model(const XasrModelFiles& files, bool uses_bpe_vocab,
                                      std::string* error);

bool check_qwen3_asr_model(const Qwen3AsrModelFiles& files, std::string* error);

// A 3D-Speaker, WeSpeaker or NeMo speaker-embedding model.
bool check_speaker_embedding_model(const std::string& path, std::string* error);

// A pyannote segmentation model.
bool check_speaker_segmentation_model(const std::string& path, std::string* error);

}  // namespace captions
