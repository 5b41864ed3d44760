// The background builds: one thread of the library's, started on the first
// request, working through a queue of endings; and the questions whether
// tables are ready.

#include "engine/background.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/input.h"
#include "engine/supply.h"

namespace kpk {

namespace {

constexpr int everyEnding = -1;

struct Job {
    int ending;  // or everyEnding
    TableForm form;
    unsigned threads;
};

// Set at exit: a job of every ending stops between two endings.
std::atomic<bool> shuttingDown{false};

void run(const Job& job) {
    if (job.form == TableForm::results) {
        if (job.ending == everyEnding)
            supply::prepareAllResults(job.threads, &shuttingDown);
        else
            supply::prepareResults(job.ending, job.threads);
    } else if (job.ending == everyEnding) {
        supply::prepareAllFull(job.threads);
    } else {
        supply::prepareFull(job.ending, job.threads);
    }
}

// The queue and its thread. Made on first use and destroyed at exit, when
// it stops the build in hand and joins its thread.
class Builder {
public:
    Builder() {
        pthread_atfork([] { instance().lock_.lock(); }, [] { instance().lock_.unlock(); },
                       [] { instance().forgetThread(); });
    }
    ~Builder() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
            queue_.clear();
        }
        shuttingDown.store(true);
        supply::stopPreparing();
        changed_.notify_all();
        if (worker_ != nullptr) {
            stopBuilding();
            worker_->join();
            delete worker_;
        }
    }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    static Builder& instance() {
        static Builder builder;
        return builder;
    }

    // Queues a job (a position's at the front) unless the same one waits;
    // false when no thread could be started.
    bool add(const Job& job, bool first) {
        std::unique_lock<std::mutex> lock(lock_);
        if (stopping_)
            return false;
        // A job that waits already is moved to the front when it comes first.
        for (auto j = queue_.begin(); j != queue_.end(); ++j)
            if (j->ending == job.ending && j->form == job.form) {
                queue_.erase(j);
                break;
            }
        if (first)
            queue_.push_front(job);
        else
            queue_.push_back(job);
        if (worker_ == nullptr) {
            try {
                worker_ = new std::thread([this] { work(); });
            } catch (const std::system_error&) {
                queue_.clear();
                return false;
            } catch (const std::bad_alloc&) {
                queue_.clear();
                return false;
            }
        }
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    void wait() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopping_; });
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (stopping_)
                return;
            const Job job = queue_.front();
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            bool stopped = false;
            try {
                run(job);
            } catch (const BuildError& error) {
                stopped = error.reason() == BuildError::Reason::stopped;
            } catch (const std::bad_alloc&) {
            }
            lock.lock();
            busy_ = false;
            if (stopped)
                queue_.clear();  // every later build would stop at once too
            changed_.notify_all();
        }
    }

    // In the child of a fork: the thread is the parent's.
    void forgetThread() {
        new (&lock_) std::mutex;
        new (&changed_) std::condition_variable;
        worker_ = nullptr;  // left as it is: it belongs to the parent
        queue_.clear();
        busy_ = false;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::thread* worker_ = nullptr;
    bool busy_ = false;
    bool stopping_ = false;
};

// The ending whose tables b needs, or why there is none.
ProbeStatus endingOf(const Bitboards& b, int& ending) {
    engine::Input in;
    const ProbeStatus status = engine::decode(b, in);
    if (status == ProbeStatus::ok)
        ending = dtm::locate(in.position).ending;
    return status;
}

bool ready(int e, TableForm form) { return form == TableForm::full ? supply::fullReady(e) : supply::resultsReady(e); }

}  // namespace

ProbeStatus prepareTables(const Bitboards& b, unsigned threads, TableForm form) {
    int e = 0;
    const ProbeStatus status = endingOf(b, e);
    if (status == ProbeStatus::ok)
        run(Job{e, form, threads});
    return status;
}

void prepareAllTables(unsigned threads, TableForm form) { run(Job{everyEnding, form, threads}); }

ProbeStatus startBuilding(const Bitboards& b, unsigned threads, TableForm form) {
    int e = 0;
    const ProbeStatus status = endingOf(b, e);
    if (status != ProbeStatus::ok || ready(e, form))
        return status;
    return Builder::instance().add(Job{e, form, threads}, true) ? ProbeStatus::ok : ProbeStatus::notBuilt;
}

bool startBuildingAll(unsigned threads, TableForm form) {
    return allTablesReady(form) || Builder::instance().add(Job{everyEnding, form, threads}, false);
}

ProbeStatus tablesReady(const Bitboards& b, TableForm form) {
    int e = 0;
    const ProbeStatus status = endingOf(b, e);
    if (status != ProbeStatus::ok)
        return status;
    return ready(e, form) ? ProbeStatus::ok : ProbeStatus::notBuilt;
}

bool allTablesReady(TableForm form) {
    for (int e = 0; e < dtm::endingCount; ++e)
        if (!ready(e, form))
            return false;
    return true;
}

void waitForBuilding() { Builder::instance().wait(); }

}  // namespace kpk
