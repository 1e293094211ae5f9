/*
 * Settles the sizes that stand on their own in a first pass, summing them with the margins, then
 * splits the remainder among the fractions by weight.
 */
#include "tui/layout.h"

#include <algorithm>
#include <cmath>

namespace vantrel::tui {

std::vector<int> share(const std::vector<Request>& requests, int space) {
  std::vector<int> out(requests.size(), 0);
  int used = 0;
  float weights = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    used += r.margin;
    switch (r.size.unit) {
      case Size::Unit::cells:
        out[i] = r.size.clamp(static_cast<int>(r.size.value));
        break;
      case Size::Unit::percent:
        // Taken from the whole space, not from what is left, and rounded down: 33 percent of 50
        // gives 16.
        out[i] = r.size.clamp(static_cast<int>(std::floor(space * r.size.value / 100.0f)));
        break;
      case Size::Unit::automatic:
        out[i] = r.size.clamp(r.content);
        break;
      case Size::Unit::fraction:
        weights += r.size.value;
        continue;
    }
    used += out[i];
  }
  if (weights > 0) {
    int left = std::max(0, space - used);
    int given = 0;
    float acc = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      if (r.size.unit != Size::Unit::fraction) continue;
      // Cumulative rounding, so the shares add up to what is left.
      acc += r.size.value;
      // With 10 cells left and three equal weights, upto runs 3, 7, 10, so the shares are 3, 4, 3.
      // A clamped child does not change the others' shares, as given follows upto.
      int upto = static_cast<int>(std::floor(left * acc / weights + 0.5f));
      out[i] = r.size.clamp(upto - given);
      given = upto;
    }
  }
  return out;
}

}  // namespace vantrel::tui
