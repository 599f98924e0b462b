// The recording behind --timing and its table.
#include "host/timing/timing.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace userstat_host {
namespace {

// Written only by the thread inside the timed call, between start and finish.
call_timing recorded;
nanoseconds call_start = 0;

// Set on the thread that calls send_user_stat, for the length of the call: a
// receiver thread that happens to call a timed function is not counted.
thread_local bool this_thread_timed = false;
// Active spans open on this thread; only the outermost one measures.
thread_local int open_spans = 0;

// Room for every row of an ordinary call, so that recording one does not
// reallocate in the middle of the call.
constexpr size_t expected_rows = 64;

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Where WORD stands as a word of its own in TEXT: not inside a longer name,
// and not a folder of a path ("curl/" is not the tool). A path before it
// ("/usr/bin/curl") is the tool.
size_t find_word(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool starts = at == 0 || !is_name_character(text[at - 1]);
        const bool ends = end == text.size() || (!is_name_character(text[end]) && text[end] != '/');
        if (starts && ends) return at;
    }
    return std::string::npos;
}

std::string milliseconds(nanoseconds spent) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.3f", static_cast<double>(spent) / 1e6);
    return text;
}

std::string table_line(const std::string& what, nanoseconds spent, const std::string& detail) {
    char label[32];
    std::snprintf(label, sizeof label, "  %-18s", what.c_str());
    std::string line = label + milliseconds(spent);
    if (!detail.empty()) line += "  " + detail;
    return line + "\n";
}

std::string count_of(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

nanoseconds clock_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<nanoseconds>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void start_call_timing() {
    recorded = call_timing();
    recorded.rows.reserve(expected_rows);
    open_spans = 0;
    this_thread_timed = true;
    call_start = clock_now();
}

call_timing finish_call_timing() {
    const nanoseconds end = clock_now();
    this_thread_timed = false;
    recorded.total = end - call_start;
    call_timing done = std::move(recorded);
    recorded = call_timing();
    return done;
}

timed_span::timed_span() : active_(this_thread_timed && open_spans == 0) {
    if (!active_) return;
    ++open_spans;
    start_ = clock_now();
}

timed_span::~timed_span() {
    if (active_) --open_spans;
}

void timed_span::finish(std::string what, std::string detail) {
    if (!active_ || finished_) return;
    finished_ = true;
    recorded.rows.push_back({std::move(what), std::move(detail), 0});
    recorded.rows.back().spent = clock_now() - start_;
}

void timed_span::finish(summed_service service) {
    if (!active_ || finished_) return;
    finished_ = true;
    summed_time& sum = service == summed_service::log ? recorded.log : recorded.other;
    ++sum.calls;
    sum.spent += clock_now() - start_;
}

std::string tool_in_command(const char* command) {
    if (!command) return "system";
    const std::string text = command;
    const size_t curl = find_word(text, "curl");
    const size_t wget = find_word(text, "wget");
    if (curl == std::string::npos && wget == std::string::npos) return "system";
    return curl < wget ? "curl" : "wget";
}

std::string system_outcome(int status, int error_number) {
    if (status == -1) return std::string("outcome unknown: ") + std::strerror(error_number);
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::string timing_table(const call_timing& timing) {
    std::string table = "userstat-host: timing of send_user_stat, in milliseconds:\n";
    nanoseconds measured = 0;
    for (const timed_row& row : timing.rows) {
        table += table_line(row.what, row.spent, row.detail);
        measured += row.spent;
    }
    table += table_line("installer log", timing.log.spent,
                        count_of(timing.log.calls, "record", "records") + " (print_log, error)");
    table += table_line("other services", timing.other.spent, count_of(timing.other.calls, "call", "calls"));
    measured += timing.log.spent + timing.other.spent;
    table += table_line("rest", timing.total - measured, "the plug-in's own work");
    table += table_line("total", timing.total, "send_user_stat, from call to return");
    return table;
}

}  // namespace userstat_host
