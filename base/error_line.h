// The one way the plug-in logs an error line. An installer that does not
// export error() (or loads the plug-in so that the C library is searched
// first) leaves the plug-in's error bound to the C library's error(3), whose
// first call ends the installer; such lines go through print_log instead.
#pragma once

// Logs one error line with the installer's error(), or with print_log and the
// same text when the error the plug-in is bound to is the C library's.
void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Finds out, when made, where error lines go, and keeps that answer until it
// is destroyed. The entry point holds one for each call, so every call decides
// afresh and nothing outlives it; without one, each line decides for itself.
class error_route_for_call {
  public:
    error_route_for_call();
    ~error_route_for_call();
    error_route_for_call(const error_route_for_call&) = delete;
    error_route_for_call& operator=(const error_route_for_call&) = delete;
};
