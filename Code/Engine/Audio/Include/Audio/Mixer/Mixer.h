#pragma once
// The engine's mixing graph: float stereo at the engine's sample rate, pulled block by block from
// the endpoint. Every node sums what is attached to its input, processes it and offers the result
// on one or two outputs, each with its own volume. The graph is edited on the main thread while
// the audio thread is locked out (AudioEngine holds the device lock around every change).
//
// Formulas (fs = engine sample rate, all per sample unless stated):
// - Sound: a decoded (random access) or streamed (sequential) source. Its read cursor advances by
//   step = clipRate / fs x pitch x doppler per output frame, at most kMaxStep (not a number: 0);
//   the output is the linear interpolation a + (b - a) x frac between the source frames at
//   floor(cursor) and the one after. Whole source frames passed over between two output frames are
//   skipped in one step, so an output frame costs the same work whatever the step. A mono source
//   is duplicated onto both channels; of a wider one the first two channels are heard. With
//   looping, reaching loopEnd (0: the frame count) jumps back to loopStart. Without looping, the
//   sound is at its end once the cursor passes the last frame; it then stops by itself.
// - Fader (sounds and groups): gain g(n) = from + (to - from) x min(n, N) / N over N frames after
//   it was set (N = 0 jumps). A stop with a fade of N frames fades the current gain to 0 and
//   stops the node after N frames; a stopped node outputs silence and does not pull its input.
// - Pan (constant power): theta = (p + 1) x pi / 4 with p in [-1, 1]; left x sqrt(2) cos(theta),
//   right x sqrt(2) sin(theta), so p = 0 is unity on both channels and the power sum is constant.
// - Spatializer, per block: the listener is the closest enabled one of up to four (none enabled:
//   the sound plays unpositioned at pan 0). With d = |position - listener| clamped to
//   [minDistance, maxDistance] and r = rolloff:
//     none 1; inverse min / (min + r (d - min)); linear 1 - r (d - min) / (max - min);
//     exponential (d / min)^(-r); a model whose min >= max (linear, inverse, exponential) gives 1,
//     and the gain is clamped to [0, 1].
//   Cone (sound facing -Z): c = dot(-Z, unit vector to the listener); inside cos(inner / 2) gain 1,
//   outside cos(outer / 2) outerGain, linear in c between.
//   Doppler: u = unit vector from the sound to the listener, vl = dot(listenerVelocity, u),
//   vs = dot(soundVelocity, u), each at most c / f with c = 343.3 m/s and f the doppler factor;
//   pitch x (c - f vl) / (c - f vs); 1 when the sound sits on the listener or f is 0.
//   Pan p = dot(unit direction to the sound, listener right), right = normalize(forward x up).
// - Biquad low-pass / high-pass (cookbook, order 2, Q = 0.7071): w = 2 pi f / fs,
//   alpha = sin(w) / (2 Q); low-pass b = ((1 - cos w) / 2, 1 - cos w, (1 - cos w) / 2), high-pass
//   b = ((1 + cos w) / 2, -(1 + cos w), (1 + cos w) / 2), a = (1 + alpha, -2 cos w, 1 - alpha),
//   all divided by a0; y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. The cutoff is clamped to
//   [1, 0.49 fs]; a cutoff change keeps the filter state.
// - Delay of D frames with decay k: with k > 0 an echo, out(n) = x(n) + k out(n - D) (the input
//   at once, then repeats every D frames, each k times the last); with k = 0 a plain delay,
//   out(n) = x(n - D).
// - Splitter: both outputs carry the input, each scaled by its output volume.
// - Group: input x volume x fader; the endpoint: input x master volume.

#include "Core/Base.h"
#include "Core/Math/Vector.h"

#include <atomic>
#include <vector>

namespace audio
{
    class ReverbState;

