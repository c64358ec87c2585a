#include "ConnectionRoom.h"

#if defined(__linux__)
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace web::detail
{
    namespace
    {
        // Longer than any time a head or a stall is given; what the kernel says is capped here.
        constexpr i64 kMaxArrivalMs = 3600 * 1000;
    } // namespace

    Arrival ArrivalOf(i64 handle)
    {
        Arrival arrival;
#if defined(__linux__)
        tcp_info info{};
        socklen_t size = sizeof(info);
        if (handle < 0 || getsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            size < static_cast<socklen_t>(offsetof(tcp_info, tcpi_rcv_rtt)))
            return arrival;
        // Nothing was sent on it yet: its last send is the end of its handshake.
        arrival.waitedMs = std::min<i64>(info.tcpi_last_data_sent, kMaxArrivalMs);
        arrival.quietMs = std::min<i64>(info.tcpi_last_data_recv, arrival.waitedMs);
        // An older kernel may not count the pieces.
        if (size >= static_cast<socklen_t>(offsetof(tcp_info, tcpi_data_segs_in) + sizeof(info.tcpi_data_segs_in)))
            arrival.pieces = info.tcpi_data_segs_in;
#else
        (void)handle;
#endif
        return arrival;
    }
} // namespace web::detail
