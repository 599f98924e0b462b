// Where the time of one send_user_stat call goes, for --timing: the clock,
// the rows that the services and the interposed C library functions record
// while the call runs, and the table printed after it.
#pragma once

#include <string>
#include <vector>

namespace userstat_host {

using nanoseconds = long long;

// A monotonic clock; only differences mean anything.
nanoseconds clock_now();

// One measured piece of work inside the call.
struct timed_row {
    std::string what;    // "curl", "wget", "name lookup", "get_file", ...
    std::string detail;  // what it was given and how it ended
    nanoseconds spent = 0;
};

// Services that are called often and take little each are summed, not
// given a row per call.
enum class summed_service { log, other };

struct summed_time {
    long long calls = 0;
    nanoseconds spent = 0;
};

struct call_timing {
    std::vector<timed_row> rows;  // in the order they ended
    summed_time log;              // print_log and error
    summed_time other;            // every other cheap service
    nanoseconds total = 0;        // send_user_stat from call to return
};

// Right before send_user_stat: from here on, the work done on this thread is
// recorded.
void start_call_timing();
// Right after it returns: stops the recording and hands over what was
// recorded, with the total.
call_timing finish_call_timing();

// Measures one piece of work from construction to finish(). It measures only
// on the thread that is inside a timed call, and only when no other measured
// work encloses it, so rows never overlap and never count anything twice. An
// inactive span costs a flag test.
class timed_span {
  public:
    timed_span();
    ~timed_span();
    timed_span(const timed_span&) = delete;
    timed_span& operator=(const timed_span&) = delete;

    explicit operator bool() const { return active_; }
    // Records the row; its time runs to the end of this call, so the
    // bookkeeping is counted with the work and not in the rest.
    void finish(std::string what, std::string detail);
    void finish(summed_service service);

  private:
    bool active_;
    bool finished_ = false;
    nanoseconds start_ = 0;
};

// One call of a summed service, measured over the scope of this object.
class timed_service_call {
  public:
    explicit timed_service_call(summed_service service) : service_(service) {}
    ~timed_service_call() { span_.finish(service_); }
    timed_service_call(const timed_service_call&) = delete;
    timed_service_call& operator=(const timed_service_call&) = delete;

  private:
    summed_service service_;
    timed_span span_;
};

// The tool a command runs, named by the first "curl" or "wget" that stands
// as a word in its text; "system" for any other command.
std::string tool_in_command(const char* command);

// How a system() call ended, from its result and the errno it left.
std::string system_outcome(int status, int error_number);

// The table: one line per row, the summed services, the rest (the total less
// everything measured: the plug-in's own work) and the total, in
// milliseconds.
std::string timing_table(const call_timing& timing);

}  // namespace userstat_host
