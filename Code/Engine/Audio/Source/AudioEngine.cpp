/*
 * Turns clips into voices, mixes them through a graph of nodes and gives the result to an SDL
 * device or, when none is used, to a scratch buffer that Update advances. A voice's sound feeds an
 * optional low-pass and an optional send splitter, then the groups of its source mix and scene
 * mix, then a fixed or custom bus, then Master and the endpoint. The caller's thread, SDL's audio
 * callback and a decoding worker share this state: the device lock guards the graph and
 * streamMutex guards the list of streams. Callers hold voices as slot plus generation, so a handle
 * goes stale once its slot is freed. Update has to run regularly, because it moves fades on and
 * frees finished voices and tails.
 */
#include "AudioEngineImpl.h"

#include "Core/Assert.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace audio
{
    using Impl = AudioEngine::Impl;

    namespace
    {
        constexpr const char* kCategory = "Audio";
        // Pi / 180: a cone of 90 degrees becomes about 1.5708 radians.
        constexpr f32 kDegreesToRadians = 0.017453292f;

        // Holds the device's lock while the graph changes (nothing to hold in Null mode).
        struct DeviceLock
        {
            SDL_AudioDeviceID device;
            // Keeps its own copy of the id, so the unlock reaches the device that was locked.
            // Methods here nest these locks, for example ApplyBusLayout around SetBusVolume; that
            // works because SDL lets one thread lock a device several times if it unlocks as
            // often.
            explicit DeviceLock(const Impl& m) : device(m.device)
            {
                // SDL returns 0 for a device that could not be opened, so 0 can stand for "no
                // device" here.
                if (device != 0)
                    SDL_LockAudioDevice(device);
            }
            ~DeviceLock()
            {
                if (device != 0)
                    SDL_UnlockAudioDevice(device);
            }
        };

        // Records of the engine come from its allocator; null when the allocation failed.
        template <class T, class... Args>
        T* New(core::Allocator* allocator, Args&&... args)
        {
            // The object is built in place on the allocator's block, so it has to go back through
            // Delete with the same allocator; a plain delete would not match.
            void* block = allocator->Allocate(sizeof(T), alignof(T));
            return block != nullptr ? new (block) T(std::forward<Args>(args)...) : nullptr;
        }

        template <class T>
        void Delete(core::Allocator* allocator, T* object)
        {
            // Null is accepted, so cleanup code can pass nodes that were never made.
            if (object == nullptr)
                return;
            // The allocator deals in raw memory, so the destructor has to run by hand before the
            // block is returned.
            object->~T();
            allocator->Free(object);
        }

        // Catches infinities as well as not-a-number; one such value in a gain or a position would
        // otherwise spread through the sums that use it.
        f32 Finite(f32 value, f32 fallback) { return std::isfinite(value) ? value : fallback; }
        core::Float3 FinitePosition(core::Float3 v) { return {Finite(v.x, 0.0f), Finite(v.y, 0.0f), Finite(v.z, 0.0f)}; }
        // There is no upper limit: -0.5 becomes 0, 3.0 stays 3.0 and amplifies, and infinity
        // becomes 0.
        f32 SafeVolume(f32 v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; }
        // Between 0.01 and kMaxPitch; not a number: 0.01.
        f32 SafePitch(f32 v) { return v == v ? std::clamp(v, 0.01f, kMaxPitch) : 0.01f; }
        // A rate the mix can resample from: the sound's step per output frame stays within reach.
        bool PlayableRate(i64 hz) { return hz > 0 && hz <= kMaxSampleRate; }
        // Negative lengths pass through unchanged; callers clamp them or test for greater than
        // zero.
        f32 SafeSeconds(f32 v) { return std::isfinite(v) ? v : 0.0f; }

        u64 Milliseconds(f32 seconds)
        {
            // Negative and non-finite lengths become 0, and the cap of 1e9 seconds gives at most
            // 1e12 ms, so the product in MsToFrames fits 64 bits for any rate below about 18
            // million Hz. The 0.5 rounds to the nearest millisecond: 0.0126 s gives 12.6 + 0.5 and
            // is cut to 13.
            const f64 s = std::min<f64>(std::max<f64>(SafeSeconds(seconds), 0.0), 1e9);
            return static_cast<u64>(s * 1000.0 + 0.5);
        }

        // Multiplies before it divides, so short times keep their precision: 5 ms at 44100 Hz is
        // 220500 / 1000 = 220 frames. 0 ms gives 0 frames, so callers that need some fade take the
        // maximum with 1.
        u64 MsToFrames(const Impl& m, u64 ms) { return ms * m.mixer->SampleRate() / 1000; }

        // Folds just the first argument, and just the letters A to Z, so the second has to be
        // given in lower case.
        bool EqualsIgnoreCase(const std::string& a, const char* b)
        {
            const usize n = std::strlen(b);
            if (a.size() != n)
                return false;
            for (usize i = 0; i < n; ++i)
            {
                char c = a[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                if (c != b[i])
                    return false;
            }
            return true;
        }

        // The place in the table is the bus index used throughout: 0 master, 1 effects, 2 music, 3
        // ui. "MUSIC" gives 2, and an unknown name gives -1.
        i32 FixedBusByName(const std::string& name)
        {
            static const char* const kNames[4] = {"master", "effects", "music", "ui"};
            for (i32 i = 0; i < 4; ++i)
                if (EqualsIgnoreCase(name, kNames[i]))
                    return i;
            return -1;
        }

        // Copies by length, so the view needs no terminator and the result can outlive it.
        std::string ToStd(core::StringView view) { return std::string(view.Data(), view.Size()); }

        // Runs on SDL's audio thread while SDL holds the device lock, which is why a DeviceLock
        // elsewhere keeps graph changes apart from a mix in progress. InitDevice passes the Impl
        // as the user pointer.
        void SdlCallback(void* user, Uint8* stream, int length)
        {
            auto* m = static_cast<Impl*>(user);
            // SDL gives the length in bytes: with two channels of 4-byte floats, 8192 bytes are
            // 1024 frames.
            const u64 frames = static_cast<u64>(length) / (sizeof(f32) * mixer::kChannels);
            m->mixer->ReadPcmFrames(reinterpret_cast<f32*>(stream), frames);
        }

        // ---- Streaming

        // Decodes into the ring while a half page is free. A looping stream jumps back to its
        // loop start at its loop end (or the file's end); a loop that yields nothing ends it.
        void FillStream(StreamPlayback& s)
        {
            // The caller must hold streamMutex. A stream that is done stays done; turning looping
            // on afterwards does not revive it.
            if (s.done || s.ring == nullptr)
                return;
            const u32 channels = s.ring->Channels();
            f32 buffer[4096];
            // The buffer holds samples, not frames: 4096 frames of mono or 2048 of stereo.
            const u32 perRead = 4096 / channels;
            bool emptyLoop = false;
            // With less than half a page free the loop ends, and a later pass goes on from
            // s.position.
            while (s.ring->FreeFrames() >= mixer::StreamRing::kPageFrames / 2)
            {
                // Read anew each round, because SetVoiceLooping may change it from another thread.
                // Relaxed order is enough, since the flag publishes no other data.
                const bool looping = s.looping.load(std::memory_order_relaxed);
                u64 want = perRead;
                // Cuts the read at the loop end so that no frame beyond it enters the ring. In
                // stereo, at position 4096 with a loop end of 5000, it reads 904 frames instead of
                // 2048. A loop end of 0 means the end of the file.
                if (looping && s.loopEnd > s.position)
                    want = std::min<u64>(want, s.loopEnd - s.position);
                sf_count_t got = 0;
                // At or past the loop end nothing is read and got stays 0, so the loop end and the
                // end of the file share the branch below.
                if (!(looping && s.loopEnd > 0 && s.position >= s.loopEnd))
                    got = sf_readf_float(s.sndfile.file, buffer, static_cast<sf_count_t>(want));
                if (got <= 0)
                {
                    // emptyLoop is set by the jump and cleared by a read that yields frames. Two
                    // fruitless reads in a row therefore end the stream; without the flag an empty
                    // loop would spin here with the mutex held. A failed seek ends it too.
                    if (looping && !emptyLoop && sf_seek(s.sndfile.file, static_cast<sf_count_t>(s.loopStart), SEEK_SET) >= 0)
                    {
                        s.position = s.loopStart;
                        emptyLoop = true;
                        continue;
                    }
                    s.done = true;
                    // Comes after the last Write, so the ring learns that nothing follows the
                    // frames it already holds.
                    s.ring->SetFinished();
                    return;
                }
                emptyLoop = false;
                // The position counts frames from the start of the file, in the same unit as
                // loopStart and loopEnd.
                s.position += static_cast<u64>(got);
                // Takes a count of samples, hence the product with the channels, while Write below
                // takes frames. It has to come first, since the mixer may read the frames once
                // they are in the ring.
                detail::SanitizeSamples(buffer, static_cast<usize>(got) * channels);
                s.ring->Write(buffer, static_cast<u32>(got));
            }
        }

        // Holds the mutex for the whole pass, so CloseStream cannot delete a stream that is being
        // decoded. Code that needs both locks takes the device lock first, as Play does; taking
        // the device lock in here would reverse that order and could deadlock.
        void FillAllStreams(Impl& m)
        {
            std::lock_guard<std::mutex> guard(m.streamMutex);
            for (StreamPlayback* s : m.streams)
                FillStream(*s);
        }

        // Started by the constructor when a device is open. In Null mode there is no such thread,
        // and Update and RenderForTest fill the rings themselves.
        void StreamWorker(Impl* m)
        {
            // The flag is tested once a round, so the join in the destructor waits for at most the
            // current pass and one sleep.
            while (!m->stopWorker.load())
            {
                FillAllStreams(*m);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }

        // A read-only stream over bytes that outlive it (a compressed clip's payload, kept alive by
        // the voice's clip reference).
        class ViewStream final : public core::Stream
        {
        public:
            ViewStream(const u8* data, u64 size) : m_data(data), m_size(size) {}
            u64 Read(void* buffer, u64 size) override
            {
                // Seek keeps m_position at or below m_size, so the subtraction cannot wrap. With
                // 10 bytes and position 8, a read of 4 returns 2, and the next one returns 0.
                const u64 n = std::min(size, m_size - m_position);
                if (n > 0)
                    std::memcpy(buffer, m_data + m_position, static_cast<usize>(n));
                m_position += n;
                return n;
            }
            // Reports that no byte was written, since the view is read-only.
            u64 Write(const void*, u64) override { return 0; }
            i64 Seek(i64 offset, core::SeekOrigin origin) override
            {
                const i64 base = origin == core::SeekOrigin::Current ? static_cast<i64>(m_position)
                                 : origin == core::SeekOrigin::End   ? static_cast<i64>(m_size)
                                                                     : 0;
                // The first test keeps base + offset from overflowing in the tests after it.
                // Landing exactly on the size is allowed, and a refused seek leaves the position
                // alone. With 100 bytes, an offset of -4 from the end gives 96.
                if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0 || static_cast<u64>(base + offset) > m_size)
                    return -1;
                m_position = static_cast<u64>(base + offset);
                return static_cast<i64>(m_position);
            }
            i64 Tell() override { return static_cast<i64>(m_position); }
            i64 Size() override { return static_cast<i64>(m_size); }
            bool IsOpen() const override { return true; }

        private:
            const u8* m_data;
            u64 m_size;
            u64 m_position = 0;
        };

        // A decoder over an open file feeding a new ring, registered with the stream filler.
        StreamPlayback* OpenDecoder(Impl& m, AudioVfs::File* file, bool looping, u64 loopStart, u64 loopEnd)
        {
            // Takes over the file: each failing path closes it, so a caller must not close it
            // again when this returns null.
            auto* s = New<StreamPlayback>(m.allocator);
            if (s == nullptr)
            {
                m.vfs.Close(file);
                return nullptr;
            }
            s->file = file;
            // The decoder reads through the file's stream by raw pointer, so the file has to stay
            // open until sf_close.
            if (!s->sndfile.Open(detail::StreamIo(), file->stream.Get()))
            {
                m.vfs.Close(file);
                Delete(m.allocator, s);
                return nullptr;
            }
            if (s->sndfile.info.channels > 2 || !PlayableRate(s->sndfile.info.samplerate))
            {
                // The graph is stereo: wider streams are not played; nor are rates it cannot mix.
                sf_close(s->sndfile.file);
                // Cleared so that nothing later takes the closed decoder for an open one.
                s->sndfile.file = nullptr;
                m.vfs.Close(file);
                Delete(m.allocator, s);
                return nullptr;
            }
            // The ring keeps the rate and channel count of the file, not those of the mix.
            s->ring = std::make_unique<mixer::StreamRing>(static_cast<u32>(s->sndfile.info.channels),
                                                          static_cast<u32>(s->sndfile.info.samplerate));
            s->looping.store(looping);
            s->loopStart = loopStart;
            // A loop end that does not lie after the start is stored as 0, which FillStream reads
            // as the end of the file: start 1000 with end 500 loops from 1000 to the end.
            s->loopEnd = loopEnd > loopStart ? loopEnd : 0;
            // The lock covers the first fill, as FillStream requires, and the registration. The
            // ring thus holds decoded frames before a sound is made on it, and the worker meets
            // the stream only once it is complete.
            std::lock_guard<std::mutex> guard(m.streamMutex);
            FillStream(*s);
            m.streams.push_back(s);
            return s;
        }

        // The key is a path for AudioVfs::Open; Play passes a "dstream:" key. Once the open
        // succeeds the file belongs to OpenDecoder.
        StreamPlayback* OpenStream(Impl& m, const char* key, bool looping, u64 loopStart, u64 loopEnd)
        {
            AudioVfs::File* file = nullptr;
            if (m.vfs.Open(key, AudioVfs::kRead, &file) != AudioVfs::kSuccess)
                return nullptr;
            return OpenDecoder(m, file, looping, loopStart, loopEnd);
        }

        // Plays a compressed clip's payload through a decoder of its own.
        StreamPlayback* OpenCompressed(Impl& m, const AudioClip& clip, bool looping, u64 loopStart, u64 loopEnd)
        {
            // Built by hand instead of by AudioVfs::Open, but from the same allocator, because
            // AudioVfs::Close returns it there.
            auto* file = New<AudioVfs::File>(m.allocator);
            if (file == nullptr)
                return nullptr;
            // The payload is not copied. The voice, and later its tail, holds a reference to the
            // clip for as long as the decoder reads from it.
            file->stream = core::MakeUnique<ViewStream>(m.allocator, clip.data.Data(), clip.data.Size());
            if (!file->stream)
            {
                Delete(m.allocator, file);
                return nullptr;
            }
            return OpenDecoder(m, file, looping, loopStart, loopEnd);
        }

        // The sound that reads the ring must be gone before this runs, since the ring goes with
        // the stream; FreeSound keeps that order.
        void CloseStream(Impl& m, StreamPlayback* s)
        {
            if (s == nullptr)
                return;
            {
                // Taking the stream off the list under the mutex waits for a pass in progress.
                // After that no filler can reach it, so the rest needs no lock.
                std::lock_guard<std::mutex> guard(m.streamMutex);
                m.streams.erase(std::remove(m.streams.begin(), m.streams.end(), s), m.streams.end());
            }
            // The decoder is closed before the file it reads from.
            if (s->sndfile.file != nullptr)
            {
                sf_close(s->sndfile.file);
                s->sndfile.file = nullptr;
            }
            m.vfs.Close(s->file);
            Delete(m.allocator, s);
        }

        // ---- Device

        bool InitDevice(Impl& m, bool null)
        {
            const u32 listeners = std::clamp(m.desc.listenerCount, 1u, 4u);
            if (null)
            {
                // A rate of 0 in the description selects 48000.
                const u32 rate = m.desc.nullSampleRate == 0 ? 48000 : m.desc.nullSampleRate;
                // The graph's delay lines are sized from the rate: absurd rates are refused.
                if (rate > kMaxSampleRate)
                    return false;
                m.mixer = std::make_unique<mixer::Mixer>(rate, listeners);
                m.running = true;
            }
            else
            {
                if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                    return false;
                // Remembered so that the destructor gives back the subsystem once, and only if it
                // was started here.
                m.sdlAudioInit = true;
                // Asks for stereo floats in blocks of 1024 frames, about 21 ms at 48000 Hz.
                SDL_AudioSpec want{};
                want.freq = 48000;
                want.format = AUDIO_F32SYS;
                want.channels = 2;
                want.samples = 1024;
                want.callback = &SdlCallback;
                want.userdata = &m;
                SDL_AudioSpec have{};
                // The graph is built before the callback can run: the device starts paused.
                m.mixer = std::make_unique<mixer::Mixer>(48000, listeners);
                // Only the rate may differ from the request. SDL converts format and channel count
                // itself, so the callback can count on stereo floats.
                m.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
                if (m.device == 0 || have.freq <= 0 || static_cast<u32>(have.freq) > kMaxSampleRate)
                {
                    // The device is closed before the mixer goes, because its callback uses the
                    // mixer. Everything is then put back, so the constructor can call again for
                    // Null mode.
                    if (m.device != 0)
                        SDL_CloseAudioDevice(m.device);
                    m.device = 0;
                    m.mixer.reset();
                    SDL_QuitSubSystem(SDL_INIT_AUDIO);
                    m.sdlAudioInit = false;
                    return false;
                }
                // The device may have picked another rate, say 44100, and a mix made for 48000
                // would play at the wrong speed and pitch. The mixer has to be replaced here,
                // before the constructor attaches the buses to its endpoint.
                m.mixer = std::make_unique<mixer::Mixer>(static_cast<u32>(have.freq), listeners);
                m.running = true;
            }
            // The endpoint belongs to the mixer just made, so a master volume other than 1 has to
            // be handed to it.
            if (m.masterVolume != 1.0f)
                m.mixer->Endpoint().SetVolume(m.masterVolume);
            return m.running;
        }

        // ---- Voices

        AudioVoice* FindVoice(Impl& m, VoiceHandle handle)
        {
            if (!m.running || handle.slot == 0xFFFFFFFFu || handle.slot >= m.voices.size())
                return nullptr;
            AudioVoice& voice = m.voices[handle.slot];
            // ResetVoice raises the generation, so a handle with slot 3 and generation 7 finds
            // nothing once slot 3 has moved on to 8. The pointer is for short use: after the voice
            // is freed, the same record serves the next sound.
            if (voice.state == VoiceState::Free || voice.generation != handle.generation)
                return nullptr;
            return &voice;
        }

        // Takes the caller's pointers by reference and clears them, so a second call does nothing.
        // The caller holds the device lock.
        void FreeSound(Impl& m, SoundNode*& sound, u32 slot, StreamPlayback*& stream)
        {
            if (sound != nullptr)
            {
                // The sound lives in a preallocated slot, so just its destructor runs and the slot
                // number returns to the pool. It has to go before the stream below, whose ring it
                // reads.
                sound->~SoundNode();
                sound = nullptr;
                m.freeSoundSlots.push_back(slot);
            }
            CloseStream(m, stream);
            stream = nullptr;
        }

        // Clears the caller's pointer as well, so the voice does not keep the address of a freed
        // node.
        template <class T>
        void FreeNode(Impl& m, T*& node)
        {
            Delete(m.allocator, node);
            node = nullptr;
        }

        // Resets the bookkeeping only. Sound, nodes and stream must already be freed or handed to
        // a tail, because their pointers are not touched here.
        void ResetVoice(AudioVoice& voice)
        {
            voice.lowpassHz = 0.0f;
            voice.lastCutoffHz = 0.0f;
            voice.sendLevel = 0.0f;
            voice.state = VoiceState::Free;
            voice.clip.Reset();
            voice.sourceMixId = 0;
            voice.sceneMixId = 0;
            voice.customBusName.clear();
            voice.soundInitialised = false;
            // Makes every handle given out for this slot so far invalid.
            voice.generation += 1;
        }

        // Cuts the voice off at once, with no fade. It suits voices that have ended or are silent,
        // and owners that are going away.
        void ReleaseVoice(Impl& m, AudioVoice& voice)
        {
            // Held across all the frees, so the callback cannot mix a graph with half of the
            // voice's nodes gone.
            DeviceLock lock(m);
            FreeSound(m, voice.sound, voice.soundSlot, voice.stream);
            FreeNode(m, voice.lowpass);
            FreeNode(m, voice.sendSplitter);
            ResetVoice(voice);
        }

        // Later tails move down by one, so a loop that drops several has to walk backwards. The
        // tail's clip reference goes with the erase, after the stream that may read the clip's
        // payload is closed.
        void DropTail(Impl& m, usize index)
        {
            DeviceLock lock(m);
            VoiceTail& tail = m.tails[index];
            FreeSound(m, tail.sound, tail.soundSlot, tail.stream);
            FreeNode(m, tail.lowpass);
            FreeNode(m, tail.splitter);
            m.tails.erase(m.tails.begin() + static_cast<isize>(index));
        }

        // Lets a stolen voice fade out instead of cutting it. The sound, its nodes, stream and
        // clip move to a tail, and the voice record is free as soon as this returns.
        void ReleaseVoiceWithTail(Impl& m, AudioVoice& voice)
        {
            // A paused voice has been faded out already, so it has nothing to ring out.
            if (!voice.soundInitialised || voice.state == VoiceState::Paused || m.desc.maxTails == 0)
            {
                ReleaseVoice(m, voice);
                return;
            }
            // Tails are appended, so index 0 is the oldest. The early return for a limit of 0
            // matters here: without it this loop would go on with no tail to drop.
            while (m.tails.size() >= m.desc.maxTails)
                DropTail(m, 0);
            DeviceLock lock(m);
            // At least one frame, so the sound gets a stop time even when the fade is set to 0.
            voice.sound->StopWithFade(std::max<u64>(1, MsToFrames(m, Milliseconds(m.desc.stealFadeSeconds))));
            VoiceTail tail;
            tail.sound = voice.sound;
            // The slot number goes along with the sound, which is why the constructor makes more
            // sound slots than voices.
            tail.soundSlot = voice.soundSlot;
            tail.lowpass = voice.lowpass;
            tail.splitter = voice.sendSplitter;
            // The tail needs a reference of its own, because ResetVoice drops the voice's while a
            // compressed clip may still be decoding.
            tail.clip = voice.clip;
            tail.stream = voice.stream;
            m.tails.push_back(std::move(tail));
            // The tail owns these now. Left in place, they would be freed twice.
            voice.sound = nullptr;
            voice.lowpass = nullptr;
            voice.sendSplitter = nullptr;
            voice.stream = nullptr;
            ResetVoice(voice);
        }

        // The squared distance orders voices just as well and saves the root. Non-spatial voices
        // count as distance 0, so among equal priorities they are the last to be stolen.
        f32 VoiceDistanceSq(const Impl& m, const AudioVoice& voice)
        {
            if (!voice.spatial)
                return 0.0f;
            const core::Float3 d = core::Float3::Sub(voice.position, m.listener0Position);
            return d.x * d.x + d.y * d.y + d.z * d.z;
        }

        // Returns a slot that is free on return, or -1 when every voice of that kind has a higher
        // priority than the request.
        i32 AllocateVoice(Impl& m, bool streamed, u8 priority)
        {
            // Memory voices take the first slots and streamed ones the rest: with 32 and 8, a
            // streamed sound searches 32 to 39. Neither kind can steal from the other.
            const u32 begin = streamed ? m.memoryVoiceCount : 0;
            const u32 end = streamed ? m.memoryVoiceCount + m.streamVoiceCount : m.memoryVoiceCount;
            for (u32 i = begin; i < end; ++i)
                if (m.voices[i].state == VoiceState::Free)
                    return static_cast<i32>(i);
            i32 victim = -1;
            // Lowest priority strictly below the request, farthest first; else equal priority.
            for (u32 pass = 0; pass < 2 && victim < 0; ++pass)
            {
                // For a request of priority 5 against voices of priority 3, 2 and 2 at squared
                // distances 100, 4 and 9, the first is chosen for 3 < 5, the second replaces it
                // for 2 < 3, and the third wins because it is as low and farther away. The second
                // pass runs only if nothing was below 5.
                i32 lowest = pass == 0 ? priority : -1;
                // Starts below zero so that a voice at distance 0 can still be chosen. Equal
                // distances keep the earlier slot.
                f32 farthest = -1.0f;
                for (u32 i = begin; i < end; ++i)
                {
                    const AudioVoice& v = m.voices[i];
                    const bool eligible = pass == 0 ? v.priority < priority : v.priority == priority;
                    if (!eligible)
                        continue;
                    const f32 distance = VoiceDistanceSq(m, v);
                    if (pass == 0 && v.priority < lowest)
                    {
                        lowest = v.priority;
                        farthest = distance;
                        victim = static_cast<i32>(i);
                    }
                    else if ((pass == 1 || v.priority == lowest) && distance > farthest)
                    {
                        farthest = distance;
                        victim = static_cast<i32>(i);
                    }
                }
            }
            if (victim >= 0)
                ReleaseVoiceWithTail(m, m.voices[static_cast<usize>(victim)]);
            return victim;
        }

        // Keeps the cutoff under half the sample rate, where a digital filter stops being
        // meaningful. 48000 Hz would give 21600 and is held to 20000; 22050 Hz gives 9922.5.
        f32 LowpassCeilingHz(const Impl& m) { return std::min(0.45f * static_cast<f32>(m.mixer->SampleRate()), 20000.0f); }

        // Slides the cutoff in a straight line from the ceiling at minDistance to lowpassHz at
        // maxDistance. With 1 and 101 as distances, lowpassHz 1000 and a ceiling of 20000, a voice
        // 51 away gets t = 0.5 and a cutoff of 10500 Hz.
        void UpdateDistanceLowpass(Impl& m, AudioVoice& voice)
        {
            if (voice.lowpass == nullptr)
                return;
            const core::Float3 delta = core::Float3::Sub(voice.position, m.listener0Position);
            const f32 d = std::sqrt(delta.x * delta.x + delta.y * delta.y + delta.z * delta.z);
            const f32 ceiling = LowpassCeilingHz(m);
            // The lower bound of 0.001 avoids a division by zero when both distances are equal;
            // the filter then switches almost at once at that distance.
            const f32 t = std::clamp((d - voice.minDistance) / std::max(0.001f, voice.maxDistance - voice.minDistance), 0.0f, 1.0f);
            f32 cutoff = ceiling + (voice.lowpassHz - ceiling) * t;
            // Positions may be finite and yet so far apart that the squares overflow, so the
            // result is checked again and falls back to an open filter.
            if (!std::isfinite(cutoff))
                cutoff = ceiling;
            // Changes below one percent are skipped, which spares the lock and the new filter
            // setting: after 10000 Hz it takes a move of 100 Hz or more. A last value of 0 forces
            // the first setting.
            if (voice.lastCutoffHz > 0.0f && std::fabs(cutoff - voice.lastCutoffHz) < voice.lastCutoffHz * 0.01f)
                return;
            DeviceLock lock(m);
            voice.lowpass->SetCutoff(cutoff);
            voice.lastCutoffHz = cutoff;
        }

        // The voice must have a sound. A clip gain that is not finite silences it, and the outer
        // check catches a product that overflows.
        void ApplyVoiceVolume(Impl& m, AudioVoice& voice)
        {
            const f32 gain = voice.clip ? voice.clip->gain : 1.0f;
            DeviceLock lock(m);
            voice.sound->SetVolume(SafeVolume(voice.volume * Finite(gain, 0.0f)));
        }

        // ---- Buses and mixes

        Node* FixedBusParent(Impl& m, u32 bus)
        {
            // Master ends at the endpoint; the other buses feed Master, or the endpoint while
            // Master has not been set up.
            if (bus == 0)
                return &m.mixer->Endpoint();
            return m.fixedBusCreated[0] ? static_cast<Node*>(&m.fixedBusGroups[0]) : &m.mixer->Endpoint();
        }

        // Makes two records, the state and the node that points at it. DestroyReverbNode is the
        // counterpart that frees both.
        mixer::ReverbNode* CreateReverbNode(Impl& m, const ReverbParams& params)
        {
            auto* state = New<ReverbState>(m.allocator);
            if (state == nullptr)
                return nullptr;
            state->Init(m.mixer->SampleRate());
            state->SetParams(params);
            auto* node = New<mixer::ReverbNode>(m.allocator, state);
            // The state has no other owner yet, so it has to be freed when the node could not be
            // made.
            if (node == nullptr)
                Delete(m.allocator, state);
            return node;
        }

        void DestroyReverbNode(Impl& m, mixer::ReverbNode* node)
        {
            if (node == nullptr)
                return;
            // The state is fetched before the node is gone, and freed after it because the node
            // refers to it.
            ReverbState* state = node->State();
            Delete(m.allocator, node);
            Delete(m.allocator, state);
        }

        // Reverbs need their own path, since their state is a second allocation; that is why the
        // kind is stored with each node. A caller that keeps the group first attaches it
        // elsewhere, so it does not feed a deleted node.
        void ClearEffectChain(Impl& m, std::vector<EffectNode>& chain)
        {
            for (EffectNode& effect : chain)
            {
                if (effect.kind == static_cast<u8>(BusEffectKind::Reverb))
                    DestroyReverbNode(m, static_cast<mixer::ReverbNode*>(effect.node));
                else
                    Delete(m.allocator, effect.node);
            }
            chain.clear();
        }

        // Wires group -> first effect -> ... -> last effect -> parent in the order of the list.
        // The chain vector should be empty on entry, since nodes are only appended to it.
        void BuildEffectChain(Impl& m, Node& group, std::vector<EffectNode>& chain, Node* parent,
                              const core::Array<AudioBusEffectDesc>& effects)
        {
            Node* previous = &group;
            const u32 rate = m.mixer->SampleRate();
            for (usize i = 0; i < effects.Size(); ++i)
            {
                const AudioBusEffectDesc& e = effects[i];
                Node* node = nullptr;
                switch (static_cast<BusEffectKind>(e.kind))
                {
                case BusEffectKind::LowPass:
                case BusEffectKind::HighPass:
                {
                    // A frequency that is not finite becomes 1000 Hz, and anything below 10 Hz is
                    // raised to 10.
                    const f32 hz = std::max(Finite(e.frequencyHz, 1000.0f), 10.0f);
                    node = New<BiquadNode>(m.allocator, e.kind == 1 ? BiquadNode::Kind::LowPass : BiquadNode::Kind::HighPass, rate, hz);
                    break;
                }
                case BusEffectKind::Delay:
                {
                    // Non-finite lengths use the shortest delay; delays are capped at 10 s.
                    const f32 seconds = std::min(std::max(Finite(e.delaySeconds, 0.001f), 0.001f), 10.0f);
                    const f32 decayIn = Finite(e.delayDecay, 0.3f);
                    // The feedback stays below 1, because at 1 or more the echoes would never die
                    // away.
                    const f32 decay = decayIn < 0.0f ? 0.0f : std::min(decayIn, 0.99f);
                    // The length in frames: 0.25 s at 48000 Hz is 12000. The shortest delay of
                    // 0.001 s keeps the line from being empty at ordinary rates.
                    node = New<mixer::DelayNode>(m.allocator, static_cast<u32>(static_cast<f64>(rate) * seconds), decay);
                    break;
                }
                case BusEffectKind::Reverb:
                    node = CreateReverbNode(m, {Finite(e.roomSize, 0.6f), Finite(e.damping, 0.4f), Finite(e.wetLevel, 0.4f), -1.0f});
                    break;
                // Continues the loop over the effects, so an unknown kind is passed over and its
                // neighbours are joined directly.
                default: continue;
                }
                if (node == nullptr)
                    continue; // left out of the chain
                previous->Attach(0, node);
                chain.push_back({e.kind, node});
                previous = node;
            }
            // With no usable effect, previous is still the group, which then feeds the parent
            // directly.
            previous->Attach(0, parent);
        }

        void DetachFixedBusEffects(Impl& m, u32 bus)
        {
            if (!m.fixedBusCreated[bus])
                return;
            // The group is led past the chain first; only then can the nodes be deleted without
            // leaving it attached to one of them.
            m.fixedBusGroups[bus].Attach(0, FixedBusParent(m, bus));
            ClearEffectChain(m, m.fixedBusEffects[bus]);
        }

        // Muting leaves the stored volume alone, so unmuting brings the old level back.
        f32 MuteGain(const SceneMix& s, u32 i) { return s.busMuted[i] ? 0.0f : s.busVolume[i]; }
        f32 SceneMasterGain(const SceneMix& s) { return s.silenceGain * (MuteGain(s, 0) * s.masterVolume); }
        // Scene groups attach straight to the engine's fixed bus and not to a Master group of the
        // scene, so the scene's Master level has to be multiplied into each bus. With a bus at
        // 0.5, Master at 0.8, a scene volume of 0.5 and no silencing, the gain is 0.2.
        f32 SceneBusGain(const SceneMix& s, u32 i)
        {
            if (i == 0)
                return s.silenceGain * (MuteGain(s, 0) * s.masterVolume);
            return s.silenceGain * ((MuteGain(s, i) * MuteGain(s, 0)) * s.masterVolume);
        }

        // The pointer leads into a vector and is good until SettingFor adds an entry.
        const CustomBusSetting* FindSetting(const SceneMix& s, const std::string& name)
        {
            for (const CustomBusSetting& setting : s.customBusSettings)
                if (setting.name == name)
                    return &setting;
            return nullptr;
        }

        // The scene's child group feeds the bus itself, and the groups above carry engine-wide
        // volumes alone, so this scene's settings for the ancestors have to be multiplied in here.
        // A bus at 0.5 under one at 0.5 under Effects at 0.8, with the scene's Master gain at 1,
        // gives 0.2.
        f32 SceneCustomBusGain(const Impl& m, const SceneMix& s, usize busIndex)
        {
            f32 x = 1.0f;
            const CustomBus* bus = m.customBuses[busIndex];
            const CustomBus* last = bus;
            // The bound on visits ends the walk even if the parents form a ring.
            for (usize visits = 0; bus != nullptr && visits <= m.customBuses.size(); ++visits)
            {
                // Ends as the topmost custom bus reached, whose fixed parent counts for the whole
                // branch.
                last = bus;
                if (const CustomBusSetting* setting = FindSetting(s, bus->name))
                    x *= setting->muted ? 0.0f : setting->volume;
                bus = (bus->parentCustom >= 0 && static_cast<usize>(bus->parentCustom) < m.customBuses.size())
                          ? m.customBuses[static_cast<usize>(bus->parentCustom)]
                          : nullptr;
            }
            // Master, index 0, is left out because SceneMasterGain already contains it; counting
            // it here would apply it twice.
            if (last->parentFixed != 0 && last->parentFixed < 4)
                x *= MuteGain(s, last->parentFixed);
            return SceneMasterGain(s) * x;
        }

        // Recomputes all of the scene's gains, because one change, such as Master or a parent bus,
        // can reach many groups. Groups that do not exist yet get their gain when they are made.
        void ApplySceneMixVolumes(Impl& m, u64 id, SceneMix& s)
        {
            DeviceLock lock(m);
            for (u32 i = 0; i < 4; ++i)
                if (s.groups[i] != nullptr)
                    s.groups[i]->SetVolume(SceneBusGain(s, i));
            for (usize b = 0; b < m.customBuses.size(); ++b)
            {
                auto it = m.customBuses[b]->sceneChildren.find(id);
                if (it != m.customBuses[b]->sceneChildren.end())
                    it->second->SetVolume(SceneCustomBusGain(m, s, b));
            }
        }

        // Takes no lock of its own; the callers hold the device lock around all the groups they
        // switch.
        void PauseGroup(Impl& m, GroupNode& group, bool paused)
        {
            // At least one frame, even when the configured fade is 0.
            const u64 frames = std::max<u64>(1, MsToFrames(m, Milliseconds(m.desc.stopFadeSeconds)));
            if (paused)
                group.StopWithFade(frames);
            else
            {
                // Pausing leaves a stop time and a faded-out gain behind, so both have to be
                // cleared before the group can sound again. The new fade avoids a click.
                group.ResetStopTimeAndFade();
                group.SetFade(0.0f, 1.0f, frames);
                group.Start();
            }
        }

        // Id 0 means "no scene mix" throughout, so a lookup with it fails without touching the
        // map.
        SceneMix* FindScene(const Impl& m, u64 id)
        {
            if (id == 0)
                return nullptr;
            auto it = m.sceneMixes.find(id);
            return it == m.sceneMixes.end() ? nullptr : it->second;
        }

        SourceMix* FindSource(const Impl& m, u64 id)
        {
            if (id == 0)
                return nullptr;
            auto it = m.sourceMixes.find(id);
            return it == m.sourceMixes.end() ? nullptr : it->second;
        }

        // Makes the scene's group for a bus when the first voice needs it. An unknown scene id
        // leads to the fixed bus itself, and the result is null if that bus was not set up. Call
        // it with the device lock held.
        Node* SceneBusNode(Impl& m, u64 sceneMixId, u32 b)
        {
            if (SceneMix* s = FindScene(m, sceneMixId))
            {
                if (s->groups[b] == nullptr && m.fixedBusCreated[b])
                {
                    auto* group = New<GroupNode>(m.allocator);
                    // Without memory for a group the voice still plays on the fixed bus, though
                    // the scene's volume and pause do not reach it.
                    if (group == nullptr)
                        return &m.fixedBusGroups[b];
                    group->Attach(0, &m.fixedBusGroups[b]);
                    group->SetVolume(SceneBusGain(*s, b));
                    // A group made while the scene is paused has to start out stopped, or a new
                    // voice would be heard in a paused scene.
                    if (s->paused)
                        group->StopWithFade(0);
                    s->groups[b] = group;
                }
                if (s->groups[b] != nullptr)
                    return s->groups[b];
            }
            return m.fixedBusCreated[b] ? &m.fixedBusGroups[b] : nullptr;
        }

        // Picks the node a voice feeds on a fixed bus: the source mix's group, made on first use,
        // else the scene's group, else the bus.
        Node* VoiceOutputBus(Impl& m, u64 sourceMixId, u64 sceneMixId, u8 bus)
        {
            const u32 b = AudioEngine::VoiceBusIndex(bus);
            if (SourceMix* source = FindSource(m, sourceMixId))
            {
                if (source->groups[b] != nullptr)
                    return source->groups[b];
                // The group follows the scene recorded in the source mix; the sceneMixId argument
                // counts only when there is no usable source mix.
                if (Node* parent = SceneBusNode(m, source->sceneMixId, b))
                {
                    auto* group = New<GroupNode>(m.allocator);
                    if (group == nullptr)
                        return parent;
                    group->Attach(0, parent);
                    // As with scenes, a group that joins a paused source mix has to be stopped
                    // from the start.
                    if (source->paused)
                        group->StopWithFade(0);
                    source->groups[b] = group;
                    return group;
                }
            }
            return SceneBusNode(m, sceneMixId, b);
        }

        // A custom parent wins over a fixed one. An index out of range or a bus that is not set up
        // falls through to the next choice, and at the end to the endpoint.
        Node* CustomBusParentNode(Impl& m, const CustomBus& bus)
        {
            if (bus.parentCustom >= 0 && static_cast<usize>(bus.parentCustom) < m.customBuses.size())
                return &m.customBuses[static_cast<usize>(bus.parentCustom)]->group;
            if (bus.parentFixed < 4 && m.fixedBusCreated[bus.parentFixed])
                return &m.fixedBusGroups[bus.parentFixed];
            return &m.mixer->Endpoint();
        }

        // The counterpart of VoiceOutputBus for custom buses: the voice feeds the source child,
        // which feeds the scene child, which feeds the bus. Children are made once per mix id and
        // then reused. Where one cannot be allocated, the nearest node already found is returned.
        Node* CustomBusNodeFor(Impl& m, u64 sourceMixId, u64 sceneMixId, usize index)
        {
            CustomBus& bus = *m.customBuses[index];
            Node* node = &bus.group;
            if (SceneMix* s = FindScene(m, sceneMixId))
            {
                auto it = bus.sceneChildren.find(sceneMixId);
                if (it == bus.sceneChildren.end())
                {
                    auto* child = New<GroupNode>(m.allocator);
                    if (child == nullptr)
                        return node;
                    child->Attach(0, &bus.group);
                    // The child starts with its full scene gain, since the next
                    // ApplySceneMixVolumes may be a long time off.
                    child->SetVolume(SceneCustomBusGain(m, *s, index));
                    if (s->paused)
                        child->StopWithFade(0);
                    it = bus.sceneChildren.emplace(sceneMixId, child).first;
                }
                node = it->second;
            }
            if (SourceMix* source = FindSource(m, sourceMixId))
            {
                auto it = bus.sourceChildren.find(sourceMixId);
                if (it == bus.sourceChildren.end())
                {
                    auto* child = New<GroupNode>(m.allocator);
                    if (child == nullptr)
                        return node;
                    // At this point node is the scene's child if there is one, so the scene's
                    // volume and pause reach the source mix too.
                    child->Attach(0, node);
                    if (source->paused)
                        child->StopWithFade(0);
                    it = bus.sourceChildren.emplace(sourceMixId, child).first;
                }
                return it->second;
            }
            return node;
        }

        // The last node of the voice's own chain, which runs sound, low-pass, splitter with the
        // optional ones left out. It is the one to re-attach when the voice moves to another bus.
        Node* VoiceOutputNode(AudioVoice& voice)
        {
            if (voice.sendSplitter != nullptr)
                return voice.sendSplitter;
            if (voice.lowpass != nullptr)
                return voice.lowpass;
            return voice.sound;
        }

        // Does not touch m.customBuses: ApplyBusLayout erases the entry before the call, and the
        // destructor clears the whole list afterwards.
        void DestroyCustomBus(Impl& m, CustomBus* bus)
        {
            DeviceLock lock(m);
            for (AudioVoice& voice : m.voices)
            {
                if (voice.state == VoiceState::Free || voice.customBusName != bus->name)
                    continue;
                // Voices still playing on the bus are moved to the fixed bus they were started
                // with and keep their source and scene mixes. This has to come before the groups
                // they feed are deleted.
                if (Node* last = VoiceOutputNode(voice))
                    last->Attach(0, VoiceOutputBus(m, voice.sourceMixId, voice.sceneMixId, voice.bus));
                voice.customBusName.clear();
            }
            for (auto& [id, child] : bus->sourceChildren)
                Delete(m.allocator, child);
            for (auto& [id, child] : bus->sceneChildren)
                Delete(m.allocator, child);
            ClearEffectChain(m, bus->effects);
            Delete(m.allocator, bus);
        }

        // Made when a voice first asks for a send and then shared by the source mix's voices until
        // DestroySourceMix frees it. After a failed allocation the pointer stays null, and the
        // next call tries again.
        mixer::ReverbNode* SourceMixSendReverb(Impl& m, SourceMix& source)
        {
            if (source.sendReverb == nullptr)
            {
                source.sendReverb = CreateReverbNode(m, {0.6f, 0.4f, 1.0f, 0.0f});
                if (source.sendReverb != nullptr && m.fixedBusCreated[1])
                    source.sendReverb->Attach(0, &m.fixedBusGroups[1]);
            }
            return source.sendReverb;
        }
    } // namespace

    // ======== AudioVfs

    i32 AudioVfs::Open(core::StringView path, u32 mode, File** out) const
    {
        *out = nullptr;
        // The file system offered here is for reading only, so a mode with the write bit is
        // refused before anything else.
        if ((mode & kWrite) != 0)
            return kNotImplemented;
        if (engine == nullptr)
            return kDoesNotExist;
        Impl& m = *engine->m_impl;
        core::UniquePtr<core::Stream> stream;
        const core::StringView prefix("dstream:");
        // The length is compared first, so memcmp does not read past a short path.
        if (path.Size() >= prefix.Size() && std::memcmp(path.Data(), prefix.Data(), prefix.Size()) == 0)
        {
            // The rest of the name is the clip's address in hexadecimal: "dstream:1f" gives 1 * 16
            // + 15 = 31. Both letter cases are accepted, and any other character makes the name
            // unknown.
            u64 address = 0;
            usize digits = 0;
            for (usize i = prefix.Size(); i < path.Size(); ++i, ++digits)
            {
                const char c = path.Data()[i];
                u32 v = 0;
                if (c >= '0' && c <= '9')
                    v = static_cast<u32>(c - '0');
                else if (c >= 'a' && c <= 'f')
                    v = static_cast<u32>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    v = static_cast<u32>(c - 'A' + 10);
                else
                    return kDoesNotExist;
                // Sixteen digits fill 64 bits; one more would push the top digit out and could
                // match the wrong clip.
                if (digits >= 16)
                    return kDoesNotExist;
                address = (address << 4) | v;
            }
            if (digits == 0)
                return kDoesNotExist;
            // The number serves as a key and is not followed as a pointer. Play puts the clip into
            // this map before it opens the stream, and the map's reference is what is used from
            // here on, so an address that is not listed just fails.
            auto it = m.streamedClips.find(reinterpret_cast<const AudioClip*>(static_cast<uintptr_t>(address)));
            if (it == m.streamedClips.end() || !it->second->streamSource)
                return kDoesNotExist;
            stream = it->second->streamSource->Open();
        }
        else if (m.desc.fileSystem != nullptr)
            stream = m.desc.fileSystem->Open(path, core::FileMode::Read);
        if (!stream)
            return kDoesNotExist;
        // Comes from the engine's allocator because Close gives it back there. If it cannot be
        // made, the opened stream is dropped with the local pointer.
        File* file = New<File>(m.allocator);
        if (file == nullptr)
            return kError;
        file->stream = std::move(stream);
        *out = file;
        return kSuccess;
    }

    i32 AudioVfs::Close(File* file) const
    {
        // The file owns its stream, so deleting the record ends both. A null file is accepted.
        if (engine != nullptr)
            Delete(engine->m_impl->allocator, file);
        return kSuccess;
    }

    i32 AudioVfs::Read(File* file, void* buffer, u64 size, u64* bytesRead) const
    {
        // A short read counts as success; the end is reported when bytes were asked for and none
        // came. Asking for 0 bytes succeeds without touching the stream.
        const u64 n = size == 0 ? 0 : file->stream->Read(buffer, size);
        if (bytesRead != nullptr)
            *bytesRead = n;
        return (n > 0 || size == 0) ? kSuccess : kAtEnd;
    }

    i32 AudioVfs::Seek(File* file, i64 offset, u32 origin) const
    {
        // Origin 1 is the current position and 2 is the end; any other value counts from the
        // beginning.
        const core::SeekOrigin o = origin == 1 ? core::SeekOrigin::Current : origin == 2 ? core::SeekOrigin::End : core::SeekOrigin::Begin;
        return file->stream->Seek(offset, o) < 0 ? kError : kSuccess;
    }

    i32 AudioVfs::Tell(File* file, i64* cursor) const
    {
        // On failure the caller's cursor is left as it was.
        const i64 position = file->stream->Tell();
        if (position < 0)
            return kError;
        *cursor = position;
        return kSuccess;
    }

    i32 AudioVfs::Info(File* file, u64* size) const
    {
        // A negative size signals an error, and the caller's value then stays unchanged.
        const i64 bytes = file->stream->Size();
        if (bytes < 0)
            return kError;
        *size = static_cast<u64>(bytes);
        return kSuccess;
    }

    // ======== Engine core

    core::UniquePtr<AudioEngine> AudioEngine::Create(core::Allocator* allocator, core::Allocator* engineAllocator,
                                                     const AudioEngineDesc& desc)
    {
        // Two allocators take part: the first holds the engine object, the second its internal
        // state, nodes, streams and files.
        return core::MakeUnique<AudioEngine>(allocator, engineAllocator, desc);
    }

    AudioEngine::AudioEngine(core::Allocator* allocator, const AudioEngineDesc& desc) : m_impl(New<Impl>(allocator))
    {
        CORE_ASSERT_MSG(m_impl != nullptr, "AudioEngine state allocation failed");
        Impl& m = *m_impl;
        m.allocator = allocator;
        m.desc = desc;
        m.self = this;
        m.vfs.engine = this;
        m.nullMode = desc.forceNullMode;
        // For a device this leaves it paused, so no callback runs while the rest of the state is
        // built.
        InitDevice(m, m.nullMode);
        // Falls back to Null mode when a device was wanted and failed. If Null mode was forced and
        // failed, it is not tried again, and the engine stays off with running false.
        if (!m.running && !m.nullMode)
        {
            core::Log(core::LogLevel::Warning, kCategory,
                      "no playback device available - running headless (Null mode: voices advance silently, handles stay valid)");
            m.nullMode = true;
            InitDevice(m, true);
        }
        if (!m.running)
        {
            core::Log(core::LogLevel::Error, kCategory, "audio engine failed to initialize - audio disabled");
            return;
        }
        // Fixed buses: Master feeds the endpoint, the others feed Master.
        m.fixedBusGroups[0].Attach(0, &m.mixer->Endpoint());
        for (u32 i = 1; i < 4; ++i)
            m.fixedBusGroups[i].Attach(0, &m.fixedBusGroups[0]);
        for (bool& created : m.fixedBusCreated)
            created = true;

        m.memoryVoiceCount = desc.memoryVoiceCount;
        m.streamVoiceCount = desc.streamVoiceCount;
        // All voices are made up front. The list does not grow when sounds are played, so playing
        // takes a free slot or steals one.
        m.voices.resize(static_cast<usize>(m.memoryVoiceCount) + m.streamVoiceCount);
        // A tail keeps its sound slot while the voice is already playing something else, so there
        // has to be one slot for each voice and each tail: 32 + 8 voices and 4 tails need 44.
        const usize slots = m.voices.size() + desc.maxTails;
        m.soundSlots.resize(slots);
        // Each slot is a block of its own, raw and aligned for a SoundNode, so its address stays
        // fixed while the graph points at the sound in it.
        for (auto& slot : m.soundSlots)
            slot = std::make_unique<std::aligned_storage_t<sizeof(SoundNode), alignof(SoundNode)>>();
        // Pushed from the highest number down, so that taking from the back hands out slot 0
        // first.
        for (usize i = slots; i-- > 0;)
            m.freeSoundSlots.push_back(static_cast<u32>(i));

        // Comes last: from here on the worker and the callback run beside this thread and read the
        // state set up above.
        if (m.device != 0)
        {
            m.streamWorker = std::thread(&StreamWorker, &m);
            SDL_PauseAudioDevice(m.device, 0);
        }
    }

    AudioEngine::~AudioEngine()
    {
        // Takes things apart against the flow of sound: first the threads, then the sounds, then
        // the groups they feed, then the buses and last the mixer.
        Impl& m = *m_impl;
        if (m.running)
        {
            if (m.device != 0)
            {
                SDL_PauseAudioDevice(m.device, 1);
                SDL_CloseAudioDevice(m.device);
                // Closing the device ends the callback. With the id at 0 the locks taken below do
                // nothing, which is right, as SDL knows the device no longer.
                m.device = 0;
            }
            // Null mode has no worker, so there may be no thread to join. It has to end before the
            // streams and the allocator's records go.
            if (m.streamWorker.joinable())
            {
                m.stopWorker.store(true);
                m.streamWorker.join();
            }
            while (!m.tails.empty())
                DropTail(m, m.tails.size() - 1);
            for (AudioVoice& voice : m.voices)
                if (voice.state != VoiceState::Free)
                    ReleaseVoice(m, voice);
            // Each call erases its entry, so the loop takes a fresh begin() every time. Source
            // mixes go first because their groups feed the scene groups.
            while (!m.sourceMixes.empty())
                DestroySourceMix(m.sourceMixes.begin()->first);
            while (!m.sceneMixes.empty())
                DestroySceneMix(m.sceneMixes.begin()->first);
            for (usize i = m.customBuses.size(); i-- > 0;)
                DestroyCustomBus(m, m.customBuses[i]);
            // DestroyCustomBus freed the buses but left their pointers in the list.
            m.customBuses.clear();
            // The effect chains come from the allocator and have to be freed while it is still
            // reachable through the state.
            for (u32 b = 0; b < 4; ++b)
                DetachFixedBusEffects(m, b);
            // Runs from 3 down to 0, so Master goes after the buses that feed it.
            for (u32 b = 4; b-- > 0;)
                m.fixedBusGroups[b].DetachAll();
        }
        if (m.sdlAudioInit)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m.mixer.reset();
        Delete(m.allocator, m_impl);
    }

    void AudioEngine::Update(f32 dt)
    {
        Impl& m = *m_impl;
        if (!m.running)
            return;
        // Negative and non-finite steps become 0, and a long stall counts as a quarter of a
        // second, so fades do not jump and Null mode does not render a huge backlog.
        dt = std::clamp(SafeSeconds(dt), 0.0f, 0.25f);
        m.clock += dt;

        for (auto& [id, scene] : m.sceneMixes)
        {
            const f32 target = scene->silenced ? 0.0f : 1.0f;
            // Moves the gain in a straight line over 0.1 s: a step of 0.016 s adds 0.16, and the
            // seventh update reaches 1. The target is met exactly through min and max, so this
            // comparison ends the work.
            if (scene->silenceGain != target)
            {
                const f32 step = dt / 0.1f;
                scene->silenceGain = scene->silenceGain < target ? std::min(target, scene->silenceGain + step)
                                                                  : std::max(target, scene->silenceGain - step);
                ApplySceneMixVolumes(m, id, *scene);
            }
        }

        // With no device asking for samples, time passes by mixing into a buffer nobody hears, so
        // that sounds move on and reach their end. 0.25 s at 48000 Hz is 12000 frames: 11 blocks
        // of 1024 and one of 736.
        if (m.nullMode && dt > 0.0f)
        {
            u64 frames = static_cast<u64>(static_cast<f64>(m.mixer->SampleRate()) * static_cast<f64>(dt));
            if (m.nullScratch.size() < mixer::kChannels * 1024)
                m.nullScratch.resize(mixer::kChannels * 1024);
            while (frames > 0)
            {
                const u64 n = std::min<u64>(frames, 1024);
                // Filled before each block, because there is no worker here and a ring holds a
                // limited number of frames.
                FillAllStreams(m);
                m.mixer->ReadPcmFrames(m.nullScratch.data(), n);
                frames -= n;
            }
        }

        // Walks backwards, since DropTail moves the later entries down.
        for (usize i = m.tails.size(); i-- > 0;)
        {
            bool playing = false;
            {
                DeviceLock lock(m);
                playing = m.tails[i].sound->IsPlaying();
            }
            if (!playing)
                DropTail(m, i);
        }

        for (AudioVoice& voice : m.voices)
        {
            if (voice.state == VoiceState::Free)
                continue;
            // Runs for paused voices too, so the filter already fits the distance when they
            // resume.
            UpdateDistanceLowpass(m, voice);
            // Fades stand still while a voice is paused and go on from the same point afterwards.
            if (voice.state == VoiceState::Playing || voice.state == VoiceState::Stopping)
            {
                if (voice.volumeFade.active)
                {
                    voice.volume = voice.volumeFade.Step(dt);
                    ApplyVoiceVolume(m, voice);
                }
                if (voice.pitchFade.active)
                {
                    voice.pitch = voice.pitchFade.Step(dt);
                    DeviceLock lock(m);
                    voice.sound->SetPitch(voice.pitch);
                }
            }
            bool release = false;
            {
                // A stopping voice is done when its fade has silenced the sound, and a playing one
                // when it reaches its end. Looping and paused voices do not end this way and stay
                // until they are stopped or stolen, or their mix is destroyed.
                DeviceLock lock(m);
                if (voice.state == VoiceState::Stopping && !voice.sound->IsPlaying())
                    release = true;
                else if (voice.state == VoiceState::Playing && !voice.looping && voice.sound->AtEnd())
                    release = true;
            }
            if (release)
                ReleaseVoice(m, voice);
        }
    }

    void AudioEngine::RenderForTest(f32* out, u64 frames)
    {
        Impl& m = *m_impl;
        if (!m.running)
        {
            // The caller still gets defined samples when the engine is off. The buffer has to hold
            // frames times kChannels floats.
            std::memset(out, 0, static_cast<usize>(frames) * mixer::kChannels * sizeof(f32));
            return;
        }
        while (frames > 0)
        {
            const u64 n = std::min<u64>(frames, 1024);
            // With a device the worker fills the rings; in Null mode it has to happen here. It
            // comes before the device lock, in keeping with the order of the two locks.
            if (m.nullMode)
                FillAllStreams(m);
            // With a device open, its callback reads from the same mixer, so the two must not run
            // at once.
            DeviceLock lock(m);
            m.mixer->ReadPcmFrames(out, n);
            out += n * mixer::kChannels;
            frames -= n;
        }
    }

    void AudioEngine::PauseDevice()
    {
        Impl& m = *m_impl;
        // Repeated calls do nothing: pauses are not counted, and one ResumeDevice undoes any
        // number of them.
        if (m.devicePaused)
            return;
        m.devicePaused = true;
        if (m.running && !m.nullMode)
            SDL_PauseAudioDevice(m.device, 1);
    }

    void AudioEngine::ResumeDevice()
    {
        Impl& m = *m_impl;
        if (!m.devicePaused)
            return;
        m.devicePaused = false;
        if (m.running && !m.nullMode)
            SDL_PauseAudioDevice(m.device, 0);
    }

    void AudioEngine::SetMasterVolume(f32 volume)
    {
        Impl& m = *m_impl;
        // Stored even when the engine is off, so MasterVolume reports what was set.
        m.masterVolume = SafeVolume(volume);
        if (m.running)
        {
            DeviceLock lock(m);
            m.mixer->Endpoint().SetVolume(m.masterVolume);
        }
    }

    f32 AudioEngine::MasterVolume() const { return m_impl->masterVolume; }

    void AudioEngine::SetListener(u32 index, core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity)
    {
        Impl& m = *m_impl;
        if (!m.running || index >= m.mixer->ListenerCount())
            return;
        position = FinitePosition(position);
        // A copy for this thread: the low-pass and the choice of a voice to steal read it without
        // the device lock. Both measure from listener 0 alone.
        if (index == 0)
            m.listener0Position = position;
        // All fields change under one lock, so no block is mixed with a new position and an old
        // direction.
        DeviceLock lock(m);
        mixer::Listener& listener = m.mixer->GetListener(index);
        listener.position = position;
        listener.forward = FinitePosition(forward);
        listener.up = FinitePosition(up);
        listener.velocity = FinitePosition(velocity);
    }

    void AudioEngine::SetMainListener(core::Float3 position, core::Float3 forward, core::Float3 up, core::Float3 velocity)
    {
        SetListener(0, position, forward, up, velocity);
    }

    void AudioEngine::SetListenerEnabled(u32 index, bool enabled)
    {
        Impl& m = *m_impl;
        if (!m.running || index >= m.mixer->ListenerCount())
            return;
        DeviceLock lock(m);
        m.mixer->GetListener(index).enabled = enabled;
    }

    bool AudioEngine::GetListener(u32 index, ListenerState& out) const
    {
        Impl& m = *m_impl;
        // When this fails, the caller's structure is left untouched.
        if (!m.running || index >= m.mixer->ListenerCount())
            return false;
        DeviceLock lock(m);
        const auto& listener = m.mixer->GetListener(index);
        out = ListenerState{listener.position, listener.forward, listener.up, listener.velocity, listener.enabled};
        return true;
    }

    // The mixer exists only while the engine runs, so an engine that failed to start reports 0.
    u32 AudioEngine::ListenerCount() const { return m_impl->running ? m_impl->mixer->ListenerCount() : 0; }
    bool AudioEngine::IsNullMode() const { return m_impl->nullMode; }
    bool AudioEngine::IsDevicePaused() const { return m_impl->devicePaused; }
    bool AudioEngine::IsRunning() const { return m_impl->running; }
    u32 AudioEngine::SampleRate() const { return m_impl->running ? m_impl->mixer->SampleRate() : 0; }
    f64 AudioEngine::Clock() const { return m_impl->clock; }

    // ======== Clip cache

    bool AudioEngine::EnsureClipRegistered(const core::Ref<AudioClip>& clip, bool wantMono)
    {
        Impl& m = *m_impl;
        if (!m.running || !clip)
            return false;
        // The entry keeps a reference to the clip, so its address, which is both the map key and
        // part of the name, cannot pass to another clip while it is cached.
        auto& slot = m.clipCache[clip.Get()];
        if (!slot)
        {
            slot = std::make_unique<ClipCacheEntry>();
            slot->clip = clip;
        }
        ClipCacheEntry& entry = *slot;
        char key[64];
        // A failure is not remembered: registered stays false, and the next play tries again and
        // warns again.
        if (!entry.registered)
        {
            FormatClipKey(key, "dclip:", clip.Get());
            bool ok = false;
            if (clip->keepCompressed)
            {
                // The payload stays encoded; each voice decodes it while it plays.
                DecodeInfo info;
                // Only the header data is checked here. More than two channels or a rate the mix
                // cannot take makes the clip unplayable, matching what OpenDecoder refuses.
                ok = clip->PayloadBytes().Probe(info) && info.channels <= 2 && PlayableRate(info.sampleRate);
                if (ok)
                {
                    entry.channels = info.channels;
                    entry.frameCount = info.frameCount;
                    // Play looks the name up in this set to choose a decoder per voice instead of
                    // decoded samples.
                    m.compressedData.insert(key);
                }
            }
            else if (PlayableRate(clip->sampleRate))
            {
                // A document rate that no sound can have marks a broken asset; otherwise the samples
                // play at the rate the decoder found in the payload, which is what they are.
                ++m.decodeCount;
                u32 rate = 0;
                ok = clip->PayloadBytes().DecodeF32(0, entry.samples, entry.channels, entry.frameCount, rate) && PlayableRate(rate);
                // Registers a pointer into entry.samples and copies nothing, so the buffer must
                // stay as it is. The entry sits behind a unique_ptr, so its address holds when the
                // map grows.
                if (ok)
                    m.registeredData[key] = {entry.samples.Data(), entry.frameCount, entry.channels, rate};
            }
            entry.registered = ok;
            if (!ok)
            {
                core::Log(core::LogLevel::Warning, kCategory, "clip failed to decode/register - not playable");
                return false;
            }
        }
        // The mono version is made in addition, the first time a spatial play needs it. If that
        // fails, the clip still counts as registered, and Play uses the version with all its
        // channels.
        if (wantMono && !entry.monoRegistered)
        {
            FormatClipKey(key, "dclipm:", clip.Get());
            ++m.decodeCount;
            u32 channels = 0;
            u32 rate = 0;
            if (clip->PayloadBytes().DecodeF32(1, entry.monoSamples, channels, entry.monoFrameCount, rate) && PlayableRate(rate))
            {
                m.registeredData[key] = {entry.monoSamples.Data(), entry.monoFrameCount, 1, rate};
                entry.monoRegistered = true;
            }
        }
        return true;
    }

    bool AudioEngine::IsClipKeyRegistered(const char* key) const
    {
        return m_impl->registeredData.count(key) != 0 || m_impl->compressedData.count(key) != 0;
    }
    // Counts attempts at a full decode, failed ones included. Clips kept compressed add to it only
    // when a mono version is made.
    u32 AudioEngine::DecodeCount() const { return m_impl->decodeCount; }

    // ======== Voices

    VoiceHandle AudioEngine::Play(const core::Ref<AudioClip>& clip, const PlayParams& params)
    {
        Impl& m = *m_impl;
        if (!m.running || !clip)
            return {};
        const bool streamed = clip->stream;
        // A streamed clip needs a source to open, any other its payload in memory.
        if (streamed ? !clip->streamSource : clip->data.IsEmpty())
            return {};

        // Returns the earlier voice in place of a second one started almost at the same time. With
        // a window of 0.05 s, a play at clock 10.03 after one at 10.00 gets the first handle,
        // provided that voice still exists. The clock moves in Update, so plays between two
        // updates count as simultaneous.
        if (params.retriggerGuard)
        {
            auto it = m.lastPlayByClip.find(clip.Get());
            if (it != m.lastPlayByClip.end() && m.clock - it->second.time < m.desc.retriggerWindowSeconds &&
                FindVoice(m, it->second.handle) != nullptr)
                return it->second.handle;
        }

        bool downmix = false;
        // A sound placed in space comes from one point, so several channels are mixed to one. That
        // works for clips decoded from memory; a streamed clip just gets the warning.
        if (params.spatial && clip->channels > 1)
        {
            if (!streamed)
            {
                downmix = true;
                if (!m.warnedMultiChannelSpatial)
                {
                    m.warnedMultiChannelSpatial = true;
                    core::Log(core::LogLevel::Warning, kCategory,
                              "spatializing a multi-channel clip - downmixing to mono at play; reimport with force-mono to "
                              "avoid the runtime cost (warned once)");
                }
            }
            else if (!m.warnedStreamedMultiChannelSpatial)
            {
                m.warnedStreamedMultiChannelSpatial = true;
                core::Log(core::LogLevel::Warning, kCategory,
                          "spatializing a STREAMED multi-channel clip - reimport with force-mono for correct 3D imaging (warned once)");
            }
        }

        char key[64];
        if (streamed)
        {
            // The name holds no more than an address; this map is where AudioVfs::Open finds the
            // clip for it, so the entry has to be there first.
            m.streamedClips[clip.Get()] = clip;
            FormatClipKey(key, "dstream:", clip.Get());
        }
        else
        {
            // Checked before a voice is allocated, so a broken clip does not steal one from a
            // sound that plays.
            if (!EnsureClipRegistered(clip, downmix))
                return {};
            const bool mono = downmix && m.clipCache[clip.Get()]->monoRegistered;
            FormatClipKey(key, mono ? "dclipm:" : "dclip:", clip.Get());
        }

        const i32 slot = AllocateVoice(m, streamed, params.priority);
        if (slot < 0)
            return {};
        if (m.freeSoundSlots.empty())
            return {};
        const u32 soundSlot = m.freeSoundSlots.back();
        m.freeSoundSlots.pop_back();
        AudioVoice& voice = m.voices[static_cast<usize>(slot)];

        u64 sceneMixId = params.sceneMixId;
        // The source mix decides the scene: params.sceneMixId is ignored when a source mix is
        // named, and an unknown source mix means no scene.
        if (params.sourceMixId != 0)
        {
            SourceMix* source = FindSource(m, params.sourceMixId);
            sceneMixId = source != nullptr ? source->sceneMixId : 0;
        }

        // Held until the function returns, so the callback does not meet the voice while its nodes
        // are only partly connected.
        DeviceLock lock(m);
        Node* output = VoiceOutputBus(m, params.sourceMixId, sceneMixId, params.bus);
        std::string customBusName;
        if (params.customBus.Size() > 0)
        {
            const i32 index = FindCustomBus(params.customBus.View());
            // An unknown bus is no failure: the voice plays on its fixed bus, and customBusName
            // stays empty so that it is not taken for a voice of a custom bus.
            if (index < 0 || !m.customBuses[static_cast<usize>(index)]->created)
            {
                if (!m.warnedUnknownCustomBus)
                {
                    m.warnedUnknownCustomBus = true;
                    core::Log(core::LogLevel::Warning, kCategory,
                              "play addressed unknown custom bus '{}' - using the fixed bus (warned once)", params.customBus.View());
                }
            }
            else
            {
                output = CustomBusNodeFor(m, params.sourceMixId, sceneMixId, static_cast<usize>(index));
                customBusName = ToStd(params.customBus.View());
            }
        }

        // Initialise the sound from its name.
        SoundNode* sound = nullptr;
        StreamPlayback* stream = nullptr;
        if (streamed)
        {
            const bool looping = params.loop || clip->loop;
            // The clip's loop points count only when the voice loops; a single play runs through
            // the whole file.
            const bool region = looping && (clip->loopStartFrame != 0 || clip->loopEndFrame > 0);
            stream = OpenStream(m, key, looping, region ? clip->loopStartFrame : 0, region ? clip->loopEndFrame : 0);
            // Built in place in the preallocated slot; FreeSound later runs the destructor and
            // gives the slot back.
            if (stream != nullptr)
                sound = new (m.soundSlots[soundSlot].get()) SoundNode(*m.mixer, stream->ring.get());
        }
        else if (m.compressedData.count(key) != 0)
        {
            const bool looping = params.loop || clip->loop;
            const bool region = looping && (clip->loopStartFrame != 0 || clip->loopEndFrame > 0);
            stream = OpenCompressed(m, *clip, looping, region ? clip->loopStartFrame : 0, region ? clip->loopEndFrame : 0);
            if (stream != nullptr)
                sound = new (m.soundSlots[soundSlot].get()) SoundNode(*m.mixer, stream->ring.get());
        }
        else
        {
            auto it = m.registeredData.find(key);
            if (it != m.registeredData.end())
                sound = new (m.soundSlots[soundSlot].get()) SoundNode(*m.mixer, it->second);
        }
        if (sound == nullptr)
        {
            // Gives the sound slot back. The voice slot needs no release, because AllocateVoice
            // returned it free and its state has not been changed.
            m.freeSoundSlots.push_back(soundSlot);
            voice.generation += 1;
            voice.sound = nullptr;
            core::Log(core::LogLevel::Warning, kCategory, "voice init failed for clip");
            return {};
        }
        // Connected straight to the output for now; the low-pass and the splitter are put in
        // between below. If either cannot be made, the route stays complete.
        sound->Attach(0, output);

        voice.sound = sound;
        voice.soundSlot = soundSlot;
        voice.stream = stream;
        voice.soundInitialised = true;
        voice.state = params.startPaused ? VoiceState::Paused : VoiceState::Playing;
        voice.priority = params.priority;
        voice.spatial = params.spatial;
        voice.position = FinitePosition(params.position);
        voice.volume = SafeVolume(params.volume);
        voice.pitch = SafePitch(params.pitch);
        // The record may still hold the fades of the sound that used it before.
        voice.volumeFade = Fade();
        voice.pitchFade = Fade();
        voice.bus = params.bus;
        voice.customBusName = customBusName;
        voice.sourceMixId = params.sourceMixId;
        voice.sceneMixId = sceneMixId;
        voice.clip = clip;
        voice.looping = params.loop || clip->loop;

        // Distance low-pass; a voice whose node cannot be made plays without it.
        BiquadNode* lowpass = nullptr;
        // Starts at the ceiling, all but open. The last cutoff of 0 makes the next Update set the
        // value for the real distance.
        if (params.spatial && params.distanceLowpassHz > 0.0f && std::isfinite(params.distanceLowpassHz) && output != nullptr)
            lowpass = New<BiquadNode>(m.allocator, BiquadNode::Kind::LowPass, m.mixer->SampleRate(), LowpassCeilingHz(m));
        if (lowpass != nullptr)
        {
            // The new node gets its way out first, then the sound is turned to it.
            lowpass->Attach(0, output);
            sound->Attach(0, lowpass);
            voice.lowpass = lowpass;
            voice.lowpassHz = params.distanceLowpassHz;
            voice.minDistance = Finite(params.minDistance, 1.0f);
            voice.maxDistance = Finite(params.maxDistance, 100.0f);
            voice.lastCutoffHz = 0.0f;
        }

        // Reverb send; without a reverb or a splitter the voice plays without it.
        const f32 send = Finite(params.reverbSend, 0.0f);
        // The reverb belongs to a source mix, so a voice outside any source mix gets no send,
        // whatever level was asked for.
        SourceMix* sendSource = (send > 0.0f && output != nullptr) ? FindSource(m, params.sourceMixId) : nullptr;
        mixer::ReverbNode* reverb = sendSource != nullptr ? SourceMixSendReverb(m, *sendSource) : nullptr;
        SplitterNode* splitter = reverb != nullptr ? New<SplitterNode>(m.allocator) : nullptr;
        if (splitter != nullptr)
        {
            // Output 0 carries the voice on to its bus, and output 1 carries the send to the
            // reverb, scaled by the send level.
            splitter->Attach(0, output);
            splitter->Attach(1, reverb);
            // The splitter goes behind the low-pass if there is one, so the send is filtered by
            // distance as well.
            Node* last = voice.lowpass != nullptr ? static_cast<Node*>(voice.lowpass) : sound;
            last->Attach(0, splitter);
            splitter->SetOutputVolume(1, std::clamp(send, 0.0f, 1.0f));
            voice.sendSplitter = splitter;
            voice.sendLevel = std::clamp(send, 0.0f, 1.0f);
        }

        sound->SetVolume(SafeVolume(voice.volume * Finite(clip->gain, 0.0f)));
        sound->SetPitch(voice.pitch);
        sound->SetLooping(voice.looping);
        if (stream != nullptr)
            stream->looping.store(voice.looping);
        // A loop end of 0 means the end of the clip, so the frame count takes its place: start
        // 1000 and end 0 in a clip of 48000 frames loops over 1000 to 48000.
        if (voice.looping && (clip->loopStartFrame != 0 || clip->loopEndFrame > 0))
            sound->SetLoopRegion(clip->loopStartFrame, clip->loopEndFrame == 0 ? clip->frameCount : clip->loopEndFrame);

        if (params.spatial)
        {
            sound->SetSpatialization(true);
            mixer::SpatialParams& spatial = sound->Spatial();
            spatial.position = voice.position;
            spatial.velocity = FinitePosition(params.velocity);
            const u8 model = params.attenuationModel;
            // Models 0, 2 and 3 are taken as given; any other number becomes 1.
            spatial.attenuationModel = (model == 0 || model == 2 || model == 3) ? model : 1;
            spatial.minDistance = Finite(params.minDistance, 1.0f);
            spatial.maxDistance = Finite(params.maxDistance, 100.0f);
            spatial.rolloff = Finite(params.rolloff, 1.0f);
            spatial.dopplerFactor = Finite(params.dopplerFactor, 1.0f);
            // A full circle in both angles means no direction, so the cone fields are left as they
            // are.
            if (params.coneInnerDegrees < 360.0f || params.coneOuterDegrees < 360.0f)
            {
                spatial.coneInner = Finite(params.coneInnerDegrees, 360.0f) * kDegreesToRadians;
                spatial.coneOuter = Finite(params.coneOuterDegrees, 360.0f) * kDegreesToRadians;
                spatial.coneOuterGain = Finite(params.coneOuterGain, 0.0f);
            }
        }
        else
        {
            sound->SetSpatialization(false);
            sound->SetPan(Finite(params.pan, 0.0f));
        }
        if (!params.startPaused)
            sound->Start();

        // The generation was raised when the slot was last freed, so older handles to it do not
        // match this one.
        const VoiceHandle handle{static_cast<u32>(slot), voice.generation};
        if (params.retriggerGuard)
            m.lastPlayByClip[clip.Get()] = {m.clock, handle};
        return handle;
    }

    VoiceHandle AudioEngine::PlayMusic(const core::Ref<AudioClip>& clip, f32 crossFadeSeconds, f32 volume, u64 sceneMixId)
    {
        Impl& m = *m_impl;
        if (!m.running)
            return {};
        SceneMix* scene = FindScene(m, sceneMixId);
        // Each scene has its own current music, and plays without a known scene share the
        // engine-wide one, so a change in one scene leaves the music of the others alone.
        VoiceHandle& stored = scene != nullptr ? scene->musicVoice : m.musicVoice;
        const u64 ms = Milliseconds(crossFadeSeconds);
        // The old track fades out over the same time as the new one fades in. One that is stopping
        // already keeps its own fade.
        if (AudioVoice* old = FindVoice(m, stored); old != nullptr && old->state != VoiceState::Stopping)
        {
            DeviceLock lock(m);
            old->sound->StopWithFade(MsToFrames(m, ms));
            old->state = VoiceState::Stopping;
        }
        stored = VoiceHandle();
        PlayParams params;
        params.bus = static_cast<u8>(AudioBus::Music);
        params.volume = volume;
        params.loop = true;
        // With the guard on, restarting the same clip could return the old voice, which was just
        // told to stop.
        params.retriggerGuard = false;
        params.sceneMixId = scene != nullptr ? sceneMixId : 0;
        const VoiceHandle handle = Play(clip, params);
        // A cross-fade of 0 skips the fade-in, and the new track starts at its full volume.
        if (AudioVoice* voice = FindVoice(m, handle); voice != nullptr && ms != 0)
        {
            DeviceLock lock(m);
            voice->sound->SetFade(0.0f, 1.0f, MsToFrames(m, ms));
        }
        // The scene mix may have gone during Play; look it up again.
        scene = FindScene(m, sceneMixId);
        (scene != nullptr ? scene->musicVoice : m.musicVoice) = handle;
        return handle;
    }

    void AudioEngine::StopMusic(f32 fadeSeconds, u64 sceneMixId)
    {
        Impl& m = *m_impl;
        if (!m.running)
            return;
        SceneMix* scene = FindScene(m, sceneMixId);
        VoiceHandle& stored = scene != nullptr ? scene->musicVoice : m.musicVoice;
        if (AudioVoice* old = FindVoice(m, stored); old != nullptr && old->state != VoiceState::Stopping)
        {
            DeviceLock lock(m);
            old->sound->StopWithFade(MsToFrames(m, Milliseconds(fadeSeconds)));
            old->state = VoiceState::Stopping;
        }
        // Forgotten at once, although the voice may still be fading; from here on it lives like
        // any other stopping voice until Update frees it.
        stored = VoiceHandle();
    }

    VoiceHandle AudioEngine::MusicVoice(u64 sceneMixId) const
    {
        const SceneMix* scene = FindScene(*m_impl, sceneMixId);
        return scene != nullptr ? scene->musicVoice : m_impl->musicVoice;
    }

    void AudioEngine::Stop(VoiceHandle handle) { StopWithFade(handle, 0.0f); }

    void AudioEngine::StopWithFade(VoiceHandle handle, f32 seconds)
    {
        Impl& m = *m_impl;
        AudioVoice* voice = FindVoice(m, handle);
        if (voice == nullptr || voice->state == VoiceState::Stopping)
            return;
        // A paused voice is silent already, so it is freed without a fade.
        if (voice->state == VoiceState::Paused)
        {
            ReleaseVoice(m, *voice);
            return;
        }
        // The configured stop fade is the lower limit: with 0 s asked for and 0.01 s configured,
        // the fade takes 10 ms, or 480 frames at 48000 Hz. The voice keeps its slot and handle
        // until Update sees that the sound has stopped.
        const u64 ms = std::max(Milliseconds(seconds), Milliseconds(m.desc.stopFadeSeconds));
        DeviceLock lock(m);
        voice->sound->StopWithFade(std::max<u64>(1, MsToFrames(m, ms)));
        voice->state = VoiceState::Stopping;
    }

    void AudioEngine::StopAll()
    {
        Impl& m = *m_impl;
        // Stop may free a paused voice on the spot but does not change the length of the list, so
        // walking by index holds.
        for (u32 i = 0; i < m.voices.size(); ++i)
            if (m.voices[i].state != VoiceState::Free)
                Stop({i, m.voices[i].generation});
    }

    void AudioEngine::StopAllInSourceMix(u64 sourceMixId)
    {
        Impl& m = *m_impl;
        if (sourceMixId == 0)
            return;
        for (u32 i = 0; i < m.voices.size(); ++i)
            if (m.voices[i].state != VoiceState::Free && m.voices[i].sourceMixId == sourceMixId)
                Stop({i, m.voices[i].generation});
    }

    void AudioEngine::StopScene(u64 sceneMixId, f32 fadeSeconds)
    {
        Impl& m = *m_impl;
        SceneMix* scene = FindScene(m, sceneMixId);
        if (!m.running || scene == nullptr)
            return;
        // Unlike Stop, this applies no lower limit, so 0 seconds gives a fade of 0 frames.
        const u64 frames = MsToFrames(m, Milliseconds(fadeSeconds));
        for (AudioVoice& voice : m.voices)
        {
            if (voice.state == VoiceState::Free || voice.sceneMixId != sceneMixId)
                continue;
            if (voice.state == VoiceState::Paused)
                ReleaseVoice(m, voice);
            else if (voice.state != VoiceState::Stopping)
            {
                DeviceLock lock(m);
                voice.sound->StopWithFade(frames);
                voice.state = VoiceState::Stopping;
            }
        }
        scene->musicVoice = VoiceHandle();
        // Lifts the pause; otherwise the scene's groups would stay stopped, and sounds played into
        // it later would not be heard.
        if (scene->paused)
            SetScenePaused(sceneMixId, false);
    }

    void AudioEngine::SetVoicePaused(VoiceHandle handle, bool paused)
    {
        Impl& m = *m_impl;
        AudioVoice* voice = FindVoice(m, handle);
        // A voice that is stopping can be neither paused nor brought back.
        if (voice == nullptr || voice->state == VoiceState::Stopping)
            return;
        const u64 frames = std::max<u64>(1, MsToFrames(m, Milliseconds(m.desc.stopFadeSeconds)));
        DeviceLock lock(m);
        if (paused && voice->state == VoiceState::Playing)
        {
            // Pausing is a short fade into a stop. The Paused state is what tells Update to leave
            // the silent sound alone instead of freeing it.
            voice->sound->StopWithFade(frames);
            voice->state = VoiceState::Paused;
        }
        else if (!paused && voice->state == VoiceState::Paused)
        {
            // The stop time from the pause has to be cleared before the sound starts again, and
            // the fade brings it back without a click.
            voice->sound->ResetStopTimeAndFade();
            voice->sound->SetFade(0.0f, 1.0f, frames);
            voice->sound->Start();
            voice->state = VoiceState::Playing;
        }
    }

    void AudioEngine::SetVoiceVolume(VoiceHandle handle, f32 volume, f32 seconds)
    {
        Impl& m = *m_impl;
        AudioVoice* voice = FindVoice(m, handle);
        if (voice == nullptr)
            return;
        volume = SafeVolume(volume);
        seconds = SafeSeconds(seconds);
        // Starts from the present volume, so a new fade that replaces a running one does not jump.
        // Update does the steps; negative and non-finite lengths take the immediate path.
        if (seconds > 0.0f)
            voice->volumeFade.Start(voice->volume, volume, seconds);
        else
        {
            voice->volume = volume;
            // A fade still running would overwrite the new volume at the next Update.
            voice->volumeFade.active = false;
            ApplyVoiceVolume(m, *voice);
        }
    }

    void AudioEngine::SetVoicePitch(VoiceHandle handle, f32 pitch, f32 seconds)
    {
        Impl& m = *m_impl;
        AudioVoice* voice = FindVoice(m, handle);
        if (voice == nullptr)
            return;
        pitch = SafePitch(pitch);
        seconds = SafeSeconds(seconds);
        // Works like the volume fade: it starts at the present pitch, and Update moves it on.
        if (seconds > 0.0f)
            voice->pitchFade.Start(voice->pitch, pitch, seconds);
        else
        {
            voice->pitch = pitch;
            voice->pitchFade.active = false;
            DeviceLock lock(m);
            voice->sound->SetPitch(pitch);
        }
    }

    void AudioEngine::SetVoicePan(VoiceHandle handle, f32 pan)
    {
        Impl& m = *m_impl;
        if (AudioVoice* voice = FindVoice(m, handle))
        {
            DeviceLock lock(m);
            voice->sound->SetPan(Finite(pan, 0.0f));
        }
    }

    void AudioEngine::SetVoiceLooping(VoiceHandle handle, bool loop)
    {
        Impl& m = *m_impl;
        if (AudioVoice* voice = FindVoice(m, handle))
        {
            voice->looping = loop;
            DeviceLock lock(m);
            voice->sound->SetLooping(loop);
            // A streamed sound loops in its decoder, so the flag has to reach the stream as well
            // as the sound. The voice's own flag tells Update whether reaching the end frees the
            // voice.
            if (voice->stream != nullptr)
                voice->stream->looping.store(loop);
        }
    }

    void AudioEngine::SetVoicePosition(VoiceHandle handle, core::Float3 position, core::Float3 velocity)
    {
        Impl& m = *m_impl;
        if (AudioVoice* voice = FindVoice(m, handle))
        {
            // The voice keeps a copy for this thread's distance tests, and the sound gets another
            // for the mix. The low-pass follows at the next Update.
            voice->position = FinitePosition(position);
            DeviceLock lock(m);
            voice->sound->Spatial().position = voice->position;
            voice->sound->Spatial().velocity = FinitePosition(velocity);
        }
    }

    void AudioEngine::SetVoiceReverbSend(VoiceHandle handle, f32 level)
    {
        Impl& m = *m_impl;
        AudioVoice* voice = FindVoice(m, handle);
        // The splitter is made by Play alone, so a voice started with a send of 0 cannot be given
        // one here.
        if (voice == nullptr || voice->sendSplitter == nullptr)
            return;
        voice->sendLevel = std::clamp(Finite(level, 0.0f), 0.0f, 1.0f);
        DeviceLock lock(m);
        voice->sendSplitter->SetOutputVolume(1, voice->sendLevel);
    }

    bool AudioEngine::IsVoiceValid(VoiceHandle handle) const { return FindVoice(*m_impl, handle) != nullptr; }

    bool AudioEngine::IsVoicePlaying(VoiceHandle handle) const
    {
        const AudioVoice* voice = FindVoice(*m_impl, handle);
        return voice != nullptr && voice->state == VoiceState::Playing;
    }

    bool AudioEngine::GetVoiceInfo(VoiceHandle handle, VoiceInfo& info) const
    {
        // Cleared first, so a stale handle does not leave the caller with the data of an earlier
        // query.
        info = VoiceInfo();
        Impl& m = *m_impl;
        const AudioVoice* voice = FindVoice(m, handle);
        if (voice == nullptr)
            return false;
        info.valid = true;
        info.playing = voice->state == VoiceState::Playing;
        info.paused = voice->state == VoiceState::Paused;
        info.stopping = voice->state == VoiceState::Stopping;
        info.spatial = voice->spatial;
        info.volume = voice->volume;
        info.pitch = voice->pitch;
        info.bus = voice->bus;
        info.customBusName = core::WideString(core::StringView(voice->customBusName.data(), voice->customBusName.size()));
        info.priority = voice->priority;
        info.position = voice->position;
        if (voice->sound)
        {
            DeviceLock lock(m);
            info.velocity = voice->sound->Spatial().velocity;
        }
        info.lastCutoffHz = voice->lastCutoffHz;
        info.sendLevel = voice->sendLevel;
        if (voice->soundInitialised)
        {
            // The audio thread moves the cursor, so it is read under the lock.
            DeviceLock lock(m);
            info.cursorSeconds = voice->sound->CursorSeconds();
        }
        return true;
    }

    u32 AudioEngine::ActiveVoiceCount() const
    {
        u32 count = 0;
        // Paused and stopping voices count, since they hold a slot; tails are counted by
        // TailCount.
        for (const AudioVoice& voice : m_impl->voices)
            count += voice.state != VoiceState::Free ? 1 : 0;
        return count;
    }

    u32 AudioEngine::TailCount() const { return static_cast<u32>(m_impl->tails.size()); }

    // ======== Fixed buses

    void AudioEngine::SetBusVolume(u8 bus, f32 volume)
    {
        Impl& m = *m_impl;
        if (bus >= 4)
            return;
        // Remembered while the bus is muted too, so that SetBusMuted can restore it. The group
        // itself then stays at 0.
        m.fixedBusVolume[bus] = SafeVolume(volume);
        if (m.running && m.fixedBusCreated[bus] && !m.fixedBusMuted[bus])
        {
            DeviceLock lock(m);
            m.fixedBusGroups[bus].SetVolume(m.fixedBusVolume[bus]);
        }
    }

    void AudioEngine::SetBusMuted(u8 bus, bool muted)
    {
        Impl& m = *m_impl;
        if (bus >= 4)
            return;
        m.fixedBusMuted[bus] = muted;
        if (m.running && m.fixedBusCreated[bus])
        {
            DeviceLock lock(m);
            m.fixedBusGroups[bus].SetVolume(muted ? 0.0f : m.fixedBusVolume[bus]);
        }
    }

    f32 AudioEngine::BusVolume(u8 bus) const { return bus < 4 ? m_impl->fixedBusVolume[bus] : 0.0f; }
    bool AudioEngine::IsBusMuted(u8 bus) const { return bus < 4 && m_impl->fixedBusMuted[bus]; }
    u32 AudioEngine::BusEffectCount(u8 bus) const { return bus < 4 ? static_cast<u32>(m_impl->fixedBusEffects[bus].size()) : 0; }

    // ======== Custom buses

    i32 AudioEngine::FindCustomBus(core::StringView name) const
    {
        const auto& buses = m_impl->customBuses;
        // Compares exactly, upper and lower case included, unlike the names of the fixed buses.
        // The index holds until ApplyBusLayout changes the list.
        for (usize i = 0; i < buses.size(); ++i)
            if (buses[i]->name.size() == name.Size() && std::memcmp(buses[i]->name.data(), name.Data(), name.Size()) == 0)
                return static_cast<i32>(i);
        return -1;
    }

    u32 AudioEngine::CustomBusCount() const { return static_cast<u32>(m_impl->customBuses.size()); }

    void AudioEngine::SetCustomBusVolume(core::StringView name, f32 volume)
    {
        Impl& m = *m_impl;
        const i32 index = FindCustomBus(name);
        if (index < 0)
            return;
        CustomBus& bus = *m.customBuses[static_cast<usize>(index)];
        bus.volume = SafeVolume(volume);
        DeviceLock lock(m);
        // A muted bus only stores the volume; the group gets it when the bus is unmuted.
        if (!bus.muted)
            bus.group.SetVolume(bus.volume);
    }

    void AudioEngine::SetCustomBusMuted(core::StringView name, bool muted)
    {
        Impl& m = *m_impl;
        const i32 index = FindCustomBus(name);
        if (index < 0)
            return;
        CustomBus& bus = *m.customBuses[static_cast<usize>(index)];
        bus.muted = muted;
        DeviceLock lock(m);
        bus.group.SetVolume(muted ? 0.0f : bus.volume);
    }

    f32 AudioEngine::CustomBusVolume(core::StringView name) const
    {
        const i32 index = FindCustomBus(name);
        return index < 0 ? 0.0f : m_impl->customBuses[static_cast<usize>(index)]->volume;
    }

    bool AudioEngine::IsCustomBusMuted(core::StringView name) const
    {
        const i32 index = FindCustomBus(name);
        return index >= 0 && m_impl->customBuses[static_cast<usize>(index)]->muted;
    }

    u32 AudioEngine::CustomBusEffectCount(core::StringView name) const
    {
        const i32 index = FindCustomBus(name);
        return index < 0 ? 0 : static_cast<u32>(m_impl->customBuses[static_cast<usize>(index)]->effects.size());
    }

    i32 AudioEngine::CustomBusParent(core::StringView name, u8& parentFixed) const
    {
        // A result of -1 means either an unknown bus or one whose parent is fixed. In the second
        // case parentFixed says which; for an unknown bus it is 0.
        parentFixed = 0;
        const i32 index = FindCustomBus(name);
        if (index < 0)
            return -1;
        const CustomBus& bus = *m_impl->customBuses[static_cast<usize>(index)];
        parentFixed = bus.parentFixed;
        return bus.parentCustom;
    }

    void AudioEngine::ApplyBusLayout(const AudioBusLayout& layout)
    {
        Impl& m = *m_impl;
        if (!m.running)
            return;
        // Held for the whole change, so no block is mixed with half a layout. The setters called
        // below lock again inside it.
        DeviceLock lock(m);
        for (u8 b = 0; b < 4; ++b)
        {
            SetBusVolume(b, layout.buses[b].volume);
            SetBusMuted(b, layout.buses[b].muted);
            // The old chain has to go before the new one is built into the same vector.
            DetachFixedBusEffects(m, b);
            if (m.fixedBusCreated[b])
                BuildEffectChain(m, m.fixedBusGroups[b], m.fixedBusEffects[b], FixedBusParent(m, b), layout.buses[b].effects);
        }

        // 1. Accepted entries.
        std::vector<const AudioCustomBusDesc*> accepted;
        std::vector<std::string> names;
        for (usize i = 0; i < layout.customBuses.Size(); ++i)
        {
            const AudioCustomBusDesc& entry = layout.customBuses[i];
            std::string name = ToStd(entry.name.View());
            if (name.empty())
                continue;
            // The first entry of a name wins. Case counts here, so "Voice" and "voice" are two
            // buses, while the test against the fixed names below ignores case.
            if (std::find(names.begin(), names.end(), name) != names.end())
            {
                core::Log(core::LogLevel::Warning, kCategory, "bus layout: duplicate custom bus '{}' ignored", entry.name.View());
                continue;
            }
            if (FixedBusByName(name) >= 0)
            {
                core::Log(core::LogLevel::Warning, kCategory, "bus layout: custom bus '{}' shadows a fixed bus - ignored",
                          entry.name.View());
                continue;
            }
            // accepted and names run in step: the same index means the same bus in both. The
            // pointers lead into the layout, which outlasts this call.
            accepted.push_back(&entry);
            names.push_back(std::move(name));
        }
        // 2. Remove buses the layout no longer has.
        for (usize i = m.customBuses.size(); i-- > 0;)
            if (std::find(names.begin(), names.end(), m.customBuses[i]->name) == names.end())
            {
                // Buses that stay are kept as they are, so their voices play on. The entry leaves
                // the list before the bus is destroyed, and walking backwards keeps the remaining
                // indices right.
                CustomBus* bus = m.customBuses[i];
                m.customBuses.erase(m.customBuses.begin() + static_cast<isize>(i));
                DestroyCustomBus(m, bus);
            }
        // 3. New buses.
        for (const std::string& name : names)
            if (FindCustomBus(core::StringView(name.data(), name.size())) < 0)
            {
                auto* bus = New<CustomBus>(m.allocator);
                if (bus == nullptr)
                    continue;
                bus->name = name;
                // Fed to Master for the time being, until step 6 attaches the real parent.
                bus->group.Attach(0, &m.fixedBusGroups[0]);
                m.customBuses.push_back(bus);
            }
        // 4. Parents.
        for (usize i = 0; i < accepted.size(); ++i)
        {
            CustomBus& bus = *m.customBuses[static_cast<usize>(FindCustomBus(core::StringView(names[i].data(), names[i].size())))];
            // Parents are stored as indices, and the removals above may have shifted them, so each
            // one is worked out again. Without a valid parent name the bus belongs to Master.
            bus.parentFixed = 0;
            bus.parentCustom = -1;
            const std::string parent = ToStd(accepted[i]->parent.View());
            if (parent.empty())
                continue;
            const i32 fixed = FixedBusByName(parent);
            if (fixed >= 0)
            {
                bus.parentFixed = static_cast<u8>(fixed);
                continue;
            }
            const i32 custom = FindCustomBus(core::StringView(parent.data(), parent.size()));
            if (custom < 0 || m.customBuses[static_cast<usize>(custom)] == &bus)
                core::Log(core::LogLevel::Warning, kCategory, "bus layout: custom bus '{}' has unknown parent '{}' - parented to Master",
                          accepted[i]->name.View(), accepted[i]->parent.View());
            else
                bus.parentCustom = custom;
        }
        // 5. Cycles.
        for (usize i = 0; i < m.customBuses.size(); ++i)
        {
            CustomBus& bus = *m.customBuses[i];
            // Follows the parents upward to see whether the walk comes back to this bus. With a
            // under b and b under a, the walk from a reaches a again and a moves to Master; b then
            // leads to a and ends there, so b stays where it is. The limit on steps ends walks
            // caught in a ring that does not include this bus.
            i32 walk = bus.parentCustom;
            for (usize steps = 0; walk >= 0 && steps <= m.customBuses.size(); ++steps)
            {
                if (static_cast<usize>(walk) == i)
                {
                    core::Log(core::LogLevel::Warning, kCategory,
                              "bus layout: custom bus '{}' is part of a parent CYCLE - parented to Master",
                              core::StringView(bus.name.data(), bus.name.size()));
                    bus.parentCustom = -1;
                    bus.parentFixed = 0;
                    break;
                }
                walk = m.customBuses[static_cast<usize>(walk)]->parentCustom;
            }
        }
        // 6. Settings and chains.
        for (usize i = 0; i < accepted.size(); ++i)
        {
            CustomBus& bus = *m.customBuses[static_cast<usize>(FindCustomBus(core::StringView(names[i].data(), names[i].size())))];
            bus.volume = SafeVolume(accepted[i]->volume);
            bus.muted = accepted[i]->muted;
            bus.group.SetVolume(bus.muted ? 0.0f : bus.volume);
            Node* parent = CustomBusParentNode(m, bus);
            // Moves the group off its old chain before that chain is deleted. Attaching waits for
            // this step because a ring among the parents would put a ring into the graph.
            bus.group.Attach(0, parent);
            ClearEffectChain(m, bus.effects);
            BuildEffectChain(m, bus.group, bus.effects, parent, accepted[i]->effects);
        }
        // 7. Scene mixes' custom bus gains depend on the parents.
        for (auto& [id, scene] : m.sceneMixes)
            ApplySceneMixVolumes(m, id, *scene);
    }

    // ======== Scene mixes and source mixes

    u64 AudioEngine::CreateSceneMix()
    {
        Impl& m = *m_impl;
        if (!m.running)
            return 0;
        auto* scene = New<SceneMix>(m.allocator);
        if (scene == nullptr)
            return 0;
        // Ids only count up, so the id of a destroyed mix does not come to name a new one. 0 is
        // returned for failure.
        const u64 id = m.nextSceneMixId++;
        m.sceneMixes[id] = scene;
        return id;
    }

    void AudioEngine::DestroySceneMix(u64 id)
    {
        Impl& m = *m_impl;
        SceneMix* scene = FindScene(m, id);
        if (scene == nullptr)
            return;
        // The ids are collected first, because DestroySourceMix erases from the map this loop
        // walks.
        std::vector<u64> sources;
        for (auto& [sourceId, source] : m.sourceMixes)
            if (source->sceneMixId == id)
                sources.push_back(sourceId);
        for (u64 sourceId : sources)
            DestroySourceMix(sourceId);
        // These are the voices that play in the scene without a source mix; the others went with
        // their source mixes above.
        for (AudioVoice& voice : m.voices)
            if (voice.state != VoiceState::Free && voice.sceneMixId == id)
                ReleaseVoice(m, voice);
        // By now no voice and no source mix feeds these groups. The engine's custom buses stay,
        // and just this scene's children on them are removed.
        DeviceLock lock(m);
        for (CustomBus* bus : m.customBuses)
            if (auto it = bus->sceneChildren.find(id); it != bus->sceneChildren.end())
            {
                Delete(m.allocator, it->second);
                bus->sceneChildren.erase(it);
            }
        for (GroupNode* group : scene->groups)
            Delete(m.allocator, group);
        Delete(m.allocator, scene);
        m.sceneMixes.erase(id);
    }

    bool AudioEngine::HasSceneMix(u64 id) const { return FindScene(*m_impl, id) != nullptr; }

    void AudioEngine::SetSceneBusVolume(u64 id, u8 bus, f32 volume)
    {
        if (SceneMix* s = FindScene(*m_impl, id); s != nullptr && bus < 4)
        {
            s->busVolume[bus] = SafeVolume(volume);
            ApplySceneMixVolumes(*m_impl, id, *s);
        }
    }

    void AudioEngine::SetSceneBusMuted(u64 id, u8 bus, bool muted)
    {
        if (SceneMix* s = FindScene(*m_impl, id); s != nullptr && bus < 4)
        {
            s->busMuted[bus] = muted;
            ApplySceneMixVolumes(*m_impl, id, *s);
        }
    }

    f32 AudioEngine::SceneBusVolume(u64 id, u8 bus) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        // An unknown scene or bus reports 1, the neutral gain.
        return (s != nullptr && bus < 4) ? s->busVolume[bus] : 1.0f;
    }

    bool AudioEngine::IsSceneBusMuted(u64 id, u8 bus) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        return s != nullptr && bus < 4 && s->busMuted[bus];
    }

    void AudioEngine::SetSceneMasterVolume(u64 id, f32 volume)
    {
        if (SceneMix* s = FindScene(*m_impl, id))
        {
            s->masterVolume = SafeVolume(volume);
            ApplySceneMixVolumes(*m_impl, id, *s);
        }
    }

    namespace
    {
        // Adds a neutral entry, volume 1 and not muted, when the name is new. The bus need not
        // exist: the setting waits until a layout brings a bus of that name. The reference is good
        // until the next entry is added.
        CustomBusSetting& SettingFor(SceneMix& s, core::StringView name)
        {
            const std::string key = ToStd(name);
            for (CustomBusSetting& setting : s.customBusSettings)
                if (setting.name == key)
                    return setting;
            s.customBusSettings.push_back({key, 1.0f, false});
            return s.customBusSettings.back();
        }
    } // namespace

    void AudioEngine::SetSceneCustomBusVolume(u64 id, core::StringView name, f32 volume)
    {
        if (SceneMix* s = FindScene(*m_impl, id))
        {
            SettingFor(*s, name).volume = SafeVolume(volume);
            ApplySceneMixVolumes(*m_impl, id, *s);
        }
    }

    void AudioEngine::SetSceneCustomBusMuted(u64 id, core::StringView name, bool muted)
    {
        if (SceneMix* s = FindScene(*m_impl, id))
        {
            SettingFor(*s, name).muted = muted;
            ApplySceneMixVolumes(*m_impl, id, *s);
        }
    }

    f32 AudioEngine::SceneCustomBusVolume(u64 id, core::StringView name) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        const CustomBusSetting* setting = s != nullptr ? FindSetting(*s, ToStd(name)) : nullptr;
        return setting != nullptr ? setting->volume : 1.0f;
    }

    bool AudioEngine::IsSceneCustomBusMuted(u64 id, core::StringView name) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        const CustomBusSetting* setting = s != nullptr ? FindSetting(*s, ToStd(name)) : nullptr;
        return setting != nullptr && setting->muted;
    }

    bool AudioEngine::HasSceneCustomBusSetting(u64 id, core::StringView name) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        return s != nullptr && FindSetting(*s, ToStd(name)) != nullptr;
    }

    u32 AudioEngine::SceneCustomBusSettingCount(u64 id) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        return s != nullptr ? static_cast<u32>(s->customBusSettings.size()) : 0u;
    }

    void AudioEngine::SetSceneMixSilenced(u64 id, bool silenced)
    {
        // Just sets the goal; Update moves the scene's gain there over 0.1 s, so nothing changes
        // in the mix until it runs.
        if (SceneMix* s = FindScene(*m_impl, id))
            s->silenced = silenced;
    }

    bool AudioEngine::IsSceneMixSilenced(u64 id) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        return s != nullptr && s->silenced;
    }

    void AudioEngine::SetScenePaused(u64 id, bool paused)
    {
        Impl& m = *m_impl;
        SceneMix* s = FindScene(m, id);
        // A call that changes nothing returns early; otherwise resuming twice would restart the
        // fade and make a dip in the sound.
        if (s == nullptr || s->paused == paused)
            return;
        s->paused = paused;
        DeviceLock lock(m);
        // Pausing works on the groups and leaves the voices' states alone, so IsVoicePlaying still
        // reports true for a voice in a paused scene. Groups made later check the flag themselves.
        for (GroupNode* group : s->groups)
            if (group != nullptr)
                PauseGroup(m, *group, paused);
        for (CustomBus* bus : m.customBuses)
            if (auto it = bus->sceneChildren.find(id); it != bus->sceneChildren.end())
                PauseGroup(m, *it->second, paused);
    }

    bool AudioEngine::IsScenePaused(u64 id) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        return s != nullptr && s->paused;
    }

    f32 AudioEngine::SceneGroupGain(u64 id, u8 bus) const
    {
        const SceneMix* s = FindScene(*m_impl, id);
        // -1 cannot be a real gain, so it marks a group that does not exist, because no voice has
        // used that bus of the scene yet.
        if (s == nullptr || bus >= 4 || s->groups[bus] == nullptr)
            return -1.0f;
        return s->groups[bus]->Volume();
    }

    u64 AudioEngine::CreateSourceMix(u64 sceneMixId)
    {
        Impl& m = *m_impl;
        if (!m.running)
            return 0;
        auto* source = New<SourceMix>(m.allocator);
        if (source == nullptr)
            return 0;
        const u64 id = m.nextSourceMixId++;
        // A scene that does not exist is stored as 0, and the source mix then feeds the engine's
        // buses directly.
        source->sceneMixId = FindScene(m, sceneMixId) != nullptr ? sceneMixId : 0;
        m.sourceMixes[id] = source;
        return id;
    }

    void AudioEngine::DestroySourceMix(u64 id)
    {
        Impl& m = *m_impl;
        SourceMix* source = FindSource(m, id);
        if (source == nullptr)
            return;
        // Voices go first, without a fade, because they feed the groups and the reverb deleted
        // below.
        for (AudioVoice& voice : m.voices)
            if (voice.state != VoiceState::Free && voice.sourceMixId == id)
                ReleaseVoice(m, voice);
        DeviceLock lock(m);
        for (CustomBus* bus : m.customBuses)
            if (auto it = bus->sourceChildren.find(id); it != bus->sourceChildren.end())
            {
                Delete(m.allocator, it->second);
                bus->sourceChildren.erase(it);
            }
        DestroyReverbNode(m, source->zoneReverb);
        DestroyReverbNode(m, source->sendReverb);
        for (GroupNode* group : source->groups)
            Delete(m.allocator, group);
        Delete(m.allocator, source);
        m.sourceMixes.erase(id);
    }

    bool AudioEngine::HasSourceMix(u64 id) const { return FindSource(*m_impl, id) != nullptr; }

    void AudioEngine::SetSourceMixPaused(u64 id, bool paused)
    {
        Impl& m = *m_impl;
        SourceMix* source = FindSource(m, id);
        // A repeated call must not start the fades over, as with scenes.
        if (source == nullptr || source->paused == paused)
            return;
        source->paused = paused;
        DeviceLock lock(m);
        for (GroupNode* group : source->groups)
            if (group != nullptr)
                PauseGroup(m, *group, paused);
        for (CustomBus* bus : m.customBuses)
            if (auto it = bus->sourceChildren.find(id); it != bus->sourceChildren.end())
                PauseGroup(m, *it->second, paused);
    }

    bool AudioEngine::IsSourceMixPaused(u64 id) const
    {
        const SourceMix* source = FindSource(*m_impl, id);
        return source != nullptr && source->paused;
    }

    void AudioEngine::SetSourceMixReverb(u64 id, const ReverbParams& params)
    {
        Impl& m = *m_impl;
        SourceMix* source = FindSource(m, id);
        if (source == nullptr)
            return;
        DeviceLock lock(m);
        const f32 wetLevel = Finite(params.wetLevel, 0.0f);
        // Once made, the zone reverb stays until the source mix is destroyed; a level of 0 later
        // just turns it down.
        if (source->zoneReverb != nullptr)
            source->zoneReverb->State()->SetParams(params);
        else
        {
            // Nothing to hear and nothing made yet, so no reverb is built.
            if (wetLevel <= 0.0f)
            {
                source->zoneWet = 0.0f;
                return;
            }
            Node* effects = VoiceOutputBus(m, id, 0, static_cast<u8>(AudioBus::Effects));
            // The reverb goes behind the source mix's own Effects group. If all there is to use is
            // the shared Effects bus, it is left alone, since the reverb feeds that bus and the
            // two would form a ring.
            if (effects == nullptr || effects == &m.fixedBusGroups[1])
                return;
            source->zoneReverb = CreateReverbNode(m, params);
            if (source->zoneReverb == nullptr)
                return;
            source->zoneReverb->Attach(0, &m.fixedBusGroups[1]);
            effects->Attach(0, source->zoneReverb);
        }
        // A level of 1.7 is held to 1. The held value is what SourceMixReverbWet reports, and it
        // goes to the reverb in a copy of the caller's parameters.
        source->zoneWet = std::clamp(wetLevel, 0.0f, 1.0f);
        ReverbParams zone = params;
        zone.wetLevel = source->zoneWet;
        source->zoneReverb->State()->SetParams(zone);
        // The send reverb takes over the room but stays at full wet level, because each voice's
        // splitter already sets how much it receives.
        if (source->sendReverb != nullptr)
            source->sendReverb->State()->SetParams({params.roomSize, params.damping, 1.0f, 0.0f});
    }

    f32 AudioEngine::SourceMixReverbWet(u64 id) const
    {
        const SourceMix* source = FindSource(*m_impl, id);
        return source != nullptr ? source->zoneWet : 0.0f;
    }

    bool AudioEngine::HasSourceMixZoneReverb(u64 id) const
    {
        const SourceMix* source = FindSource(*m_impl, id);
        return source != nullptr && source->zoneReverb != nullptr;
    }
} // namespace audio
