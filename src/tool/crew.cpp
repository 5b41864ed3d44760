/*
 * Shares numbered jobs between the calling thread and helpers that sleep between batches. run
 * publishes a batch under mutex_ and wakes the helpers, the threads draw indices from next_ in
 * work, and run returns once busy_ is back to 0. There is one set of batch state, so calls of run
 * must not overlap.
 */
#include "tool/crew.h"

#include <system_error>

#include "dtm/dtm.h"

namespace kpk::probe {

Crew::~Crew() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_)
        t.join();
}

void Crew::start() {
    started_ = true;
    if (threads_ == 0)
        threads_ = availableThreads();
    // The caller counts as one: threads_ = 4 starts 3 helpers.
    for (unsigned i = 1; i < threads_; ++i) {
        try {
            helpers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // fewer threads
        }
    }
}

void Crew::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count > 1 && !started_)
        start();
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    failure_ = nullptr;
    if (count > 1 && !helpers_.empty()) {
        ++generation_;
        wake_.notify_all();
    }
    lock.unlock();
    work();
    lock.lock();
    done_.wait(lock, [this] { return busy_ == 0; });
    // A helper that wakes after this finds next_ at count_ or failure_ still set, so it does not
    // touch the cleared job_.
    job_ = nullptr;
    if (failure_)
        std::rethrow_exception(failure_);
}

void Crew::serve() {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        seen = generation_;
        // Raised before the lock is released, so run cannot see 0 while this helper holds a job.
        ++busy_;
        lock.unlock();
        work();
        lock.lock();
        if (--busy_ == 0)
            done_.notify_all();
    }
}

// Takes jobs until none is left.
void Crew::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_ && !failure_) {
        const std::size_t i = next_++;
        const std::function<void(std::size_t)>& job = *job_;
        lock.unlock();
        try {
            job(i);
        } catch (...) {
            lock.lock();
            if (!failure_)
                failure_ = std::current_exception();
            continue;
        }
        lock.lock();
    }
}

}  // namespace kpk::probe
