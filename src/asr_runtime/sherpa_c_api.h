// The part of the sherpa-onnx C API (release 1.13.4) that the speech runtime
// calls. The library ships no header, so the declarations live here. Struct
// fields must keep the library's exact order and types: the library reads
// these records by offset. Only the runtime includes this file.
#pragma once

#include <cstdint>

extern "C" {

// Expected to return "1.13.4"; init refuses any other release because the
// record layouts below belong to exactly that one.
const char* SherpaOnnxGetVersionStr();

// ---- Shared records ------------------------------------------------------

typedef struct SherpaOnnxFeatureConfig {
  // The rate at which features are computed. Audio handed to a stream at another rate is resampled
  // to it.
  int32_t sample_rate;
  // Mel bins per frame. It has to match what the model was trained on; both recogniser builders
  // pass 80.
  int32_t feature_dim;
} SherpaOnnxFeatureConfig;

// Both recogniser configs end with this record. The builders leave it zeroed, so no replacement
// takes place.
typedef struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;  // unused by the library, kept for the layout
  const char* lexicon;
  const char* rule_fsts;
} SherpaOnnxHomophoneReplacerConfig;

// ---- Streaming recogniser ------------------------------------------------

typedef struct SherpaOnnxOnlineTransducerModelConfig {
  // A transducer needs all three networks: the joiner combines the encoder's and decoder's outputs
  // into token scores.
  const char* encoder;
  const char* decoder;
  const char* joiner;
} SherpaOnnxOnlineTransducerModelConfig;

typedef struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
} SherpaOnnxOnlineParaformerModelConfig;

// One-model families (zipformer2 CTC, NeMo CTC, T-One CTC) share this shape.
typedef struct SherpaOnnxOnlineSingleModelConfig {
  const char* model;
} SherpaOnnxOnlineSingleModelConfig;

// Fields are not grouped by use: two model families come after the token buffer. On a 64-bit
// target tokens_buf_size sits at offset 112 and is followed by 4 bytes of padding, so nemo_ctc
// starts at 120. Regrouping or dropping a field would move whatever follows it.
typedef struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineSingleModelConfig zipformer2_ctc;
  const char* tokens;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  // Says how hotword phrases are split into tokens. The builder sets it together with bpe_vocab,
  // and only when there are hotwords.
  const char* modeling_unit;
  const char* bpe_vocab;
  // The token table as text in memory, an alternative to the tokens path. The builder uses the
  // path, so this stays null and its size 0.
  const char* tokens_buf;
  int32_t tokens_buf_size;
  SherpaOnnxOnlineSingleModelConfig nemo_ctc;
  SherpaOnnxOnlineSingleModelConfig t_one_ctc;
} SherpaOnnxOnlineModelConfig;

typedef struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
} SherpaOnnxOnlineCtcFstDecoderConfig;

// Nested records are stored by value, so their sizes decide where later fields fall: feat_config
// takes 8 bytes, which puts model_config at offset 8. The builder starts from a zeroed record, so
// a field it does not name reaches the library as null or 0.
typedef struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  // Beam width, read by modified_beam_search; greedy search keeps a single path and ignores it.
  int32_t max_active_paths;
  // Nonzero turns on the three rules below. An endpoint is reported as soon as any one of them
  // holds.
  int32_t enable_endpoint;
  // Seconds of silence that end an utterance even if nothing has been decoded yet.
  float rule1_min_trailing_silence;
  // Seconds of silence that end an utterance once some text has been decoded, so it can be shorter
  // than rule 1.
  float rule2_min_trailing_silence;
  // Ends an utterance on its length in seconds alone, with no silence needed, which bounds how
  // long one can grow.
  float rule3_min_utterance_length;
  const char* hotwords_file;
  // Bonus for each matched hotword token; too high a value makes hotwords appear where they were
  // not spoken.
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  // Taken off the blank symbol's score, so a positive value makes the decoder emit more tokens; 0
  // changes nothing.
  float blank_penalty;
  // Hotwords passed from memory instead of through hotwords_file, which the builder leaves null.
  const char* hotwords_buf;
  int32_t hotwords_buf_size;  // bytes, without a terminating NUL
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOnlineRecognizerConfig;

