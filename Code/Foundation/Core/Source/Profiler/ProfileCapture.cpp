/*
 * Writes profiler frames to a stream as tagged sections with a length, and reads such a stream
 * back into memory for lookup by frame number. The writer needs its header first; each frame is
 * then preceded by the names that appeared since the last one. Names travel as runs that continue
 * the lists already sent, so the reader can check that none is missing or repeated. Reading loads
 * one section at a time into a memory stream and decodes it from there, and frames must arrive in
 * rising number order, which the lookup depends on.
 */
#include "Core/Profiler/ProfileCapture.h"

#include "Core/IO/BinaryReader.h"

#include <cstring>

namespace core
{
    namespace
    {
        // Entries of `entrySize` bytes that can still follow in the stream (a bound for reservations).
        usize Plausible(Stream* stream, u64 count, u64 entrySize)
        {
            i64 size = stream->Size();
            i64 position = stream->Tell();
            // A stream that reports no usable size or position leaves 0 bytes here. Nothing is
            // then reserved, and the arrays simply grow as entries arrive.
            u64 left = size > position && position >= 0 ? static_cast<u64>(size - position) : 0;
            u64 fit = left / entrySize;
            // With 120 bytes left and entries of 12, a declared count of 1000000 reserves 10. The
            // count itself is not corrected, so the reading loops must still stop when the data
            // runs out.
            return static_cast<usize>(count < fit ? count : fit);
        }

        // Reads exactly `length` payload bytes into the memory stream. A length beyond what the input
        // holds fails at once; an input that cannot tell is read in small chunks, so the memory
        // never outgrows the bytes actually delivered.
        bool ReadPayload(Stream* input, u64 length, MemoryStream& payload)
        {
            if (length == 0)
                return true;
            i64 size = input->Size();
            i64 position = input->Tell();
            if (size >= 0 && position >= 0)
            {
                // A position beyond the end counts as nothing left, which keeps the subtraction
                // from going negative.
                u64 left = size > position ? static_cast<u64>(size - position) : 0;
                if (length > left)
                    return false;
            }
            u8 chunk[4096];
            u64 remaining = length;
            while (remaining > 0)
            {
                // A length of 10000 is read as 4096, 4096 and 1808 bytes.
                u64 want = remaining < sizeof(chunk) ? remaining : sizeof(chunk);
                u64 got = input->Read(chunk, want);
                // A short read means the input ended inside the section. What was already copied
                // stays in the payload, which the caller drops.
                if (got != want)
                    return false;
                if (payload.Write(chunk, got) != got)
                    return false;
                remaining -= got;
            }
            return true;
        }
    } // namespace

    ProfileCaptureWriter::ProfileCaptureWriter(Allocator* allocator, Stream* output)
        : m_allocator(allocator), m_writer(output)
    {
    }

    // Must be called once before the first WriteFrame. The order of the fields is the format
    // itself, and ProfileCapture::Read takes them back in the same order, so a change here needs
    // the same change there.
    bool ProfileCaptureWriter::WriteHeader(const ProfileCaptureHeader& header)
    {
        m_writer.Write(kProfileCaptureMagic, sizeof(kProfileCaptureMagic));
        m_writer.Write(kProfileCaptureVersion);
        m_writer.Write(header.ticksPerSecond);
        m_writer.WriteString(header.applicationName.View());
        m_writer.WriteString(header.platformName.View());
        m_writer.WriteString(header.buildText.View());
        return m_writer.Ok();
    }

    // The framing is the tag, a 32-bit byte count and then the payload. The count is what lets a
    // reader step over a tag it does not know.
    bool ProfileCaptureWriter::WriteSection(u8 tag, const MemoryStream& payload)
    {
        Span<const u8> bytes = payload.Data();
        m_writer.Write(tag);
        m_writer.Write(static_cast<u32>(bytes.Size()));
        if (bytes.Size() != 0)
            m_writer.Write(bytes.Data(), bytes.Size());
        return m_writer.Ok();
    }

