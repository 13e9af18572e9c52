#include "asr_runtime/sincos_memo.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using SincosFunction = void (*)(double, double*, double*);

// The C library's sincos, found behind this one.
SincosFunction library_sincos() {
  static const SincosFunction function = [] {
    void* symbol = ::dlsym(RTLD_NEXT, "sincos");
    return reinterpret_cast<SincosFunction>(symbol);
  }();
  return function;
}

// Separately, through pointers, so the compiler cannot fold the pair back
// into a call to sincos (this one).
void sin_and_cos(double x, double* s, double* c) {
  double (*volatile sine)(double) = &::sin;
  double (*volatile cosine)(double) = &::cos;
  *s = sine(x);
  *c = cosine(x);
}

// Open addressing on the argument's bits. The library's FFT sizes use a few
// hundred distinct angles, so a table of 4096 rarely needs more than one
// probe and never evicts them.
constexpr std::size_t kSlots = 4096;
// Slots tried from an argument's home slot before it counts as new; a new
// argument takes the first free one of them, or else its home slot.
constexpr std::size_t kProbes = 4;

struct Slot {
  std::uint64_t bits = 0;
  double sine = 0;
  double cosine = 0;
  bool used = false;
};

struct ThreadMemo {
  Slot slots[kSlots];
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};

// Allocated on a thread's first call, so threads that never ask pay nothing.
thread_local std::unique_ptr<ThreadMemo> memo;

std::size_t slot_of(std::uint64_t bits) {
  // A full mix: the angles' bit patterns differ in few places (floats
  // widened to double leave the low 29 bits zero).
  bits ^= bits >> 30;
  bits *= 0xBF58476D1CE4E5B9ull;
  bits ^= bits >> 27;
  bits *= 0x94D049BB133111EBull;
  bits ^= bits >> 31;
  return static_cast<std::size_t>(bits & (kSlots - 1));
}

}  // namespace

extern "C" void sincos(double x, double* s, double* c) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  if (!memo) memo = std::make_unique<ThreadMemo>();
  const std::size_t home = slot_of(bits);
  Slot* free_slot = nullptr;
  for (std::size_t probe = 0; probe < kProbes; ++probe) {
    Slot& slot = memo->slots[(home + probe) & (kSlots - 1)];
    if (!slot.used) {
      free_slot = &slot;
      break;
    }
    if (slot.bits == bits) {
      ++memo->hits;
      *s = slot.sine;
      *c = slot.cosine;
      return;
    }
  }
  ++memo->misses;
  if (const SincosFunction real = library_sincos()) {
    real(x, s, c);
  } else {
    sin_and_cos(x, s, c);
  }
  *(free_slot != nullptr ? free_slot : &memo->slots[home]) = Slot{bits, *s, *c, true};
}

namespace captions {

std::uint64_t sincos_memo_thread_hits() { return memo ? memo->hits : 0; }
std::uint64_t sincos_memo_thread_misses() { return memo ? memo->misses : 0; }

}  // namespace captions
