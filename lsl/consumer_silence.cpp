// A bound on how long the outlet keeps a consumer that stopped answering. liblsl sends each
// consumer its samples over a TCP connection of its own and counts the consumer as long as that
// connection lives. When the consumer's machine dies or its cable is pulled while samples are in
// flight, nothing closes the connection: the kernel retransmits until it gives up (about 15 minutes
// with Linux's default tcp_retries2 of 15), and until then automatic start keeps the recording
// running for a consumer that is gone. liblsl's configuration has no setting for this, so the
// bound is set here, on the outlet's own sockets in this process.
#include "lsl/lsl.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <obs-module.h>

#if defined(__linux__)
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{

// The port number in the element of that name of liblsl's stream info XML; 0 when missing.
int port_in(const char *xml, const char *element)
{
    const std::string opening = std::string("<") + element + ">";
    const char *found = std::strstr(xml, opening.c_str());
    if (!found)
        return 0;
    const long port = std::strtol(found + opening.size(), nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

// The local port of a TCP socket, or 0 for anything else.
int tcp_port_of(int fd)
{
    int type = 0;
    socklen_t type_length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM)
        return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

// Sets TCP_USER_TIMEOUT on this process's TCP sockets bound to either port: the outlet's
// listening sockets, whose setting every connection accepted later inherits, and any connection
// already accepted. Returns how many listening or connected sockets took it, or -1 when the
// process's descriptors cannot be listed.
int bound_sockets_on(int v4_port, int v6_port, unsigned int milliseconds)
{
    DIR *descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return -1;
    const int own = dirfd(descriptors);
    int bounded = 0;
    while (const dirent *entry = readdir(descriptors)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own)
            continue;
        const int port = tcp_port_of(static_cast<int>(fd));
        if (port == 0 || (port != v4_port && port != v6_port))
            continue;
        if (setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds,
                       sizeof(milliseconds)) == 0)
            bounded++;
    }
    closedir(descriptors);
    return bounded;
}

} // namespace

#endif

void limit_consumer_silence(lsl_outlet outlet)
{
#if defined(__linux__)
    int v4_port = 0;
    int v6_port = 0;
    if (lsl_streaminfo info = lsl_get_info(outlet)) {
        if (char *xml = lsl_get_xml(info)) {
            v4_port = port_in(xml, "v4data_port");
            v6_port = port_in(xml, "v6data_port");
            lsl_destroy_string(xml);
        }
        lsl_destroy_streaminfo(info);
    }
    const int bounded =
        v4_port || v6_port ? bound_sockets_on(v4_port, v6_port, CONSUMER_SILENCE_LIMIT_MS) : -1;
    if (bounded <= 0)
        blog(LOG_WARNING,
             "Kelvane: could not limit how long the LSL outlet keeps a consumer that stopped "
             "answering; automatic start notices a recorder whose machine or network went away "
             "only when the system gives the connection up (about 15 minutes)");
#else
    (void)outlet;
#endif
}
