// A seccomp filter that refuses one system call.
#include "tests/support/refuse_system_call.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

void refuse_system_call(long number, int error_number, std::optional<unsigned> second_argument_low_bits) {
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    const unsigned arch = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture for this target"
#endif
    // The filter's result carries the action in its high bits and the errno in the low 16.
    const unsigned refuse = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA);
    // Jump offsets count the instructions to skip. A matching architecture skips the first ALLOW;
    // calls of another one, whose numbers mean other calls, pass through.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    if (second_argument_low_bits) {
        // Another call number skips 3 instructions (the load, the comparison and the refusal) and
        // lands on the final ALLOW.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 3));
        // The low 32 bits of the argument: x86 is little-endian.
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])));
        // Equal bits fall through to the refusal; others skip it. Only these 32 bits are compared,
        // so the argument's upper half has no say.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, *second_argument_low_bits, 0, 1));
    } else {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    // Points into FILTER, which must live until prctl returns; the kernel keeps its own copy.
    struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    // Without privileges, the kernel accepts a filter only after no_new_privs is set, so this
    // comes first. Neither can be undone, and children inherit both.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        throw std::runtime_error(std::string("cannot install the seccomp filter: ") + std::strerror(errno));
}
