#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Calls work(i) for each i below n, on every core, and returns when all are done: for a
// computation or reading split into independent pieces (a start's texts). The work must change
// nothing shared but what belongs to its i. Programs and transcriptions go to the job pools.
template <typename Work> void onEveryCore(size_t n, const Work& work) {
    std::atomic<size_t> next = 0;
    const auto share = [&] {
        for (size_t i = next++; i < n; i = next++)
            work(i);
    };
    std::vector<std::jthread> helpers;
    const size_t cores = std::max(1U, std::thread::hardware_concurrency());
    for (size_t i = 1; i < std::min(cores, n); ++i)
        helpers.emplace_back(share);
    share(); // the helpers are joined as they go
}
