// Owning array of float samples with its length, indexed modulo the length.
#pragma once

class SampleBuffer {
 public:
  // n copies of value; n <= 0 gives one sample.
  explicit SampleBuffer(int n, float value = 0.0f);
  // A copy of the first n samples of source; n < 1 gives one sample of 0.
  SampleBuffer(int n, const float *source);
  SampleBuffer(const SampleBuffer &other);
  ~SampleBuffer();
  // Use assign: it keeps the array when the sizes match.
  SampleBuffer &operator=(const SampleBuffer &) = delete;

  int getsize() const { return size; }

  // Sample at index modulo the length, so delay-line positions may run past
  // either end.
  float &operator[](int index) { return data[wrap(index)]; }
  float operator[](int index) const { return data[wrap(index)]; }

  void clear();
  // Becomes a copy of other, reallocating only when the sizes differ.
  void assign(const SampleBuffer &other);
  // This buffer's samples followed by other's; other may be this buffer.
  void append(const SampleBuffer &other);
  // Linear-interpolating resample to newsize samples (at least 1).
  void resize(int newsize);

  // Same length and every sample equal.
  bool equals(const SampleBuffer &other) const;
  // Largest sample, but never below -1500.
  float maximum() const;
  // Smallest sample, but never above 1500.
  float minimum() const;
  float absmaximum() const;

 private:
  int wrap(int index) const {
    int k = index % size;
    return k < 0 ? k + size : k;
  }

  int size;
  float *data;
};
