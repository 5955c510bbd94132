#pragma once
// Where commands run: synchronous commands in call order on one command thread, so the window's
// event loop never waits on a unit; asynchronous ones on a small pool of plain worker threads.
// What a synchronous command reads whose length grows with outside data (a long log, a large file)
// goes on beside the command thread, in call order on a lane of its own, so those answers keep
// their order among themselves and no other command waits for them.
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
    void post_beside(std::function<void()> job);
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
    Queue sync_, beside_, pool_;
    std::vector<std::thread> threads_;
};

}  // namespace orvane
