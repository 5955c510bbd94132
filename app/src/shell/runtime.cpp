#include "shell/runtime.hpp"

#include <pthread.h>

#include <cstdio>

namespace orvane {

void CommandRuntime::Queue::push(std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        jobs.push_back(std::move(job));
    }
    cv.notify_one();
}

void CommandRuntime::Queue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // Jobs answer their own failures; one that still throws must not end the program, and
        // its captures (a request's responder among them) answer as they are dropped.
        try {
            job();
        } catch (...) {
            std::fputs("a command job ended with an unexpected fault\n", stderr);
        }
    }
}

void CommandRuntime::Queue::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    cv.notify_all();
}

CommandRuntime::CommandRuntime(unsigned workers) {
    threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "commands");
        sync_.run();
    });
    threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "commands-read");
        beside_.run();
    });
    for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "command-task");
            pool_.run();
        });
}

CommandRuntime::~CommandRuntime() {
    sync_.stop();
    beside_.stop();
    pool_.stop();
    for (auto& t : threads_) t.join();
}

void CommandRuntime::post_sync(std::function<void()> job) { sync_.push(std::move(job)); }

void CommandRuntime::post_beside(std::function<void()> job) { beside_.push(std::move(job)); }

void CommandRuntime::spawn(std::function<void()> job) { pool_.push(std::move(job)); }

}  // namespace orvane
