#pragma once
// Ending one direction of a TCP connection, for servers that stop sending but still read.

#include "Core/Platform/Platform.h"

namespace platform
{
    // Ends the sending side (the peer reads the end once what was sent has arrived); receiving
    // goes on. -1 and errors are ignored.
    void ShutdownSend(Socket socket);
} // namespace platform
