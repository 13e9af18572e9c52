#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace captions {

// In-place forward DFT of a fixed power-of-two size, X[k] = sum x[t] e^(-2 pi i k t / n):
// iterative radix-2 with bit-reversal reordering, single precision. The
// twiddles and the reordering table are computed once by the constructor.
class RadixTwoFft {
 public:
  // size must be a power of two >= 1; any other value gives size() == 0 and
  // forward() does nothing.
  explicit RadixTwoFft(std::size_t size);

  std::size_t size() const { return size_; }

  // data must hold size() values.
  void forward(std::complex<float>* data) const;

 private:
  std::size_t size_ = 0;
  std::vector<std::size_t> bit_reversed_;
  std::vector<std::complex<float>> twiddles_;  // e^(-2 pi i k / size), k < size / 2
};

}  // namespace captions
