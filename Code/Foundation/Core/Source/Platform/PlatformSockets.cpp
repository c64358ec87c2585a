// IPv4 TCP and UDP over BSD sockets. Every socket is non-blocking and closed on exec; sends
// never raise SIGPIPE.
#include "Core/Platform/Platform.h"
#include "Core/Platform/SocketBind.h"
#include "Core/Platform/SocketShutdown.h"
#include "Core/Platform/SocketWait.h"
#include "Platform/PlatformInternal.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        // The socket-library start count: this system needs no start, but callers pair their
        // starts and ends and the count keeps the pairing observable.
        std::atomic<i32>& StartCount()
        {
            // A function-local static is set up on first use, and only once even with several
            // threads, so a start made during another file's static initialisation still finds a
            // ready counter.
            static std::atomic<i32> count{0};
            return count;
        }

        // A range check only: the value fits a descriptor, but it may still be closed or belong to
        // something other than a socket. The calls below report that case themselves.
        bool IsSocket(Socket socket)
        {
            return socket >= 0 && socket <= INT_MAX;
        }

        // The narrowing loses nothing only because callers test IsSocket first.
        int ToDescriptor(Socket socket)
        {
            return static_cast<int>(socket);
        }

        // One call moves at most INT_MAX bytes, as the counts are reported in a signed int.
        size_t ClampSize(usize size)
        {
            // A larger request becomes a partial transfer, which a stream caller has to handle
            // anyway by looking at the returned count.
            return size > static_cast<usize>(INT_MAX) ? static_cast<size_t>(INT_MAX) : size;
        }

        sockaddr_in MakeAddress(u32 address, u16 port)
        {
            sockaddr_in result{};
            result.sin_family = AF_INET;
            result.sin_port = htons(port);
            result.sin_addr.s_addr = htonl(address);
            return result;
        }

        // POSIX lets the two codes differ, so both are tested. Callers must ask before anything
        // else can overwrite errno.
        bool WouldBlock(int error)
        {
            return error == EAGAIN || error == EWOULDBLOCK;
        }
    } // namespace

    i32 SocketsStartCount()
    {
        return StartCount().load();
    }

    bool SocketsStartup()
    {
        std::atomic<i32>& count = StartCount();
        i32 current = count.load();
        // A failed exchange reloads `current`, so the new value is worked out again from what
        // another thread just stored. From 0 the count goes to 1, from 3 to 4.
        while (!count.compare_exchange_weak(current, current < 1 ? 1 : current + 1))
        {
        }
        return true;
    }

    void SocketsCleanup()
    {
        std::atomic<i32>& count = StartCount();
        i32 current = count.load();
        // The test for a positive count is repeated after each failed exchange, so an end without
        // a matching start leaves the count at 0 and it never goes negative.
        while (current > 0 && !count.compare_exchange_weak(current, current - 1))
        {
        }
    }

    bool ParseIPv4(const char* text, u32* outAddress)
    {
        if (text == nullptr)
            return false;
        in_addr address{};
        if (inet_pton(AF_INET, text, &address) != 1)
            return false;
        if (outAddress != nullptr)
            *outAddress = ntohl(address.s_addr);
        return true;
    }

    // Gives the first IPv4 address of a name, in host byte order. The name lookup is synchronous
    // and can hold the calling thread for as long as the resolver takes. On failure `outAddress`
    // keeps its old value.
    bool ResolveHost(const char* host, u32* outAddress)
    {
        if (host == nullptr || host[0] == '\0')
            return false;
        // Numeric text is settled here, so it costs no lookup and leaves the start count alone.
        if (ParseIPv4(host, outAddress))
            return true;
        if (!SocketsStartup())
            return false;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps the resolver from listing each address once per type; the
        // address found serves UDP just as well.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* results = nullptr;
        bool found = false;
        if (getaddrinfo(host, nullptr, &hints, &results) == 0)
        {
            for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next)
            {
                if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
                    continue;
                const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                if (outAddress != nullptr)
                    *outAddress = ntohl(address->sin_addr.s_addr);
                found = true;
                break;
            }
            // The list exists only when getaddrinfo succeeded, so it is freed inside this branch.
            // The address was copied out before this point.
            freeaddrinfo(results);
        }
        // Balances the start above whether or not an address was found, so a lookup leaves the
        // count as it was.
        SocketsCleanup();
        return found;
    }

    // Starts a connection without waiting for it. A returned socket may still be connecting or may
    // fail later; WaitSocket tells which.
    Socket Connect(u32 address, u16 port)
    {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return kInvalidSocket;
        sockaddr_in target = MakeAddress(address, port);
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
        // goes on in the background, so calling connect again would be wrong, and both cases keep
        // the socket.
        if (connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0 &&
            errno != EINPROGRESS && errno != EINTR)
        {
            close(descriptor);
            return kInvalidSocket;
        }
        return descriptor;
    }

    // Polls the state of a socket from Connect without waiting: 1 when connected, 0 while still in
    // progress, -1 when it failed. It is meant to be called repeatedly until the answer is not 0.
    i32 WaitSocket(Socket socket)
    {
        if (!IsSocket(socket))
            return -1;
        pollfd entry{ToDescriptor(socket), POLLOUT, 0};
        int ready = poll(&entry, 1, 0);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        int pending = 0;
        socklen_t length = sizeof(pending);
        // The pending error is looked at before the poll flags because a refused connection can
        // also show as writable, which alone would pass for success.
        if (getsockopt(ToDescriptor(socket), SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
            return -1;
        if (entry.revents & (POLLERR | POLLNVAL))
            return -1;
        if ((entry.revents & (POLLOUT | POLLHUP)) == 0)
            return 0;
        // Reading SO_ERROR clears it, so after a failure has been reported once the socket shows
        // only as writable; a socket with a peer is connected, one without has failed.
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        return getpeername(ToDescriptor(socket), reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 ? 1 : -1;
    }

    // Waits up to `timeoutMs` for the socket to become readable, or with `writable` set, readable
    // or writable. Returns 1 when poll reports something and 0 on a timeout, an interrupted wait
    // or another poll error. Poll also reports errors and hang-ups unasked, so 1 means the next
    // call will have an answer, not that data is there.
    i32 WaitSocketReady(Socket socket, bool writable, u32 timeoutMs)
    {
        if (!IsSocket(socket))
            return -1;
        pollfd entry{ToDescriptor(socket), static_cast<short>(writable ? (POLLIN | POLLOUT) : POLLIN), 0};
        // A negative timeout makes poll wait forever, and a plain cast would turn 0xFFFFFFFF into
        // -1. Capping at INT_MAX keeps the wait finite.
        const int timeout = timeoutMs > static_cast<u32>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
        const int ready = poll(&entry, 1, timeout);
        return ready > 0 ? 1 : 0;
    }

    // Opens a listening socket on loopback or on all interfaces and reports where it ended up.
    // With port 0 the system picks a free port, which the caller learns only through `outPort`.
    Socket Listen(u16 port, bool loopbackOnly, u16* outPort, u32* outAddress)
    {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return kInvalidSocket;
        // Lets a restarted server bind its port while connections of the previous one linger in
        // TIME_WAIT (two live listeners on one port are still refused).
        int reuse = 1;
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        sockaddr_in local = MakeAddress(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY, port);
        if (bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
            listen(descriptor, SOMAXCONN) != 0)
        {
            close(descriptor);
            return kInvalidSocket;
        }
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        // The bound address is read back because it can differ from the request. If that fails the
        // socket is still returned, with the requested port and address 0 reported.
        bool known = getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
        if (outPort != nullptr)
            *outPort = known ? ntohs(bound.sin_port) : port;
        if (outAddress != nullptr)
            *outAddress = known ? ntohl(bound.sin_addr.s_addr) : 0;
        return descriptor;
    }

    // Takes one waiting connection. With a non-blocking listener, an empty queue gives
    // kInvalidSocket just as a real failure does.
    Socket Accept(Socket listener, u32* outAddress, u16* outPort)
    {
        if (!IsSocket(listener))
            return kInvalidSocket;
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        int descriptor;
        // On Linux an accepted socket does not take over the listener's non-blocking state or its
        // close-on-exec flag, so both are asked for here.
        do
            descriptor = accept4(ToDescriptor(listener), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0)
            return kInvalidSocket;
        if (outAddress != nullptr)
            *outAddress = ntohl(peer.sin_addr.s_addr);
        if (outPort != nullptr)
            *outPort = ntohs(peer.sin_port);
        return descriptor;
    }

    // Returns the byte count, 0 when nothing has arrived yet, and -1 when the peer closed or the
    // call failed. This differs from recv, where 0 means closed.
    i64 Receive(Socket socket, void* buffer, usize size)
    {
        if (!IsSocket(socket) || buffer == nullptr)
            return -1;
        // Must come before recv: a zero-length read returns 0, which would be taken below for a
        // closed connection.
        if (size == 0)
            return 0;
        ssize_t got;
        do
            got = recv(ToDescriptor(socket), buffer, ClampSize(size), 0);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            return got;
        if (got < 0 && WouldBlock(errno))
            return 0;
        return -1; // 0 bytes: the peer closed the connection
    }

    // Returns how many bytes the system took, which may be fewer than `size`; the caller sends the
    // rest later. 0 means the send buffer is full for now, -1 that the send failed.
    i64 Send(Socket socket, const void* data, usize size)
    {
        if (!IsSocket(socket) || (data == nullptr && size > 0))
            return -1;
        if (size == 0)
            return 0;
        ssize_t sent;
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which by default ends the process.
        do
            sent = send(ToDescriptor(socket), data, ClampSize(size), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent >= 0)
            return sent;
        return WouldBlock(errno) ? 0 : -1;
    }

    Socket OpenUdp(u16 port, u16* outPort)
    {
        return OpenUdpAt(INADDR_ANY, port, outPort);
    }

    // Binds a datagram socket to one local address, given in host byte order. With port 0 the
    // system chooses, and `outPort` receives the choice.
    Socket OpenUdpAt(u32 address, u16 port, u16* outPort)
    {
        int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return kInvalidSocket;
        // No address reuse: on this system it would let another local socket bind the same port
        // and take its datagrams.
        sockaddr_in local = MakeAddress(address, port);
        if (bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        {
            close(descriptor);
            return kInvalidSocket;
        }
        if (outPort != nullptr)
        {
            sockaddr_in bound{};
            socklen_t length = sizeof(bound);
            *outPort = getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) == 0 ? ntohs(bound.sin_port)
                                                                                                  : port;
        }
        return descriptor;
    }

    // Returns the datagram's length, -2 when none is waiting, and -1 on an error or a datagram
    // that does not fit. 0 is a real, empty datagram, which is why "nothing waiting" needs its own
    // value here, unlike in Receive.
    i64 ReceiveFrom(Socket socket, void* buffer, usize size, u32* outAddress, u16* outPort)
    {
        if (!IsSocket(socket) || (buffer == nullptr && size > 0))
            return -1;
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        ssize_t got;
        size_t capacity = ClampSize(size);
        // MSG_TRUNC reports the datagram's real length, so a datagram larger than the buffer is an
        // error (its tail would be lost) instead of silently cut data.
        do
            got = recvfrom(ToDescriptor(socket), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer),
                           &length);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return WouldBlock(errno) ? -2 : -1;
        // With a 1000-byte buffer and a 1400-byte datagram, `got` is 1400 and the call returns -1.
        // The datagram has already left the queue, so the next call reads the one after it.
        if (static_cast<size_t>(got) > capacity)
            return -1;
        if (outAddress != nullptr)
            *outAddress = ntohl(peer.sin_addr.s_addr);
        if (outPort != nullptr)
            *outPort = ntohs(peer.sin_port);
        return got;
    }

    // Sends one datagram. A size above INT_MAX is refused rather than clamped as in Send, since a
    // datagram cannot be continued by a second call. Null data with size 0 sends an empty
    // datagram.
    i64 SendTo(Socket socket, u32 address, u16 port, const void* data, usize size)
    {
        if (!IsSocket(socket) || (data == nullptr && size > 0) || size > static_cast<usize>(INT_MAX))
            return -1;
        sockaddr_in target = MakeAddress(address, port);
        ssize_t sent;
        do
            sent = sendto(ToDescriptor(socket), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                          sizeof(target));
        while (sent < 0 && errno == EINTR);
        if (sent >= 0)
            return sent;
        return WouldBlock(errno) ? 0 : -1;
    }

    // Reads up to 64 datagrams in one system call. Datagram i lands at `buffers + i * stride`, and
    // its size, sender address and port go into entry i of the three arrays. Returns how many were
    // read, which may be fewer than asked, -2 when none is waiting and -1 on an error.
    i64 ReceiveManyFrom(Socket socket, u8* buffers, usize stride, usize count, usize* sizes, u32* addresses,
                        u16* ports)
    {
        constexpr usize kMost = 64;
        if (!IsSocket(socket) || buffers == nullptr || sizes == nullptr || addresses == nullptr || ports == nullptr ||
            count == 0)
            return -1;
        if (count > kMost)
            count = kMost;
        size_t capacity = ClampSize(stride);
        mmsghdr messages[kMost];
        iovec vectors[kMost];
        sockaddr_in peers[kMost];
        for (usize i = 0; i < count; ++i)
        {
            // `buffers` must hold `count` blocks of `stride` bytes, for at most 64 blocks; a
            // larger count is lowered above and the caller asks again.
            vectors[i].iov_base = buffers + i * stride;
            vectors[i].iov_len = capacity;
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &peers[i];
            messages[i].msg_hdr.msg_namelen = sizeof(peers[i]);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int got;
        // MSG_TRUNC reports each datagram's real length, so one longer than its block is seen
        // as such instead of silently cut.
        do
            got = recvmmsg(ToDescriptor(socket), messages, static_cast<unsigned>(count), MSG_TRUNC, nullptr);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return WouldBlock(errno) ? -2 : -1;
        if (got == 0)
            return -2;
        for (int i = 0; i < got; ++i)
        {
            size_t length = messages[i].msg_len;
            // An oversized datagram is marked by a size one above the capacity: with a stride of
            // 1500, a 2000-byte datagram gives 1501. Callers must compare the size with the stride
            // before reading the block, as only the first 1500 bytes are there. The other
            // datagrams of the batch stay usable.
            sizes[i] = length > capacity ? static_cast<usize>(capacity) + 1 : static_cast<usize>(length);
            addresses[i] = ntohl(peers[i].sin_addr.s_addr);
            ports[i] = ntohs(peers[i].sin_port);
        }
        return got;
    }

    // Sends `count` datagrams that lie back to back in `data`, where `sizes` gives the boundaries.
    // Neighbours of equal size and target are joined into one segmented message, up to 64 messages
    // go into one sendmmsg call, and what that call leaves over goes through SendTo.
    usize SendManyTo(Socket socket, const u8* data, const usize* sizes, usize count, const u32* addresses,
                     const u16* ports)
    {
        constexpr usize kMost = 64;          // messages of one sendmmsg call
        constexpr usize kMostSegments = 64;  // datagrams of one segmented send
        constexpr usize kMostBytes = 60000;  // bytes of one segmented send (under one IP packet)
        if (!IsSocket(socket) || (data == nullptr && count > 0) || sizes == nullptr || addresses == nullptr ||
            ports == nullptr)
            return 0;
        mmsghdr messages[kMost];
        iovec vectors[kMost];
        sockaddr_in targets[kMost];
        // The control data starts with a cmsghdr, so the raw bytes need that type's alignment.
        alignas(cmsghdr) char controls[kMost][CMSG_SPACE(sizeof(u16))];
        usize firsts[kMost + 1]; // the first datagram of each message, then the end
        usize handed = 0;
        usize next = 0;
        usize offset = 0;
        while (next < count)
        {
            usize built = 0;
            usize batchOffset = offset;
            while (built < kMost && next < count)
            {
                // Gathers one message starting at datagram `first`. Sizes 1200, 1200, 500 to one
                // target become one message of 2900 bytes with segment 1200, which the system cuts
                // back into the same three. The shorter one ends the run, because the next test
                // compares `sizes[next - 1]` with the segment. An empty datagram always travels
                // alone, as it has no bytes to cut. At 1200 bytes each, the byte limit stops a run
                // at 50 datagrams.
                usize first = next;
                usize segment = sizes[first];
                usize bytes = segment;
                ++next;
                // A run of one size to one address, the last datagram possibly shorter.
                while (next < count && segment != 0 && segment <= 0xFFFF && next - first < kMostSegments &&
                       addresses[next] == addresses[first] && ports[next] == ports[first] &&
                       sizes[next - 1] == segment && sizes[next] != 0 && sizes[next] <= segment &&
                       bytes + sizes[next] <= kMostBytes)
                {
                    bytes += sizes[next];
                    ++next;
                }
                messages[built] = mmsghdr{};
                msghdr& header = messages[built].msg_hdr;
                targets[built] = MakeAddress(addresses[first], ports[first]);
                // The cast is needed because iovec serves reads and writes alike; sending only
                // reads the bytes.
                vectors[built].iov_base = const_cast<u8*>(data + offset);
                vectors[built].iov_len = bytes;
                header.msg_name = &targets[built];
                header.msg_namelen = sizeof(targets[built]);
                header.msg_iov = &vectors[built];
                header.msg_iovlen = 1;
                // Only a joined run carries the segment size. A lone datagram goes out as an
                // ordinary message without control data.
                if (next - first > 1)
                {
                    header.msg_control = controls[built];
                    header.msg_controllen = sizeof(controls[built]);
                    cmsghdr* control = CMSG_FIRSTHDR(&header);
                    control->cmsg_level = SOL_UDP;
                    control->cmsg_type = UDP_SEGMENT;
                    control->cmsg_len = CMSG_LEN(sizeof(u16));
                    u16 segmentSize = static_cast<u16>(segment);
                    std::memcpy(CMSG_DATA(control), &segmentSize, sizeof(segmentSize));
                }
                firsts[built] = first;
                offset += bytes;
                ++built;
            }
            // The closing entry makes `firsts[m + 1] - firsts[m]` the number of datagrams in
            // message m, and makes `firsts[done]` valid even when every message was taken.
            firsts[built] = next;
            int sent;
            do
                sent = sendmmsg(ToDescriptor(socket), messages, static_cast<unsigned>(built), MSG_NOSIGNAL);
            while (sent < 0 && errno == EINTR);
            usize done = sent < 0 ? 0 : static_cast<usize>(sent);
            // Converts messages into datagrams. If `firsts` is 0, 3, 4, 6 and two of the three
            // messages were taken, this adds 4 - 0 = 4, and the loop below goes on with datagrams
            // 4 and 5.
            handed += firsts[done];
            handed -= firsts[0];
            // What the call did not take (a system without segmented sends refuses them) goes
            // one datagram at a time.
            usize at = batchOffset;
            // Skips the bytes of the messages already taken, so `at` points at the first byte of
            // datagram `firsts[done]`.
            for (usize m = 0; m < done; ++m)
                at += vectors[m].iov_len;
            for (usize d = firsts[done]; d < next; ++d)
            {
                handed += SendTo(socket, addresses[d], ports[d], data + at, sizes[d]) >= 0 ? 1 : 0;
                // Moves on even when the send failed, or each later datagram would be read from
                // the wrong place.
                at += sizes[d];
            }
        }
        return handed;
    }

    // Asks for a receive buffer and returns the size the system reports afterwards, or 0 when that
    // cannot be read. The request itself may be cut to a system limit, so its result is ignored
    // and the value read back is what counts.
    usize SetReceiveBufferSize(Socket socket, usize bytes)
    {
        if (!IsSocket(socket))
            return 0;
        // Linux doubles the requested size for its own bookkeeping and reports the doubled value:
        // 65536 reads back as 131072 if the limit allows it. Half of INT_MAX is the largest
        // request whose double still fits an int.
        int asked = bytes > static_cast<usize>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(bytes);
        (void)setsockopt(ToDescriptor(socket), SOL_SOCKET, SO_RCVBUF, &asked, sizeof(asked));
        int granted = 0;
        socklen_t length = sizeof(granted);
        if (getsockopt(ToDescriptor(socket), SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0 || granted < 0)
            return 0;
        return static_cast<usize>(granted);
    }

    void SetNonBlocking(Socket socket)
    {
        if (!IsSocket(socket))
            return;
        // The flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
        // alone would drop the others.
        int flags = fcntl(ToDescriptor(socket), F_GETFL);
        if (flags >= 0)
            fcntl(ToDescriptor(socket), F_SETFL, flags | O_NONBLOCK);
    }

    // Sets close-on-exec on the handle and keeps its other descriptor flags, so a program started
    // afterwards does not receive it.
    void SetInheritable(i64 handle)
    {
        if (handle < 0 || handle > INT_MAX)
            return;
        int flags = fcntl(static_cast<int>(handle), F_GETFD);
        if (flags >= 0)
            fcntl(static_cast<int>(handle), F_SETFD, flags | FD_CLOEXEC);
    }

    void CloseSocket(Socket socket)
    {
        if (IsSocket(socket))
            close(ToDescriptor(socket));
    }

    // Ends the sending direction only: the peer reads what was already queued and then sees the
    // end of the stream, while this side can still receive. The descriptor stays open and still
    // needs CloseSocket.
    void ShutdownSend(Socket socket)
    {
        if (IsSocket(socket))
            shutdown(ToDescriptor(socket), SHUT_WR);
    }
} // namespace platform