    namespace mixer
    {
        // Channels of every signal in the graph.
        constexpr u32 kChannels = 2;
        // Frames processed per pull of the graph.
        constexpr u32 kBlockFrames = 256;
        // Speed of sound for the doppler shift, in metres per second.
        constexpr f32 kSpeedOfSound = 343.3f;
        // Listeners the spatializer chooses from.
        constexpr u32 kMaxListeners = 4;
        // Most source frames a sound advances per output frame: far beyond any rate, pitch and
        // doppler that can be heard, and small enough to count in whole frames exactly.
        constexpr f64 kMaxStep = 65536.0;

        // One listener of the spatializer.
        struct Listener
        {
            core::Float3 position;
            core::Float3 forward{0.0f, 0.0f, -1.0f};
            core::Float3 up{0.0f, 1.0f, 0.0f};
            core::Float3 velocity;
            bool enabled = true;
        };

        // Per-sample gain ramp (see the header comment).
        struct Fader
        {
            f32 from = 1.0f;
            f32 to = 1.0f;
            u64 length = 0;
            u64 cursor = 0;

            // Starts a ramp; from < 0 starts at the current gain.
            void Set(f32 fromGain, f32 toGain, u64 frames);
            // The current gain.
            f32 Current() const;
            // The gain of this frame, then advances one frame.
            f32 Next();
        };

        // A node of the graph. Owned by whoever made it; detach it before destroying it.
        class Node
        {
        public:
            explicit Node(u32 outputCount = 1);
            virtual ~Node();
            Node(const Node&) = delete;
            Node& operator=(const Node&) = delete;

            // Processes one block: input (the summed input, zeros when nothing is attached) into output.
            virtual void Process(const f32* input, f32* output, u32 frames) = 0;
            // False for sources, which read no input.
            virtual bool TakesInput() const { return true; }
            // False while the node outputs silence without pulling its input.
            virtual bool IsRunning() const { return true; }

            // Connects output `index` to target's input (null detaches it).
            void Attach(u32 index, Node* target);
            // Detaches every output and every input.
            void DetachAll();
            // Scales output `index`.
            void SetOutputVolume(u32 index, f32 volume);
            f32 OutputVolume(u32 index) const;
            Node* OutputTarget(u32 index) const;

            // The block this node produced for pull number `pullId` (made on the first request);
            // scratch (kBlockFrames x kChannels floats) is where inputs are summed.
            const f32* Pull(u64 pullId, u32 frames, f32* scratch);

        private:
            struct Output
            {
                Node* target = nullptr;
                f32 volume = 1.0f;
            };
            struct Input
            {
                Node* source;
                u32 index;
            };
            Output m_outputs[2];
            u32 m_outputCount;
            std::vector<Input> m_inputs;
            u64 m_lastPull = 0;
            bool m_pulling = false;
            f32 m_output[kBlockFrames * kChannels];
        };

        // Decoded samples a sound reads at random (not owned).
        struct PcmView
        {
            const f32* samples = nullptr;
            u64 frameCount = 0;
            u32 channels = 0;
            u32 sampleRate = 0;
        };

        // Two pages of decoded frames between one producer (the stream worker, or the main thread in
        // Null mode) and the sound that consumes them on the audio thread.
        class StreamRing
        {
        public:
            static constexpr u32 kPageFrames = 8192;
            StreamRing(u32 channels, u32 sampleRate);

            u32 Channels() const { return m_channels; }
            u32 SampleRate() const { return m_sampleRate; }
            // Frames a producer may write now (a multiple of nothing; whole pages are preferred).
            u32 FreeFrames() const;
            // Appends frames (producer side); returns how many were taken.
            u32 Write(const f32* frames, u32 count);
            // Pops one frame (consumer side); false when empty.
            bool Pop(f32* frame);
            // Drops up to `count` frames at once (consumer side); returns how many were dropped.
            u64 Skip(u64 count);
            // The producer reached the end for good.
            void SetFinished() { m_finished.store(true, std::memory_order_release); }
            bool Finished() const { return m_finished.load(std::memory_order_acquire); }
            bool Empty() const;

        private:
            u32 m_channels;
            u32 m_sampleRate;
            std::vector<f32> m_data;
            std::atomic<u64> m_read{0};
            std::atomic<u64> m_write{0};
            std::atomic<bool> m_finished{false};
        };

