// Making the kernel refuse one system call in a forked test child, for the
// failure paths that no real set-up provokes (a host name that cannot be
// read, an interface request that fails after its first one succeeded).
#pragma once

#include <optional>

// From now on, for the rest of this process's life, the system call `number`
// fails with `error_number`; with `first_argument_low_bits`, only the calls
// whose second argument (an ioctl's request, say) has those low 32 bits.
// Every other call goes through. Throws when the filter cannot be installed.
void refuse_system_call(long number, int error_number,
                        std::optional<unsigned> second_argument_low_bits = std::nullopt);
