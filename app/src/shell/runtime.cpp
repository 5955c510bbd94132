#include "shell/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "disk/work_cut.hpp"

namespace orvane {

namespace fs = std::filesystem;

// One command's hold on its files, from the moment it is called until it and its jobs beside are
// done.
struct CommandRuntime::FileClaim {
    std::vector<std::string> keys;
    std::uint64_t order = 0;
    bool reads_only = false;
};

// The claims on each file in call order; a claim is free to run when it is first on every file it
// names. Waiting claims keep what starts them here until they are free (or the runtime ends).
class CommandRuntime::FileOrder {
public:
    // True: free now. Else `start` is kept and handed out by the release that frees it.
    bool claim(FileClaim* c, std::function<void()> start) {
        std::lock_guard lock(mutex_);
        for (const auto& k : c->keys) lines_[k].push_back(c);
        if (first_everywhere(c)) return true;
        waiting_.emplace(c, std::move(start));
        return false;
    }
    // Ends a claim; answers what starts the claims it freed, in call order.
    std::vector<std::function<void()>> release(FileClaim* c) {
        std::vector<std::pair<std::uint64_t, std::function<void()>>> freed;
        {
            std::lock_guard lock(mutex_);
            for (const auto& k : c->keys) {
                auto it = lines_.find(k);
                if (it == lines_.end()) continue;
                auto& line = it->second;
                line.erase(std::remove(line.begin(), line.end(), c), line.end());
                if (line.empty()) {
                    lines_.erase(it);
                    continue;
                }
                FileClaim* next = line.front();
                auto w = waiting_.find(next);
                if (w != waiting_.end() && first_everywhere(next)) {
                    freed.emplace_back(next->order, std::move(w->second));
                    waiting_.erase(w);
                }
            }
        }
        std::sort(freed.begin(), freed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::function<void()>> out;
        for (auto& f : freed) out.push_back(std::move(f.second));
        return out;
    }
    // The starts of the waiting claims that only read, taken out (at exit: they are dropped).
    std::vector<std::function<void()>> take_waiting_reads() {
        std::vector<std::function<void()>> out;
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->first->reads_only) {
                out.push_back(std::move(it->second));
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // The waiting claims' starts, taken out (the runtime ends: they are dropped, and answer so).
    std::vector<std::function<void()>> take_waiting() {
        std::vector<std::function<void()>> out;
        std::lock_guard lock(mutex_);
        for (auto& [c, start] : waiting_) out.push_back(std::move(start));
        waiting_.clear();
        return out;
    }

private:
    bool first_everywhere(FileClaim* c) const {
        for (const auto& k : c->keys) {
            auto it = lines_.find(k);
            if (it == lines_.end() || it->second.front() != c) return false;
        }
        return true;
    }
    std::mutex mutex_;
    std::map<std::string, std::deque<FileClaim*>> lines_;
    std::map<FileClaim*, std::function<void()>> waiting_;
};

struct CommandRuntime::FileTurn {
    CommandRuntime* runtime;
    std::unique_ptr<FileClaim> claim;
    FileTurn(CommandRuntime* r, std::unique_ptr<FileClaim> c) : runtime(r), claim(std::move(c)) {}
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;
    ~FileTurn() { runtime->turn_end(claim.get()); }
};

namespace {

// The turn of the command running on this thread (the command thread), taken along by the jobs
// it posts beside; and the call order of the job running here.
thread_local std::shared_ptr<CommandRuntime::FileTurn> t_turn;
thread_local std::uint64_t t_order = 0;

// The same file under every spelling the system knows: links and ".." resolved as far as the
// path exists.
std::string file_key(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) resolved = fs::absolute(path, ec).lexically_normal();
    if (ec) resolved = path.lexically_normal();
    return resolved.string();
}

}  // namespace

bool CommandRuntime::Queue::push(std::function<void()>& job, bool reads_only, bool small, std::stop_token cut) {
    {
        std::lock_guard lock(mutex);
        if (stopping || (cap != 0 && jobs.size() >= cap)) return false;
        jobs.push_back({++next, std::move(job), reads_only, small, std::move(cut)});
    }
    // Every thread may have to look: one that may take only small jobs skips a long one.
    if (long_cap != 0) cv.notify_all();
    else cv.notify_one();
    return true;
}

std::deque<CommandRuntime::Entry>::iterator CommandRuntime::Queue::eligible() {
    if (long_cap == 0 || long_running < long_cap) return jobs.begin();
    return std::find_if(jobs.begin(), jobs.end(), [](const Entry& e) { return e.small; });
}

std::deque<CommandRuntime::Entry> CommandRuntime::Queue::take_reads() {
    std::deque<Entry> out;
    std::lock_guard lock(mutex);
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (it->reads_only) {
            out.push_back(std::move(*it));
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

bool CommandRuntime::Queue::push_ordered(std::uint64_t order, std::function<void()>& job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        auto pos = jobs.end();
        while (pos != jobs.begin() && std::prev(pos)->order > order) --pos;
        jobs.insert(pos, {order, std::move(job), false, true, {}});
    }
    cv.notify_one();
    return true;
}

void CommandRuntime::Queue::run() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return (stopping && jobs.empty()) || eligible() != jobs.end(); });
            const auto at = eligible();
            if (at == jobs.end()) return;  // stopping, nothing left
            entry = std::move(*at);
            jobs.erase(at);
            if (!entry.small) ++long_running;
        }
        t_order = entry.order;
        // Jobs answer their own failures; one that still throws must not end the program, and
        // its captures (a request's responder among them) answer as they are dropped.
        try {
            const WorkCutScope cut(entry.cut);
            entry.job();
        } catch (...) {
            std::fputs("a command job ended with an unexpected fault\n", stderr);
        }
        entry.job = nullptr;  // its captures go before the next job is taken
        if (!entry.small) {
            {
                std::lock_guard lock(mutex);
                --long_running;
            }
            cv.notify_all();
        }
    }
}

