/*
 * Records named, nested timing scopes per thread and gathers them into a ring of frame records
 * that Report prints as text. BeginScope pushes an open scope on the calling thread's own buffer;
 * EndScope pops it and writes a finished event into that thread's ring without taking the lock.
 * EndFrame drains the rings, on armed frames into the record for that frame number, and also
 * publishes new scope names and thread names. BeginFrame must come before EndFrame on the same
 * thread, since it sets the frame's start and marks that thread as the main one. The mutex covers
 * the buffer list, pending names and the name map; published names and frame records are read
 * without it.
 */
#include "Core/Profiler/Profiler.h"

#include "Core/Platform/Platform.h"
#include "Core/Text/Format.h"
#include "Core/Text/NumberText.h"
#include "Core/Threading/JobSystem.h"

#include <cstring>
#include <new>

namespace core
{
    namespace
    {
        // The calling thread's last buffer, valid for the profiler with that serial.
        struct BufferCache
        {
            // Serials start at 1, so a fresh cache matches no profiler. Comparing serials instead
            // of addresses also keeps a new profiler built where a destroyed one stood from
            // picking up the old buffer.
            u64 serial = 0;
            ThreadBuffer* buffer = nullptr;
        };
        thread_local BufferCache t_bufferCache;

        // Milliseconds as the overlay shows them: two decimals.
        struct Ms
        {
            // The text lives inside the object, so a view from a temporary holds only until the
            // end of the full expression, as in the AppendFormat calls of Report.
            explicit Ms(f64 ms) { length = FormatFixed(text, sizeof(text), ms, 2); }
            StringView View() const { return StringView(text, length); }
            char text[48];
            usize length = 0;
        };

        u64 NextProfilerSerial()
        {
            // Only uniqueness matters here, not ordering against other memory, so relaxed is
            // enough.
            static std::atomic<u64> counter{1};
            return counter.fetch_add(1, std::memory_order_relaxed);
        }

        u64 PlatformNow(void*)
        {
            return static_cast<u64>(platform::PerformanceCounter());
        }

        // The begin hook hands on BeginScope's result, which is true only when a scope was really
        // opened.
        const JobHookFunctions kProfilerJobHooks{[]() { return Profiler::Get().BeginScope("Job"); },
                                                 []() { Profiler::Get().EndScope(); }};
    } // namespace

    f64 TicksToMs(u64 ticks, u64 ticksPerSecond)
    {
        // For example, 25000 ticks at 10000000 ticks per second are 0.0025 seconds, or 2.5 ms. The
        // frequency must not be 0; the profiler's constructor sees to that for its own.
        return static_cast<f64>(ticks) / static_cast<f64>(ticksPerSecond) * 1000.0;
    }

    f64 TicksToSeconds(u64 ticks, u64 ticksPerSecond)
    {
        return static_cast<f64>(ticks) / static_cast<f64>(ticksPerSecond);
    }

    // Gives 1 for 0 and 1, 1024 for 1000, and leaves a power of two as it is. Ring sizes need this
    // because positions are masked with size - 1.
    u32 RoundUpPowerOfTwo(u32 value)
    {
        if (value < 2)
            return 1;
        u32 result = 1;
        // The bound ends the loop for values above 2^30, which yield 2^30; without it the shift
        // would run past the top bit to 0 and never finish.
        while (result < value && result < (1u << 30))
            result <<= 1;
        return result;
    }

    f64 FrameRecord::DurationMs(u64 ticksPerSecond) const
    {
        return end < start ? 0.0 : TicksToMs(end - start, ticksPerSecond);
    }

    ThreadBuffer::ThreadBuffer(Allocator* allocator, u32 index, u64 id, u32 ringSize)
        : threadIndex(index), threadId(id), name(allocator), ring(allocator), openScopes(allocator), nameCache(allocator)
    {
        ring.Resize(ringSize);
    }

    Profiler::Profiler(Allocator* allocator) : Profiler(allocator, ProfilerClock())
    {
    }

