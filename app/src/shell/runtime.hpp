#pragma once
// Where commands run. Synchronous commands run in call order on one command thread, so the window's
// event loop never waits on a unit; asynchronous ones on a small pool of plain worker threads.
//
// What a synchronous command reads or writes whose length grows with outside data (a large file, a
// page's list, the bench log's tally) goes on beside the command thread, on the read lane (a few
// threads); reads that go through a whole log (the bench history) go on a lane of their own. A job
// beside says whether it is small (a file of at most kSmallJobBytes): long ones take at most all
// but one thread of the read lane at once, so a small read never queues behind long ones. Both
// lanes are bounded: a job past the bound is refused at once (post_* answers false and drops it),
// so its caller answers "busy" instead of waiting.
//
// Files keep call order: a command names the files it touches, resolved as its body resolves them,
// and takes effect after every earlier command on one of those files, whichever thread runs that
// one (its part beside included). A command whose file is still in use waits without holding the
// command thread: it runs there once the file is free, ahead of the commands called after it. So a
// command on another file, or on none, never waits for it (and may be answered first). Jobs posted
// beside by a command while it runs hold its files until they are done; a log read works on a file
// the command opened, so it holds none.
//
// At exit (exit_begin, then finish), within one deadline: the reads not begun are dropped, those
// running are cut short (disk/work_cut.hpp: they stop between chunks and lines and answer so),
// which frees the files the writes wait for; every accepted write then runs and is answered. A
// write whose own long read (a save's count of the bench log) would still hold it near the
// deadline is cut too, before it writes anything, so it is answered as failed with nothing
// written rather than dropped unanswered.
// A job that throws is dropped and the thread goes on with the next one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvane {

class CommandRuntime {
public:
    // Threads of the read lane: a long read or two leave one free for the page's small ones.
    static constexpr unsigned kReadLaneThreads = 3;
    // Long jobs of the read lane that run at once: the last thread is kept for small ones.
    static constexpr unsigned kLongJobsAtOnce = kReadLaneThreads - 1;
    // Jobs that may wait on each lane (running ones aside).
    static constexpr std::size_t kReadLaneQueue = 64;
    static constexpr std::size_t kLogLaneQueue = 8;
    // The one deadline of the whole exit, from the signal or the window's close to the end.
    static constexpr std::chrono::milliseconds kExitDeadline{5000};
    // How long before the deadline a write still held by its own long read is cut: the time a cut
    // job takes to notice (it looks between lines and chunks) and its answer to be written out, on
    // a busy machine of two cores.
    static constexpr std::chrono::milliseconds kExitCutMargin{1000};

    explicit CommandRuntime(unsigned workers = 4);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    void post_sync(std::function<void()> job);
    // The read lane; the job holds the files of the command that posts it. `small`: it reads or
    // writes little, and never waits behind long jobs. False: refused, dropped.
    bool post_beside(std::function<void()> job, bool small = false);
    // The log lane. False: refused, dropped.
    bool post_log_read(std::function<void()> job);
    void spawn(std::function<void()> job);
    // A task on the pool that holds the files of the command that posts it until it is done.
    void spawn_holding(std::function<void()> job);

    // Called on the command thread by a command that touches `files`: runs `job` there at once when
    // no earlier command holds one of them, else once they are all free, ahead of later commands.
    // `reads_only`: the command only reads them (see exit_begin).
    void after_files(std::vector<std::filesystem::path> files, std::function<void()> job, bool reads_only = false);

    // Waits until every accepted job of the command thread and both lanes has run and no command
    // waits for its file, at most `deadline`. True when all were done in time. After exit_begin,
    // the jobs still running kExitCutMargin before the exit's deadline are cut.
    bool finish(std::chrono::milliseconds deadline);
    // At exit, before finish(): the reads of a whole log not started yet are dropped (their callers
    // answered so) and no more are taken, and so are the commands that only read files and have
    // not begun (waiting for their file, or their read queued beside); the reads running are cut
    // short. So the exit's one deadline, `until`, goes to the writes accepted.
    void exit_begin(std::chrono::steady_clock::time_point until);
    void exit_begin() { exit_begin(std::chrono::steady_clock::now() + kExitDeadline); }

    struct FileClaim;
    class FileOrder;
    struct FileTurn;

private:
    struct Entry {
        std::uint64_t order = 0;
        std::function<void()> job;
        bool reads_only = false;  // a read of a command that only reads files
        bool small = true;        // counts against no long-job limit
        std::stop_token cut;      // asked at exit (the job's work_cut)
    };
    struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Entry> jobs;
        std::size_t cap = 0;        // 0: unbounded
        std::size_t long_cap = 0;   // long jobs running at once; 0: no limit
        std::size_t long_running = 0;
        std::uint64_t next = 0;
        bool stopping = false;
        bool push(std::function<void()>& job, bool reads_only = false, bool small = true, std::stop_token cut = {});
        // The first job a free thread may take now; jobs.end() when none.
        std::deque<Entry>::iterator eligible();
        // Takes out the waiting reads of commands that only read files.
        std::deque<Entry> take_reads();
        // Placed among the waiting jobs by call order (a command that waited for its file).
        bool push_ordered(std::uint64_t order, std::function<void()>& job);
        void run();
        void stop();
    };

    // Wraps a job so that it counts as accepted until it has run or is dropped.
    std::function<void()> counted(std::function<void()> job);
    void turn_end(FileClaim* claim);

    Queue sync_, beside_, log_, pool_;
    std::unique_ptr<FileOrder> order_;
    // The cuts at exit: of reads, at once; of the rest, near the deadline.
    std::stop_source reads_cut_, late_cut_;
    std::mutex idle_mutex_;
    std::optional<std::chrono::steady_clock::time_point> late_cut_at_;  // set by exit_begin
    std::condition_variable idle_cv_;
    std::size_t outstanding_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace orvane
