// Owning array of float samples with its length, indexed modulo the length.
#include "dsp/SampleBuffer.h"

#include <cmath>
#include <cstring>

namespace {

// Where the searches of maximum and minimum start; they never report beyond it.
constexpr float EXTREME_SENTINEL = 1500.0f;

}  // namespace

SampleBuffer::SampleBuffer(int n, float value) : size(n > 0 ? n : 1), data(new float[size]) {
  for (int i = 0; i < size; ++i) data[i] = value;
}

SampleBuffer::SampleBuffer(int n, const float *source) : size(n), data(nullptr) {
  if (n < 1) {
    size = 1;
    data = new float[1]();
  } else {
    data = new float[size];
    std::memcpy(data, source, sizeof(float) * size);
  }
}

SampleBuffer::SampleBuffer(const SampleBuffer &other)
    : size(other.size), data(new float[other.size]) {
  std::memcpy(data, other.data, sizeof(float) * size);
}

SampleBuffer::~SampleBuffer() {
  delete[] data;
}

void SampleBuffer::clear() {
  for (int i = 0; i < size; ++i) data[i] = 0.0f;
}

void SampleBuffer::assign(const SampleBuffer &other) {
  if (&other == this) return;
  if (other.size != size) {
    delete[] data;
    size = other.size;
    data = new float[size];
  }
  std::memcpy(data, other.data, sizeof(float) * size);
}

void SampleBuffer::append(const SampleBuffer &other) {
  // Both copies come from the old arrays before either is freed, so appending
  // a buffer to itself doubles it.
  const int othersize = other.size;
  float *joined = new float[size + othersize];
  std::memcpy(joined, data, sizeof(float) * size);
  std::memcpy(joined + size, other.data, sizeof(float) * othersize);
  delete[] data;
  data = joined;
  size += othersize;
}

void SampleBuffer::resize(int newsize) {
  // A buffer never goes below one sample.
  if (newsize < 1) newsize = 1;
  if (newsize == size) return;

  const int n = size;
  const int a = newsize;
  float *resampled = new float[a];
  resampled[0] = data[0];
  resampled[a - 1] = data[n - 1];  // after [0]: a length of 1 keeps the last sample

  // Float ratio and positions; hi rounds (i + 1)/r up, not i/r.
  const float r = static_cast<float>(a) / n;
  for (int i = 1; i < a - 1; ++i) {
    const float x = i / r;
    int lo = static_cast<int>(std::floor(x));
    if (lo > n - 1) lo = n - 1;
    int hi = static_cast<int>(std::ceil((i + 1) / r));
    if (hi > n - 1) hi = n - 1;
    float value = data[lo];
    if (hi != lo) value += (data[hi] - data[lo]) * (x - lo) / (hi - lo);
    resampled[i] = value;
  }

  delete[] data;
  data = resampled;
  size = a;
}

bool SampleBuffer::equals(const SampleBuffer &other) const {
  if (other.size != size) return false;
  for (int i = 0; i < size; ++i)
    if (data[i] != other.data[i]) return false;
  return true;
}

float SampleBuffer::maximum() const {
  float best = -EXTREME_SENTINEL;
  for (int i = 0; i < size; ++i)
    if (data[i] > best) best = data[i];
  return best;
}

float SampleBuffer::minimum() const {
  float best = EXTREME_SENTINEL;
  for (int i = 0; i < size; ++i)
    if (data[i] < best) best = data[i];
  return best;
}

float SampleBuffer::absmaximum() const {
  float best = 0.0f;
  for (int i = 0; i < size; ++i) {
    const float m = std::fabs(data[i]);
    if (m > best) best = m;
  }
  return best;
}
