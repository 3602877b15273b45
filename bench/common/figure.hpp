#pragma once
// One benchmark figure beside its anchor, timed in the same run: ours, anchor, ratio, goal and
// the verdict, in the form every native benchmark prints.
#include <cstdio>

namespace qx::bench {

// Prints the line and returns whether the ratio meets the goal (ratio <= goal).
inline bool figure(const char* what, double ours, double anchor, const char* unit, double goal) {
  const double ratio = anchor > 0 ? ours / anchor : 0;
  const bool met = anchor > 0 && ratio <= goal;
  std::printf("%-44s ours %9.1f %s  anchor %9.1f %s  ratio %5.2f  goal <= %.1f: %s\n", what, ours, unit, anchor, unit,
              ratio, goal, met ? "met" : "MISSED");
  return met;
}

}  // namespace qx::bench
