#pragma once
// The cut of the work running on this thread. At exit the program asks long work beside the command
// thread to stop early (a read of a large file, a history of the bench log, a save's count of the
// log) so that the writes it accepted are done within the exit's one deadline; such work looks at
// its cut between chunks and lines and answers as cut short, having written nothing. Work that no
// runtime lane runs (the command thread, start-up, tests calling bodies directly) is never cut.
#include <stop_token>

namespace orvane {

// The cut of the work on this thread (one that is never asked when none was set).
std::stop_token work_cut();
// Whether the work on this thread has been asked to stop.
inline bool work_cut_asked() { return work_cut().stop_requested(); }

// Sets the cut of the work on this thread for the scope's life.
class WorkCutScope {
public:
    explicit WorkCutScope(std::stop_token cut);
    ~WorkCutScope();
    WorkCutScope(const WorkCutScope&) = delete;
    WorkCutScope& operator=(const WorkCutScope&) = delete;

private:
    std::stop_token outer_;
};

}  // namespace orvane
