#pragma once

// The threads of one build: the calling thread and as many more as were
// asked for and could be started. Inside the library only.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kpk::dtm {

class Workers {
public:
    // Starts threads - 1 threads beside the caller; a thread that cannot be
    // started means one fewer.
    explicit Workers(unsigned threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned count() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Runs fn(begin, end, worker) over [0, size) in chunks on every worker,
    // the caller among them (worker 0), and returns when all are done. An
    // exception of fn is thrown again here, once every worker has stopped.
    void run(std::size_t size, std::size_t chunk, const std::function<void(std::size_t, std::size_t, unsigned)>& fn);

private:
    void serve(unsigned worker);
    void work(unsigned worker);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t, std::size_t, unsigned)>* job_ = nullptr;
    std::size_t size_ = 0;
    std::size_t chunk_ = 1;
    std::atomic<std::size_t> next_{0};
    unsigned generation_ = 0;
    unsigned busy_ = 0;
    bool quit_ = false;
    std::exception_ptr failure_;
};

}  // namespace kpk::dtm
