/*
 * Produces stereo audio by pulling a graph of nodes from the endpoint back to its sources, one
 * block at a time. Mixer::ReadPcmFrames gives each block a new pull id; Node::Pull uses it to
 * process a node once per block, however many nodes read it, and hands the summed inputs to the
 * node's Process. Sound nodes start the chain: they read decoded samples or a StreamRing filled by
 * a worker, resample them, and apply fade, pan and distance. Group, filter, delay, splitter and
 * reverb nodes transform what passes through. Inputs are summed in a scratch block shared by the
 * graph, so a node finishes pulling its inputs before it writes there.
 */
#include "Audio/Mixer/Mixer.h"

#include "Audio/Mixer/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio::mixer
{
    namespace
    {
        constexpr f32 kPi = 3.14159265358979f;

        f32 Dot(core::Float3 a, core::Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
        f32 Length(core::Float3 v) { return std::sqrt(Dot(v, v)); }
        core::Float3 Cross(core::Float3 a, core::Float3 b)
        {
            return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        }
    } // namespace

    // ---- Fader

    void Fader::Set(f32 fromGain, f32 toGain, u64 frames)
    {
        // Current() reads the old target, length and cursor, so this has to come before they are
        // overwritten.
        from = fromGain < 0.0f ? Current() : fromGain;
        to = toGain;
        length = frames;
        cursor = 0;
    }

    // Linear between the two gains, and exactly `to` once the cursor reaches the length, which
    // also covers a length of zero without dividing by it. From 1 to 0 over 4 frames the gains are
    // 1, 0.75, 0.5, 0.25, then 0.
    f32 Fader::Current() const
    {
        if (cursor >= length)
            return to;
        // The ratio is taken in f64 because large frame counts lose precision in f32.
        return from + (to - from) * static_cast<f32>(static_cast<f64>(cursor) / static_cast<f64>(length));
    }

    // Returns the gain of the present frame and then moves on, so the first frame gets the
    // starting gain.
    f32 Fader::Next()
    {
        const f32 gain = Current();
        if (cursor < length)
            ++cursor;
        return gain;
    }

    // ---- Node

    Node::Node(u32 outputCount) : m_outputCount(outputCount) {}

    // Detaching on destruction leaves no neighbour with a pointer to this node.
    Node::~Node() { DetachAll(); }

    // Connects one output to one target, or to none with nullptr. A link is stored on both sides,
    // in the output and in the target's input list, and the two must always agree. An index out of
    // range is ignored.
    void Node::Attach(u32 index, Node* target)
    {
        if (index >= m_outputCount)
            return;
        Output& output = m_outputs[index];
        if (output.target != nullptr)
        {
            // The old link is taken out of the former target first. It is identified by source and
            // output index together, since two outputs of one node may feed the same target.
            auto& inputs = output.target->m_inputs;
            for (usize i = 0; i < inputs.size(); ++i)
                if (inputs[i].source == this && inputs[i].index == index)
                {
                    inputs.erase(inputs.begin() + static_cast<isize>(i));
                    break;
                }
        }
        output.target = target;
        if (target != nullptr)
            target->m_inputs.push_back({this, index});
    }

    void Node::DetachAll()
    {
        for (u32 i = 0; i < m_outputCount; ++i)
            Attach(i, nullptr);
        // Each Attach erases the entry it was called for from m_inputs, so the list shrinks to
        // empty. The last entry is read afresh every time, as no iterator would survive the erase.
        while (!m_inputs.empty())
            m_inputs.back().source->Attach(m_inputs.back().index, nullptr);
    }

    void Node::SetOutputVolume(u32 index, f32 volume)
    {
        if (index < m_outputCount)
            m_outputs[index].volume = volume;
    }

    f32 Node::OutputVolume(u32 index) const { return index < m_outputCount ? m_outputs[index].volume : 0.0f; }

    Node* Node::OutputTarget(u32 index) const { return index < m_outputCount ? m_outputs[index].target : nullptr; }

    // Returns this node's block for the pull, computing it on the first request only; m_lastPull
    // marks it as done. Other readers of the same block get the stored result, so a splitter's
    // source does not advance twice.
    const f32* Node::Pull(u64 pullId, u32 frames, f32* scratch)
    {
        if (m_lastPull == pullId)
            return m_output;
        const usize samples = static_cast<usize>(frames) * kChannels;
        // Meeting m_pulling means the graph loops back to a node still being computed; silence
        // ends the recursion. A node that is not running returns before its inputs are pulled, so
        // sources reached only through it keep their position.
        if (m_pulling || !IsRunning())
        {
            std::memset(m_output, 0, samples * sizeof(f32));
            m_lastPull = pullId;
            return m_output;
        }
        m_pulling = true;
        if (TakesInput())
        {
            // Every input is made first (each keeps its own block), then summed into the shared
            // scratch, which no other node touches until this one has processed it.
            for (const Input& input : m_inputs)
                input.source->Pull(pullId, frames, scratch); // pulled even when silent: keeps its time
            // One input at unity volume (a voice's filter, a splitter): its block is the sum as it
            // stands, so it is processed where it lies instead of being copied first.
            if (m_inputs.size() == 1 && m_inputs[0].source->m_outputs[m_inputs[0].index].volume == 1.0f)
            {
                Process(m_inputs[0].source->m_output, m_output, frames);
                m_pulling = false;
                m_lastPull = pullId;
                return m_output;
            }
            bool first = true;
            f32* __restrict sum = scratch;
            for (const Input& input : m_inputs)
            {
                // The volume belongs to the source's output and not to the source, so one block
                // can enter several targets at different levels.
                const f32 volume = input.source->m_outputs[input.index].volume;
                const f32* __restrict block = input.source->m_output;
                // The first input overwrites the scratch and the later ones add to it, which saves
                // clearing it beforehand.
                if (first)
                    for (usize i = 0; i < samples; ++i)
                        sum[i] = block[i] * volume;
                else
                    for (usize i = 0; i < samples; ++i)
                        sum[i] += block[i] * volume;
                first = false;
            }
            // Nothing is attached, so the scratch still holds another node's data and has to be
            // cleared before Process reads it.
            if (first)
                std::memset(scratch, 0, samples * sizeof(f32));
        }
        Process(scratch, m_output, frames);
        m_pulling = false;
        m_lastPull = pullId;
        return m_output;
    }

    // ---- StreamRing

    StreamRing::StreamRing(u32 channels, u32 sampleRate)
        : m_channels(channels), m_sampleRate(sampleRate), m_data(static_cast<usize>(kPageFrames) * 2 * channels, 0.0f)
    {
    }

    // For the writing thread: its own counter can be read relaxed, while the reader's needs
    // acquire so that a slot counts as free only after the reader has copied it out. The counters
    // only grow and are reduced to a slot on access, so their difference is the fill level, from 0
    // to two pages.
    u32 StreamRing::FreeFrames() const
    {
        const u64 used = m_write.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire);
        return static_cast<u32>(kPageFrames * 2 - used);
    }

    // For the reading thread, with the memory orders of FreeFrames the other way round.
    bool StreamRing::Empty() const
    {
        return m_write.load(std::memory_order_acquire) == m_read.load(std::memory_order_relaxed);
    }

    // Takes as many frames as fit and returns that number; the caller keeps the rest. It must be
    // called from one thread only, as it alone advances m_write.
    u32 StreamRing::Write(const f32* frames, u32 count)
    {
        const u32 n = std::min(count, FreeFrames());
        u64 write = m_write.load(std::memory_order_relaxed);
        const u64 capacity = kPageFrames * 2;
        for (u32 i = 0; i < n; ++i, ++write)
            std::memcpy(&m_data[(write % capacity) * m_channels], frames + static_cast<usize>(i) * m_channels,
                        m_channels * sizeof(f32));
        // Published after the copies, with release, so a reader that sees the new count also sees
        // the samples.
        m_write.store(write, std::memory_order_release);
        return n;
    }

    // Copies one frame of m_channels samples, so `frame` needs room for that many. On an empty
    // ring it returns false and leaves `frame` untouched.
    bool StreamRing::Pop(f32* frame)
    {
        const u64 read = m_read.load(std::memory_order_relaxed);
        if (read == m_write.load(std::memory_order_acquire))
            return false;
        std::memcpy(frame, &m_data[(read % (kPageFrames * 2)) * m_channels], m_channels * sizeof(f32));
        m_read.store(read + 1, std::memory_order_release);
        return true;
    }

    // Drops up to `count` frames without copying them and returns how many there were. It belongs
    // to the reading thread, like Pop.
    u64 StreamRing::Skip(u64 count)
    {
        const u64 read = m_read.load(std::memory_order_relaxed);
        const u64 dropped = std::min(count, m_write.load(std::memory_order_acquire) - read);
        m_read.store(read + dropped, std::memory_order_release);
        return dropped;
    }

    // ---- Spatializer

    f32 Attenuation(u8 model, f32 distance, f32 minDistance, f32 maxDistance, f32 rolloff)
    {
        if (model == 0)
            return 1.0f;
        // Written as a negation so that a NaN bound ends here too; std::clamp needs ordered
        // bounds.
        if (!(minDistance < maxDistance))
            return 1.0f;
        const f32 d = std::clamp(distance, minDistance, maxDistance);
        f32 gain = 1.0f;
        if (model == 2)
            gain = 1.0f - rolloff * (d - minDistance) / (maxDistance - minDistance);
        else if (model == 3)
            gain = minDistance > 0.0f ? std::pow(d / minDistance, -rolloff) : 1.0f;
        else
        {
            const f32 denominator = minDistance + rolloff * (d - minDistance);
            gain = denominator > 0.0f ? minDistance / denominator : 1.0f;
        }
        if (!std::isfinite(gain))
            return 1.0f;
        return std::clamp(gain, 0.0f, 1.0f);
    }

    // Constant-power pan: the squares of the two gains always add up to 2. The centre gives
    // cos(45°) * 1.414 = 1 on both sides, so an unpanned sound passes unchanged; pan -1 gives
    // 1.414 left and 0 right. A pan that is not finite counts as the centre.
    void PanGains(f32 pan, f32& left, f32& right)
    {
        const f32 p = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
        const f32 theta = (p + 1.0f) * kPi * 0.25f;
        left = 1.41421356f * std::cos(theta);
        right = 1.41421356f * std::sin(theta);
    }

    // Turns positions and velocities into a gain, a pan and a pitch factor, as heard by the
    // nearest enabled listener. Without one the default result is returned.
    SpatialResult Spatialize(const SpatialParams& params, const Listener* listeners, u32 listenerCount)
    {
        SpatialResult result;
        const Listener* listener = nullptr;
        f32 best = 0.0f;
        for (u32 i = 0; i < listenerCount; ++i)
        {
            if (!listeners[i].enabled)
                continue;
            const core::Float3 delta = core::Float3::Sub(params.position, listeners[i].position);
            const f32 distanceSq = Dot(delta, delta);
            // Squared distances order the same way as distances and spare a root. On a tie the
            // lower index stays.
            if (listener == nullptr || distanceSq < best)
            {
                listener = &listeners[i];
                best = distanceSq;
            }
        }
        if (listener == nullptr)
            return result;

        const core::Float3 toSound = core::Float3::Sub(params.position, listener->position);
        const f32 distance = Length(toSound);
        result.gain = Attenuation(params.attenuationModel, distance, params.minDistance, params.maxDistance, params.rolloff);
        // At the listener's own position there is no direction to normalise, so pan, cone and
        // Doppler are left at their defaults and only the attenuation applies.
        if (distance > 1e-6f)
        {
            const core::Float3 direction = core::Float3::Mul(toSound, 1.0f / distance);
            core::Float3 right = Cross(listener->forward, listener->up);
            const f32 rightLength = Length(right);
            // If forward and up are parallel, their cross product has no length and the pan stays
            // at its default. Otherwise it is the sine of the angle to the side: 1 straight to the
            // right, 0 ahead or behind.
            if (rightLength > 1e-6f)
                result.pan = Dot(direction, core::Float3::Mul(right, 1.0f / rightLength));

            // Cone of the sound, facing -Z.
            if (params.coneInner < 6.2831853f || params.coneOuter < 6.2831853f)
            {
                const f32 c = direction.z; // dot((0, 0, -1), toListener) with toListener = -direction
                const f32 inner = std::cos(params.coneInner * 0.5f);
                const f32 outer = std::cos(params.coneOuter * 0.5f);
                f32 coneGain = params.coneOuterGain;
                // The cosine grows as the angle shrinks, so a larger value lies further inside the
                // cone. Between the two edges the gain is blended: with an outer gain of 0.2, a
                // point halfway between the cosines gets 0.2 + 0.8 * 0.5 = 0.6.
                if (c > inner)
                    coneGain = 1.0f;
                else if (c > outer && inner > outer)
                    coneGain = params.coneOuterGain + (1.0f - params.coneOuterGain) * (c - outer) / (inner - outer);
                result.gain *= coneGain;
            }

            const f32 factor = params.dopplerFactor;
            if (factor != 0.0f && std::isfinite(factor))
            {
                const core::Float3 toListener = core::Float3::Mul(direction, -1.0f);
                // Both speeds are measured from the sound towards the listener. A positive vs
                // means the sound approaches and raises the pitch; a positive vl means the
                // listener draws away and lowers it. For a positive factor the limit keeps
                // numerator and denominator from going below zero.
                const f32 limit = kSpeedOfSound / factor;
                const f32 vl = std::min(Dot(listener->velocity, toListener), limit);
                const f32 vs = std::min(Dot(params.velocity, toListener), limit);
                const f32 denominator = kSpeedOfSound - factor * vs;
                const f32 pitch = denominator != 0.0f ? (kSpeedOfSound - factor * vl) / denominator : 1.0f;
                // A zero pitch, as when the listener recedes at the limit, is not passed on; the
                // default stays, so the source keeps moving.
                if (std::isfinite(pitch) && pitch > 0.0f)
                    result.pitch = pitch;
            }
        }
        if (!std::isfinite(result.gain))
            result.gain = 0.0f;
        if (!std::isfinite(result.pan))
            result.pan = 0.0f;
        return result;
    }

    // ---- SoundNode

    SoundNode::SoundNode(Mixer& mixer, const PcmView& pcm)
        : m_mixer(mixer), m_pcm(pcm), m_sourceChannels(pcm.channels), m_sourceRate(pcm.sampleRate)
    {
    }

    SoundNode::SoundNode(Mixer& mixer, StreamRing* ring)
        : m_mixer(mixer), m_ring(ring), m_sourceChannels(ring->Channels()), m_sourceRate(ring->SampleRate())
    {
    }

    // A source that has run to its end does not start again from here.
    void SoundNode::Start()
    {
        if (!m_atEnd)
            m_playing = true;
    }

    // With zero frames the sound stops at once. Otherwise it fades from its present gain, and
    // Process clears m_playing when m_stopIn has counted down, after the last faded frame.
    void SoundNode::StopWithFade(u64 frames)
    {
        if (frames == 0)
        {
            m_playing = false;
            m_stopPending = false;
            return;
        }
        m_fader.Set(-1.0f, 0.0f, frames);
        m_stopPending = true;
        m_stopIn = frames;
    }

    // Cancels a pending stop and its fade together; dropping only one would leave a sound that is
    // silent but playing, or one that is cut off without a fade.
    void SoundNode::ResetStopTimeAndFade()
    {
        m_stopPending = false;
        m_fader = Fader();
    }

    // Zero, negative and non-finite values are ignored and the previous pitch stays.
    void SoundNode::SetPitch(f32 pitch)
    {
        if (pitch > 0.0f && std::isfinite(pitch))
            m_pitch = pitch;
    }

    // Stored as given; Process checks the region against the source length at every block, where
    // an end of 0 means the end of the source.
    void SoundNode::SetLoopRegion(u64 start, u64 end)
    {
        m_loopStart = start;
        m_loopEnd = end;
    }

    // Based on source frames passed, so it follows pitch, and for a looping sound it keeps growing
    // instead of jumping back at each wrap.
    f32 SoundNode::CursorSeconds() const
    {
        return m_sourceRate == 0 ? 0.0f : static_cast<f32>(static_cast<f64>(m_consumed) / m_sourceRate);
    }

    // Delivers the next source frame as stereo, repeating a mono sample on both sides. False means
    // the source has ended, never that data is merely late.
    bool SoundNode::Fetch(f32* frame)
    {
        ++m_visits;
        if (m_ring != nullptr)
        {
            f32 raw[2] = {0, 0};
            if (!m_ring->Pop(raw))
            {
                // Emptiness is asked again because the worker may have written frames after the
                // failed Pop; ending then would lose them.
                if (m_ring->Finished() && m_ring->Empty())
                    return false;
                frame[0] = frame[1] = 0.0f; // the worker is late: silence, keep going
                return true;
            }
            frame[0] = raw[0];
            frame[1] = m_sourceChannels >= 2 ? raw[1] : raw[0];
            return true;
        }
        if (m_readPos >= m_fetchEnd)
        {
            // The read position wraps only when a further frame is wanted. An empty source must
            // end here even when looping, as it has no frame to return to.
            if (!m_looping || m_fetchEnd == 0)
                return false;
            m_readPos = m_fetchStart;
        }
        const f32* source = m_pcm.samples + m_readPos * m_sourceChannels;
        frame[0] = source[0];
        frame[1] = source[m_sourceChannels >= 2 ? 1 : 0];
        ++m_readPos;
        return true;
    }

    // Moves past `count` frames as that many Fetch calls would, but in one step. A result below
    // `count` means the source ran out on the way.
    u64 SoundNode::Skip(u64 count)
    {
        if (count == 0)
            return 0;
        ++m_visits;
        if (m_ring != nullptr)
        {
            const u64 dropped = m_ring->Skip(count);
            // As in Fetch, frames the worker has not delivered yet pass as silence; only a finished
            // stream runs out.
            return dropped < count && m_ring->Finished() && m_ring->Empty() ? dropped : count;
        }
        const u64 left = m_readPos < m_fetchEnd ? m_fetchEnd - m_readPos : 0;
        if (count <= left)
        {
            m_readPos += count;
            return count;
        }
        if (!m_looping || m_fetchEnd == 0)
        {
            m_readPos += left;
            return left;
        }
        // Past the loop end the frames come round the region [fetchStart, fetchEnd) again.
        m_readPos = m_fetchStart + (count - left) % (m_fetchEnd - m_fetchStart);
        return count;
    }

    // Resamples by linear interpolation between two neighbouring source frames, a and b, with
    // `frac` as the place between them. Position, pair and fraction are kept in members, so the
    // next block continues without a seam. The input is unused, as the node is a source.
    void SoundNode::Process(const f32*, f32* output, u32 frames)
    {
        f32 gain = m_volume;
        f32 pan = m_pan;
        // Source frames per output frame: a 24000 Hz source in a 48000 Hz mixer at pitch 1
        // advances by 0.5, so each source frame spans two output frames.
        f32 step = m_sourceRate == 0 ? 0.0f : static_cast<f32>(m_sourceRate) / static_cast<f32>(m_mixer.SampleRate()) * m_pitch;
        if (m_spatial)
        {
            const SpatialResult spatial = Spatialize(m_spatialParams, m_mixer.Listeners(), m_mixer.ListenerCount());
            gain *= spatial.gain;
            // The position decides the pan of a spatial sound; m_pan is replaced and not combined,
            // unlike gain and pitch.
            pan = spatial.pan;
            step *= spatial.pitch;
        }
        f32 left = 1.0f;
        f32 right = 1.0f;
        PanGains(pan, left, right);
        if (!std::isfinite(gain))
            gain = 0.0f;
        const f32 gainLeft = gain * left;
        const f32 gainRight = gain * right;

        // The loop region of a decoded source, fixed for the block.
        const u64 count = m_pcm.frameCount;
        m_fetchEnd = count;
        m_fetchStart = 0;
        if (m_looping)
        {
            m_fetchEnd = (m_loopEnd == 0 || m_loopEnd > count) ? count : m_loopEnd;
            // A start at or beyond the end falls back to 0, which keeps the region at least one
            // frame long for a source that has frames.
            m_fetchStart = m_loopStart < m_fetchEnd ? m_loopStart : 0;
        }

        u32 i = 0;
        // Done once, on the first block: the interpolation needs both frames of the pair before it
        // can write anything. A source of one frame gets silence for b and fades into it.
        if (!m_primed)
        {
            if (!Fetch(m_a))
                m_atEnd = true;
            else
                m_bValid = Fetch(m_b);
            if (!m_bValid)
                m_b[0] = m_b[1] = 0.0f;
            m_primed = true;
            m_frac = 0.0;
        }
        // A step that is not a number stands still; an infinite one is capped like any other.
        const f64 advance = step >= 0.0f ? std::min<f64>(step, kMaxStep) : 0.0;
        // Locals: the output stores cannot alias them, so they stay in registers.
        f32 a0 = m_a[0], a1 = m_a[1], b0 = m_b[0], b1 = m_b[1];
        f64 frac = m_frac;
        const bool decoded = m_ring == nullptr;
        const f32* samples = m_pcm.samples;
        const u32 channels = m_sourceChannels;
        const u32 second = channels >= 2 ? 1 : 0;
        u64 reads = 0; // direct reads of decoded frames, added to the visits after the loop
        for (; i < frames && !m_atEnd; ++i)
        {
            const f32 t = static_cast<f32>(frac);
            // Once the fade is over the target is read directly, which avoids a call for each
            // frame.
            const f32 fade = m_fader.cursor < m_fader.length ? m_fader.Next() : m_fader.to;
            output[i * 2] = (a0 + (b0 - a0) * t) * fade * gainLeft;
            output[i * 2 + 1] = (a1 + (b1 - a1) * t) * fade * gainRight;
            // Tested after the frame is written, so the last frame of the fade is still heard.
            if (m_stopPending && --m_stopIn == 0)
            {
                m_stopPending = false;
                m_playing = false;
                // Break skips the loop's own increment; without this the closing loop would
                // overwrite the frame just written with silence.
                ++i;
                break;
            }
            // For a step of 3.5 from fraction 0: one whole frame is taken off below, leaving 2.5,
            // then `whole` = 2 leaves 0.5. One frame is skipped and the next becomes a, so the
            // cursor has moved 3 frames and stands halfway to b.
            frac += advance;
            if (frac < 1.0)
                continue;
            // The cursor passes at least one whole frame: a becomes b, and b the frame after it.
            frac -= 1.0;
            ++m_consumed;
            // The cursor has passed the last real frame, so nothing is left to interpolate
            // towards.
            if (!m_bValid)
            {
                m_atEnd = true;
                continue;
            }
            f32 next[2];
            if (frac >= 1.0)
            {
                // More whole frames: the new a lies `whole` frames past the old b. The frames
                // between are never heard and are skipped in one step; then a is read.
                const f64 whole = std::floor(frac); // below kMaxStep + 1
                frac -= whole;
                const u64 skip = static_cast<u64>(whole) - 1;
                const u64 skipped = Skip(skip);
                if (skipped < skip || !Fetch(next))
                {
                    m_consumed += skipped + 1; // the cursor stops at the end of the source
                    m_atEnd = true;
                    continue;
                }
                m_consumed += static_cast<u64>(whole);
                // Put into b so that the shift below, shared with the ordinary case, moves it into
                // a.
                b0 = next[0];
                b1 = next[1];
            }
            a0 = b0;
            a1 = b1;
            // The common case of Fetch written in place: decoded data with no wrap due. Streams,
            // loop wraps and the end of the source go through Fetch itself.
            if (decoded && m_readPos < m_fetchEnd)
            {
                const f32* source = samples + m_readPos * channels;
                b0 = source[0];
                b1 = source[second];
                ++m_readPos;
                ++reads;
                continue;
            }
            // A missing next frame does not end the sound yet: a is still to be heard, blending
            // into silence, and the end is set when the cursor passes it.
            m_bValid = Fetch(next);
            b0 = m_bValid ? next[0] : 0.0f;
            b1 = m_bValid ? next[1] : 0.0f;
        }
        m_visits += reads;
        m_a[0] = a0;
        m_a[1] = a1;
        m_b[0] = b0;
        m_b[1] = b1;
        m_frac = frac;
        if (m_atEnd)
            m_playing = false;
        // Fills what remains after a stop or the end of the source, as m_output still holds the
        // previous block.
        for (; i < frames; ++i)
            output[i * 2] = output[i * 2 + 1] = 0.0f;
    }

    // ---- GroupNode

    void GroupNode::StopWithFade(u64 frames)
    {
        if (frames == 0)
        {
            m_playing = false;
            m_stopPending = false;
            return;
        }
        m_fader.Set(-1.0f, 0.0f, frames);
        m_stopPending = true;
        m_stopIn = frames;
    }

    void GroupNode::ResetStopTimeAndFade()
    {
        m_stopPending = false;
        m_fader = Fader();
    }

    // The playing state is tested for every frame because a fade may run out in the middle of a
    // block; the rest of that block is then silence.
    void GroupNode::Process(const f32* input, f32* output, u32 frames)
    {
        for (u32 i = 0; i < frames; ++i)
        {
            if (!m_playing)
            {
                output[i * 2] = output[i * 2 + 1] = 0.0f;
                continue;
            }
            const f32 gain = m_volume * m_fader.Next();
            output[i * 2] = input[i * 2] * gain;
            output[i * 2 + 1] = input[i * 2 + 1] * gain;
            if (m_stopPending && --m_stopIn == 0)
            {
                m_stopPending = false;
                m_playing = false;
            }
        }
    }

    // ---- BiquadNode

    BiquadNode::BiquadNode(Kind kind, u32 sampleRate, f32 cutoffHz) : m_kind(kind), m_sampleRate(sampleRate)
    {
        SetCutoff(cutoffHz);
    }

    // Works out second-order low-pass or high-pass coefficients, divided by a0 so that Process
    // needs no division. The sample history is kept, so the cutoff can change while sound is
    // running.
    void BiquadNode::SetCutoff(f32 cutoffHz)
    {
        if (!std::isfinite(cutoffHz))
            cutoffHz = 1000.0f;
        // The cutoff must stay below half the sample rate: at 48000 Hz it is capped at 23520. The
        // inner maximum keeps the clamp bounds in order for tiny rates.
        const f32 limit = 0.49f * static_cast<f32>(m_sampleRate);
        m_cutoff = std::clamp(cutoffHz, 1.0f, std::max(limit, 1.0f));
        const f64 w = 2.0 * 3.14159265358979323846 * m_cutoff / m_sampleRate;
        const f64 cw = std::cos(w);
        // 0.7071 is the Q of a Butterworth response: flat up to the cutoff, with no peak there.
        const f64 alpha = std::sin(w) / (2.0 * 0.7071);
        const f64 a0 = 1.0 + alpha;
        f64 b0 = 0, b1 = 0, b2 = 0;
        if (m_kind == Kind::LowPass)
        {
            // At zero frequency these add up to 2 * (1 - cw), the same as the feedback side, so a
            // low-pass leaves steady signals at gain 1. The high-pass terms below add up to 0 and
            // remove them.
            b0 = (1.0 - cw) / 2.0;
            b1 = 1.0 - cw;
            b2 = b0;
        }
        else
        {
            b0 = (1.0 + cw) / 2.0;
            b1 = -(1.0 + cw);
            b2 = b0;
        }
        m_b0 = static_cast<f32>(b0 / a0);
        m_b1 = static_cast<f32>(b1 / a0);
        m_b2 = static_cast<f32>(b2 / a0);
        m_a1 = static_cast<f32>(-2.0 * cw / a0);
        m_a2 = static_cast<f32>((1.0 - alpha) / a0);
    }

    void BiquadNode::Process(const f32* input, f32* output, u32 frames)
    {
        // Both channels in one pass, two frames a step. The recurrence is latency-bound: each
        // output waits on the one before it. The second frame of a pair is written in terms of
        // the two outputs before the pair (its dependence on the first folded in), so a pair
        // waits on one multiply and one add instead of two frames' chains.
        f32 xl1 = m_x1[0], xl2 = m_x2[0], yl1 = m_y1[0], yl2 = m_y2[0];
        f32 xr1 = m_x1[1], xr2 = m_x2[1], yr1 = m_y1[1], yr2 = m_y2[1];
        const f32 b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2;
        const f32 p1 = a1 * a1 - a2; // weight of y[n-1] in y[n+1]
        const f32 p2 = a1 * a2;      // weight of y[n-2] in y[n+1]
        u32 i = 0;
        for (; i + 1 < frames; i += 2)
        {
            const f32 xl0 = input[i * 2], xr0 = input[i * 2 + 1];
            const f32 xlb = input[i * 2 + 2], xrb = input[i * 2 + 3];
            // The part of each output that depends on inputs only; it can be computed without
            // waiting for earlier outputs.
            const f32 cl0 = b0 * xl0 + b1 * xl1 + b2 * xl2;
            const f32 cr0 = b0 * xr0 + b1 * xr1 + b2 * xr2;
            const f32 clb = b0 * xlb + b1 * xl0 + b2 * xl1;
            const f32 crb = b0 * xrb + b1 * xr0 + b2 * xr1;
            const f32 yl0 = (cl0 - a2 * yl2) - a1 * yl1;
            const f32 yr0 = (cr0 - a2 * yr2) - a1 * yr1;
            // From y[n+1] = clb - a1 * y[n] - a2 * y[n-1] with y[n] = cl0 - a1 * y[n-1] - a2 *
            // y[n-2] put in: the weights become a1 * a1 - a2 and a1 * a2, which are p1 and p2.
            const f32 ylb = (clb - a1 * cl0 + p2 * yl2) + p1 * yl1;
            const f32 yrb = (crb - a1 * cr0 + p2 * yr2) + p1 * yr1;
            output[i * 2] = yl0;
            output[i * 2 + 1] = yr0;
            output[i * 2 + 2] = ylb;
            output[i * 2 + 3] = yrb;
            // The pair moves the history by two frames, so the older slot takes the first frame of
            // the pair and the newer slot the second.
            xl2 = xl0;
            xl1 = xlb;
            xr2 = xr0;
            xr1 = xrb;
            yl2 = yl0;
            yl1 = ylb;
            yr2 = yr0;
            yr1 = yrb;
        }
        // Takes the last frame of an odd count: 5 frames are two pairs and one single.
        for (; i < frames; ++i)
        {
            const f32 xl = input[i * 2];
            const f32 xr = input[i * 2 + 1];
            const f32 yl = (b0 * xl + b1 * xl1 + b2 * xl2 - a2 * yl2) - a1 * yl1;
            const f32 yr = (b0 * xr + b1 * xr1 + b2 * xr2 - a2 * yr2) - a1 * yr1;
            xl2 = xl1;
            xl1 = xl;
            yl2 = yl1;
            yl1 = yl;
            xr2 = xr1;
            xr1 = xr;
            yr2 = yr1;
            yr1 = yr;
            output[i * 2] = yl;
            output[i * 2 + 1] = yr;
        }
        // Flushed once a block: a decaying tail never settles into denormal arithmetic.
        m_x1[0] = Undenormal(xl1);
        m_x2[0] = Undenormal(xl2);
        m_y1[0] = Undenormal(yl1);
        m_y2[0] = Undenormal(yl2);
        m_x1[1] = Undenormal(xr1);
        m_x2[1] = Undenormal(xr2);
        m_y1[1] = Undenormal(yr1);
        m_y2[1] = Undenormal(yr2);
    }

    // ---- DelayNode

    DelayNode::DelayNode(u32 delayFrames, f32 decay)
        : m_frames(std::max(delayFrames, 1u)), m_decay(decay), m_buffer(static_cast<usize>(m_frames) * kChannels, 0.0f)
    {
    }

    // The buffer is a ring of m_frames stereo frames; the slot at the cursor holds what was stored
    // m_frames ago and is read before it is overwritten. The constructor raises a delay of 0 to 1,
    // so there is always a slot.
    void DelayNode::Process(const f32* input, f32* output, u32 frames)
    {
        for (u32 i = 0; i < frames; ++i)
        {
            f32* line = &m_buffer[static_cast<usize>(m_cursor) * kChannels];
            for (u32 c = 0; c < kChannels; ++c)
            {
                const f32 delayed = line[c];
                // Without decay the node is a plain delay, and its output is only the old input.
                // With decay the input is heard at once and the sum is fed back: an impulse of 1
                // at decay 0.5 gives 1, then 0.5 after one delay and 0.25 after two.
                if (m_decay == 0.0f)
                {
                    output[i * 2 + c] = delayed;
                    line[c] = input[i * 2 + c];
                }
                else
                {
                    const f32 value = Undenormal(input[i * 2 + c] + delayed * m_decay);
                    output[i * 2 + c] = value;
                    line[c] = value;
                }
            }
            if (++m_cursor == m_frames)
                m_cursor = 0;
        }
    }

    // ---- SplitterNode, ReverbNode, EndpointNode

    void SplitterNode::Process(const f32* input, f32* output, u32 frames)
    {
        std::memcpy(output, input, static_cast<usize>(frames) * kChannels * sizeof(f32));
    }

    void ReverbNode::Process(const f32* input, f32* output, u32 frames)
    {
        // Until the reverb state exists and is ready, the signal passes through dry instead of
        // dropping out.
        if (m_state != nullptr && m_state->IsReady())
            m_state->Process(input, output, frames);
        else
            std::memcpy(output, input, static_cast<usize>(frames) * kChannels * sizeof(f32));
    }

    void EndpointNode::Process(const f32* input, f32* output, u32 frames)
    {
        for (u32 i = 0; i < frames * kChannels; ++i)
            output[i] = input[i] * m_volume;
    }

    // ---- Mixer

    Mixer::Mixer(u32 sampleRate, u32 listenerCount)
        : m_sampleRate(sampleRate), m_listenerCount(std::clamp(listenerCount, 1u, kMaxListeners))
    {
    }

    // Fills any requested length in blocks of at most kBlockFrames, the most the node buffers are
    // asked to hold at once. A request of two and a half blocks makes three pulls, the last one
    // half as long.
    void Mixer::ReadPcmFrames(f32* out, u64 frames)
    {
        while (frames > 0)
        {
            const u32 n = static_cast<u32>(std::min<u64>(frames, kBlockFrames));
            // The id must be new for each block; with a repeated one the nodes would return their
            // previous block again.
            const f32* block = m_endpoint.Pull(++m_pullId, n, m_scratch);
            // Gains from stored layouts multiply along the bus chain and can overflow; what
            // reaches the device is always finite (an overflowed sample is silence).
            const usize count = static_cast<usize>(n) * kChannels;
            for (usize i = 0; i < count; ++i)
                out[i] = std::isfinite(block[i]) ? block[i] : 0.0f;
            out += static_cast<usize>(n) * kChannels;
            frames -= n;
        }
    }
} // namespace audio::mixer
