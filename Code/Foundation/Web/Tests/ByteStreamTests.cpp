#include "Web/ByteStream.h"

#include "Core/Platform/Platform.h"
#include "Net/TcpStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // A peer that accepts and never reads: writes are taken until what waits unsent would pass
    // the cap, and the stream then fails with the count, for every later write too.
    TEST(ByteStream, APeerThatStopsReadingFailsTheStreamAtTheUnsentCap)
    {
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        core::UniquePtr<web::ByteStream> stream =
            web::MakeTcpByteStream(core::DefaultAllocator(), net::TcpStream::Connect("127.0.0.1", listener.Port()));
        net::TcpStream accepted;
        for (int pass = 0; pass < 2000 && !accepted.IsOpen(); ++pass)
        {
            stream->Pump();
            accepted = listener.Accept();
            platform::Sleep(1);
        }
        ASSERT_TRUE(accepted.IsOpen());
        for (int pass = 0; pass < 100; ++pass)
            stream->Pump();

        const std::vector<u8> piece(65536, 0x5A);
        usize taken = 0;
        i64 result = 0;
        // The kernel's buffers take some first; the bound below leaves them room.
        const usize bound = web::kMaxUnsentBytes + (usize(64) << 20);
        while (taken < bound)
        {
            result = stream->Write(core::Span<const u8>(piece.data(), piece.size()));
            if (result < 0)
                break;
            taken += piece.size();
            stream->Pump();
        }
        EXPECT_EQ(result, -1);
        EXPECT_GE(taken + piece.size(), web::kMaxUnsentBytes);
        EXPECT_LT(taken, bound);
        EXPECT_EQ(std::string(stream->LastError().Data(), stream->LastError().Size()).rfind("the peer stopped reading (", 0), 0u)
            << std::string(stream->LastError().Data(), stream->LastError().Size());
        EXPECT_EQ(stream->Write(core::Span<const u8>(piece.data(), 1)), -1);
        EXPECT_FALSE(stream->IsOpen());
    }
} // namespace
