/*
 * Drives WebSocketTransport, the client end, against a raw TCP peer that plays the server byte by
 * byte, and checks the join address parser that fills its options. Most client tests build a
 * ClientAndServer, which connects and captures the upgrade request, then write an answer made from
 * that request's key and pump the client with Tick. Everything runs on the test's thread except
 * one flood writer, so the client makes progress only while a test calls Receive. Frames the
 * client sent are found in the peer's input behind the request and decoded with a reader that
 * expects masks.
 */
#include "WebSocketTestSupport.h"

#include <algorithm>
#include <thread>

namespace
{
    using namespace wstest;

    TEST(WebSocketJoinAddress, ReadsSchemesHostsPortsAndPaths)
    {
        struct Case
        {
            const char* text;
            u16 defaultPort;
            bool ok;
            bool secure;
            const char* host;
            u16 port;
            const char* path;
        };
        // The port is split off at the last colon, so a:b:9000 gives the host a:b. The scheme is
        // matched without regard to case, but the host keeps its spelling. A missing path becomes
        // a single slash.
        const Case cases[] = {
            {"wss://games.example/play", 0, true, true, "games.example", 443, "/play"},
            {"ws://games.example/play", 0, true, false, "games.example", 80, "/play"},
            {"wss://games.example/play", 7000, true, true, "games.example", 7000, "/play"},
            {"ws://games.example/play", 7000, true, false, "games.example", 7000, "/play"},
            {"WS://Games.Example:9001", 0, true, false, "Games.Example", 9001, "/"},
            {"ws://a:b:9000/x?y=1", 0, true, false, "a:b", 9000, "/x?y=1"},
            {"ws://127.0.0.1:65535", 1, true, false, "127.0.0.1", 65535, "/"},
            {"ws://host:", 0, false, false, "host", 80, "/"},
            {"ws://host:0", 0, false, false, "host", 80, "/"},
            {"ws://host:65536", 0, false, false, "host", 80, "/"},
            {"ws://host:99999999999", 0, false, false, "host", 80, "/"},
            {"ws://host:4294967376", 0, false, false, "host", 80, "/"}, // 2^32 + 80 must not wrap to 80
            {"ws://host:80a", 0, false, false, "host", 80, "/"},
            {"ws://:80/x", 0, false, false, "", 80, "/x"},
            {"ws://", 0, false, false, "", 80, "/"},
        };
        for (const Case& c : cases)
        {
            web::WebSocketConnectOptions options;
            EXPECT_EQ(web::ParseJoinAddress(c.text, c.defaultPort, options), c.ok) << c.text;
            // Scheme, host and path are compared for refused rows too: a bad port or an empty host
            // still leaves the other parts filled in.
            EXPECT_EQ(options.secure, c.secure) << c.text;
            EXPECT_STREQ(options.host.CStr(), c.host) << c.text;
            // The port is compared only after success, so the 80 in the refused rows is not
            // checked.
            if (c.ok)
            {
                EXPECT_EQ(options.port, c.port) << c.text;
            }
            EXPECT_STREQ(options.path.CStr(), c.path) << c.text;
        }
        for (const char* refused : {"games.example", "http://games.example", "udp://x:1", "wsx://h", ""})
        {
            web::WebSocketConnectOptions options;
            EXPECT_FALSE(web::ParseJoinAddress(refused, 0, options)) << refused;
        }
    }