        class Mixer;

        // Spatial settings of a sound.
        struct SpatialParams
        {
            core::Float3 position;
            core::Float3 velocity;
            f32 minDistance = 1.0f;
            f32 maxDistance = 100.0f;
            u8 attenuationModel = 1; // none 0, inverse 1, linear 2, exponential 3
            f32 rolloff = 1.0f;
            f32 dopplerFactor = 1.0f;
            f32 coneInner = 6.2831853f; // radians
            f32 coneOuter = 6.2831853f;
            f32 coneOuterGain = 0.0f;
        };

        // Gain, pan and pitch factor the spatializer gives a sound (see the header comment).
        struct SpatialResult
        {
            f32 gain = 1.0f;
            f32 pan = 0.0f;
            f32 pitch = 1.0f;
        };
        SpatialResult Spatialize(const SpatialParams& params, const Listener* listeners, u32 listenerCount);
        // The distance gain of a model (see the header comment).
        f32 Attenuation(u8 model, f32 distance, f32 minDistance, f32 maxDistance, f32 rolloff);
        // Left and right gains of a constant-power pan.
        void PanGains(f32 pan, f32& left, f32& right);

        // A playing source: decoded samples or a stream ring.
        class SoundNode final : public Node
        {
        public:
            SoundNode(Mixer& mixer, const PcmView& pcm);
            SoundNode(Mixer& mixer, StreamRing* ring);

            void Process(const f32* input, f32* output, u32 frames) override;
            bool TakesInput() const override { return false; }
            bool IsRunning() const override { return m_playing; }

            void Start();
            // Stops after fading to silence over `frames` (0: at once).
            void StopWithFade(u64 frames);
            // Cancels a pending fade-stop and its fade.
            void ResetStopTimeAndFade();
            void SetFade(f32 from, f32 to, u64 frames) { m_fader.Set(from, to, frames); }
            bool IsPlaying() const { return m_playing; }
            bool AtEnd() const { return m_atEnd; }
            void SetVolume(f32 volume) { m_volume = volume; }
            f32 Volume() const { return m_volume; }
            // Ignored when not above 0.
            void SetPitch(f32 pitch);
            f32 Pitch() const { return m_pitch; }
            void SetPan(f32 pan) { m_pan = pan; }
            void SetLooping(bool looping) { m_looping = looping; }
            bool Looping() const { return m_looping; }
            // Loop region [start, end); end 0 means the frame count. Decoded sources only.
            void SetLoopRegion(u64 start, u64 end);
            void SetSpatialization(bool enabled) { m_spatial = enabled; }
            SpatialParams& Spatial() { return m_spatialParams; }
            // Source frames consumed, in seconds of the source.
            f32 CursorSeconds() const;
            StreamRing* Ring() const { return m_ring; }
            // Source frames read plus runs of frames skipped so far: the work this sound has cost.
            u64 SourceVisits() const { return m_visits; }

        private:
            bool Fetch(f32* frame);
            // Passes over `count` source frames as `count` fetches would; returns how many there
            // were (fewer only at the end of a source that does not loop).
            u64 Skip(u64 count);

            Mixer& m_mixer;
            PcmView m_pcm;
            StreamRing* m_ring = nullptr;
            u32 m_sourceChannels;
            u32 m_sourceRate;
            bool m_playing = false;
            bool m_atEnd = false;
            bool m_looping = false;
            bool m_spatial = false;
            bool m_primed = false;
            bool m_bValid = false;
            bool m_stopPending = false;
            u64 m_stopIn = 0;
            f32 m_volume = 1.0f;
            f32 m_pitch = 1.0f;
            f32 m_pan = 0.0f;
            u64 m_loopStart = 0;
            u64 m_loopEnd = 0;
            u64 m_readPos = 0;   // next frame to fetch (decoded)
            u64 m_fetchEnd = 0;
            u64 m_fetchStart = 0;
            u64 m_consumed = 0; // frames advanced past
            u64 m_visits = 0;
            f64 m_frac = 0.0;
            f32 m_a[2] = {0, 0};
            f32 m_b[2] = {0, 0};
            Fader m_fader;
            SpatialParams m_spatialParams;
        };

