// pow(2, x) that keeps its last argument and result, for values asked for again block after block.
#pragma once

// A voice turns the same pitch or filter setting into a frequency in every
// block of a sustained note; the library power is then paid only when the
// argument changes. Equal means equal to the bit, so the result is always
// that of std::pow(2.0, x).
class Exp2Memo {
 public:
  Exp2Memo() = default;
  Exp2Memo(const Exp2Memo &) = delete;
  Exp2Memo &operator=(const Exp2Memo &) = delete;

  double of(double x);

 private:
  double lastx = 0.0;
  double lasty = 1.0;  // pow(2, 0) is exactly 1
};