    // Host and path are copied into the text of the upgrade request, where a line break would
    // start a new header and a space would end the request target. The error quotes the offending
    // part as it was given.
    TEST(WebSocketJoinAddress, HostsAndPathsThatWouldBreakTheUpgradeRequestAreRefused)
    {
        struct Case
        {
            // Strings instead of C pointers, because one row contains a zero byte in the middle.
            std::string text;
            std::string error;
        };
        const std::string injected = "/a HTTP/1.1\r\nX-Injected: 1\r\nY: /b";
        // The row with the zero byte passes explicit lengths, 11 for the address and 40 for the
        // error, since a literal alone would be cut off at the zero.
        const Case cases[] = {
            {"ws://127.0.0.1:9000" + injected, "'" + injected + "' is not allowed in an HTTP request"},
            {"ws://127.0.0.1:9000/a\tb", "'/a\tb' is not allowed in an HTTP request"},
            {"wss://games.example/\x7f", "'/\x7f' is not allowed in an HTTP request"},
            {"ws://ho st/x", "'ho st' is not allowed in an HTTP request"},
            {"ws://host\r\nX-Y/x", "'host\r\nX-Y' is not allowed in an HTTP request"},
            {std::string("ws://h\0st/x", 11), std::string("'h\0st' is not allowed in an HTTP request", 40)},
            {"ws://host:0", "'ws://host:0' has a bad port"},
            {"ws://:80/x", "'ws://:80/x' names no host"},
            {"games.example", ""},
        };
        for (const Case& c : cases)
        {
            web::WebSocketConnectOptions options;
            // Starts with old text to show that the parser replaces it. The last row expects an
            // empty error: an address without a WebSocket scheme is refused without a reason, and
            // the old text must still go.
            core::WideString error(core::StringView("stale"));
            // Passing pointer and size keeps the embedded zero byte, which a C string would lose.
            EXPECT_FALSE(web::ParseJoinAddress(core::StringView(c.text.data(), c.text.size()), 0, options, &error)) << c.text;
            EXPECT_EQ(std::string(error.CStr(), error.Size()), c.error) << c.text;
        }
        // Percent escapes and a query are plain printable characters, so they pass and leave the
        // error empty.
        web::WebSocketConnectOptions fine;
        core::WideString none;
        EXPECT_TRUE(web::ParseJoinAddress("ws://games.example:7000/play?room=%20a", 0, fine, &none));
        EXPECT_TRUE(none.IsEmpty());
    }

    // Options a caller fills by hand are checked too, before anything connects.
    TEST(WebSocketClient, ABrokenPathOrHostConnectsNowhere)
    {
        // A real listener on a free port, so that a connection attempt would be seen here.
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        const std::string injected = "/a HTTP/1.1\r\nX-Injected: 1\r\nY: /b";
        web::WebSocketConnectOptions options = Options(listener.Port());
        options.path = core::StringView(injected.c_str());
        // The constructor checks the options itself: the client is already closed, with its error
        // set, before the first Receive.
        web::WebSocketTransport client(core::DefaultAllocator(), options);
        EXPECT_FALSE(client.IsOpen());
        EXPECT_EQ(Error(client), "'" + injected + "' is not allowed in an HTTP request");
        core::Array<u8> datagram;
        net::NetAddress from;
        bool accepted = false;
        // Sending and receiving on the failed client must not start a connection later on, so the
        // listener is polled for about 50 ms while both are called.
        for (int pass = 0; pass < 50 && !accepted; ++pass)
        {
            client.Send(net::NetAddress{1}, Span(std::string("x")));
            EXPECT_FALSE(client.Receive(from, datagram));
            accepted = listener.Accept().IsOpen();
            platform::Sleep(1);
        }
        EXPECT_FALSE(accepted);
    }

    // Status codes from 100 to 199, apart from 101, announce that a final answer is still to come.
    // The client must skip them instead of failing as it does on a 200.
    TEST(WebSocketClient, InterimAnswersBeforeTheSwitchArePassedOver)
    {
        ClientAndServer t;
        // Two interim heads, the real switch and a data frame go out in one write, so the client
        // has to find each boundary inside a single buffer.
        std::string answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + Accepting(t.request);
        Bytes frame = Frame(0x82, "after", false);
        answer.append(frame.begin(), frame.end());
        t.peer->Write(Span(answer));
        std::vector<std::string> got = t.Collect();
        EXPECT_EQ(got, (std::vector<std::string>{"after"})) << Error(*t.client);
        EXPECT_TRUE(t.client->IsReady());
    }