    Profiler::Profiler(Allocator* allocator, const ProfilerClock& clock)
        : m_allocator(allocator), m_serial(NextProfilerSerial()), m_threadBuffers(allocator), m_pendingNames(allocator),
          m_nameMap(allocator), m_publishedNames(allocator), m_threadNames(allocator), m_frames(allocator),
          m_counters(allocator), m_counterValues(allocator), m_counterSet(allocator), m_clock(clock)
    {
        // A clock may be given in part: a null function falls back to the platform counter and a
        // frequency of 0 to the platform's. The last fallback to 1 keeps tick conversions from
        // dividing by 0.
        if (m_clock.now == nullptr)
            m_clock.now = &PlatformNow;
        m_frequency = m_clock.frequency != 0 ? m_clock.frequency : static_cast<u64>(platform::PerformanceFrequency());
        if (m_frequency == 0)
            m_frequency = 1;
        SetHistorySize(kDefaultHistory);
    }

    Profiler::~Profiler()
    {
        // The buffers were built by placement new in allocator memory, so each needs its
        // destructor run by hand before the memory is returned.
        for (ThreadBuffer* buffer : m_threadBuffers)
        {
            buffer->~ThreadBuffer();
            m_allocator->Free(buffer);
        }
    }

    Profiler& Profiler::Get()
    {
        static Profiler instance(DefaultAllocator());
        // Set up after the instance and only once, on the first call. Other Profiler objects
        // install no hooks, so job scopes go to this instance alone.
        static const bool hooksInstalled = [] {
            SetJobHooks(&kProfilerJobHooks);
            return true;
        }();
        (void)hooksInstalled;
        return instance;
    }

    u64 Profiler::Now() const
    {
        return m_clock.now(m_clock.context);
    }

    void Profiler::Arm()
    {
        // A count, not a flag: with two users armed, one Disarm leaves it at 1 and recording goes
        // on.
        m_armed.fetch_add(1, std::memory_order_acq_rel);
    }