// A snapshot of the text decoded since the stream was last reset. The library allocates it,
// strings and arrays included, and it is released as a whole by its destroy call, so copy out
// whatever has to last longer.
typedef struct SherpaOnnxOnlineRecognizerResult {
  const char* text;
  // Holds count strings back to back, each ended by a NUL; read as one C string it gives only the
  // first. tokens_arr points at each of them.
  const char* tokens;
  const char* const* tokens_arr;
  // One entry per token, or null when the model gives no times.
  float* timestamps;
  int32_t count;
  const char* json;
} SherpaOnnxOnlineRecognizerResult;

// Opaque types: callers hold only pointers to them, and each object goes back to the library
// through its own destroy call, not through delete.
typedef struct SherpaOnnxOnlineRecognizer SherpaOnnxOnlineRecognizer;
typedef struct SherpaOnnxOnlineStream SherpaOnnxOnlineStream;

// Loads the models, so it is slow. It returns null when the config is rejected, which has to be
// checked before a stream is created.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);

// A stream carries the state of one audio source, while the recogniser holds the models and can
// serve several streams.
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

// Takes mono samples scaled to -1..1 and turns them into feature frames. No text is decoded here;
// that takes the ready and decode calls.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream,
                                          int32_t sample_rate, const float* samples,
                                          int32_t n);
// Marks the end of the audio so that the last frames can be used. No samples may follow on this
// stream.
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
// Nonzero when enough frames are waiting for one more decoding step. Test it before each decode
// call.
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                      const SherpaOnnxOnlineStream* stream);
// Decodes a single chunk. One block of audio can complete several chunks or none, so call it in a
// loop for as long as the stream is ready.
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);
// Each call returns a new record that the caller has to destroy, even when its text is empty.
const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(
    const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* r);
// Applies the endpoint rules to what has been decoded so far, so ask after the decode loop, and
// read the result before resetting.
int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer* recognizer,
                                         const SherpaOnnxOnlineStream* stream);
// Starts a new utterance on the same stream after an endpoint. Without it the text would go on
// growing from the previous utterance.
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* recognizer,
                                 const SherpaOnnxOnlineStream* stream);

// ---- Offline recogniser --------------------------------------------------
// Only the Qwen3-ASR block is filled; every other family must still be
// declared because the blocks sit inline in SherpaOnnxOfflineModelConfig.

typedef struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
} SherpaOnnxOfflineTransducerModelConfig;

// One-model families (paraformer, NeMo CTC, TDNN, Dolphin, zipformer CTC,
// WeNet CTC, omnilingual CTC, MedASR CTC, FireRedAsr CTC) share this shape.
typedef struct SherpaOnnxOfflineSingleModelConfig {
  const char* model;
} SherpaOnnxOfflineSingleModelConfig;

typedef struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
} SherpaOnnxOfflineWhisperModelConfig;

typedef struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
} SherpaOnnxOfflineCanaryModelConfig;

typedef struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
} SherpaOnnxOfflineCohereTranscribeModelConfig;

typedef struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
} SherpaOnnxOfflineFireRedAsrModelConfig;

// Covers two model layouts: one with a preprocessor and separate uncached and cached decoders, the
// other with a single merged decoder.
typedef struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
} SherpaOnnxOfflineMoonshineModelConfig;

// An optional language model for rescoring. Only the offline config has this record; the streaming
// one goes straight from model_config to decoding_method.
typedef struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
} SherpaOnnxOfflineLMConfig;

typedef struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
} SherpaOnnxOfflineSenseVoiceModelConfig;

typedef struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
} SherpaOnnxOfflineFunASRNanoModelConfig;

// On a 64-bit target the four pointers take 32 bytes and the five 4-byte values 20, so 4 bytes of
// padding put hotwords at offset 56. Adding one more 4-byte value before it would leave that
// offset alone but still change what the library reads.
typedef struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;  // a directory
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;  // comma-separated, or null
} SherpaOnnxOfflineQwen3ASRModelConfig;

// The library picks the model family from the block that is filled in, so the others have to stay
// zeroed. fire_red_asr and fire_red_asr_ctc are separate blocks of different shapes, and the order
// does not follow the families.
typedef struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineSingleModelConfig paraformer;
  SherpaOnnxOfflineSingleModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineSingleModelConfig tdnn;
  // Left null for Qwen3-ASR, which reads its vocabulary from the tokenizer directory instead.
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineSingleModelConfig dolphin;
  SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineSingleModelConfig wenet_ctc;
  SherpaOnnxOfflineSingleModelConfig omnilingual;
  SherpaOnnxOfflineSingleModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
} SherpaOnnxOfflineModelConfig;

