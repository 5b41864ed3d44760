#pragma once

// The threads kpkprobe answers a batch of inputs on: the calling thread and
// the others of the crew, which start when a batch is first large enough to
// share and wait between batches.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kpk::probe {

class Crew {
public:
    // A crew of threads, the caller among them (0: every CPU the process
    // may use, availableThreads); none is started yet.
    explicit Crew(unsigned threads) : threads_(threads) {}
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Runs job(i) for every i in [0, count), each once, on every thread of
    // the crew, and returns when all are done. The first exception of a
    // job is thrown again here; the jobs not started by then are left out.
    // A crew that cannot start a thread runs with the threads it has.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    void start();
    void serve();
    void work();

    unsigned threads_;
    std::vector<std::thread> helpers_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;     // the next job to take
    unsigned generation_ = 0;  // raised for every batch
    unsigned busy_ = 0;        // helpers inside the batch
    bool quit_ = false;
    std::exception_ptr failure_;
};

}  // namespace kpk::probe
