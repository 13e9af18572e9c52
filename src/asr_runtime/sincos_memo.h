#pragma once

#include <cstdint>

namespace captions {

// The speech library's feature extraction recomputes the same FFT twiddle
// factors with sincos() for every 10 ms frame: about 10 000 calls per frame
// of the offline recogniser, over a third of the engine's CPU while someone
// speaks. It is a prebuilt library, so the executable defines sincos itself
// (its definition comes first in the process's symbol lookup) and remembers
// recent answers per thread. Every answer is the C library's own for that
// exact argument, so results are bit for bit what they were.
//
// Linked only into programs that drive the speech models (an object
// library: it has to be part of the executable to be found first), and only
// in builds with TALLOWIN_SINCOS_MEMO, which is on where the C library is
// glibc (docs/design/sincos-memo.md).

// Calls the calling thread answered from memory, and those it had to
// compute (both 0 when the memoised sincos is not the one in use).
#ifdef TALLOWIN_SINCOS_MEMO
std::uint64_t sincos_memo_thread_hits();
std::uint64_t sincos_memo_thread_misses();
#else
inline std::uint64_t sincos_memo_thread_hits() { return 0; }
inline std::uint64_t sincos_memo_thread_misses() { return 0; }
#endif

}  // namespace captions