typedef struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOfflineRecognizerConfig;

// Its order differs from the streaming result, where tokens comes before timestamps, so the two
// cannot stand in for each other. Optional arrays are null when the model does not supply them;
// test the pointer as well as the count.
typedef struct SherpaOnnxOfflineRecognizerResult {
  const char* text;
  float* timestamps;
  int32_t count;
  const char* tokens;
  const char* const* tokens_arr;
  const char* json;
  const char* lang;
  const char* emotion;
  const char* event;
  float* durations;
  float* ys_log_probs;
  const float* segment_timestamps;
  const float* segment_durations;
  const char* segment_texts;
  const char* const* segment_texts_arr;
  int32_t segment_count;
} SherpaOnnxOfflineRecognizerResult;

typedef struct SherpaOnnxOfflineRecognizer SherpaOnnxOfflineRecognizer;
typedef struct SherpaOnnxOfflineStream SherpaOnnxOfflineStream;

// Returns null when the config is rejected, like the streaming create call.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);

// Holds one utterance: create a stream, give it the audio, decode, read the result, then destroy
// it.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
// Call it once per stream with the whole utterance; offline audio is not fed in pieces.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream,
                                     int32_t sample_rate, const float* samples, int32_t n);
// Blocks until the whole utterance has been recognised.
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);
// Meaningful only after decoding. Unlike the streaming call it needs no recogniser, as the result
// is kept in the stream.
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* r);

// ---- Voice-activity detection --------------------------------------------

// Silero and TEN detectors share this shape.
typedef struct SherpaOnnxVadDetectorConfig {
  const char* model;
  float threshold;
  float min_silence_duration;  // seconds
  float min_speech_duration;   // seconds
  int32_t window_size;         // samples
  float max_speech_duration;   // seconds
} SherpaOnnxVadDetectorConfig;

// The two detectors are alternatives; the builder fills silero_vad and leaves ten_vad zeroed.
typedef struct SherpaOnnxVadModelConfig {
  SherpaOnnxVadDetectorConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  SherpaOnnxVadDetectorConfig ten_vad;
} SherpaOnnxVadModelConfig;

// Samples are the segment's own copy, freed with the record. At 16 kHz a 32-bit start covers about
// 37 hours of audio.
typedef struct SherpaOnnxSpeechSegment {
  int32_t start;  // first sample, counted from the detector's creation
  float* samples;
  int32_t n;
} SherpaOnnxSpeechSegment;

typedef struct SherpaOnnxVoiceActivityDetector SherpaOnnxVoiceActivityDetector;

// The buffer length limits how much audio the detector can hold, so it has to be well above the
// longest segment.
const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(
    const SherpaOnnxVadModelConfig* config, float buffer_size_in_seconds);
void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* vad);
// No rate is passed: samples must already be at the config's sample_rate. Finished segments join a
// queue.
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* vad,
                                                   const float* samples, int32_t n);
// Nonzero when no finished segment is queued. Check it before each Front or Pop.
int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* vad);
// Tells whether speech is going on now, which can be true while the queue is still empty.
int32_t SherpaOnnxVoiceActivityDetectorDetected(const SherpaOnnxVoiceActivityDetector* vad);
// Returns the oldest segment without removing it. The caller destroys the returned record, and Pop
// is still needed to move on.
const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(
    const SherpaOnnxVoiceActivityDetector* vad);
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* vad);
// Closes speech still in progress at the end of the audio, so that it reaches the queue without
// waiting for silence.
void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* vad);
// Forgets everything heard, its sample count included.
void SherpaOnnxVoiceActivityDetectorReset(const SherpaOnnxVoiceActivityDetector* vad);
void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* segment);

// ---- Speaker embeddings --------------------------------------------------

typedef struct SherpaOnnxSpeakerEmbeddingExtractorConfig {
  const char* model;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
} SherpaOnnxSpeakerEmbeddingExtractorConfig;

typedef struct SherpaOnnxSpeakerEmbeddingExtractor SherpaOnnxSpeakerEmbeddingExtractor;

