// How far each consumer connection of an outlet gets, read from the system's TCP information.
// liblsl sends each consumer its samples over a TCP connection of its own and counts the consumer
// as long as that connection lives. A cut cable or a switch rebooting leaves the connection open
// and the samples unacknowledged: the system resends them until the link returns, and liblsl's
// buffer holds the rest, so nothing is lost. Closing such a connection from the outlet's side
// would lose the rest of the session, since a consumer that only receives never learns that its
// end is dead. So the connections are only looked at here, never changed.
#include "lsl/lsl.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

uint32_t unreachable_ms(const tcp_progress &progress)
{
    // Unacknowledged data alone is every connection's normal state while samples flow; only once
    // the system had to resend (or to probe a closed window) without an answer does the time
    // since the last acknowledgement say how long the consumer has been out of reach.
    if (!progress.established || progress.unacked == 0 || !progress.timed_out)
        return 0;
    return progress.since_last_ack_ms;
}

#if defined(__linux__)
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

int port_of(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

// The local port of a connected TCP socket and its peer's port; false for anything else.
bool tcp_ports_of(int fd, int &local, int &peer)
{
    int type = 0;
    socklen_t type_length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    local = port_of(address);
    length = sizeof(address);
    // A listening socket has no peer.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    peer = port_of(address);
    return local != 0;
}

bool read_progress(int fd, tcp_progress &progress)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    progress.established = info.tcpi_state == TCP_ESTABLISHED;
    progress.unacked = info.tcpi_unacked;
    // A send the system could not even hand to the network (the local link is down) enters the
    // loss state without counting a retransmission, so the state is asked as well.
    progress.timed_out = info.tcpi_ca_state == TCP_CA_Loss || info.tcpi_retransmits > 0 ||
                         info.tcpi_backoff > 0 || info.tcpi_probes > 0;
    progress.since_last_ack_ms = info.tcpi_last_ack_recv;
    return true;
}

} // namespace

outlet_ports read_data_ports(lsl_outlet outlet)
{
    outlet_ports ports{};
    if (lsl_streaminfo info = lsl_get_info(outlet)) {
        if (char *xml = lsl_get_xml(info)) {
            ports.v4 = port_in(xml, "v4data_port");
            ports.v6 = port_in(xml, "v6data_port");
            lsl_destroy_string(xml);
        }
        lsl_destroy_streaminfo(info);
    }
    return ports;
}

consumer_reach observe_consumers(const outlet_ports &ports)
{
    consumer_reach reach{};
    const int v4_port = ports.v4;
    const int v6_port = ports.v6;
    if (!v4_port && !v6_port)
        return reach;
    DIR *descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return reach;
    reach.observed = true;
    const int own = dirfd(descriptors);
    while (const dirent *entry = readdir(descriptors)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end || fd == own)
            continue;
        int local = 0;
        int peer = 0;
        if (!tcp_ports_of(static_cast<int>(fd), local, peer) ||
            (local != v4_port && local != v6_port))
            continue;
        tcp_progress progress{};
        if (!read_progress(static_cast<int>(fd), progress) ||
            reach.count == OBSERVED_CONNECTIONS_MAX)
            continue;
        // The descriptor and the peer's port: a descriptor number used again for a later
        // connection comes with another peer port.
        reach.connections[reach.count++] = {(static_cast<uint64_t>(fd) << 16) |
                                                static_cast<uint64_t>(peer),
                                            unreachable_ms(progress)};
    }
    closedir(descriptors);
    return reach;
}

#else

// Windows gives a connection's TCP statistics only through its socket handle (SIO_TCP_INFO), which
// liblsl keeps to itself, or once an administrator enabled their collection for the connection
// (GetPerTcpConnectionEStats), so the reach of its consumers is not known here.
outlet_ports read_data_ports(lsl_outlet outlet)
{
    (void)outlet;
    return outlet_ports{};
}

consumer_reach observe_consumers(const outlet_ports &ports)
{
    (void)ports;
    return consumer_reach{};
}

#endif