    void Profiler::Disarm()
    {
        u32 current = m_armed.load(std::memory_order_acquire);
        // The compare-and-swap reloads the count when another thread changed it, and the test for
        // 0 makes a surplus Disarm do nothing instead of wrapping the unsigned count around.
        while (current > 0 && !m_armed.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel))
        {
        }
    }

    // Returns the calling thread's buffer, creating it on first use. The cached path takes no
    // lock; since the cache holds one profiler at a time, a thread that alternates between two
    // goes through the locked search at each switch.
    ThreadBuffer* Profiler::LocalBuffer()
    {
        BufferCache& cache = t_bufferCache;
        if (cache.serial == m_serial && cache.buffer != nullptr)
            return cache.buffer;

        u64 threadId = platform::CurrentThreadId();
        m_mutex.Lock();
        ThreadBuffer* found = nullptr;
        for (ThreadBuffer* buffer : m_threadBuffers)
        {
            if (buffer->threadId == threadId)
            {
                found = buffer;
                break;
            }
        }
        // The main thread is known only once BeginFrame has run, so a buffer made earlier gets the
        // other size. A ring that is not empty is never resized here.
        u32 ringSize = threadId == m_mainThreadId.load(std::memory_order_acquire) ? m_mainRingSize : m_otherRingSize;
        if (found != nullptr && found->ring.IsEmpty())
        {
            // A later thread with the id of one that ended: the record stays, the ring comes back.
            found->ring.Resize(ringSize);
        }
        if (found == nullptr)
        {
            // Buffers are only ever appended, so the index is both the position in the list and a
            // lasting key for the thread's name in frame records.
            u32 index = static_cast<u32>(m_threadBuffers.Size());
            void* memory = m_allocator->Allocate(sizeof(ThreadBuffer), alignof(ThreadBuffer));
            if (!CORE_CHECK_MSG(memory != nullptr, "Profiler thread buffer allocation failed"))
                CORE_FATAL("Profiler thread buffer allocation failed");
            found = new (memory) ThreadBuffer(m_allocator, index, threadId, ringSize);
            StringView threadName = CurrentThreadName();
            if (!threadName.IsEmpty())
                found->name = threadName;
            else
                found->name.AppendFormat("Thread {}", index);
            m_threadBuffers.PushBack(found);
        }
        cache.serial = m_serial;
        cache.buffer = found;
        m_mutex.Unlock();
        return found;
    }

    bool Profiler::BeginScope(const char* name)
    {
        if (!IsArmed())
            return false;
        ThreadBuffer* buffer = LocalBuffer();
        // The cache is keyed by the pointer, not the text, so a repeated scope needs no lock. The
        // text at an address must therefore stay the same: a reused character buffer would keep
        // the id of its first name. Equal texts at two addresses still get one id, from
        // RegisterScopeName.
        u64 key = static_cast<u64>(reinterpret_cast<std::uintptr_t>(name));
        u32 id;
        if (const u32* cached = buffer->nameCache.Find(key))
        {
            id = *cached;
        }
        else
        {
            id = RegisterScopeName(name != nullptr ? StringView(name, std::strlen(name)) : StringView());
            buffer->nameCache.Insert(key, id);
        }
        // The clock is read after the name lookup, so the cost of a first registration is not
        // counted in the scope.
        buffer->openScopes.PushBack(OpenScope{id, Now()});
        return true;
    }

    bool Profiler::BeginScope(u32 scopeId)
    {
        if (!IsArmed())
            return false;
        ThreadBuffer* buffer = LocalBuffer();
        buffer->openScopes.PushBack(OpenScope{scopeId, Now()});
        return true;
    }

    // There is no lasting pointer to cache by, so each armed call takes the lock in
    // RegisterScopeName. Hot code does better with a registered id or a literal.
    bool Profiler::BeginScope(StringView name)
    {
        if (!IsArmed())
            return false;
        ThreadBuffer* buffer = LocalBuffer();
        u32 id = RegisterScopeName(name);
        buffer->openScopes.PushBack(OpenScope{id, Now()});
        return true;
    }

    // Does not ask whether the profiler is armed, so a scope opened before a Disarm is still
    // closed. Call it only for a BeginScope that returned true; otherwise it would close the
    // enclosing scope instead. With nothing open it does nothing.
    void Profiler::EndScope()
    {
        ThreadBuffer* buffer = LocalBuffer();
        if (buffer->openScopes.IsEmpty())
            return;
        OpenScope open = buffer->openScopes.Back();
        buffer->openScopes.PopBack();
        // Taken after the pop, so it counts the enclosing scopes: 0 for an outermost scope, 1 for
        // its child.
        u32 depth = static_cast<u32>(buffer->openScopes.Size());
        // This thread alone advances writeIndex, so a relaxed load will do. The acquire on
        // readIndex pairs with the release in EndFrame: a slot is reused only after its event was
        // copied out.
        u64 write = buffer->writeIndex.load(std::memory_order_relaxed);
        u64 read = buffer->readIndex.load(std::memory_order_acquire);
        u64 size = buffer->ring.Size();
        // The indices grow without wrapping, so their difference is the number of events waiting:
        // with size 4, write 6 and read 2 the ring is full. The new event is dropped and counted,
        // and since its scope was already popped, later depths stay right.
        if (write - read >= size)
        {
            buffer->dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The mask works as a modulo for a power of two: with size 1024, write 1030 lands in slot
        // 6.
        buffer->ring.Data()[write & (size - 1)] = ScopeEvent{open.scopeId, depth, open.start, Now()};
        // The release makes the event visible before the index that announces it.
        buffer->writeIndex.store(write + 1, std::memory_order_release);
    }

    u32 Profiler::RegisterScopeName(StringView name)
    {
        m_mutex.Lock();
        WideString key(name, m_allocator);
        if (const u32* existing = m_nameMap.Find(key.View()))
        {
            u32 id = *existing;
            m_mutex.Unlock();
            return id;
        }
        // The id is the position the name will have once published, as pending names are appended
        // in order: with 3 published and 2 pending, the next id is 5.
        u32 id = static_cast<u32>(m_publishedNames.Size() + m_pendingNames.Size());
        m_pendingNames.PushBack(key);
        m_nameMap.Insert(std::move(key), id);
        // On the main thread the name can be published at once, so ScopeName finds it before the
        // frame ends. Other threads leave it pending, because the published list is read there
        // without the lock.
        if (platform::CurrentThreadId() == m_mainThreadId.load(std::memory_order_acquire))
            PublishPendingNames();
        m_mutex.Unlock();
        return id;
    }

    // The caller must hold m_mutex. The order of the pending names must be kept, as their ids were
    // derived from it.
    void Profiler::PublishPendingNames()
    {
        for (WideString& name : m_pendingNames)
            m_publishedNames.PushBack(std::move(name));
        m_pendingNames.Clear();
    }

    StringView Profiler::ScopeName(u32 id) const
    {
        // An id that is unknown or still pending gives an empty view.
        return id < m_publishedNames.Size() ? m_publishedNames[id].View() : StringView();
    }

    void Profiler::BeginFrame()
    {
        m_frameStart = Now();
        m_mainThreadId.store(platform::CurrentThreadId(), std::memory_order_release);
    }

    void Profiler::EndFrame()
    {
        // Read first, so the gathering below does not count towards the frame's time.
        u64 now = Now();

        m_mutex.Lock();
        PublishPendingNames();
        // Buffers whose thread ended have no ring; one comes back only under the lock, so the
        // rings collected here stay as they are while this runs.
        Array<ThreadBuffer*> buffers(m_allocator);
        buffers.Reserve(m_threadBuffers.Size());
        for (ThreadBuffer* buffer : m_threadBuffers)
        {
            if (!buffer->ring.IsEmpty())
                buffers.PushBack(buffer);
        }
        for (ThreadBuffer* buffer : m_threadBuffers)
        {
            // Indices have no gaps, so the size of the copied list tells which threads are new:
            // with 2 names held, the buffer with index 2 is the next to copy. Report can then read
            // names without the lock.
            if (buffer->threadIndex < m_threadNames.Size())
                continue;
            ThreadNameEntry& entry = m_threadNames.EmplaceBack();
            entry.threadIndex = buffer->threadIndex;
            entry.name = WideString(buffer->name.View(), m_allocator);
        }
        m_mutex.Unlock();

        FrameRecord* record = nullptr;
        if (IsArmed())
        {
            // Frame numbers also advance while disarmed, and such frames leave their slot alone. A
            // slot can thus hold a much older frame, which is why lookups compare the stored
            // number.
            record = &m_frames[m_frameCounter % m_frames.Size()];
            record->number = m_frameCounter;
            record->start = m_frameStart;
            record->end = now;
            record->threads.Clear();
            record->gpuScopes.Clear();
            record->counters.Clear();
            record->hasGpu = 0;
            record->loading = m_frameLoading ? 1 : 0;
            ++m_recordedFrames;
            m_latestFrameNumber = m_frameCounter;
        }
        // The mark is the ended frame's, recorded or not.
        m_frameLoading = false;

        for (ThreadBuffer* buffer : buffers)
        {
            u64 write = buffer->writeIndex.load(std::memory_order_acquire);
            u64 read = buffer->readIndex.load(std::memory_order_relaxed);
            u32 dropped = buffer->dropped.exchange(0, std::memory_order_acq_rel);
            // The rings are drained even when nothing is recorded, so events from a disarmed frame
            // do not turn up in the next armed one. Threads with neither events nor drops get no
            // entry.
            if (record != nullptr && (write > read || dropped != 0))
            {
                ThreadEvents& events = record->threads.EmplaceBack();
                events.threadIndex = buffer->threadIndex;
                events.dropped = dropped;
                events.events = Array<ScopeEvent>(m_allocator);
                events.events.Reserve(static_cast<usize>(write - read));
                u64 mask = buffer->ring.Size() - 1;
                for (u64 position = read; position < write; ++position)
                    events.events.PushBack(buffer->ring.Data()[position & mask]);
            }
            // Stored only after the copy, since this is what lets the owning thread overwrite
            // those slots.
            buffer->readIndex.store(write, std::memory_order_release);
        }
        ReleaseEndedRings(buffers);

        if (record != nullptr)
        {
            for (usize i = 0; i < m_counters.Size(); ++i)
            {
                // Marks are cleared only with a recorded frame, so a value set during an
                // unrecorded one is carried into the next record.
                if (m_counterSet[i] != 1)
                    continue;
                record->counters.PushBack(CounterValue{static_cast<u32>(i), m_counterValues[i]});
                m_counterSet[i] = 0;
            }
        }

        // Kept for every frame, armed or not. A clock that went backwards counts as 0 instead of a
        // huge unsigned difference.
        PushFrameTime(now < m_frameStart ? 0.0 : TicksToMs(now - m_frameStart, m_frequency));
        ++m_frameCounter;
    }

    void Profiler::ReleaseEndedRings(const Array<ThreadBuffer*>& buffers)
    {
        // A thread that ended writes nothing more: once everything it wrote was collected, its
        // ring is freed (a program that starts many short threads would otherwise keep a ring for
        // each). The record, its index and its name stay. Under the lock, so that a new thread
        // given the same id cannot find the buffer in between.
        m_mutex.Lock();
        for (ThreadBuffer* buffer : buffers)
        {
            // Whether the thread still runs is asked first: a thread seen running may write more
            // and end before the indices are compared, and its last events would go with the ring.
            if (platform::ThreadRunning(buffer->threadId) ||
                buffer->writeIndex.load(std::memory_order_acquire) != buffer->readIndex.load(std::memory_order_relaxed) ||
                buffer->dropped.load(std::memory_order_acquire) != 0)
                continue;
            // An empty ring is the mark for an ended thread: EndFrame skips such a buffer and
            // LocalBuffer gives it a new ring.
            buffer->ring = Array<ScopeEvent>(m_allocator);
        }
        m_mutex.Unlock();
    }

    void Profiler::PushFrameTime(f64 milliseconds)
    {
        m_frameTimes[m_frameTimeNext] = milliseconds;
        m_frameTimeNext = (m_frameTimeNext + 1) % kFrameTimeHistory;
        if (m_frameTimeCount < kFrameTimeHistory)
            ++m_frameTimeCount;
    }

    f64 Profiler::AverageFrameMs() const
    {
        if (m_frameTimeCount == 0)
            return 0.0;
        f64 sum = 0.0;
        // Until the ring is full the values fill slots 0 to count - 1, and after that every slot
        // is in use, so the sum needs no start position.
        for (u32 i = 0; i < m_frameTimeCount; ++i)
            sum += m_frameTimes[i];
        return sum / static_cast<f64>(m_frameTimeCount);
    }

    const FrameRecord* Profiler::Frame(u64 number) const
    {
        if (m_recordedFrames == 0)
            return nullptr;
        const FrameRecord& record = m_frames[number % m_frames.Size()];
        // The slot may belong to another frame: with 4 slots, asking for 3 when slot 3 holds frame
        // 7 gives null. An end of 0 counts as no frame.
        return record.number == number && record.end != 0 ? &record : nullptr;
    }

    // Finds the first recorded frame at or above the number. Say 4 slots hold frames 0, 9, 2 and
    // 3, so the latest is 9 and the window starts at 6: asking for 1 gives 2, while asking for 4
    // finds nothing older, scans from 6 and gives 9.
    const FrameRecord* Profiler::FrameFrom(u64 number) const
    {
        if (m_recordedFrames == 0 || number > m_latestFrameNumber)
            return nullptr;
        const u64 oldest = OldestFrameNumber();
        if (number < oldest)
        {
            // A slot not written since recording paused still holds a frame older than the ring's
            // window, which Frame finds: the oldest of those at or above the number comes first.
            const FrameRecord* found = nullptr;
            for (const FrameRecord& record : m_frames)
            {
                if (record.number >= number && record.number < oldest && Frame(record.number) == &record &&
                    (found == nullptr || record.number < found->number))
                    found = &record;
            }
            if (found != nullptr)
                return found;
            number = oldest;
        }
        // Within the window each number has its own slot, so this is at most one pass of the ring.
        for (u64 n = number;; ++n)
        {
            if (const FrameRecord* record = Frame(n))
                return record;
            if (n == m_latestFrameNumber)
                return nullptr;
        }
    }

    const FrameRecord* Profiler::LatestFrame() const
    {
        return m_recordedFrames != 0 ? Frame(m_latestFrameNumber) : nullptr;
    }

    u64 Profiler::OldestFrameNumber() const
    {
        u64 size = m_frames.Size();
        // With 4 slots, a latest frame 9 gives 6; a latest frame 2 gives 0, as the subtraction
        // would go below zero.
        return m_latestFrameNumber + 1 > size ? m_latestFrameNumber + 1 - size : 0;
    }

    void Profiler::AppendToFrame(u64 number, Span<const GpuScope> scopes)
    {
        if (m_recordedFrames == 0)
            return;
        FrameRecord& record = m_frames[number % m_frames.Size()];
        // Scopes for a frame whose slot has since been reused are discarded instead of being added
        // to the wrong frame.
        if (record.number != number || record.end == 0)
            return;
        for (const GpuScope& scope : scopes)
            record.gpuScopes.PushBack(scope);
        // Set even for an empty span, so Report then prints a GPU section with no lines.
        record.hasGpu = 1;
    }

    // Finds or adds a counter by name. The kind counts only when the counter is added; a later
    // call with another kind gets the existing index. The three arrays grow together and share
    // that index.
    u32 Profiler::CounterIndex(StringView name, u8 kind)
    {
        for (usize i = 0; i < m_counters.Size(); ++i)
        {
            if (m_counters[i].name == name)
                return static_cast<u32>(i);
        }
        CounterInfo& info = m_counters.EmplaceBack();
        info.name = WideString(name, m_allocator);
        info.kind = kind;
        m_counterValues.PushBack(0.0);
        m_counterSet.PushBack(0);
        return static_cast<u32>(m_counters.Size() - 1);
    }

    void Profiler::SetCounterValue(u32 index, f64 value)
    {
        if (index >= m_counters.Size())
            return;
        // Several calls before a record is written leave only the last value.
        m_counterValues[index] = value;
        m_counterSet[index] = 1;
    }

    void Profiler::SetHistorySize(int count)
    {
        // At least one slot is kept, as frame numbers are taken modulo the number of slots.
        usize size = count < 1 ? 1 : static_cast<usize>(count);
        m_frames = Array<FrameRecord>(m_allocator);
        m_frames.Reserve(size);
        for (usize i = 0; i < size; ++i)
        {
            FrameRecord& record = m_frames.EmplaceBack();
            record.threads = Array<ThreadEvents>(m_allocator);
            record.gpuScopes = Array<GpuScope>(m_allocator);
            record.counters = Array<CounterValue>(m_allocator);
        }
        // Makes the lookups return null until a new frame is recorded, although the latest frame
        // number keeps its old value.
        m_recordedFrames = 0;
    }

    // Affects only rings handed out afterwards; existing ones keep their size.
    void Profiler::SetRingSizes(u32 mainThreadEvents, u32 otherThreadEvents)
    {
        m_mutex.Lock();
        m_mainRingSize = RoundUpPowerOfTwo(mainThreadEvents);
        m_otherRingSize = RoundUpPowerOfTwo(otherThreadEvents);
        m_mutex.Unlock();
    }

    WideString Profiler::Report() const
    {
        WideString text(m_allocator);
        const FrameRecord* record = LatestFrame();
        if (record == nullptr)
        {
            text.Append(IsArmed() ? "=== Profile: no frame recorded yet ===\n" : "=== Profile: not armed ===\n");
            return text;
        }
        usize scopes = 0;
        for (const ThreadEvents& thread : record->threads)
            scopes += thread.events.Size();
        text.AppendFormat("=== Profile: frame {}  {} ms (avg {} ms)  {} scopes ===\n", record->number,
                          Ms(record->DurationMs(m_frequency)).View(), Ms(AverageFrameMs()).View(), static_cast<u64>(scopes));

        f64 frequency = static_cast<f64>(m_frequency);
        Array<u32> order(m_allocator);
        for (const ThreadEvents& thread : record->threads)
        {
            text.Append("  [");
            if (thread.threadIndex < m_threadNames.Size())
                text.Append(m_threadNames[thread.threadIndex].name.View());
            else
                text.Append("?");
            text.Append("]");
            if (thread.dropped > 0)
                text.AppendFormat(" ({} dropped)", thread.dropped);
            text.Append("\n");

            // Insertion sort by start, then depth, keeping record order for equal pairs.
            const Array<ScopeEvent>& events = thread.events;
            // Events are stored as scopes close, children before parents. If an outer scope starts
            // at 100 and its child at 110, the child comes first in the ring, and sorting puts the
            // outer one back on top.
            order.Clear();
            for (usize i = 0; i < events.Size(); ++i)
            {
                u32 index = static_cast<u32>(i);
                usize position = order.Size();
                order.PushBack(index);
                while (position > 0)
                {
                    const ScopeEvent& before = events[order[position - 1]];
                    const ScopeEvent& current = events[index];
                    // Two scopes may start on the same tick; the lower depth then goes first, so a
                    // parent is printed above its child.
                    bool later = before.start > current.start || (before.start == current.start && before.depth > current.depth);
                    if (!later)
                        break;
                    order[position] = order[position - 1];
                    --position;
                }
                order[position] = index;
            }
            for (u32 index : order)
            {
                const ScopeEvent& event = events[index];
                text.Append("    ");
                for (u32 level = 0; level < event.depth; ++level)
                    text.Append("  ");
                text.AppendFormat("{}: {} ms\n", ScopeName(event.scopeId),
                                  Ms(static_cast<f64>(event.end - event.start) / frequency * 1000.0).View());
            }
        }
        if (record->hasGpu != 0)
        {
            // GPU times are divided by this profiler's own frequency, so the scopes passed to
            // AppendToFrame must be in ticks of that rate.
            text.Append("  [GPU]\n");
            for (const GpuScope& scope : record->gpuScopes)
                text.AppendFormat("    {}: {} ms\n", ScopeName(scope.scopeId),
                                  Ms(static_cast<f64>(scope.end - scope.start) / frequency * 1000.0).View());
        }
        return text;
    }

    FrameWalk::Iterator& FrameWalk::Iterator::operator++()
    {
        // Tested before adding 1, so a range ending at the largest number does not wrap. A null
        // frame is the end state, and an iterator in that state must not be advanced.
        if (m_frame->number >= m_last)
        {
            m_frame = nullptr;
            return *this;
        }
        const FrameRecord* next = m_source->FindFrameFrom(m_frame->number + 1);
        // A source that answered a number below the one asked for would walk in circles.
        m_frame = next != nullptr && next->number > m_frame->number && next->number <= m_last ? next : nullptr;
        return *this;
    }

    FrameWalk::Iterator FrameWalk::begin() const
    {
        // A null source or a first number above the last gives an empty walk without asking the
        // source.
        const FrameRecord* frame = m_source != nullptr && m_first <= m_last ? m_source->FindFrameFrom(m_first) : nullptr;
        if (frame != nullptr && (frame->number < m_first || frame->number > m_last))
            frame = nullptr;
        return Iterator(m_source, frame, m_last);
    }
} // namespace core