    // Each of the three lists has a count of entries already sent, and only the tail behind it is
    // written. This relies on the source appending to its lists: an entry changed or removed after
    // it was sent would not reach the capture.
    void ProfileCaptureWriter::WriteNewNames(const ProfileSource& source)
    {
        // The count is taken once, so the number written into the section and the number of names
        // that follow it agree. Names beyond it wait for the next call.
        u32 scopeCount = source.ScopeNameCount();
        if (scopeCount > m_scopeNamesWritten)
        {
            MemoryStream payload(m_allocator);
            BinaryWriter writer(&payload);
            // With 3 names sent and 5 known, the section says first 3, count 2 and carries names 3
            // and 4. The reader accepts it only if it holds exactly 3 names by then.
            writer.Write(m_scopeNamesWritten);
            writer.Write(scopeCount - m_scopeNamesWritten);
            for (u32 id = m_scopeNamesWritten; id < scopeCount; ++id)
                writer.WriteString(source.ScopeName(id));
            WriteSection(static_cast<u8>(ProfileSectionTag::ScopeNames), payload);
            m_scopeNamesWritten = scopeCount;
        }

        Span<const ThreadNameEntry> threads = source.ThreadNames();
        if (threads.Size() > m_threadNamesWritten)
        {
            MemoryStream payload(m_allocator);
            BinaryWriter writer(&payload);
            writer.Write(m_threadNamesWritten);
            writer.Write(static_cast<u32>(threads.Size() - m_threadNamesWritten));
            for (usize i = m_threadNamesWritten; i < threads.Size(); ++i)
            {
                // The thread's index is stored with its name because an entry's place in this list
                // need not equal that index.
                writer.Write(threads[i].threadIndex);
                writer.WriteString(threads[i].name.View());
            }
            WriteSection(static_cast<u8>(ProfileSectionTag::ThreadNames), payload);
            m_threadNamesWritten = static_cast<u32>(threads.Size());
        }

        Span<const CounterInfo> counters = source.Counters();
        if (counters.Size() > m_countersWritten)
        {
            MemoryStream payload(m_allocator);
            BinaryWriter writer(&payload);
            writer.Write(m_countersWritten);
            writer.Write(static_cast<u32>(counters.Size() - m_countersWritten));
            for (usize i = m_countersWritten; i < counters.Size(); ++i)
            {
                writer.WriteString(counters[i].name.View());
                writer.Write(counters[i].kind);
            }
            WriteSection(static_cast<u8>(ProfileSectionTag::Counters), payload);
            m_countersWritten = static_cast<u32>(counters.Size());
        }
    }

    // Frame numbers must rise from call to call. This is not checked here, but ProfileCapture
    // refuses a capture in which a number repeats or goes back.
    bool ProfileCaptureWriter::WriteFrame(const ProfileSource& source, const FrameRecord& record)
    {
        // Names go out before the frame, so that a reader going front to back already knows the
        // ids the frame refers to.
        WriteNewNames(source);
        // The frame is built in memory first because its length has to stand in front of it in the
        // output.
        MemoryStream payload(m_allocator);
        BinaryWriter writer(&payload);
        writer.Write(record.number);
        writer.Write(record.start);
        writer.Write(record.end);
        writer.Write(static_cast<u32>(record.threads.Size()));
        for (const ThreadEvents& thread : record.threads)
        {
            writer.Write(thread.threadIndex);
            writer.Write(thread.dropped);
            writer.Write(static_cast<u32>(thread.events.Size()));
            for (const ScopeEvent& event : thread.events)
            {
                writer.Write(event.scopeId);
                writer.Write(event.depth);
                writer.Write(event.start);
                writer.Write(event.end);
            }
        }
        // The flag is reduced to 0 or 1, so other nonzero values in the record do not reach the
        // format.
        writer.Write(static_cast<u8>(record.hasGpu != 0 ? 1 : 0));
        writer.Write(static_cast<u32>(record.gpuScopes.Size()));
        for (const GpuScope& scope : record.gpuScopes)
        {
            writer.Write(scope.scopeId);
            writer.Write(scope.reserved0);
            writer.Write(scope.reserved1);
            writer.Write(scope.start);
            writer.Write(scope.end);
            u8 hasStatistics = scope.hasStatistics != 0 ? 1 : 0;
            writer.Write(hasStatistics);
            // The statistics are present only after a flag of 1. ReadFrame makes the same choice
            // from the byte it has just read; if the two differed, every later field would be read
            // from the wrong place.
            if (hasStatistics != 0)
            {
                for (u64 statistic : scope.statistics)
                    writer.Write(statistic);
            }
        }
        writer.Write(static_cast<u32>(record.counters.Size()));
        for (const CounterValue& value : record.counters)
        {
            writer.Write(value.index);
            writer.Write(value.value);
        }
        return WriteSection(static_cast<u8>(ProfileSectionTag::Frame), payload);
    }

    ProfileCapture::ProfileCapture(Allocator* allocator)
        : m_allocator(allocator), m_applicationName(allocator), m_platformName(allocator), m_buildText(allocator),
          m_scopeNames(allocator), m_threadNames(allocator), m_counters(allocator), m_frames(allocator)
    {
    }

