// IPv4 TCP and UDP over BSD sockets.
#include "Core/Platform/Platform.h"
#include "Platform/PlatformInternal.h"

namespace platform
{
    bool SocketsStartup() { return true; }
    void SocketsCleanup() {}
    i32 SocketsStartCount() { return 0; }
    bool ParseIPv4(const char*, u32*) { return false; }
    bool ResolveHost(const char*, u32*) { return false; }
    Socket Connect(u32, u16) { return kInvalidSocket; }
    i32 WaitSocket(Socket) { return -1; }
    Socket Listen(u16, bool, u16*, u32*) { return kInvalidSocket; }
    Socket Accept(Socket, u32*, u16*) { return kInvalidSocket; }
    i64 Receive(Socket, void*, usize) { return -1; }
    i64 Send(Socket, const void*, usize) { return -1; }
    Socket OpenUdp(u16, u16*) { return kInvalidSocket; }
    i64 ReceiveFrom(Socket, void*, usize, u32*, u16*) { return -1; }
    i64 SendTo(Socket, u32, u16, const void*, usize) { return -1; }
    void SetNonBlocking(Socket) {}
    void SetInheritable(i64) {}
    void CloseSocket(Socket) {}
} // namespace platform