const SherpaOnnxSpeakerEmbeddingExtractor* SherpaOnnxCreateSpeakerEmbeddingExtractor(
    const SherpaOnnxSpeakerEmbeddingExtractorConfig* config);
void SherpaOnnxDestroySpeakerEmbeddingExtractor(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
// Length of each embedding. The computed array carries no length of its own, so read it from here.
int32_t SherpaOnnxSpeakerEmbeddingExtractorDim(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
// The extractor's streams are online streams: fed and finished through the
// SherpaOnnxOnlineStream* calls, destroyed with SherpaOnnxDestroyOnlineStream.
const SherpaOnnxOnlineStream* SherpaOnnxSpeakerEmbeddingExtractorCreateStream(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor);
// Nonzero once the stream has enough audio for an embedding; check it after the input is finished
// and before computing.
int32_t SherpaOnnxSpeakerEmbeddingExtractorIsReady(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor, const SherpaOnnxOnlineStream* stream);
// Returns Dim() floats; free with ...DestroyEmbedding.
const float* SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(
    const SherpaOnnxSpeakerEmbeddingExtractor* extractor, const SherpaOnnxOnlineStream* stream);
void SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(const float* embedding);

// ---- Offline speaker diarization -----------------------------------------

typedef struct SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig {
  const char* model;
} SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig;

typedef struct SherpaOnnxOfflineSpeakerSegmentationModelConfig {
  SherpaOnnxOfflineSpeakerSegmentationPyannoteModelConfig pyannote;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
} SherpaOnnxOfflineSpeakerSegmentationModelConfig;

// A positive num_clusters fixes the number of speakers and threshold is ignored. Otherwise a lower
// threshold splits the audio into more speakers.
typedef struct SherpaOnnxFastClusteringConfig {
  int32_t num_clusters;  // -1: not fixed, threshold decides
  float threshold;
} SherpaOnnxFastClusteringConfig;

typedef struct SherpaOnnxOfflineSpeakerDiarizationConfig {
  SherpaOnnxOfflineSpeakerSegmentationModelConfig segmentation;
  SherpaOnnxSpeakerEmbeddingExtractorConfig embedding;
  SherpaOnnxFastClusteringConfig clustering;
  float min_duration_on;   // seconds
  float min_duration_off;  // seconds
} SherpaOnnxOfflineSpeakerDiarizationConfig;

typedef struct SherpaOnnxOfflineSpeakerDiarizationSegment {
  float start;  // seconds
  float end;    // seconds
  int32_t speaker;
} SherpaOnnxOfflineSpeakerDiarizationSegment;

typedef struct SherpaOnnxOfflineSpeakerDiarization SherpaOnnxOfflineSpeakerDiarization;
typedef struct SherpaOnnxOfflineSpeakerDiarizationResult
    SherpaOnnxOfflineSpeakerDiarizationResult;

const SherpaOnnxOfflineSpeakerDiarization* SherpaOnnxCreateOfflineSpeakerDiarization(
    const SherpaOnnxOfflineSpeakerDiarizationConfig* config);
void SherpaOnnxDestroyOfflineSpeakerDiarization(
    const SherpaOnnxOfflineSpeakerDiarization* diarization);
// Works on a whole recording in one blocking call. No rate is passed, so samples must already be
// at the models' rate.
const SherpaOnnxOfflineSpeakerDiarizationResult* SherpaOnnxOfflineSpeakerDiarizationProcess(
    const SherpaOnnxOfflineSpeakerDiarization* diarization, const float* samples, int32_t n);
// The only source of the length of the sorted array, so read it before the result is destroyed.
int32_t SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(
    const SherpaOnnxOfflineSpeakerDiarizationResult* result);
// Returns GetNumSegments() records; free with ...DestroySegment.
const SherpaOnnxOfflineSpeakerDiarizationSegment*
SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(
    const SherpaOnnxOfflineSpeakerDiarizationResult* result);
// Frees the whole array from SortByStartTime in one call, not a single record; the result needs
// its own destroy call.
void SherpaOnnxOfflineSpeakerDiarizationDestroySegment(
    const SherpaOnnxOfflineSpeakerDiarizationSegment* segments);
void SherpaOnnxOfflineSpeakerDiarizationDestroyResult(
    const SherpaOnnxOfflineSpeakerDiarizationResult* result);

}  // extern "C"