        // A sound group: volume, fader and a stopped state; sums whatever feeds it.
        class GroupNode final : public Node
        {
        public:
            GroupNode() = default;
            void Process(const f32* input, f32* output, u32 frames) override;
            bool IsRunning() const override { return m_playing; }
            void SetVolume(f32 volume) { m_volume = volume; }
            f32 Volume() const { return m_volume; }
            void Start() { m_playing = true; }
            void StopWithFade(u64 frames);
            void ResetStopTimeAndFade();
            void SetFade(f32 from, f32 to, u64 frames) { m_fader.Set(from, to, frames); }
            bool IsPlaying() const { return m_playing; }

        private:
            f32 m_volume = 1.0f;
            bool m_playing = true;
            bool m_stopPending = false;
            u64 m_stopIn = 0;
            Fader m_fader;
        };

        // Second-order cookbook filter.
        class BiquadNode final : public Node
        {
        public:
            enum class Kind : u8
            {
                LowPass,
                HighPass
            };
            BiquadNode(Kind kind, u32 sampleRate, f32 cutoffHz);
            void Process(const f32* input, f32* output, u32 frames) override;
            // New coefficients; the state is kept.
            void SetCutoff(f32 cutoffHz);
            f32 Cutoff() const { return m_cutoff; }

        private:
            Kind m_kind;
            u32 m_sampleRate;
            f32 m_cutoff = 0.0f;
            f32 m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
            f32 m_x1[2] = {0, 0}, m_x2[2] = {0, 0}, m_y1[2] = {0, 0}, m_y2[2] = {0, 0};
        };

        // Echo of D frames with decay.
        class DelayNode final : public Node
        {
        public:
            DelayNode(u32 delayFrames, f32 decay);
            void Process(const f32* input, f32* output, u32 frames) override;
            u32 DelayFrames() const { return m_frames; }
            f32 Decay() const { return m_decay; }

        private:
            u32 m_frames;
            f32 m_decay;
            u32 m_cursor = 0;
            std::vector<f32> m_buffer;
        };

        // Copies its input to two outputs.
        class SplitterNode final : public Node
        {
        public:
            SplitterNode() : Node(2) {}
            void Process(const f32* input, f32* output, u32 frames) override;
        };

        // The reverb as a node; its state is owned by whoever made the node.
        class ReverbNode final : public Node
        {
        public:
            explicit ReverbNode(ReverbState* state) : m_state(state) {}
            void Process(const f32* input, f32* output, u32 frames) override;
            ReverbState* State() const { return m_state; }

        private:
            ReverbState* m_state;
        };

        // The graph's end: master volume.
        class EndpointNode final : public Node
        {
        public:
            EndpointNode() : Node(0) {}
            void Process(const f32* input, f32* output, u32 frames) override;
            void SetVolume(f32 volume) { m_volume = volume; }
            f32 Volume() const { return m_volume; }

        private:
            f32 m_volume = 1.0f;
        };

        // The graph: endpoint, listeners and the pull.
        class Mixer
        {
        public:
            Mixer(u32 sampleRate, u32 listenerCount);
            u32 SampleRate() const { return m_sampleRate; }
            u32 ListenerCount() const { return m_listenerCount; }
            Listener& GetListener(u32 index) { return m_listeners[index]; }
            const Listener* Listeners() const { return m_listeners; }
            EndpointNode& Endpoint() { return m_endpoint; }
            // Renders `frames` interleaved stereo frames into out.
            void ReadPcmFrames(f32* out, u64 frames);

        private:
            u32 m_sampleRate;
            u32 m_listenerCount;
            u64 m_pullId = 0;
            Listener m_listeners[kMaxListeners];
            EndpointNode m_endpoint;
            f32 m_scratch[kBlockFrames * kChannels];
        };
    } // namespace mixer
} // namespace audio
