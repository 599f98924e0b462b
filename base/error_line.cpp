// Error lines through the installer's error(), unless the plug-in's error is
// bound to the C library's: then through print_log with the same text.
#include "base/error_line.h"

#include <gnu/libc-version.h>
#include <link.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "userstat/host.h"

namespace {

enum route : int { undecided, host_error, host_print_log };

// Set only while an entry point call holds an error_route_for_call.
std::atomic<int> call_route{undecided};

// Which loaded objects hold the two addresses, each named by its program
// headers (null: none does).
struct object_search {
    std::uintptr_t bound_error;
    std::uintptr_t c_library_function;
    const void* error_object = nullptr;
    const void* c_library_object = nullptr;
};

bool contains(const dl_phdr_info& object, std::uintptr_t address) {
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object.dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = object.dlpi_addr + segment.p_vaddr;
        if (address >= start && address - start < segment.p_memsz) return true;
    }
    return false;
}

int note_object(dl_phdr_info* object, size_t, void* data) {
    auto* search = static_cast<object_search*>(data);
    if (contains(*object, search->bound_error)) search->error_object = object->dlpi_phdr;
    if (contains(*object, search->c_library_function)) search->c_library_object = object->dlpi_phdr;
    return search->error_object != nullptr && search->c_library_object != nullptr ? 1 : 0;
}

// The address of error is the one every caller in the process gets, so it
// names the definition the plug-in's calls reach. gnu_get_libc_version exists
// only in the GNU C library, so the object holding it is the C library. The
// walk of the loaded objects is what the dynamic linker itself offers without
// a newer symbol version than the plug-in may need.
route decide_route() {
    object_search search{reinterpret_cast<std::uintptr_t>(&error),
                         reinterpret_cast<std::uintptr_t>(&gnu_get_libc_version)};
    dl_iterate_phdr(note_object, &search);
    const bool c_library_s = search.error_object != nullptr && search.error_object == search.c_library_object;
    return c_library_s ? host_print_log : host_error;
}

route current_route() {
    const int decided = call_route.load(std::memory_order_relaxed);
    return decided == undecided ? decide_route() : static_cast<route>(decided);
}

void send_line(route to, const char* text) {
    if (to == host_print_log)
        print_log("%s", text);
    else
        error("%s", text);
}

// Room for a line longer than the short buffer; false when it cannot be had.
bool make_room(std::string& text, int length) {
    try {
        text.resize(static_cast<size_t>(length) + 1);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

void report_error(const char* format, ...) {
    // Most lines fit the short buffer; a longer one is formatted again at its
    // full length, or, should that allocation fail, logged cut short rather
    // than not at all. A format the C library refuses is logged as it stands.
    char short_text[512];
    std::string long_text;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(short_text, sizeof short_text, format, args);
    const char* text = length < 0 ? format : short_text;
    if (length >= static_cast<int>(sizeof short_text) && make_room(long_text, length)) {
        std::vsnprintf(&long_text[0], long_text.size(), format, again);
        text = long_text.c_str();
    }
    va_end(again);
    va_end(args);
    send_line(current_route(), text);
}

error_route_for_call::error_route_for_call() { call_route.store(decide_route(), std::memory_order_relaxed); }

error_route_for_call::~error_route_for_call() { call_route.store(undecided, std::memory_order_relaxed); }
