#include <malloc.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "mirror/LocalCatalog.h"

namespace vusk {

bool LocalCatalog::busy() const {
    std::lock_guard g(lock_);
    return job_.has_value();
}

std::optional<LocalCatalog::Job> LocalCatalog::currentJob() const {
    std::lock_guard g(lock_);
    if (!job_) {
        return std::nullopt;
    }
    Job j = *job_;
    j.bytes += downloader_.received();
    return j;
}

std::string LocalCatalog::jobLine() const {
    auto j = currentJob();
    if (!j) {
        return "";
    }
    if (j->total == 0) {
        return j->what + ": reading the catalog...";
    }
    std::string line =
        j->what + ": " + std::to_string(j->done) + " of " + std::to_string(j->total) + " images";
    if (j->bytesTotal != 0) {
        line += ", " + fmtMB(j->bytes) + " of " + fmtMB(j->bytesTotal);
    } else if (j->bytes != 0) {
        line += ", " + fmtMB(j->bytes);
    }
    if (j->failed > 0) {
        line += ", " + std::to_string(j->failed) + " failed";
    }
    if (!j->note.empty()) {
        line += ", " + j->note;
    }
    return line;
}

std::string LocalCatalog::statusLine() const {
    if (busy()) {
        return std::string(name) + "  " + jobLine();
    }
    if (!enabled()) {
        return std::string(name) + ": off";
    }
    auto c = counts();
    return std::string(name) + ": " + std::to_string(c.images) + " images  " +
           std::to_string(c.titles) + " titles  " + fmtMB(c.bytes) + "   " +
           std::to_string(c.yours) + " yours  " + std::to_string(c.newer) + " newer";
}

bool LocalCatalog::start(const std::string& what, const Reset& reset, bool announce) {
    bool took = false;
    {
        std::lock_guard g(lock_);
        if (job_) {
            return false;
        }
        took = folder_.take();
        if (took) {
            downloader_.resume();
            // Assigned, not emplaced: clang 14 finds no default constructor for a nested
            // class with member initializers through optional::emplace.
            job_ = Job{};
            job_->what = what;
        }
    }
    if (!took) {
        log(std::string(name) + ": another Image Manager is working in this folder, " + what +
            " not started");
        return false;
    }
    if (announce) {
        log(std::string(name) + ": " + what + " started");
    }
    changed();
    // A job started from the ending job's own callback runs once that one has returned.
    std::lock_guard t(jobsLock_);
    if (!jobs_) {
        jobs_ = std::make_unique<asio::thread_pool>(1);
    }
    asio::post(*jobs_, [this, what, reset] { runJob(what, reset); });
    return true;
}

void LocalCatalog::runJob(std::string what, Reset reset) {
    // Keeps the ".working" lock fresh for the whole job, the catalog download and the planning
    // included, so that another instance never judges a live job's lock stale.
    std::chrono::milliseconds every;
    {
        std::lock_guard g(lock_);
        every = heartbeat_;
    }
    asio::thread_pool beats(1);
    asio::steady_timer timer(beats.get_executor());
    bool ending = false; // on the heartbeat's thread only
    std::function<void()> beat = [&] {
        if (ending) {
            return;
        }
        timer.expires_after(every);
        timer.async_wait([&](const asio::error_code& ec) {
            if (!ec && !ending) {
                folder_.touch();
                beat();
            }
        });
    };
    asio::post(timer.get_executor(), beat);
    std::string failure;
    bool failed = false;
    try {
        sync(what, reset);
    } catch (const Failure& e) {
        failed = true;
        failure = e.text();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unexpected error";
    }
    // The heartbeat's thread runs the timer alone: a wait that already ended sees the end, one
    // still pending ends cancelled, and the pool is out of work.
    asio::post(timer.get_executor(), [&] {
        ending = true;
        timer.cancel();
    });
    beats.join();
    if (failed) {
        log(std::string(name) + ": " + what + " stopped: " + failure);
    }
    // A job's catalog and plan are freed in many pieces across the heap; handed back to the
    // system before the job is over, only what the mirror keeps stays resident between jobs.
    ::malloc_trim(0);
    folder_.release();
    {
        std::lock_guard g(lock_);
        job_.reset();
    }
    changed();
}

void LocalCatalog::stop() {
    downloader_.stop();
    {
        // Taken, so that a pause between its test and its wait does not miss the wake-up.
        std::lock_guard l(pauseLock_);
    }
    pauseWake_.notify_all();
}

bool LocalCatalog::autoSync(bool atOpen, std::int64_t nowSeconds) {
    reloadIfChanged();
    bool eligible = false;
    std::int64_t age = 0;
    std::int64_t tried = 0;
    bool wasShort = false;
    {
        std::lock_guard g(lock_);
        eligible = hasCatalog_ && !job_ && syncedAt_ > 0;
        age = nowSeconds - syncedAt_;
        tried = nowSeconds - autoTried_;
        wasShort = short_;
    }
    if (!eligible) {
        return false;
    }
    bool due = atOpen ? age >= syncAtOpen
                      : (age >= syncEvery || (wasShort && age >= 3600)) && tried >= 3600;
    if (!due) {
        return false;
    }
    {
        std::lock_guard g(lock_);
        autoTried_ = nowSeconds;
    }
    log(std::string(name) + ": " +
        (atOpen ? "checking a2vusk for new titles" : "daily check for new titles"));
    return start("sync", Reset::none(), false);
}

} // namespace vusk
