#pragma once
// Where commands run: synchronous commands in call order on one command thread, so the window's
// event loop never waits on a unit; asynchronous ones on a small pool of plain worker threads.
// A job that throws is dropped and the thread goes on with the next one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class CommandRuntime {
public:
    explicit CommandRuntime(unsigned workers = 4);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    void post_sync(std::function<void()> job);
    void spawn(std::function<void()> job);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        void push(std::function<void()> job);
        void run();
        void stop();
    };
    Queue sync_, pool_;
    std::vector<std::thread> threads_;
};

}  // namespace orvane