    TEST(WebSocketClient, SendsTheUpgradeAndDeliversHeldAndLaterDatagramsInOrder)
    {
        ClientAndServer t;
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(t.request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << t.request;
        EXPECT_NE(t.request.find("Host: 127.0.0.1:" + std::to_string(t.server.Port()) + "\r\n"), std::string::npos);
        EXPECT_EQ(KeyOf(t.request).size(), 24u);
        // The connection has one far end, so datagrams addressed to 1, 2 and 3 all reach the same
        // server. What arrives is reported as coming from kServerAddress.
        t.client->Send(net::NetAddress{1}, Span(std::string("first")));
        t.client->Send(net::NetAddress{2}, Span(std::string("second")));
        EXPECT_TRUE(t.client->IsOpen());
        // Open but not ready: the upgrade is unanswered, so both datagrams have to be held. No
        // frame may go out before the server has switched protocols.
        EXPECT_FALSE(t.client->IsReady());
        // The answer and two frames in one write: the frames right behind the head are not lost.
        std::string answer = Accepting(t.request);
        Bytes one = Frame(0x82, "alpha", false);
        // At 300 bytes this frame needs the 16-bit length, so both header forms follow the answer.
        Bytes two = Frame(0x82, std::string(300, 'b'), false);
        answer.append(one.begin(), one.end());
        answer.append(two.begin(), two.end());
        t.peer->Write(Span(answer));
        std::vector<std::string> got = t.Collect();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], "alpha");
        EXPECT_EQ(got[1], std::string(300, 'b'));
        EXPECT_EQ(t.from.value, web::WebSocketTransport::kServerAddress);
        EXPECT_TRUE(t.client->IsReady());
        t.client->Send(net::NetAddress{3}, Span(std::string("third")));

