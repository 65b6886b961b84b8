// pow(2, x) that keeps its last argument and result.
#include "core/Exp2Memo.h"

#include <cmath>

#include "core/SameBits.h"

double Exp2Memo::of(double x) {
  if (!samebits(x, lastx)) {
    lastx = x;
    lasty = std::pow(2.0, x);
  }
  return lasty;
}
