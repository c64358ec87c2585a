/*
 * Pins down how HttpMessageReader turns bytes into one HTTP message, and the small text checks
 * that go with it. A test builds a reader with a message kind and a body limit, sets switches such
 * as SkipInterimAnswers or ExpectNoBody before the first bytes, feeds text through Bytes and
 * FeedAll, and calls FinishAtClose where the end of the connection matters. The status goes from
 * Incomplete to Complete or Malformed, and the accessors are then compared with the expected
 * values. Tables hold the grammar cases; Outcome and ScannedForOpenLine reduce a reader to one
 * comparable value. Readers are not shared between cases, since a reader keeps its state from one
 * piece to the next.
 */
#include "Web/HttpMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    using web::HttpMessageKind;
    using web::HttpMessageReader;
    using web::ReadStatus;

    // The span points at the string's own storage, so the string must live until Feed returns. A
    // temporary written inside the call does, as it lasts to the end of the full expression.
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    // One Feed call for the whole text, so the result is the status after that single piece. Tests
    // that care where the pieces fall cut the text themselves.
    ReadStatus FeedAll(HttpMessageReader& reader, const std::string& text)
    {
        return reader.Feed(Bytes(text));
    }

    // Copies by pointer and size, so a zero byte in the body would not cut the result short. It
    // shows what the reader holds now: after TakeBody that is only what arrived later.
    std::string BodyText(const HttpMessageReader& reader)
    {
        return std::string(reinterpret_cast<const char*>(reader.Body().Data()), reader.Body().Size());
    }

    // One text fed in a single piece to a new reader of the given kind, and the status that feed
    // must return.
    struct HeadCase
    {
        HttpMessageKind kind;
        const char* text;
        ReadStatus expected;
    };

    TEST(HttpMessageReader, HeadsAreAcceptedOrRefusedAsTheGrammarSays)
    {
        // Several rows sit on an edge. Minor version 9 passes, but "HTTP/2" has no minor part and
        // fails. Two equal lengths pass in any letter case; for 5 against 6 the body has six
        // bytes, so neither length is refused for want of data. Status 999 passes and 1000 does
        // not, and the 23-digit code must not wrap round into a valid one. Statuses 204, 304 and
        // 100 complete at the blank line although they declare nine bytes.
        const HeadCase cases[] = {
            {HttpMessageKind::Request, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Request, "GET /\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET / HTTP/1.9\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Request, "GET / HTTP/2\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET / HTTP/1.1\r\nNoColon\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET / HTTP/1.1\r\n: x\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET / HTTP/1.1\r\nHost : a\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 5 \r\n\r\nhello", ReadStatus::Complete},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", ReadStatus::Malformed},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 0x5\r\n\r\nhello", ReadStatus::Malformed},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", ReadStatus::Malformed},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello", ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 1000 Odd\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Response, "HTTP/1.1 99999999999999999999999 Odd\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Response, "HTTP/1.1 2x0 Odd\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Response, "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Response, "HTTP/2 200 OK\r\n\r\n", ReadStatus::Malformed},
        };
        for (const HeadCase& c : cases)
        {
            // The limit is far above every length in the table, so a Malformed here comes from the
            // grammar and not from the body limit.
            HttpMessageReader reader(c.kind, 1024);
            EXPECT_EQ(FeedAll(reader, c.text), c.expected) << c.text;
        }
    }

    TEST(HttpMessageReader, OneByteAtATimeCompletesOnTheLastByteOfTheBlankLine)
    {
        // Whitespace around a value is the space and the characters 9 to 13.
        std::string text = "GET /a?b HTTP/1.1\r\nHost: x\r\nX-Two:  spaced value \t\r\nX-Three:\x0b\x0c odd spaces \x0c\x0b\r\n\r\n";
        // A body limit of 0 is enough for a message without a body; it must not get in the way of
        // the head.
        HttpMessageReader reader(HttpMessageKind::Request, 0);
        for (usize i = 0; i < text.size(); ++i)
        {
            ReadStatus status = reader.Feed(Bytes(text.substr(i, 1)));
            // Only the last byte, the line feed of the blank line, may complete the message. An
            // earlier Complete would mean that a line end was taken for the end of the head.
            EXPECT_EQ(status, i + 1 == text.size() ? ReadStatus::Complete : ReadStatus::Incomplete) << i;
        }
        EXPECT_EQ(reader.Method(), "GET");
        EXPECT_EQ(reader.Target(), "/a?b");
        ASSERT_EQ(reader.Headers().Size(), 3u);
        // The raw value is "  spaced value \t": the outer blanks go, the inner one stays. The
        // lower-case name also shows that the lookup ignores letter case.
        EXPECT_EQ(web::FindHeader(reader.Headers(), "x-two"), core::StringView("spaced value"));
        EXPECT_EQ(web::FindHeader(reader.Headers(), "x-three"), core::StringView("odd spaces"));
    }

    TEST(HttpMessageReader, BodyLimitsAreExactAndTheHeadLimitCountsOnlyTheHead)
    {
        HttpMessageReader exact(HttpMessageKind::Response, 5);
        EXPECT_EQ(FeedAll(exact, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), ReadStatus::Complete);
        // The declared 6 is already over the limit of 5, so the refusal comes with the head,
        // before any body byte has arrived.
        HttpMessageReader over(HttpMessageKind::Response, 5);
        EXPECT_EQ(FeedAll(over, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"), ReadStatus::Malformed);
        EXPECT_TRUE(over.BodyTooLarge());

        // Without a declared length the limit can only be checked as bytes arrive. Four bytes fill
        // it and the reader still waits for the close; the fifth is one too many.
        HttpMessageReader toClose(HttpMessageKind::Response, 4);
        EXPECT_EQ(FeedAll(toClose, "HTTP/1.1 200 OK\r\n\r\nabcd"), ReadStatus::Incomplete);
        EXPECT_EQ(FeedAll(toClose, "e"), ReadStatus::Malformed);
        EXPECT_TRUE(toClose.BodyTooLarge());

        // The value alone is as long as the limit and its line never ends, so the reader has to
        // give up on size without waiting for a line end.
        std::string big = "GET / HTTP/1.1\r\nX: " + std::string(web::kMaxHttpHeadBytes, 'a');
        HttpMessageReader head(HttpMessageKind::Request, 0);
        EXPECT_EQ(FeedAll(head, big), ReadStatus::Malformed);
        // Bytes after the blank line are body, not head, even when they arrive with it.
        std::string withBody = "POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b');
        // The piece is over 20000 bytes, more than a head may have. Measuring the piece instead of
        // the head within it would refuse a valid message.
        HttpMessageReader together(HttpMessageKind::Request, 100000);
        EXPECT_EQ(FeedAll(together, withBody), ReadStatus::Complete);
        EXPECT_EQ(together.Body().Size(), 20000u);

        // A head of exactly the limit (16 KiB, blank line included) is read with its body behind it in
        // the same piece; one byte more is not. The figure is written out: peers size their heads by it.
        const std::string line = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: ";
        constexpr usize kSixteenKiB = 16384;
        for (usize extra : {0u, 1u})
        {
            // The start of the head takes 39 bytes and the closing line ends 4, so 16384 - 39 - 4
            // = 16341 filler bytes make a head of exactly 16384. With extra at 1 it is 16385.
            std::string exactHead = line + std::string(kSixteenKiB - line.size() - 4 + extra, 'h') + "\r\n\r\n";
            HttpMessageReader limit(HttpMessageKind::Response, 16);
            EXPECT_EQ(FeedAll(limit, exactHead + "abc"), extra == 0 ? ReadStatus::Complete : ReadStatus::Malformed) << extra;
            // The same head cut after "HTTP/1.1 2", inside the status line. The bytes kept from
            // the first piece must count towards the limit just as they do in one piece, no more
            // and no less.
            HttpMessageReader split(HttpMessageKind::Response, 16);
            FeedAll(split, exactHead.substr(0, 10));
            EXPECT_EQ(FeedAll(split, exactHead.substr(10) + "abc"), extra == 0 ? ReadStatus::Complete : ReadStatus::Malformed) << extra;
        }
    }

    TEST(HttpMessageReader, AHeadInTwoReadsWithABodyBehindItIsRead)
    {
        // The status line alone, then the rest of the head with a large body in the same read.
        const std::string body(100000, 'z');
        // The body is larger than the head limit, so the second read as a whole exceeds it while
        // the head stays small. The body limit of 1 << 20 keeps that other check out of the way.
        HttpMessageReader twoReads(HttpMessageKind::Response, 1 << 20);
        EXPECT_EQ(FeedAll(twoReads, "HTTP/1.1 200 OK\r\n"), ReadStatus::Incomplete);
        EXPECT_EQ(FeedAll(twoReads, "Content-Length: 100000\r\n\r\n" + body), ReadStatus::Complete);
        EXPECT_EQ(twoReads.Body().Size(), body.size());

        // How servers answer Expect: 100-continue: the interim answer written on its own, then the real one.
        HttpMessageReader continued(HttpMessageKind::Response, 1 << 20);
        continued.SkipInterimAnswers();
        // Incomplete, although a whole head has arrived: with skipping on, the 100 is not the
        // message and the reader goes on to the next head.
        EXPECT_EQ(FeedAll(continued, "HTTP/1.1 100 Continue\r\n\r\n"), ReadStatus::Incomplete);
        EXPECT_EQ(FeedAll(continued, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body), ReadStatus::Complete);
        EXPECT_EQ(continued.StatusCode(), 200u);
        EXPECT_EQ(continued.Body().Size(), body.size());
    }

    // The status, status code, headers, body and body-limit flag a reader ends with.
    std::string Outcome(const HttpMessageReader& reader)
    {
        // Gives status/code/flag/body and then |name:value for each header in the order held, so a
        // header lost, repeated or moved changes the text. A complete 200 with a length of 8 ends
        // in "/200/0/12345678|Content-Length:8" after the number of its status.
        std::string text = std::to_string(static_cast<int>(reader.Status())) + "/" + std::to_string(reader.StatusCode()) + "/" +
                           std::to_string(reader.BodyTooLarge()) + "/" + BodyText(reader);
        for (const web::HttpHeader& header : reader.Headers())
            text += "|" + std::string(header.name.View().Data(), header.name.Size()) + ":" + std::string(header.value.View().Data(), header.value.Size());
        return text;
    }

    TEST(HttpMessageReader, WhereTheReadsFallNeverChangesWhatIsRead)
    {
        struct SplitCase
        {
            HttpMessageKind kind;
            u64 limit;
            std::string text;
        };
        // The chunked rows meet the limit from both sides: 3 + 5 = 8 fills a limit of 8, while 3 +
        // 2 = 5 passes a limit of 4. The last row exceeds its limit in a body that runs to the
        // close.
        const SplitCase cases[] = {
            // A pipelined request behind a body of exactly the limit.
            {HttpMessageKind::Request, 5, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n"},
            {HttpMessageKind::Response, 8, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678"},
            {HttpMessageKind::Response, 8, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3 ; x\r\nabc\r\n5\r\ndefgh\r\n0\r\nT: 1\r\n\r\n"},
            {HttpMessageKind::Response, 4, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"},
            {HttpMessageKind::Response, 4, "HTTP/1.1 200 OK\r\n\r\nabcde"},
        };
        for (const SplitCase& c : cases)
        {
            // The reading in one piece is the yardstick. This test asks only for agreement between
            // the ways of feeding; other tests say which result is right. Since Outcome includes
            // the body, a refused message must also hold the same bytes wherever the cuts fell.
            HttpMessageReader whole(c.kind, c.limit);
            whole.SkipInterimAnswers();
            FeedAll(whole, c.text);
            // The close is reported to all the readers, after the last byte, so that they are
            // compared in the same final state. For a message that has already ended it must not
            // make a difference between them.
            whole.FinishAtClose();
            const std::string expected = Outcome(whole);
            // Runs from 0 up to and including the size, so one piece is empty at both ends: an
            // empty Feed before the first byte or after the last must change nothing. The 24 bytes
            // of the last row give 25 cuts.
            for (usize cut = 0; cut <= c.text.size(); ++cut)
            {
                HttpMessageReader split(c.kind, c.limit);
                split.SkipInterimAnswers();
                FeedAll(split, c.text.substr(0, cut));
                FeedAll(split, c.text.substr(cut));
                split.FinishAtClose();
                EXPECT_EQ(Outcome(split), expected) << c.text << " cut at " << cut;
            }
            HttpMessageReader bytes(c.kind, c.limit);
            bytes.SkipInterimAnswers();
            // Feeding goes on after the message has ended. In the first row the bytes of the
            // second request arrive one by one at a completed reader and must leave it as it was.
            for (char byte : c.text)
                bytes.Feed(Bytes(std::string(1, byte)));
            bytes.FinishAtClose();
            EXPECT_EQ(Outcome(bytes), expected) << c.text;
        }
    }

    TEST(HttpMessageReader, AChunkSizeLineMayHoldWhatAHeadMay)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Blanks are skipped in a size line, so only its length can end one that never closes.
        for (usize extra : {0u, 1u})
        {
            // The digit, the blanks and the line end add up to 1 + (limit - 3) + 2, exactly the
            // limit; extra adds the one blank that is too many.
            std::string line = "5" + std::string(web::kMaxHttpHeadBytes - 3 + extra, ' ') + "\r\n";
            HttpMessageReader reader(HttpMessageKind::Response, 1 << 20);
            EXPECT_EQ(FeedAll(reader, head + line + "hello\r\n0\r\n\r\n"), extra == 0 ? ReadStatus::Complete : ReadStatus::Malformed);
        }
        HttpMessageReader endless(HttpMessageKind::Response, 1 << 20);
        // One byte below the limit with no line end is still waited for; the next blank reaches
        // the limit and ends the message.
        ASSERT_EQ(FeedAll(endless, head + std::string(web::kMaxHttpHeadBytes - 1, ' ')), ReadStatus::Incomplete);
        EXPECT_EQ(FeedAll(endless, " "), ReadStatus::Malformed);
    }

    // The bytes a reader looks at while one line that never ends arrives a byte at a time.
    u64 ScannedForOpenLine(const std::string& start, HttpMessageKind kind, const char* byte, usize size)
    {
        // The byte argument is a one-character string, because FeedAll takes text, and size is how
        // often it is fed.
        HttpMessageReader reader(kind, 1 << 20);
        FeedAll(reader, start);
        // What the start of the message cost is taken off, so the result covers the open line
        // alone.
        u64 before = reader.BytesScanned();
        for (usize i = 0; i < size; ++i)
            FeedAll(reader, byte);
        // The line must still be open at the end. A reader that had given up early would look
        // cheap and make the count meaningless.
        EXPECT_EQ(reader.Status(), ReadStatus::Incomplete) << start;
        return reader.BytesScanned() - before;
    }

    TEST(HttpMessageReader, LinesThatArriveAByteAtATimeAreSearchedOnce)
    {
        // The work grows with the line, not with its square: twice the bytes, twice the looking.
        const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        struct LineCase
        {
            std::string start;
            HttpMessageKind kind;
            const char* byte;
        };
        // Three places where a line can stay open: a chunk size line, a trailer line after the
        // last chunk, and a header line in a request head.
        const LineCase cases[] = {
            {chunked, HttpMessageKind::Response, " "},
            {chunked + "0\r\nX: ", HttpMessageKind::Response, "y"},
            {"GET / HTTP/1.1\r\nX: ", HttpMessageKind::Request, "y"},
        };
        for (const LineCase& c : cases)
        {
            // Even 8000 bytes stay well under the head limit, so the line is never cut off by
            // size.
            u64 small = ScannedForOpenLine(c.start, c.kind, c.byte, 4000);
            u64 large = ScannedForOpenLine(c.start, c.kind, c.byte, 8000);
            // Four looks a byte allow 16000 for 4000 bytes. Searching the line from its start for
            // each new byte would take 4000 * 4001 / 2, about eight million.
            EXPECT_LE(small, 4u * 4000u) << c.start;
            // Doubling the line may double the work, plus 8 for a fixed cost. Quadratic work would
            // come out near four times as much and fail.
            EXPECT_LE(large, 2u * small + 8u) << c.start;
        }
    }

    TEST(HttpMessageReader, ChunkedBodiesDecodeAcrossPieces)
    {
        struct ChunkCase
        {
            const char* body;
            ReadStatus expected;
            const char* decoded;
        };
        // Sizes are hexadecimal and blanks in them are skipped, so "1 a" is 26, the length of the
        // alphabet, and "a" is 10. Leading zeros count as digits: fifteen pass, sixteen do not,
        // however small the value. With the limit at 64, "20" twice is 32 + 32 and fits, "20" then
        // "21" is 65, and "41" is 65 by itself; the last two are refused at the size line, before
        // their data.
        const ChunkCase cases[] = {
            {"5\r\nhello\r\n0\r\n\r\n", ReadStatus::Complete, "hello"},
            {"1 a\r\n" "abcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", ReadStatus::Complete, "abcdefghijklmnopqrstuvwxyz"},
            {"a;name=value\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", ReadStatus::Complete, "0123456789"},
            {"00000000000000001\r\nx\r\n0\r\n\r\n", ReadStatus::Malformed, ""},
            {"0000000000000001\r\nx\r\n0\r\n\r\n", ReadStatus::Malformed, ""}, // a sixteenth digit
            {"000000000000001\r\nx\r\n0\r\n\r\n", ReadStatus::Complete, "x"},
            {"3\r\nabc\rX0\r\n\r\n", ReadStatus::Malformed, ""},
            // The body limit (64) is exact across chunks.
            {"20\r\n" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n20\r\n" "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n0\r\n\r\n",
             ReadStatus::Complete, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
            {"20\r\n" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n21\r\n", ReadStatus::Malformed, ""},
            {"\r\n", ReadStatus::Malformed, ""},
            {"g\r\n", ReadStatus::Malformed, ""},
            {"3\r\nabcXY0\r\n\r\n", ReadStatus::Malformed, ""},
            {"41\r\n", ReadStatus::Malformed, ""},
        };
        for (const ChunkCase& c : cases)
        {
            // Chunked is the last coding named and is matched in any letter case. The gzip before
            // it is not undone: the expected body is the bytes as they stood in the chunks.
            std::string text = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n") + c.body;
            HttpMessageReader whole(HttpMessageKind::Response, 64);
            EXPECT_EQ(FeedAll(whole, text), c.expected) << c.body;
            HttpMessageReader pieces(HttpMessageKind::Response, 64);
            ReadStatus status = ReadStatus::Incomplete;
            // The status kept is that of the last byte, not of the one that broke the message. A
            // refused reader must therefore stay Malformed while the rest is fed.
            for (char byte : text)
                status = pieces.Feed(Bytes(std::string(1, byte)));
            EXPECT_EQ(status, c.expected) << c.body;
            // The decoded text is compared only for complete messages; in the refused rows it is
            // an empty placeholder.
            if (c.expected == ReadStatus::Complete)
            {
                EXPECT_EQ(BodyText(whole), c.decoded);
                EXPECT_EQ(BodyText(pieces), c.decoded);
            }
        }
    }

    TEST(HttpMessageReader, TrailersCountAgainstTheHeadLimit)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Trailer lines that keep coming end the message once head and trailers pass 16 KiB,
        // whether they come in one piece or line by line, and so does one line that never ends.
        HttpMessageReader flood(HttpMessageKind::Response, 1024);
        ASSERT_EQ(FeedAll(flood, head + "2\r\nok\r\n0\r\n"), ReadStatus::Incomplete);
        usize fed = 0;
        // Each trailer line is 6 bytes and the refused one adds 0, so fed counts accepted bytes
        // only. The bound on fed also ends the loop if the reader never refuses, and the check
        // after it then fails.
        while (fed <= web::kMaxHttpHeadBytes && flood.Status() == ReadStatus::Incomplete)
            fed += FeedAll(flood, "X: y\r\n") == ReadStatus::Incomplete ? 6 : 0;
        EXPECT_EQ(flood.Status(), ReadStatus::Malformed);
        // Guards against a refusal that comes too early. The slack of 16 leaves room for the 10
        // bytes between head and trailers and for the refused line of 6.
        EXPECT_GT(fed, web::kMaxHttpHeadBytes - head.size() - 16);

        // Here the trailer line never ends, so counting finished lines would not stop it; the
        // bytes of the open line have to count too.
        HttpMessageReader endless(HttpMessageKind::Response, 1 << 20);
        ASSERT_EQ(FeedAll(endless, head + "0\r\nX: "), ReadStatus::Incomplete);
        EXPECT_EQ(FeedAll(endless, std::string(web::kMaxHttpHeadBytes, 'y')), ReadStatus::Malformed);

        std::string fits = head + "0\r\n";
        while (fits.size() + 8 < web::kMaxHttpHeadBytes)
            fits += "X: y\r\n";
        // The loop stops once fewer than 9 bytes are left, so with the closing blank line the
        // whole text is still at least one byte below the limit and must be accepted.
        HttpMessageReader within(HttpMessageKind::Response, 1024);
        EXPECT_EQ(FeedAll(within, fits + "\r\n"), ReadStatus::Complete);
    }

    TEST(HttpMessageReader, InterimAnswersAreSkippedWhenAsked)
    {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        HttpMessageReader skipping(HttpMessageKind::Response, 64);
        skipping.SkipInterimAnswers();
        // Two interim heads and the answer in a single piece: after each skipped head the reader
        // must go on with the bytes it already has.
        EXPECT_EQ(FeedAll(skipping, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" + answer), ReadStatus::Complete);
        EXPECT_EQ(skipping.StatusCode(), 200u);
        EXPECT_EQ(BodyText(skipping), "ok");
        // The Link header came with the 103. Skipping a head has to drop its headers as well,
        // which leaves only the Content-Length of the answer.
        EXPECT_TRUE(web::FindHeader(skipping.Headers(), "Link").IsEmpty());
        ASSERT_EQ(skipping.Headers().Size(), 1u);

        // Byte by byte, and with a 101, which is final: the bytes after it are not HTTP's.
        std::string switching = "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
        HttpMessageReader pieces(HttpMessageKind::Response, 64);
        pieces.SkipInterimAnswers();
        ReadStatus status = ReadStatus::Incomplete;
        for (char byte : switching)
            status = pieces.Feed(Bytes(std::string(1, byte)));
        EXPECT_EQ(status, ReadStatus::Complete);
        EXPECT_EQ(pieces.StatusCode(), 101u);

        // Without the request to skip, an interim head is the message; and interim heads share the head limit.
        HttpMessageReader plain(HttpMessageKind::Response, 64);
        // The 100 completes the message, and the answer behind it in the same piece is dropped, so
        // the status code stays 100.
        EXPECT_EQ(FeedAll(plain, "HTTP/1.1 100 Continue\r\n\r\n" + answer), ReadStatus::Complete);
        EXPECT_EQ(plain.StatusCode(), 100u);
        HttpMessageReader endless(HttpMessageKind::Response, 64);
        endless.SkipInterimAnswers();
        usize fed = 0;
        // One interim head is 25 bytes. With a limit of 16384, 655 of them make 16375 and the next
        // makes 16400, so the reader has to refuse by then although each head is tiny.
        while (fed <= web::kMaxHttpHeadBytes && endless.Status() == ReadStatus::Incomplete)
        {
            FeedAll(endless, "HTTP/1.1 100 Continue\r\n\r\n");
            fed += 25;
        }
        EXPECT_EQ(endless.Status(), ReadStatus::Malformed);
    }

    TEST(HttpMessageReader, RequestTargetsAndEveryTransferEncodingLineAreChecked)
    {
        // A request that names a transfer encoding is refused even when the value is empty; in the
        // second such row the two bytes "ok" would complete it if the empty line were ignored. A
        // response may have an empty line before the chunked one, and codings on separate lines
        // count as one list whose last entry decides. Bytes above 0x7F are allowed in a target,
        // control characters and 0x7F are not.
        const HeadCase cases[] = {
            {HttpMessageKind::Request, "GET /a\tb HTTP/1.1\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET /a\x01 HTTP/1.1\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET /a\x7F HTTP/1.1\r\n\r\n", ReadStatus::Malformed},
            {HttpMessageKind::Request, "GET /\xC3\xA9 HTTP/1.1\r\n\r\n", ReadStatus::Complete},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nok",
             ReadStatus::Malformed},
            {HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 2\r\ntransfer-encoding: \r\n\r\nok", ReadStatus::Malformed},
            {HttpMessageKind::Response, "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n0\r\n\r\n",
             ReadStatus::Complete},
            {HttpMessageKind::Response, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             ReadStatus::Complete},
        };
        for (const HeadCase& c : cases)
        {
            HttpMessageReader reader(c.kind, 1024);
            EXPECT_EQ(FeedAll(reader, c.text), c.expected) << c.text;
        }
        // A NUL in the target, which text cases cannot hold.
        const char nulText[] = "GET /a\0b HTTP/1.1\r\n\r\n";
        HttpMessageReader nul(HttpMessageKind::Request, 0);
        // The size is given so that the NUL does not end the string; minus 1 leaves out the
        // terminator of the literal.
        EXPECT_EQ(nul.Feed(Bytes(std::string(nulText, sizeof(nulText) - 1))), ReadStatus::Malformed);
        HttpMessageReader chunkedResponse(HttpMessageKind::Response, 64);
        EXPECT_EQ(FeedAll(chunkedResponse, "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n0\r\n\r\n"),
                  ReadStatus::Complete);
        // Complete alone would not show which framing was used, since a length of 2 would be met
        // by "0\r" as well. The -1 shows that chunked took precedence and the declared length was
        // put aside.
        EXPECT_EQ(chunkedResponse.ContentLength(), -1);
    }

    TEST(HttpMessageReader, CloseEndsBodiesWithoutLengthOnly)
    {
        // Without a length or chunks, only the close can end the body, so the reader reports
        // Incomplete until FinishAtClose turns what it has into the whole message.
        HttpMessageReader toClose(HttpMessageKind::Response, 100);
        EXPECT_EQ(FeedAll(toClose, "HTTP/1.0 200 OK\r\n\r\nsome"), ReadStatus::Incomplete);
        EXPECT_EQ(toClose.ContentLength(), -1);
        EXPECT_EQ(toClose.FinishAtClose(), ReadStatus::Complete);
        EXPECT_EQ(BodyText(toClose), "some");

        // The close cannot complete a head that has no blank line yet, nor, below, a body with 3
        // of its 9 declared bytes.
        HttpMessageReader partial(HttpMessageKind::Response, 100);
        EXPECT_EQ(FeedAll(partial, "HTTP/1.1 200 OK\r\n"), ReadStatus::Incomplete);
        EXPECT_EQ(partial.FinishAtClose(), ReadStatus::Malformed);

        HttpMessageReader shortBody(HttpMessageKind::Response, 100);
        FeedAll(shortBody, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
        EXPECT_EQ(shortBody.FinishAtClose(), ReadStatus::Malformed);

        // An answer to a HEAD request declares the length of a body that is not sent. Without
        // ExpectNoBody the reader would wait for those 50 bytes.
        HttpMessageReader head(HttpMessageKind::Response, 100);
        head.ExpectNoBody();
        EXPECT_EQ(FeedAll(head, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"), ReadStatus::Complete);
    }

    TEST(HttpMessageReader, PipelinedBytesAreDroppedAndTakeBodyStreams)
    {
        HttpMessageReader reader(HttpMessageKind::Request, 100);
        // A reader holds one message: the second request in the piece must not reach the body or
        // replace the target.
        EXPECT_EQ(FeedAll(reader, "POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /2 HTTP/1.1\r\n\r\n"), ReadStatus::Complete);
        EXPECT_EQ(reader.Target(), "/1");
        EXPECT_EQ(BodyText(reader), "abc");

        HttpMessageReader streamed(HttpMessageKind::Response, 100);
        EXPECT_EQ(FeedAll(streamed, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc"), ReadStatus::Incomplete);
        core::Array<u8> taken;
        // Taking the body empties what the reader holds but not its count of bytes received. The
        // end is found by that count: 3 taken and 3 more make the declared 6, and "XYZ" lies
        // beyond it.
        streamed.TakeBody(taken);
        EXPECT_EQ(taken.Size(), 3u);
        EXPECT_EQ(streamed.BodyBytesReceived(), 3u);
        EXPECT_TRUE(streamed.Body().IsEmpty());
        EXPECT_EQ(FeedAll(streamed, "defXYZ"), ReadStatus::Complete);
        EXPECT_EQ(BodyText(streamed), "def");
        EXPECT_EQ(streamed.BodyBytesReceived(), 6u);
    }

    // What a message still owes is the rest of the length its head declared: nothing before the
    // head ends, for a chunked body or one that runs to the close, or once it ended.
    TEST(HttpMessageReader, BytesOwedAreTheRestOfTheDeclaredLength)
    {
        struct Case
        {
            const char* label;
            HttpMessageKind kind;
            const char* bytes;
            u64 owed;
        };
        // Four of ten declared bytes leave 6. The chunked row has 3 bytes of a chunk of 10, yet
        // owes 0, because the head declared no length for the whole body. A refused message owes
        // nothing either.
        const Case cases[] = {
            {"head not ended", HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 10\r\n", 0},
            {"declared length, part of it", HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", 6},
            {"declared length, all of it", HttpMessageKind::Request, "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 0},
            {"no body", HttpMessageKind::Request, "GET / HTTP/1.1\r\n\r\n", 0},
            {"a chunked answer", HttpMessageKind::Response, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nabc", 0},
            {"a request that names an encoding (refused)", HttpMessageKind::Request,
             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\nabc", 0},
            {"to the close", HttpMessageKind::Response, "HTTP/1.1 200 OK\r\n\r\nabc", 0},
        };
        for (const Case& c : cases)
        {
            // The label goes into the failure message, which otherwise shows only the two numbers.
            SCOPED_TRACE(c.label);
            HttpMessageReader reader(c.kind, 1000);
            FeedAll(reader, c.bytes);
            EXPECT_EQ(reader.BytesOwed(), c.owed);
        }
    }

    TEST(HttpMessageText, TokensTargetsAndValues)
    {
        EXPECT_TRUE(web::EqualsIgnoreCase("Content-LENGTH", "content-length"));
        EXPECT_FALSE(web::EqualsIgnoreCase("abc", "abcd"));
        // In UTF-8 these are the capital and small forms of one accented letter. Only ASCII
        // letters are folded, so they differ.
        EXPECT_FALSE(web::EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
        EXPECT_TRUE(web::IsHttpToken("X-Custom_1!"));
        EXPECT_FALSE(web::IsHttpToken("Bad Name"));
        EXPECT_FALSE(web::IsHttpToken(""));
        // The colon ends a header name, so a name holding one would be split in the wrong place
        // when read back.
        EXPECT_FALSE(web::IsHttpToken("a:b"));
        EXPECT_TRUE(web::IsHttpTarget("/path?q=1"));
        EXPECT_FALSE(web::IsHttpTarget("/a b"));
        EXPECT_FALSE(web::IsHttpTarget("/a\x7F"));
        EXPECT_TRUE(web::IsHttpFieldValue("any value: here"));
        // The explicit length keeps the NUL and the "b" in the view; taken as a plain C string the
        // text would be just "a", which has nothing to refuse.
        EXPECT_FALSE(web::IsHttpFieldValue(core::StringView("a\0b", 3)));
        // A line end inside a value would begin a new header line once written out, so the check
        // must refuse it.
        EXPECT_FALSE(web::IsHttpFieldValue("a\r\nInjected: 1"));
    }
} // namespace
