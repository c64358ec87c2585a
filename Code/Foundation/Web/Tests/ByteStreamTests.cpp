/*
 * Drives a plain TCP byte stream and a TLS one against a loopback listener on the test's own
 * thread, so bytes move only as the test pumps, reads, accepts or runs the server's step. Sockets
 * do not block: a count means progress, 0 means nothing yet and -1 means the stream has ended or
 * failed. Waits are therefore loops with a pass limit and a short sleep, and the checks after them
 * catch a wait that ran out. The TLS test runs once for each entry of webtest::kBackends.
 */
#include "Web/ByteStream.h"

#include "LocalHttpsServer.h"
#include "TlsBackends.h"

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
        // Port 0 lets the system pick a free port, which is why the connect below asks the
        // listener for its number.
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
        // With the accept done, these passes let the client side notice that its connect
        // completed, so the writes below can reach the kernel instead of just piling up.
        for (int pass = 0; pass < 100; ++pass)
            stream->Pump();

        const std::vector<u8> piece(65536, 0x5A);
        usize taken = 0;
        i64 result = 0;
        // The kernel's buffers take some first; the bound below leaves them room.
        const usize bound = web::kMaxUnsentBytes + (usize(64) << 20);
        // If the cap did not act, the bound would end the loop with result still positive, and the
        // first check below would fail instead of the test running on.
        while (taken < bound)
        {
            result = stream->Write(core::Span<const u8>(piece.data(), piece.size()));
            if (result < 0)
                break;
            // A write that does not fail counts as the whole piece, since the stream queues what
            // the kernel does not take.
            taken += piece.size();
            stream->Pump();
        }
        EXPECT_EQ(result, -1);
        // The refused piece is added because the cap is tested against what would be waiting after
        // the write: the stream can refuse while up to one piece short of the cap.
        EXPECT_GE(taken + piece.size(), web::kMaxUnsentBytes);
        EXPECT_LT(taken, bound);
        // rfind with position 0 is a starts-with test. The number after the bracket depends on how
        // the pieces met the cap, so it is left out here.
        EXPECT_EQ(std::string(stream->LastError().Data(), stream->LastError().Size()).rfind("the peer stopped reading (", 0), 0u)
            << std::string(stream->LastError().Data(), stream->LastError().Size());
        EXPECT_EQ(stream->Write(core::Span<const u8>(piece.data(), 1)), -1);
        EXPECT_FALSE(stream->IsOpen());
    }
    // Makes a std::string that gtest can compare and print; a view without data becomes an empty
    // string instead of passing a null pointer on.
    std::string Text(core::StringView text) { return std::string(text.Data() != nullptr ? text.Data() : "", text.Size()); }

    // A stream that has not seen its connect complete only buffers: the cap counts exactly.
    TEST(ByteStream, TheUnsentCapIsExactBeforeTheConnect)
    {
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        core::UniquePtr<web::ByteStream> stream =
            web::MakeTcpByteStream(core::DefaultAllocator(), net::TcpStream::Connect("127.0.0.1", listener.Port()));
        // Nothing pumps the stream here, so all of these bytes stay queued: filling the cap to its
        // last byte is accepted, and one byte more is refused.
        const std::vector<u8> all(web::kMaxUnsentBytes, 0x33);
        EXPECT_EQ(stream->Write(core::Span<const u8>(all.data(), all.size())), static_cast<i64>(all.size()));
        // An empty write adds nothing to the queue, so it gives 0 even with the cap reached, not a
        // failure.
        EXPECT_EQ(stream->Write(core::Span<const u8>()), 0);
        EXPECT_EQ(stream->Write(core::Span<const u8>(all.data(), 1)), -1);
        // The text counts what was already waiting, without the refused byte.
        EXPECT_EQ(Text(stream->LastError()), "the peer stopped reading (" + std::to_string(web::kMaxUnsentBytes) + " bytes unsent)");
    }

    // Bytes written while connecting leave after the connect; the peer's end fails the stream
    // with no text, and the stream stays failed.
    TEST(ByteStream, EarlyWritesLeaveAfterTheConnectAndThePeersEndFailsTheStream)
    {
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        core::UniquePtr<web::ByteStream> stream =
            web::MakeTcpByteStream(core::DefaultAllocator(), net::TcpStream::Connect("127.0.0.1", listener.Port()));
        EXPECT_EQ(stream->Write(core::Span<const u8>(reinterpret_cast<const u8*>("early"), 5)), 5);
        net::TcpStream accepted;
        std::string received;
        u8 buffer[64];
        // Before the connect completes there is nothing to read, which is not the end.
        EXPECT_EQ(stream->Read(core::Span<u8>(buffer, sizeof(buffer))), 0);
        // One pass either accepts or receives, not both. TCP may split the five bytes, so the
        // pieces are appended until all have come.
        for (int pass = 0; pass < 5000 && received.size() < 5; ++pass)
        {
            EXPECT_TRUE(stream->Pump());
            if (!accepted.IsOpen())
                accepted = listener.Accept();
            else if (i64 n = accepted.Receive(core::Span<u8>(buffer, sizeof(buffer))); n > 0)
                received.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            platform::Sleep(1);
        }
        EXPECT_EQ(received, "early");
        EXPECT_TRUE(stream->IsOpen());
        accepted.Close();
        i64 read = 0;
        // Read gives 0 until the close has travelled over loopback; the first other value ends the
        // wait.
        for (int pass = 0; pass < 5000 && read == 0; ++pass)
        {
            read = stream->Read(core::Span<u8>(buffer, sizeof(buffer)));
            if (read == 0)
                platform::Sleep(1);
        }
        EXPECT_EQ(read, -1);
        // An orderly end leaves no text, which tells it from a failure such as the unsent cap.
        EXPECT_TRUE(stream->LastError().IsEmpty());
        EXPECT_FALSE(stream->IsOpen());
        EXPECT_FALSE(stream->Pump());
        EXPECT_EQ(stream->Read(core::Span<u8>(buffer, sizeof(buffer))), -1);
    }

    class TlsByteStream : public webtest::OverBackends
    {
    };

    // The peer's close_notify ends the TLS stream: Read gives -1 and Pump false.
    TEST_P(TlsByteStream, ThePeersCloseNotifyEndsTheStream)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        web::TlsClientSettings client;
        client.serverName = core::StringView("localhost");
        // The client verifies the server against the test certificate itself, under the name
        // localhost, so the handshake does not depend on the machine's certificate store.
        client.verification = web::TlsVerification::FromPem(webtest::Localhost().certificatePem);
        core::UniquePtr<web::ByteStream> stream = web::MakeTlsByteStream(
            core::DefaultAllocator(), net::TcpStream::Connect("127.0.0.1", listener.Port()), backend->CreateClientStream(client));
        core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(webtest::ServerSettings());
        net::TcpStream accepted;
        u8 buffer[16384];
        // The server side, one step: ciphertext in, ciphertext out.
        auto serve = [&] {
            if (!accepted.IsOpen())
            {
                accepted = listener.Accept();
                return;
            }
            i64 n = accepted.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (n > 0)
                server->Feed(core::Span<const u8>(buffer, static_cast<usize>(n)));
            // Outgoing bytes are collected even when nothing was received, because Close queues
            // its alert without any input from the client.
            core::Array<u8> out;
            server->TakeOutgoing(out);
            if (!out.IsEmpty())
            {
                // The array is local to this step, so the whole of it has to leave in one Send; a
                // partial send would lose the rest of the records.
                EXPECT_EQ(accepted.Send(out.AsSpan()), static_cast<i64>(out.Size()));
            }
        };
        // The two ends finish the handshake at different moments, so pumping and serving alternate
        // until both report open.
        for (int pass = 0; pass < 5000 && !(stream->IsOpen() && server->State() == web::TlsState::Open); ++pass)
        {
            EXPECT_TRUE(stream->Pump()) << Text(stream->LastError());
            serve();
            platform::Sleep(1);
        }
        ASSERT_TRUE(stream->IsOpen()) << Text(stream->LastError());
        // Close only queues the close_notify and the next step sends it. The TCP socket stays
        // open, so the end the client sees must come from the alert.
        server->Close();
        serve();
        i64 read = 0;
        for (int pass = 0; pass < 5000 && read == 0; ++pass)
        {
            stream->Pump();
            read = stream->Read(core::Span<u8>(buffer, sizeof(buffer)));
            if (read == 0)
                platform::Sleep(1);
        }
        EXPECT_EQ(read, -1);
        EXPECT_FALSE(stream->Pump());
        EXPECT_FALSE(stream->IsOpen());
        // The end was announced by the alert, so it does not count as a connection cut short.
        EXPECT_FALSE(stream->EndedEarly());
    }

    INSTANTIATE_TEST_SUITE_P(Backends, TlsByteStream, testing::ValuesIn(webtest::kBackends), webtest::BackendName);
} // namespace
