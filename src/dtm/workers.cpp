/*
 * Spreads a range of indices over the calling thread and threads that sleep between runs. A run
 * publishes its job under the mutex and raises the generation to wake them; all then draw chunks
 * from one atomic counter until it passes the end. Runs must not overlap, since they share one job
 * slot.
 */
#include "dtm/workers.h"

#include <algorithm>
#include <system_error>

namespace kpk::dtm {

Workers::Workers(unsigned threads) {
    for (unsigned w = 1; w < threads; ++w) {
        try {
            threads_.emplace_back([this, w] { serve(w); });
        } catch (const std::system_error&) {
            break;  // out of threads or of address space: the ones started do the work
        }
    }
}

Workers::~Workers() {
    {
        // Set under the lock, so that a thread between testing quit_ and falling asleep cannot
        // miss the wake-up.
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void Workers::work(unsigned worker) {
    try {
        // With size 10 and chunk 4 the draws 0, 4 and 8 give [0,4), [4,8) and [8,10); a draw of 12
        // ends the loop.
        for (std::size_t begin; (begin = next_.fetch_add(chunk_, std::memory_order_relaxed)) < size_;)
            (*job_)(begin, std::min(size_, begin + chunk_), worker);
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
            failure_ = std::current_exception();
        next_.store(size_, std::memory_order_relaxed);  // the others stop at their next chunk
    }
}

void Workers::serve(unsigned worker) {
    // A thread first scheduled after run has raised the generation to 1 still sees a difference
    // and joins in.
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
        }
        work(worker);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }
}

void Workers::run(std::size_t size, std::size_t chunk,
                  const std::function<void(std::size_t, std::size_t, unsigned)>& fn) {
    if (threads_.empty() || size <= chunk) {
        fn(0, size, 0);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = &fn;
        size_ = size;
        chunk_ = std::max<std::size_t>(chunk, 1);
        next_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<unsigned>(threads_.size());
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    work(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Even threads that drew no chunk are awaited, as they still read job_ and size_.
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
    if (failure_)
        std::rethrow_exception(failure_);
}

}  // namespace kpk::dtm