    // Fills the capture from the stream's current position. Nothing already held is cleared, so it
    // expects a newly built object. After a failure, the sections accepted before it remain in the
    // object.
    bool ProfileCapture::Read(Stream* input)
    {
        BinaryReader reader(input);
        char magic[4] = {};
        u32 version = 0;
        reader.Read(magic, sizeof(magic));
        reader.Read(version);
        // The version must match exactly, so older and newer captures are both refused. The read
        // state is tested first, since a short input leaves the magic bytes incomplete.
        if (!reader.Ok() || std::memcmp(magic, kProfileCaptureMagic, sizeof(magic)) != 0 ||
            version != kProfileCaptureVersion)
            return false;
        reader.Read(m_ticksPerSecond);
        reader.ReadString(m_applicationName);
        reader.ReadString(m_platformName);
        reader.ReadString(m_buildText);
        if (!reader.Ok())
            return false;

        for (;;)
        {
            u8 tag = 0;
            // Running out of input exactly between two sections is the normal end, so a capture
            // with a header and no sections is valid. Ending after the tag, inside the length or
            // the payload, is a failure.
            if (input->Read(&tag, 1) != 1)
                return true;
            u32 length = 0;
            if (!reader.Read(length))
                return false;
            // The declared length is bounded by what the input actually holds: a corrupt length
            // fails here instead of sizing an allocation.
            MemoryStream payload(m_allocator);
            if (!ReadPayload(input, length, payload))
                return false;
            // Filling the payload left its position at the end, so decoding has to go back to the
            // beginning.
            payload.Seek(0, SeekOrigin::Begin);
            if (!ReadSection(tag, &payload))
                return false;
        }
    }

    // Decodes one payload that is already complete in memory. Bytes left over after the expected
    // fields are not looked at, and do not shift the next section, because that one is read from
    // the input itself.
    bool ProfileCapture::ReadSection(u8 tag, Stream* payload)
    {
        BinaryReader reader(payload);
        switch (static_cast<ProfileSectionTag>(tag))
        {
        case ProfileSectionTag::ScopeNames:
        {
            u32 first = 0, count = 0;
            reader.Read(first);
            reader.Read(count);
            // The run must begin where the list ends. If 3 names are held, a first of 2 would
            // repeat one and a first of 4 would leave a gap, and either would give later names the
            // wrong id.
            if (!reader.Ok() || first != m_scopeNames.Size())
                return false;
            for (u32 i = 0; i < count && reader.Ok(); ++i)
            {
                WideString name(m_allocator);
                // A name is kept only when it was read whole, because its position in the list is
                // its id.
                if (reader.ReadString(name))
                    m_scopeNames.PushBack(std::move(name));
            }
            return reader.Ok();
        }
        case ProfileSectionTag::ThreadNames:
        {
            u32 first = 0, count = 0;
            reader.Read(first);
            reader.Read(count);
            // The same continuation rule as for scope names, counted in list entries and not in
            // thread indices.
            if (!reader.Ok() || first != m_threadNames.Size())
                return false;
            for (u32 i = 0; i < count && reader.Ok(); ++i)
            {
                ThreadNameEntry entry;
                entry.name = WideString(m_allocator);
                reader.Read(entry.threadIndex);
                if (reader.ReadString(entry.name))
                    m_threadNames.PushBack(std::move(entry));
            }
            return reader.Ok();
        }
        case ProfileSectionTag::Counters:
        {
            u32 first = 0, count = 0;
            reader.Read(first);
            reader.Read(count);
            if (!reader.Ok() || first != m_counters.Size())
                return false;
            for (u32 i = 0; i < count && reader.Ok(); ++i)
            {
                CounterInfo info;
                info.name = WideString(m_allocator);
                reader.ReadString(info.name);
                // The counter is added only once its last field has been read, so a payload that
                // ends before the kind adds no half-filled entry.
                if (reader.Read(info.kind))
                    m_counters.PushBack(std::move(info));
            }
            return reader.Ok();
        }
        case ProfileSectionTag::Frame:
            return ReadFrame(payload);
        default:
            return true; // reserved tags are skipped
        }
    }

