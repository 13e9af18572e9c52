/*
 * Names the failure codes as constant C strings, grouped by the phase in which they arise. The
 * text is what the host receives, so changing a literal changes the protocol, while renaming a
 * constant does not. Each constant is a pointer: comparing two with == compares addresses, so
 * compare the text through std::string_view or strcmp instead.
 */
#pragma once

// The `code` of every "error" event sent to the host.
namespace captions::error_code {

// Front end.
inline constexpr const char* kBadJson = "BAD_JSON";
inline constexpr const char* kUnknownCmd = "UNKNOWN_CMD";
inline constexpr const char* kWavReadFailed = "WAV_READ_FAILED";
inline constexpr const char* kSubtitleWriteFailed = "SUBTITLE_WRITE_FAILED";

// Start of a run.
inline constexpr const char* kAsrInitFailed = "ASR_INIT_FAILED";
inline constexpr const char* kMtServerFailed = "MT_SERVER_FAILED";
inline constexpr const char* kMtBackendNotReady = "MT_BACKEND_NOT_READY";
inline constexpr const char* kAsrHighServerFailed = "ASR_HIGH_SERVER_FAILED";
inline constexpr const char* kWorkerStartFailed = "WORKER_START_FAILED";

// While running.
inline constexpr const char* kMtServerDown = "MT_SERVER_DOWN";
inline constexpr const char* kMtRequestFailed = "MT_REQUEST_FAILED";
inline constexpr const char* kAsrHighServerDown = "ASR_HIGH_SERVER_DOWN";
inline constexpr const char* kAsrRefineTooSlow = "ASR_REFINE_TOO_SLOW";
inline constexpr const char* kAsrRefineFailed = "ASR_REFINE_FAILED";
inline constexpr const char* kAsrRefineParseFailed = "ASR_REFINE_PARSE_FAILED";

}  // namespace captions::error_code
