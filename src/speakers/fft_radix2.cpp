/*
 * Computes a radix-2 transform in place: the constructor prepares tables for one size, and forward
 * permutes the input, then doubles the transform length stage by stage until it spans the data.
 * forward only reads the tables, so threads can share an instance if each has its own buffer.
 */
#include "speakers/fft_radix2.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace captions {

RadixTwoFft::RadixTwoFft(std::size_t size) {
  if (size == 0 || (size & (size - 1)) != 0) return;
  size_ = size;
  bit_reversed_.resize(size);
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    // Mirrors the low bits of i: for size 8, i = 3 (011) gives r = 6 (110).
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b) {
      if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
    }
    bit_reversed_[i] = r;
  }
  twiddles_.resize(size / 2);
  for (std::size_t k = 0; k < size / 2; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
    twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }
}

void RadixTwoFft::forward(std::complex<float>* data) const {
  if (size_ == 0 || data == nullptr) return;
  for (std::size_t i = 0; i < size_; ++i) {
    const std::size_t r = bit_reversed_[i];
    // Reversal is its own inverse; without this test the second visit to a pair would undo its
    // swap.
    if (r > i) std::swap(data[i], data[r]);
  }
  // Stage m combines pairs of m/2-point transforms; its twiddle e^(-2 pi i j / m)
  // is entry j * (size / m) of the table.
  for (std::size_t m = 2; m <= size_; m <<= 1) {
    const std::size_t half = m / 2;
    const std::size_t step = size_ / m;
    for (std::size_t base = 0; base < size_; base += m) {
      for (std::size_t j = 0; j < half; ++j) {
        const std::complex<float> t = twiddles_[j * step] * data[base + j + half];
        const std::complex<float> u = data[base + j];
        data[base + j] = u + t;
        data[base + j + half] = u - t;
      }
    }
  }
}

}  // namespace captions