    // Reads the fields in the order WriteFrame writes them, into a local record that joins the
    // capture only after all checks have passed.
    bool ProfileCapture::ReadFrame(Stream* payload)
    {
        BinaryReader reader(payload);
        FrameRecord record;
        // The record's arrays are given the capture's allocator before anything is added to them.
        record.threads = Array<ThreadEvents>(m_allocator);
        record.gpuScopes = Array<GpuScope>(m_allocator);
        record.counters = Array<CounterValue>(m_allocator);
        reader.Read(record.number);
        reader.Read(record.start);
        reader.Read(record.end);
        u32 threadCount = 0;
        reader.Read(threadCount);
        // The declared count comes from the input, so the reservation is limited by the bytes
        // still present. The loop below uses the full count but ends as soon as a read fails.
        record.threads.Reserve(Plausible(payload, threadCount, 12));
        for (u32 t = 0; t < threadCount && reader.Ok(); ++t)
        {
            // This reference stays valid through the pass because no other thread is added to the
            // array until the next one.
            ThreadEvents& thread = record.threads.EmplaceBack();
            thread.events = Array<ScopeEvent>(m_allocator);
            u32 eventCount = 0;
            reader.Read(thread.threadIndex);
            reader.Read(thread.dropped);
            reader.Read(eventCount);
            thread.events.Reserve(Plausible(payload, eventCount, 24));
            for (u32 e = 0; e < eventCount && reader.Ok(); ++e)
            {
                ScopeEvent event;
                reader.Read(event.scopeId);
                reader.Read(event.depth);
                reader.Read(event.start);
                reader.Read(event.end);
                thread.events.PushBack(event);
            }
        }
        reader.Read(record.hasGpu);
        u32 gpuCount = 0;
        reader.Read(gpuCount);
        record.gpuScopes.Reserve(Plausible(payload, gpuCount, 29));
        for (u32 g = 0; g < gpuCount && reader.Ok(); ++g)
        {
            GpuScope scope;
            reader.Read(scope.scopeId);
            reader.Read(scope.reserved0);
            reader.Read(scope.reserved1);
            reader.Read(scope.start);
            reader.Read(scope.end);
            reader.Read(scope.hasStatistics);
            // Any nonzero byte counts as set here, although the writer produces only 0 and 1.
            if (scope.hasStatistics != 0)
            {
                for (u64& statistic : scope.statistics)
                    reader.Read(statistic);
            }
            record.gpuScopes.PushBack(scope);
        }
        u32 counterCount = 0;
        reader.Read(counterCount);
        record.counters.Reserve(Plausible(payload, counterCount, 12));
        for (u32 c = 0; c < counterCount && reader.Ok(); ++c)
        {
            CounterValue value;
            reader.Read(value.index);
            reader.Read(value.value);
            record.counters.PushBack(value);
        }
        // The loops can end early with half-read entries in the record, so this check has to come
        // before the record is stored.
        if (!reader.Ok())
            return false;
        // Equal numbers are refused as well as falling ones, but gaps are fine: 10, 12, 15 is
        // accepted. The binary search in FindFrameFrom needs this order.
        if (!m_frames.IsEmpty() && record.number <= m_frames.Back().number)
            return false;
        m_frames.PushBack(std::move(record));
        return true;
    }

    // An empty capture gives 0, which could also be the number of a real frame, so the result
    // alone does not prove that there is one.
    u64 ProfileCapture::FirstFrameNumber() const
    {
        return m_frames.IsEmpty() ? 0 : m_frames.Front().number;
    }

    u64 ProfileCapture::LastFrameNumber() const
    {
        return m_frames.IsEmpty() ? 0 : m_frames.Back().number;
    }

    // Finds an exact match by taking the first frame at or after the number and comparing. In a
    // capture of 10, 12 and 15, asking for 11 lands on 12 and gives null.
    const FrameRecord* ProfileCapture::FindFrame(u64 number) const
    {
        const FrameRecord* found = FindFrameFrom(number);
        return found != nullptr && found->number == number ? found : nullptr;
    }

    // Returns the first frame whose number is at least the given one, or null when all are
    // smaller. The pointer leads into the capture's own array, so it should not be kept across a
    // Read that adds frames.
    const FrameRecord* ProfileCapture::FindFrameFrom(u64 number) const
    {
        // Frames are read in strictly increasing number order.
        usize low = 0, high = m_frames.Size();
        // Frames before low are too small and frames from high on are large enough. For 10, 12, 15
        // and the number 11, the middle frame 12 moves high to 1, then 10 moves low to 1, and the
        // search ends on 12.
        while (low < high)
        {
            usize middle = low + (high - low) / 2;
            if (m_frames[middle].number < number)
                low = middle + 1;
            else
                high = middle;
        }
        return low < m_frames.Size() ? &m_frames[low] : nullptr;
    }

    StringView ProfileCapture::ScopeName(u32 id) const
    {
        // An id without a name gives an empty view. This can happen with any id taken from a
        // frame, since ReadFrame does not compare ids with the name list.
        return id < m_scopeNames.Size() ? m_scopeNames[id].View() : StringView();
    }
} // namespace core