        // The held datagrams go out first, masked, in order, then the later one.
        std::string input = t.peer->ReadWhile([&] { t.Tick(); }, t.request.size() + 3 * 6 + 5 + 6 + 5);
        // The read above waits for 34 bytes past the request: three frames with 2 header and 4
        // mask bytes each, and payloads of 5, 6 and 5. Cutting the request off leaves the reader
        // at the first frame.
        web::WebSocketFrameReader reader(true);
        reader.Feed(Span(input.substr(t.request.size())));
        std::vector<std::string> frames;
        web::WebSocketMessage message;
        while (reader.NextMessage(message))
            frames.push_back(Text(message.payload));
        // The order matters: the third datagram was sent once the client was ready and must not
        // overtake the two held ones.
        EXPECT_EQ(frames, (std::vector<std::string>{"first", "second", "third"}));
        EXPECT_FALSE(reader.Failed());
    }

    // A server that sends without pause is read for the client's budget once a tick, however many
    // times the tick asks; StopReceiving ends the reading for the rest of the tick.
    TEST(WebSocketClient, TheStreamIsReadForItsBudgetOncePerTick)
    {
        const usize budget = web::WebSocketTransport::kMaxReadPerTick;
        // Two sizes show that the amount read in a tick stays the same when more is waiting.
        for (usize flood : {2 * budget, 4 * budget})
        {
            SCOPED_TRACE(flood);
            ClientAndServer t;
            t.peer->Write(Span(Accepting(t.request)));
            // The upgrade is finished first, so its bytes do not count towards the measured ticks.
            ASSERT_TRUE(PumpUntil([&] { t.Tick(); }, [&] { return t.client->IsReady(); }));
            // 1020 payload bytes plus a 4-byte header.
            const Bytes frame = Frame(0x82, std::string(1020, 'y'), false); // 1024 bytes on the wire
            Bytes all;
            for (usize i = 0; i < flood / frame.size(); ++i)
                all.insert(all.end(), frame.begin(), frame.end());
            // The flood may be more than the sockets can buffer, and Write gives up after a
            // bounded number of passes, so it needs a reader running beside it. Until the join,
            // the writer thread touches only the peer and this thread only the client.
            std::thread writer([&] { t.peer->Write(Span(all)); });
            usize messages = 0;
            usize ticks = 0;
            u64 most = 0;
            for (; ticks < 5000 && messages < flood / frame.size(); ++ticks)
            {
                // The pause lets bytes pile up, so that at least one tick finds a full budget
                // waiting.
                platform::Sleep(2);
                const u64 before = t.client->BytesRead();
                // Opens a new tick with a fresh budget. The loop below then asks until nothing is
                // left, which must not read from the stream beyond that budget.
                t.client->BeginReceives();
                while (t.Tick())
                    ++messages;
                most = std::max(most, t.client->BytesRead() - before);
            }
            writer.join();
            EXPECT_EQ(messages, flood / frame.size());
            // Equality checks both sides: no tick read more than the budget, and at least one used
            // all of it.
            EXPECT_EQ(most, budget);
            // Follows from the budget: a flood of four budgets cannot be read in fewer than four
            // ticks.
            EXPECT_GE(ticks, flood / budget);
        }

        ClientAndServer t;
        std::string answer = Accepting(t.request);
        Bytes first = Frame(0x82, "first", false);
        answer.append(first.begin(), first.end());
        t.peer->Write(Span(answer));
        platform::Sleep(20);
        t.client->BeginReceives();
        // The step is empty because Tick is itself the condition, and it returns true once a
        // datagram has come. BeginReceives is not called between the passes, so they all belong to
        // one tick.
        ASSERT_TRUE(PumpUntil([&] {}, [&] { return t.Tick(); }));
        t.client->StopReceiving(t.from);
        const u64 stoppedAt = t.client->BytesRead();
        t.peer->Write(Span(Frame(0x82, "second", false)));
        platform::Sleep(200); // past a delayed acknowledgement that holds the small write back
        // No datagram alone would not show that reading stopped, since the bytes could have been
        // read and kept. The unchanged byte count below settles that.
        EXPECT_FALSE(t.Tick());
        EXPECT_EQ(t.client->BytesRead(), stoppedAt);
        t.client->BeginReceives();
        // The second frame was left in the stream, not dropped, so the next tick delivers it.
        ASSERT_TRUE(PumpUntil([] {}, [&] { return t.Tick(); }));
        EXPECT_EQ(Text(t.datagram), "second");
    }

    TEST(WebSocketClient, RefusedUpgradesFailWithTheirReasons)
    {
        struct Case
        {
            const char* name;
            // Builds the answer from the captured request, because a valid switch must carry the
            // accept key for that client's own key.
            std::function<std::string(const std::string&)> answer;
            const char* error;
            bool beforeUpgrade; // told to the upgrade-failure observer
        };
        // The first five rows fail before the switch and the rest after it. The two 403 rows mark
        // the body limit: a declared 4097 bytes fails from the head alone, while 4096 bytes are
        // accepted and the status becomes the reason.
        const Case cases[] = {
            {"200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); },
             "the server answered 200 instead of upgrading to a WebSocket", true},
            {"wrong key",
             [](const std::string&) {
                 // The accept value is well formed but belongs to another key, the sample one, so
                 // only the comparison with this client's key can refuse it.
                 return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
             },
             "the server's upgrade does not answer this client's key", true},
            {"large body", [](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 4097\r\n\r\n"); },
             "the server's answer is not HTTP", true},
            {"body at the limit",
             [](const std::string&) { return "HTTP/1.1 403 Forbidden\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x'); },
             "the server answered 403 instead of upgrading to a WebSocket", true},
            {"not http", [](const std::string&) { return std::string("SSH-2.0-x\r\n\r\n"); }, "the server's answer is not HTTP", true},
            {"masked frame",
             [](const std::string& r) {
                 // Masking is for frames sent by a client, so a masked frame from the server
                 // breaks the protocol.
                 Bytes f = Frame(0x82, "x", true);
                 return Accepting(r) + std::string(f.begin(), f.end());
             },
             "the server sent a frame this client does not take", false},
            {"text frame",
             [](const std::string& r) {
                 // The frame reader decodes text frames, so this refusal comes from the transport,
                 // which takes binary data only.
                 Bytes f = Frame(0x81, "x", false);
                 return Accepting(r) + std::string(f.begin(), f.end());
             },
             "the server sent a frame this client does not take", false},
            {"fragment",
             [](const std::string& r) {
                 // FIN is clear, which would make this the first piece of a longer message.
                 Bytes f = Frame(0x02, "x", false);
                 return Accepting(r) + std::string(f.begin(), f.end());
             },
             "the server sent a frame this client does not take", false},
            {"continuation opcode",
             [](const std::string& r) {
                 // FIN is set, but opcode 0 continues a message that was never begun.
                 Bytes f = Frame(0x80, "x", false);
                 return Accepting(r) + std::string(f.begin(), f.end());
             },
             "the server sent a frame this client does not take", false},
        };
        for (const Case& c : cases)
        {
            ClientAndServer t;
            std::vector<std::string> told;
            // Set before the answer is written, so the failure cannot slip past it. The reason is
            // copied into a string because the view may not outlive the call.
            t.client->SetUpgradeFailureObserver([&](core::StringView why) { told.emplace_back(why.Data(), why.Size()); });
            std::string answer = c.answer(t.request);
            t.peer->Write(Span(answer));
            PumpUntil([&] { t.Tick(); }, [&] { return !t.client->IsOpen(); });
            EXPECT_EQ(Error(*t.client), c.error) << c.name;
            // Further ticks after the failure, so that an observer called more than once would
            // show up as an extra entry.
            t.Collect(20);
            // Once the switch is accepted, a failure is found in ErrorText only and the observer
            // hears nothing.
            EXPECT_EQ(told, c.beforeUpgrade ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.name;
        }
    }

    TEST(WebSocketClient, PingsArePongedAndACloseEndsItAfterTheDatagramsBeforeIt)
    {
        ClientAndServer t;
        std::string answer = Accepting(t.request);
        // All three frames arrive together behind the answer. The close must not discard the
        // datagram in front of it, and the ping must be answered without being delivered as data.
        for (const Bytes& f : {Frame(0x89, "are you there", false), Frame(0x82, "before close", false), Frame(0x88, "", false)})
            answer.append(f.begin(), f.end());
        t.peer->Write(Span(answer));
        std::vector<std::string> got = t.Collect();
        EXPECT_EQ(got, std::vector<std::string>{"before close"});
        EXPECT_FALSE(t.client->IsOpen());
        EXPECT_EQ(Error(*t.client), "the server closed the connection");

        // Waits for a pong of 6 + 13 bytes and a close of 6, where 6 is the header plus the mask.
        // The step is empty because the client has already written both.
        std::string input = t.peer->ReadWhile([] {}, t.request.size() + 6 + 13 + 6);
        web::WebSocketFrameReader reader(true);
        reader.Feed(Span(input.substr(t.request.size())));
        web::WebSocketMessage pong;
        ASSERT_TRUE(reader.NextMessage(pong));
        // The pong has to carry the ping's payload back unchanged, and it goes out before the
        // close because the ping came first.
        EXPECT_EQ(pong.opcode, web::kWebSocketPong);
        EXPECT_EQ(Text(pong.payload), "are you there");
        web::WebSocketMessage close;
        ASSERT_TRUE(reader.NextMessage(close));
        EXPECT_EQ(close.opcode, web::kWebSocketClose);
        EXPECT_TRUE(close.payload.IsEmpty());
    }

    TEST(WebSocketClient, AControlFrameOver125BytesIsRefusedWithAProtocolErrorClose)
    {
        ClientAndServer t;
        // One byte over the limit for control frames. Frame writes it with a 16-bit length, which
        // the reader refuses in a control frame.
        Bytes ping = Frame(0x89, std::string(126, 'p'), false);
        t.peer->Write(Span(Accepting(t.request) + std::string(ping.begin(), ping.end())));
        EXPECT_TRUE(t.Collect().empty());
        EXPECT_FALSE(t.client->IsOpen());
        EXPECT_EQ(Error(*t.client), "the server sent a frame this client does not take");
        // What the client wrote after its request is one close frame of status 1002, no pong.
        std::string input = t.peer->ReadWhile([] {}, t.request.size() + 8);
        web::WebSocketFrameReader reader(true);
        reader.Feed(Span(input.substr(t.request.size())));
        web::WebSocketMessage close;
        ASSERT_TRUE(reader.NextMessage(close));
        EXPECT_EQ(close.opcode, web::kWebSocketClose);
        // The close status is two bytes, high byte first: 0x03EA is 1002, a protocol error. With
        // header and mask this makes the 8 bytes awaited above.
        EXPECT_EQ(Text(close.payload), std::string("\x03\xEA", 2));
        web::WebSocketMessage more;
        EXPECT_FALSE(reader.NextMessage(more));
    }

    TEST(WebSocketClient, AServerThatNeverAnswersTimesTheUpgradeOut)
    {
        // The peer accepts the connection and then stays silent. The timeout is 0.05 seconds, far
        // below the 5000 passes of at least 1 ms that the pump allows.
        ClientAndServer t(0.05f);
        PumpUntil([&] { t.Tick(); }, [&] { return !t.client->IsOpen(); });
        EXPECT_EQ(Error(*t.client),
                  "the server did not upgrade the connection in time (is it a WebSocket host, and ws or wss as asked?)");
    }

    TEST(WebSocketClient, DestroyingSendsACloseFrameOnlyWhenOpen)
    {
        // The second round destroys the client before the upgrade is answered. The far side is not
        // speaking WebSocket yet, so a close frame there would be stray bytes.
        for (bool upgrade : {true, false})
        {
            ClientAndServer t;
            if (upgrade)
            {
                t.peer->Write(Span(Accepting(t.request)));
                PumpUntil([&] { t.Tick(); }, [&] { return t.client->IsReady(); });
                ASSERT_TRUE(t.client->IsReady());
            }
            // Runs the destructor, so the client must not be ticked from here on. That is why the
            // wait below has an empty step.
            t.client.Reset();
            EXPECT_TRUE(t.peer->ClosedWhile([] {}));
            std::string after = t.peer->Input().substr(t.request.size());
            if (upgrade)
            {
                // 0x88 is FIN with the close opcode, and 0x80 is the mask bit with length 0. The
                // other four bytes are the mask, whose value is not checked.
                ASSERT_EQ(after.size(), 6u);
                EXPECT_EQ(static_cast<u8>(after[0]), 0x88);
                EXPECT_EQ(static_cast<u8>(after[1]), 0x80);
            }
            else
                EXPECT_TRUE(after.empty());
        }
    }

    TEST(WebSocketClient, StartFailuresAreNamed)
    {
        // The first two cases fail inside the constructor, so they are checked without pumping.
        // Port 1 is only a filler, as neither gets as far as connecting.
        web::WebSocketConnectOptions wss = Options(1, true);
        web::WebSocketTransport noTls(core::DefaultAllocator(), wss);
        EXPECT_FALSE(noTls.IsOpen());
        EXPECT_EQ(Error(noTls), "wss needs a TLS backend, and none was given");

        web::WebSocketConnectOptions unknown = Options(1);
        // The .invalid domain is reserved and never resolves, so the lookup fails on any network
        // that follows the standard.
        unknown.host = core::StringView("no-such-host.invalid");
        web::WebSocketTransport missing(core::DefaultAllocator(), unknown);
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_EQ(Error(missing), "'no-such-host.invalid' could not be found");

        // Nothing listens on the port: the stream's own text once the connect fails.
        u16 closedPort = 0;
        {
            // Takes a free port from the system and releases it at the end of the block, which
            // leaves a port number with no listener behind it.
            net::TcpListener probe(0, true);
            closedPort = probe.Port();
        }
        web::WebSocketTransport refused(core::DefaultAllocator(), Options(closedPort));
        net::NetAddress from;
        core::Array<u8> buffer;
        // A connect is refused only after it has started, so this failure appears through Receive
        // and not in the constructor.
        PumpUntil([&] { refused.Receive(from, buffer); }, [&] { return !refused.IsOpen(); });
        EXPECT_EQ(Error(refused), "the connection could not be made");
    }
} // namespace
