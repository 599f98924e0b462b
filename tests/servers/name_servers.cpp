/*
 * Answers DNS queries over UDP by sending the query back with changed header flags, after turning
 * its question into text for the note. Since the packet is reused, the query's id and question
 * return unchanged, which lets the resolver match the reply.
 */
#include "tests/servers/name_servers.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/servers/loopback_server.h"

std::string dns_question(const unsigned char* packet, size_t size) {
    std::string name;
    size_t at = 12;  // past the fixed header
    while (at < size && packet[at] != 0) {
        const size_t label = packet[at++];
        // Lengths above 63 are not plain labels (compression pointers start at 192), so they are
        // refused, as is a label that runs past the packet.
        if (label > 63 || at + label > size) return "(malformed)";
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(packet + at), label);
        at += label;
    }
    // The closing zero and the two type bytes must fit. For "box", the length 3 is at 12, the zero
    // at 16 and the type at 17 and 18.
    if (at + 3 > size) return "(malformed)";
    const unsigned type = (packet[at + 1] << 8) | packet[at + 2];
    return name + " " + (type == 1 ? "A" : type == 28 ? "AAAA" : std::to_string(type));
}

void serve_names(int port, name_answer answer, const std::function<void(const std::string& question)>& note,
                 unsigned lifetime) {
    serve_forked(
        bind_loopback(SOCK_DGRAM, port),
        [answer, &note](int fd) {
            unsigned char packet[1500];
            while (true) {
                sockaddr_in from{};
                socklen_t from_size = sizeof from;
                const ssize_t got =
                    recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
                // Drops errors (-1) and packets shorter than the header, whose flags are changed
                // below.
                if (got < 12) continue;
                note(dns_question(packet, static_cast<size_t>(got)));
                if (answer == name_answer::none) continue;
                packet[2] =
                    static_cast<unsigned char>(0x80 | (packet[2] & 0x01));  // an answer; recursion as asked
                packet[3] = 0x83;  // recursion available; no such name
                sendto(fd, packet, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from),
                       from_size);
            }
        },
        lifetime);
}
