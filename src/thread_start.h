// Threads started where threads may not be had: a thread, or the memory for
// it or for its readers, that cannot be had means fewer threads, never an
// error.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include "text.h"

// Up to `count` threads, the k-th the one that start(k) makes: as many as
// can be had, in order.
template <class Start>
std::vector<std::thread> start_threads(std::size_t count, const Start& start) noexcept {
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      // Within the room reserved: a running thread is never dropped by an
      // allocation that fails.
      threads.push_back(start(k));
    }
  } catch (...) {
    // std::system_error or std::bad_alloc: the threads started so far.
  }
  return threads;
}

// Threads that each run work(x, y) over readers of their own of two texts,
// the readers kept here for as long as the threads run.
struct reader_threads {
  std::vector<reader_pair> readers;
  std::vector<std::thread> threads;
};

// Up to `count` threads, each running work with readers of its own of x and
// of y (null for y where y is null: one text): fewer where the texts give
// fewer readers, or memory or threads run short.
template <class Work>
reader_threads start_with_readers(text& x, text* y, std::size_t count, const Work& work) {
  reader_threads started{readers_for_threads(x, y, count), {}};
  started.threads = start_threads(started.readers.size(), [&](std::size_t k) {
    return std::thread(work, started.readers[k].x.get(), started.readers[k].y.get());
  });
  return started;
}

inline void join_all(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}
