/*
 * Checks the profile capture format from both sides, the bytes the writer emits and the files the
 * reader accepts. Frames go from a Profiler through a LiveProfileSource into a
 * ProfileCaptureWriter, and from the stream into a ProfileCapture, which is searched and walked
 * like a live source. After the header, a file is a run of sections with a one-byte tag, a
 * four-byte length and a payload; tags 1 to 4 carry scope names, threads, counters and frames. Odd
 * or broken files are put together by hand with Builder, and oversized lengths are tried on
 * streams with and without a known size.
 */
#include "Core/Profiler/ProfileCapture.h"

#include "Core/IO/BinaryWriter.h"
#include "Core/Platform/Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    using core::FrameRecord;
    using core::MemoryStream;
    using core::ProfileCapture;
    using core::ProfileCaptureHeader;
    using core::ProfileCaptureWriter;
    using core::Profiler;

    // A clock that moves only when a test adds to ticks, so recorded times do not depend on the
    // machine's speed.
    struct FakeClock
    {
        u64 ticks = 5000;
        core::ProfilerClock Clock()
        {
            core::ProfilerClock clock;
            clock.now = [](void* context) { return static_cast<FakeClock*>(context)->ticks; };
            // The clock keeps a bare pointer to this object, so the FakeClock must outlive the
            // profiler that uses it and must not be moved. The tests declare it before the
            // profiler for that reason.
            clock.context = this;
            clock.frequency = 1000000;
            return clock;
        }
    };

    // Makes an owned copy, so that a failed comparison prints readable text and nothing depends on
    // how long the viewed memory lives.
    std::string Str(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // The same values are used wherever a valid header is needed, and the layout test spells out
    // their bytes. Changing one here means changing the expected bytes there.
    ProfileCaptureHeader Header()
    {
        ProfileCaptureHeader header;
        header.ticksPerSecond = 1000000;
        header.applicationName = core::StringView("Player");
        header.platformName = core::StringView(platform::PlatformName());
        header.buildText = core::StringView("build 7 2026-12-17");
        return header;
    }

    // The bytes of a stream, for building and cutting files by hand.
    std::vector<u8> Bytes(const MemoryStream& stream)
    {
        core::Span<const u8> data = stream.Data();
        return std::vector<u8>(data.Data(), data.Data() + data.Size());
    }

    // Returns the reader's verdict and leaves the capture as Read left it, so a caller can also
    // look at what was kept from a file that failed.
    bool ReadBytes(const std::vector<u8>& bytes, ProfileCapture& capture)
    {
        MemoryStream input;
        if (!bytes.empty())
            input.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end, and without this seek the reader would find no
        // bytes at all.
        input.Seek(0, core::SeekOrigin::Begin);
        return capture.Read(&input);
    }

    // Appends little-endian values to a byte vector.
    struct Builder
    {
        std::vector<u8> bytes;
        template <class T>
        Builder& Put(T value)
        {
            u8 raw[sizeof(T)];
            // Copies the value as it lies in memory, so the output is little-endian only on a
            // little-endian host. The number of bytes follows from the type of the argument, which
            // is why the calls spell out u8{}, u32{} or u64{}; a plain int would change the
            // layout.
            std::memcpy(raw, &value, sizeof(T));
            bytes.insert(bytes.end(), raw, raw + sizeof(T));
            return *this;
        }
        // Strings are stored as a four-byte length and the characters without a terminator: "a"
        // becomes 5 bytes.
        Builder& Text(const std::string& text)
        {
            Put(static_cast<u32>(text.size()));
            bytes.insert(bytes.end(), text.begin(), text.end());
            return *this;
        }
        // Writes the true payload size as the length. Tests that need a wrong length put the tag
        // and length themselves or cut bytes off afterwards.
        Builder& Section(u8 tag, const std::vector<u8>& payload)
        {
            Put(tag).Put(static_cast<u32>(payload.size()));
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            return *this;
        }
    };

    // A valid header made by the real writer, on which the hand-built files stand. Broken files
    // then fail because of the part under test and not because of their header.
    std::vector<u8> HeaderBytes()
    {
        MemoryStream stream;
        ProfileCaptureWriter writer(core::DefaultAllocator(), &stream);
        EXPECT_TRUE(writer.WriteHeader(Header()));
        return Bytes(stream);
    }

    // The smallest valid frame: number, start 1 and end 2 at 8 bytes each, a four-byte thread
    // count, the one-byte GPU flag, and four-byte counts of GPU scopes and counters, all zero.
    // That is 24 + 4 + 1 + 4 + 4 = 37 bytes.
    std::vector<u8> FramePayload(u64 number)
    {
        return Builder().Put(number).Put(u64{1}).Put(u64{2}).Put(u32{0}).Put(u8{0}).Put(u32{0}).Put(u32{0}).bytes;
    }

    TEST(ProfileCaptureTest, HeaderLayoutAndHeaderOnlyFile)
    {
        std::vector<u8> bytes = HeaderBytes();
        // Spells the header out independently of the writer: four letters, version 1, ticks per
        // second, then three strings. If writer and reader changed in the same way, a round trip
        // would still pass, but this comparison would not.
        std::vector<u8> expected = Builder()
                                       .Put('B')
                                       .Put('E')
                                       .Put('P')
                                       .Put('F')
                                       .Put(u32{1})
                                       .Put(u64{1000000})
                                       .Text("Player")
                                       .Text("Linux64")
                                       .Text("build 7 2026-12-17")
                                       .bytes;
        EXPECT_EQ(bytes, expected);

        ProfileCapture capture(core::DefaultAllocator());
        EXPECT_TRUE(ReadBytes(bytes, capture));
        // A file that ends right after the header is valid and simply holds no frames. Both frame
        // numbers then read 0, so callers need HasFrames to tell this from a file whose only frame
        // is number 0.
        EXPECT_FALSE(capture.HasFrames());
        EXPECT_EQ(capture.FirstFrameNumber(), 0u);
        EXPECT_EQ(capture.LastFrameNumber(), 0u);
        EXPECT_EQ(capture.TicksPerSecond(), 1000000u);
        EXPECT_EQ(Str(capture.ApplicationName()), "Player");
        EXPECT_EQ(Str(capture.PlatformName()), "Linux64");
        EXPECT_EQ(Str(capture.BuildText()), "build 7 2026-12-17");
    }

    // Records three frames, writes them, reads them back and compares them with the originals
    // still held by the profiler. Each frame differs on purpose: the second carries GPU scopes and
    // the third brings a new scope name.
    TEST(ProfileCaptureTest, RoundTripFromTheLiveProfiler)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        core::SetCurrentThreadName("Main");
        profiler.Arm();
        u32 draws = profiler.CounterIndex("Draws", static_cast<u8>(core::CounterKind::Count));

        MemoryStream file;
        ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        ASSERT_TRUE(writer.WriteHeader(Header()));
        core::LiveProfileSource source(&profiler);
        for (int frame = 0; frame < 3; ++frame)
        {
            profiler.BeginFrame();
            profiler.BeginScope("Update");
            if (frame == 2)
                profiler.BeginScope("Update.Fixed"); // a name that only the third frame adds
            // The nested scope opens at the same tick as its parent and closes before it, giving
            // events of different depth. It also forces the writer to add to the name table in the
            // middle of the file.
            clock.ticks += 10;
            if (frame == 2)
                profiler.EndScope();
            profiler.EndScope();
            // The counter is 12, 13 and 14 in the three frames, so a value stored with the wrong
            // frame would be noticed.
            profiler.SetCounterValue(draws, 12.0 + frame);
            clock.ticks += 5;
            profiler.EndFrame();
            // GPU results are attached to frame 1 after it has ended, but before the frames are
            // written below, so that the file contains them.
            if (frame == 1)
            {
                core::GpuScope gpu[2];
                gpu[0].scopeId = 0;
                gpu[0].start = 3;
                gpu[0].end = 9;
                gpu[1].scopeId = 0;
                gpu[1].hasStatistics = 1;
                for (u64 i = 0; i < 6; ++i)
                    gpu[1].statistics[i] = 100 + i;
                profiler.AppendToFrame(1, core::Span<const core::GpuScope>(gpu, 2));
            }
        }
        for (u64 number = source.FirstFrameNumber(); number <= source.LastFrameNumber(); ++number)
        {
            // A number in the range may have no frame, in which case there is nothing to write.
            // Frames have to be written in rising order, as the reader refuses a number that does
            // not increase.
            if (const FrameRecord* record = source.FindFrame(number))
            {
                EXPECT_TRUE(writer.WriteFrame(source, *record));
            }
        }

        ProfileCapture capture(core::DefaultAllocator());
        file.Seek(0, core::SeekOrigin::Begin);
        ASSERT_TRUE(capture.Read(&file));
        EXPECT_EQ(capture.FrameCount(), 3u);
        EXPECT_EQ(capture.FirstFrameNumber(), 0u);
        EXPECT_EQ(capture.LastFrameNumber(), 2u);
        ASSERT_EQ(capture.ScopeNameCount(), 2u);
        EXPECT_EQ(Str(capture.ScopeName(0)), "Update");
        EXPECT_EQ(Str(capture.ScopeName(1)), "Update.Fixed");
        // An id past the end of the table gives an empty name, so a viewer can ask for an unknown
        // id without checking first.
        EXPECT_EQ(Str(capture.ScopeName(2)), "");
        ASSERT_EQ(capture.ThreadNames().Size(), 1u);
        EXPECT_EQ(Str(capture.ThreadNames()[0].name.View()), "Main");
        ASSERT_EQ(capture.Counters().Size(), 1u);
        EXPECT_EQ(Str(capture.Counters()[0].name.View()), "Draws");

        for (u64 number = 0; number < 3; ++number)
        {
            const FrameRecord* original = profiler.Frame(number);
            const FrameRecord* copy = capture.FindFrame(number);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->start, original->start);
            EXPECT_EQ(copy->end, original->end);
            // Sizes are compared with ASSERT before the indexing that follows; with EXPECT the
            // test would go on and read past the end of the shorter array.
            ASSERT_EQ(copy->threads.Size(), original->threads.Size());
            ASSERT_EQ(copy->threads[0].events.Size(), original->threads[0].events.Size());
            for (usize e = 0; e < copy->threads[0].events.Size(); ++e)
            {
                EXPECT_EQ(copy->threads[0].events[e].scopeId, original->threads[0].events[e].scopeId);
                EXPECT_EQ(copy->threads[0].events[e].depth, original->threads[0].events[e].depth);
                EXPECT_EQ(copy->threads[0].events[e].start, original->threads[0].events[e].start);
                EXPECT_EQ(copy->threads[0].events[e].end, original->threads[0].events[e].end);
            }
            // Should hold for frames without GPU data too, where the flag and the scope list of
            // the copy must match the original.
            EXPECT_EQ(copy->hasGpu, original->hasGpu);
            ASSERT_EQ(copy->gpuScopes.Size(), original->gpuScopes.Size());
            ASSERT_EQ(copy->counters.Size(), 1u);
            EXPECT_EQ(copy->counters[0].value, 12.0 + static_cast<f64>(number));
        }
        const FrameRecord* withGpu = capture.FindFrame(1);
        EXPECT_EQ(withGpu->gpuScopes[0].end, 9u);
        EXPECT_EQ(withGpu->gpuScopes[1].statistics[5], 105u);
        // Only 0 to 2 were written, so an exact lookup for 7 finds nothing.
        EXPECT_EQ(capture.FindFrame(7), nullptr);
    }

    // The numbers a walk from first to last visits.
    std::vector<u64> Walked(const core::ProfileSource& source, u64 first, u64 last)
    {
        std::vector<u64> numbers;
        for (const FrameRecord* frame : core::FrameWalk(&source, first, last))
            numbers.push_back(frame->number);
        return numbers;
    }

    // Frames numbered far apart, up to the top of u64: lookups and walks are bounded by the frames
    // held, not by the span of their numbers.
    TEST(ProfileCaptureTest, SparseFrameNumbersAreFoundAndWalkedFrameByFrame)
    {
        // Using the largest u64 as a frame number catches a walk that steps by adding one, since
        // that would wrap to 0 and never pass the last frame.
        const u64 top = ~0ull;
        // With 2 to the power of 60 between two frames, code that tried each number in turn would
        // never finish, so a hang here means the walk has lost its bound.
        const u64 far = 1ull << 60;
        Profiler names(core::DefaultAllocator());
        // The writer needs a source for its name tables, and this one has nothing registered. The
        // frame records are made by hand below instead of coming from the profiler.
        core::LiveProfileSource empty(&names);
        MemoryStream file;
        ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        ASSERT_TRUE(writer.WriteHeader(Header()));
        for (u64 number : {u64{0}, u64{5}, far, top - 1, top})
        {
            FrameRecord record;
            record.number = number;
            record.start = 10;
            record.end = 20;
            ASSERT_TRUE(writer.WriteFrame(empty, record));
        }
        ProfileCapture capture(core::DefaultAllocator());
        file.Seek(0, core::SeekOrigin::Begin);
        ASSERT_TRUE(capture.Read(&file));
        ASSERT_EQ(capture.FrameCount(), 5u);

        // FindFrameFrom gives the first frame at or above the number asked for. Asking for 1 gives
        // 5, and asking for far + 1 skips the empty stretch to top - 1.
        struct Lookup
        {
            u64 asked;
            bool found;
            u64 number;
        };
        const Lookup lookups[] = {
            {0, true, 0},         {1, true, 5},          {5, true, 5},      {6, true, far}, {far - 1, true, far},
            {far, true, far},     {far + 1, true, top - 1}, {top - 1, true, top - 1}, {top, true, top},
        };
        for (const Lookup& l : lookups)
        {
            const FrameRecord* frame = capture.FindFrameFrom(l.asked);
            // Must be an ASSERT, because the next line reads through the pointer.
            ASSERT_EQ(frame != nullptr, l.found) << l.asked;
            EXPECT_EQ(frame->number, l.number) << l.asked;
            // An exact lookup has to return the same object, not merely an equal frame.
            EXPECT_EQ(capture.FindFrame(frame->number), frame);
        }
        // Unlike FindFrameFrom, the exact lookup does not move on to the next frame when the
        // number is absent.
        EXPECT_EQ(capture.FindFrame(far + 1), nullptr);

        struct Walk
        {
            u64 first, last;
            std::vector<u64> numbers;
        };
        // Both ends are inclusive. {1, far} starts between frames and visits 5 and far, while {6,
        // far - 1} lies wholly in a gap and visits none.
        const Walk walks[] = {
            {0, top, {0, 5, far, top - 1, top}},
            {1, far, {5, far}},
            {6, far - 1, {}},
            {far + 1, top - 2, {}},
            {top, top, {top}},
            {top - 1, top, {top - 1, top}},
            {5, 0, {}}, // first above last
        };
        for (const Walk& w : walks)
            EXPECT_EQ(Walked(capture, w.first, w.last), w.numbers) << w.first << ".." << w.last;
        // A capture that has read nothing reports 0 for its first and last frame, yet the walk
        // must not produce a frame 0.
        EXPECT_EQ(Walked(ProfileCapture(core::DefaultAllocator()), 0, top), std::vector<u64>{});
    }

    TEST(ProfileCaptureTest, SectionSizesAndNoNameSectionBetweenUnchangedFrames)
    {
        // A source with one name, one thread and no counters.
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        profiler.RegisterScopeName("A");
        // Ending a frame without beginning one serves here only to make the registered name
        // visible to the source.
        profiler.EndFrame(); // publishes the name
        core::LiveProfileSource source(&profiler);

        MemoryStream file;
        ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        // No header is written in this test, so offsets count from the first section and the sizes
        // stay easy to add up.
        FrameRecord empty;
        empty.number = 4;
        EXPECT_TRUE(writer.WriteFrame(source, empty));
        // The 60 bytes are the 18 of the name section and the 42 of the frame, which leaves no
        // room for a thread or counter section: tables with nothing new are left out.
        usize afterFirst = file.Data().Size();
        // Section 1: tag, length, first, count, "A" = 5 + 8 + 5 bytes; then the frame: 5 + 37.
        EXPECT_EQ(afterFirst, 18u + 42u);
        // Offset 18 is just past the name section, so it holds the frame section's tag, 4, and its
        // length follows at 19.
        EXPECT_EQ(file.Data()[18], 4);
        u32 length = 0;
        // Copied out bytewise because offset 19 is not aligned for a u32.
        std::memcpy(&length, file.Data().Data() + 19, 4);
        EXPECT_EQ(length, 37u) << "an empty frame payload";

        empty.number = 5;
        EXPECT_TRUE(writer.WriteFrame(source, empty));
        // The second frame costs exactly 42 bytes, which shows that the writer remembers how many
        // names it has already written.
        EXPECT_EQ(file.Data().Size(), afterFirst + 42u) << "no name section between the frames";

        // GPU scopes: 29 bytes without statistics, 77 with.
        FrameRecord gpu;
        gpu.number = 6;
        gpu.hasGpu = 1;
        gpu.gpuScopes.EmplaceBack();
        usize before = file.Data().Size();
        writer.WriteFrame(source, gpu);
        // The section head is 5 bytes and the empty frame 37, so one scope without statistics adds
        // 29 and the frame takes 71 bytes.
        EXPECT_EQ(file.Data().Size() - before, 5u + 37u + 29u);
        gpu.number = 7;
        // Setting the flag adds 77 - 29 = 48 bytes, the size of six 8-byte statistics. They are
        // stored only when the flag is set.
        gpu.gpuScopes[0].hasStatistics = 1;
        before = file.Data().Size();
        writer.WriteFrame(source, gpu);
        EXPECT_EQ(file.Data().Size() - before, 5u + 37u + 77u);
    }

    // Each row is a whole file with the expected verdict and the number of frames still held
    // afterwards. Frames read before an error are kept, which is why some failing rows expect one
    // frame.
    TEST(ProfileCaptureTest, MalformedFilesFail)
    {
        std::vector<u8> header = HeaderBytes();
        // Puts a valid header in front of the given sections, with correct lengths. What makes
        // such a row fail is thus inside a payload or in the order of the sections.
        auto withSections = [&](std::initializer_list<std::pair<u8, std::vector<u8>>> sections) {
            Builder builder;
            builder.bytes = header;
            for (auto& section : sections)
                builder.Section(section.first, section.second);
            return builder.bytes;
        };
        // A table section starts with the index of its first entry and the number of entries.
        // These three names take indices 0 to 2, so the next name section has to start at 3.
        std::vector<u8> threeNames = Builder().Put(u32{0}).Put(u32{3}).Text("a").Text("b").Text("c").bytes;
        std::vector<u8> wrongMagic = header;
        wrongMagic[0] = 'X';
        std::vector<u8> wrongVersion = header;
        // Byte 4 is the low byte of the version, just after the four magic letters, so this turns
        // version 1 into 2.
        wrongVersion[4] = 2;
        std::vector<u8> truncatedLength = header;
        // A tag and one of its four length bytes: the file ends inside the section head, which
        // must not pass for a normal end of file.
        truncatedLength.push_back(1);
        truncatedLength.push_back(0);
        std::vector<u8> truncatedPayload = withSections({{4, FramePayload(1)}});
        // The length still says 37 but only 36 bytes are left.
        truncatedPayload.pop_back();

        struct Case
        {
            const char* name;
            std::vector<u8> bytes;
            bool ok;
            usize frames;
        };
        // Rows come in pairs where it helps: a second section that starts at 3 after three names
        // is accepted, one that starts at 5 is not, and threads and counters follow the same rule.
        // Tags 9 and 200 are stepped over by their length. The last row claims 0xffffffff events
        // in a payload that has no bytes left, so a count has to be checked against the remaining
        // bytes before it is used.
        std::vector<Case> cases = {
            {"empty file", {}, false, 0},
            {"wrong magic", wrongMagic, false, 0},
            {"wrong version", wrongVersion, false, 0},
            {"truncated header", std::vector<u8>(header.begin(), header.end() - 1), false, 0},
            {"unknown tag skipped", withSections({{9, {1, 2, 3}}, {4, FramePayload(1)}, {200, {}}}), true, 1},
            {"truncated section length", truncatedLength, false, 0},
            {"truncated payload", truncatedPayload, false, 0},
            {"same frame number twice", withSections({{4, FramePayload(3)}, {4, FramePayload(3)}}), false, 1},
            {"decreasing frame number", withSections({{4, FramePayload(3)}, {4, FramePayload(2)}}), false, 1},
            {"names continue the table", withSections({{1, threeNames}, {1, Builder().Put(u32{3}).Put(u32{1}).Text("d").bytes}}), true, 0},
            {"name section with a gap", withSections({{1, threeNames}, {1, Builder().Put(u32{5}).Put(u32{1}).Text("d").bytes}}), false, 0},
            {"threads continue the table", withSections({{2, Builder().Put(u32{0}).Put(u32{1}).Put(u32{0}).Text("Main").bytes}, {2, Builder().Put(u32{1}).Put(u32{1}).Put(u32{1}).Text("Worker 0").bytes}}), true, 0},
            {"thread section with a gap", withSections({{2, Builder().Put(u32{1}).Put(u32{1}).Put(u32{0}).Text("Main").bytes}}), false, 0},
            {"counters continue the table", withSections({{3, Builder().Put(u32{0}).Put(u32{1}).Text("Draws").Put(u8{0}).bytes}, {3, Builder().Put(u32{1}).Put(u32{1}).Text("Transfer").Put(u8{1}).bytes}}), true, 0},
            {"counter section with a gap", withSections({{3, Builder().Put(u32{2}).Put(u32{1}).Text("Draws").Put(u8{0}).bytes}}), false, 0},
            {"frame payload too short", withSections({{4, Builder().Put(u64{1}).bytes}}), false, 0},
            {"event count beyond the payload", withSections({{4, Builder().Put(u64{1}).Put(u64{1}).Put(u64{2}).Put(u32{1}).Put(u32{0}).Put(u32{0}).Put(u32{0xffffffff}).bytes}}), false, 0},
        };
        for (const Case& c : cases)
        {
            // A fresh capture for each row, so frames and tables from one file cannot affect the
            // next.
            ProfileCapture capture(core::DefaultAllocator());
            EXPECT_EQ(ReadBytes(c.bytes, capture), c.ok) << c.name;
            EXPECT_EQ(capture.FrameCount(), c.frames) << c.name;
        }
    }

    // A stream that cannot tell its size, like a pipe.
    class SizelessStream final : public core::Stream
    {
    public:
        explicit SizelessStream(std::vector<u8> bytes) : m_bytes(std::move(bytes)) {}
        // Gives fewer bytes than asked for near the end, and 0 at the end. The position grows by
        // no more than what is left, so the subtraction cannot wrap. The copy is skipped for 0
        // bytes because an empty vector may have a null data pointer.
        u64 Read(void* buffer, u64 size) override
        {
            u64 left = m_bytes.size() - m_position;
            u64 count = size < left ? size : left;
            if (count != 0)
                std::memcpy(buffer, m_bytes.data() + m_position, count);
            m_position += count;
            return count;
        }
        u64 Write(const void*, u64) override { return 0; }
        // Seeking, telling and sizing fail with -1, so a reader has to manage by reading forward
        // and cannot skip a section by moving the position.
        i64 Seek(i64, core::SeekOrigin) override { return -1; }
        i64 Tell() override { return -1; }
        i64 Size() override { return -1; }
        bool IsOpen() const override { return true; }

    private:
        std::vector<u8> m_bytes;
        u64 m_position = 0;
    };

    // The length field can claim far more than the file holds, and the reader must not reserve
    // memory on its word. A stream with a size lets it compare first; one without a size makes it
    // notice only as the bytes run out.
    TEST(ProfileCaptureTest, HugeDeclaredLengthOnATinyFileFailsWithoutAHugeAllocation)
    {
        Builder builder;
        builder.bytes = HeaderBytes();
        // A frame section that claims 0xfffffff0 bytes, almost 4 GB, followed by just 8.
        builder.Put(u8{4}).Put(u32{0xfffffff0}).Put(u64{1});
        for (bool sizeless : {false, true})
        {
            // Only the capture is given this allocator, so the requests recorded are the reader's
            // own and not those of the test's streams and vectors.
            coretest::CountingAllocator allocator;
            {
                // The inner block destroys the capture before the live count is looked at. Without
                // it, memory still properly held would be counted as leaked.
                ProfileCapture capture(&allocator);
                bool ok;
                if (sizeless)
                {
                    SizelessStream input(builder.bytes);
                    ok = capture.Read(&input);
                }
                else
                {
                    ok = ReadBytes(builder.bytes, capture);
                }
                EXPECT_FALSE(ok) << sizeless;
            }
            usize largest = 0;
            for (auto& request : allocator.requests)
                largest = request.size > largest ? request.size : largest;
            // The limit of 65536 bytes is far below the claimed length, yet leaves the reader room
            // to work in pieces of moderate size.
            EXPECT_LT(largest, 64u * 1024u) << sizeless;
            EXPECT_EQ(allocator.live, 0);
        }
    }

    // The counterpart to the failing cases: an unknown size alone must not make a good file fail,
    // and the end of the stream after a whole section is a normal end.
    TEST(ProfileCaptureTest, SizelessInputReadsWholeFiles)
    {
        Builder builder;
        builder.bytes = HeaderBytes();
        builder.Section(4, FramePayload(1)).Section(4, FramePayload(2));
        SizelessStream input(builder.bytes);
        ProfileCapture capture(core::DefaultAllocator());
        EXPECT_TRUE(capture.Read(&input));
        EXPECT_EQ(capture.FrameCount(), 2u);
        EXPECT_EQ(capture.LastFrameNumber(), 2u);
    }

    // The same danger as with section lengths, but in the header, whose strings are read before
    // any section and have length fields of their own.
    TEST(ProfileCaptureTest, HugeHeaderStringOnASizelessStreamFailsWithoutAHugeAllocation)
    {
        // The fuzzer's input: a header whose platform name claims 0x89000005 bytes. On a pipe-like
        // stream that length cannot be checked, and it used to reserve 2.3 GB before the read came
        // up short.
        const std::string hex =
            "424550460100000040420f000000000006000000506c6179657205000089898989898989898989898989898989898989"
            "898989898989898989898989898989898989898989898989898989898989898989898989898989898989898989898989"
            "898989898989898989898989898989898989898989898989898989898989898989898989898989898989898989898989"
            "898989004c696e75780a00000073656564206275696c64";
        std::vector<u8> bytes;
        // Takes two hex digits for each byte. Testing i + 1 against the size means a leftover
        // single digit would be ignored, not read past the end.
        for (usize i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<u8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        coretest::CountingAllocator allocator;
        {
            ProfileCapture capture(&allocator);
            SizelessStream input(bytes);
            EXPECT_FALSE(capture.Read(&input));
            // The application name comes before the damaged string in the header and stays
            // readable although Read failed.
            EXPECT_EQ(Str(capture.ApplicationName()), "Player");
        }
        usize largest = 0;
        for (auto& request : allocator.requests)
            largest = request.size > largest ? request.size : largest;
        EXPECT_LT(largest, 64u * 1024u);
        // Checked after the capture is gone: the failed read must give back what it allocated,
        // including any part of the string it had gathered.
        EXPECT_EQ(allocator.live, 0);
    }
} // namespace