void CommandRuntime::Queue::stop() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(jobs);
    }
    cv.notify_all();
    // Dropped outside the lock: a dropped job may free a file, and what waited for it is posted.
    dropped.clear();
}

CommandRuntime::CommandRuntime(unsigned workers) : order_(std::make_unique<FileOrder>()) {
    beside_.cap = kReadLaneQueue;
    beside_.long_cap = kLongJobsAtOnce;
    log_.cap = kLogLaneQueue;
    threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "commands");
        sync_.run();
    });
    for (unsigned i = 0; i < kReadLaneThreads; ++i)
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "commands-read");
            beside_.run();
        });
    threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "commands-log");
        log_.run();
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
    log_.stop();
    pool_.stop();
    for (auto& t : threads_) t.join();
    // Commands still waiting for their file are dropped (their requests answer as they go).
    for (;;) {
        auto waiting = order_->take_waiting();
        if (waiting.empty()) break;
    }
}

std::function<void()> CommandRuntime::counted(std::function<void()> job) {
    {
        std::lock_guard lock(idle_mutex_);
        ++outstanding_;
    }
    struct Count {
        CommandRuntime* runtime;
        explicit Count(CommandRuntime* r) : runtime(r) {}
        Count(const Count&) = delete;
        Count& operator=(const Count&) = delete;
        ~Count() {
            {
                std::lock_guard lock(runtime->idle_mutex_);
                --runtime->outstanding_;
            }
            runtime->idle_cv_.notify_all();
        }
    };
    return [count = std::make_shared<Count>(this), job = std::move(job)] { job(); };
}

void CommandRuntime::post_sync(std::function<void()> job) {
    auto c = counted(std::move(job));
    sync_.push(c);
}

bool CommandRuntime::post_beside(std::function<void()> job, bool small) {
    const bool reads_only = t_turn && t_turn->claim->reads_only;
    auto c = counted([turn = t_turn, job = std::move(job)] { job(); });
    // A read gives way as soon as the exit begins; a write's own reading only near the deadline.
    return beside_.push(c, reads_only, small, reads_only ? reads_cut_.get_token() : late_cut_.get_token());
}

bool CommandRuntime::post_log_read(std::function<void()> job) {
    auto c = counted(std::move(job));
    return log_.push(c, true, true, reads_cut_.get_token());
}

void CommandRuntime::spawn(std::function<void()> job) { pool_.push(job); }

void CommandRuntime::spawn_holding(std::function<void()> job) {
    std::function<void()> held = [turn = t_turn, job = std::move(job)] { job(); };
    pool_.push(held);
}

void CommandRuntime::after_files(std::vector<fs::path> files, std::function<void()> job, bool reads_only) {
    auto claim = std::make_unique<FileClaim>();
    claim->reads_only = reads_only;
    for (const auto& f : files) claim->keys.push_back(file_key(f));
    std::sort(claim->keys.begin(), claim->keys.end());
    claim->keys.erase(std::unique(claim->keys.begin(), claim->keys.end()), claim->keys.end());
    claim->order = t_order;
    FileClaim* raw = claim.get();
    auto turn = std::make_shared<FileTurn>(this, std::move(claim));
    const auto run_holding = [](const std::shared_ptr<FileTurn>& held, const std::function<void()>& body) {
        auto outer = std::exchange(t_turn, held);
        try {
            body();
        } catch (...) {
            std::fputs("a command job ended with an unexpected fault\n", stderr);
        }
        t_turn = std::move(outer);
    };
    // What runs the command once its files are free: back on the command thread, in call order
    // among the commands still waiting there.
    auto start = counted([this, order = raw->order, turn, job, run_holding]() mutable {
        std::function<void()> queued = counted([turn = std::move(turn), job = std::move(job), run_holding] {
            run_holding(turn, job);
        });
        sync_.push_ordered(order, queued);
    });
    if (!order_->claim(raw, std::move(start))) return;
    // Free now: `start` was not kept; the command runs here at once.
    run_holding(turn, job);
}

void CommandRuntime::turn_end(FileClaim* claim) {
    for (auto& start : order_->release(claim)) start();
}

void CommandRuntime::exit_begin(std::chrono::steady_clock::time_point until) {
    {
        std::lock_guard lock(idle_mutex_);
        late_cut_at_ = until - kExitCutMargin;
    }
    // The reads running stop between their chunks and lines and answer as cut short, letting go
    // of the files the writes wait for.
    reads_cut_.request_stop();
    log_.stop();
    // Dropped outside the locks: a dropped command frees its files, and what waited for them is
    // posted (a write among them runs).
    auto waiting = order_->take_waiting_reads();
    waiting.clear();
    auto queued = beside_.take_reads();
    queued.clear();
}

bool CommandRuntime::finish(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(idle_mutex_);
    const auto idle = [&] { return outstanding_ == 0; };
    if (late_cut_at_ && *late_cut_at_ < until) {
        if (idle_cv_.wait_until(lock, *late_cut_at_, idle)) return true;
        // What still runs this near the deadline would not end in time: it is cut, and answers.
        late_cut_.request_stop();
    }
    return idle_cv_.wait_until(lock, until, idle);
}

}  // namespace orvane
