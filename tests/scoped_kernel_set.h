// Runs the sums on one kernel set for as long as it lives, then on the best
// one again, also when a failed assertion leaves the scope early.
#pragma once

#include "columns.h"

class scoped_kernel_set {
 public:
  explicit scoped_kernel_set(const kernel_set& set) { choose_kernel_set(set); }
  scoped_kernel_set(const scoped_kernel_set&) = delete;
  scoped_kernel_set& operator=(const scoped_kernel_set&) = delete;
  ~scoped_kernel_set() { choose_kernel_set(best_kernel_set()); }
};
