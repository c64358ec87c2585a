/*
 * Holds the state of the audio engine, from single voices up to the groups they are mixed through.
 * AudioVoice and VoiceTail point at sound nodes, filters, splitters and streams, while
 * AudioEngine::Impl keeps the lists, slot storage and id maps for the engine as a whole. Scene and
 * source mixes are looked up by numeric id, cached clips by the address of the clip. Many links
 * are raw pointers that free nothing on destruction, so whatever removes an entry must also
 * release what it points to. Decoding can run on a worker thread, so stream state is shared across
 * threads under streamMutex and a few atomics.
 */
#pragma once
// The engine's state behind AudioEngine.

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioVfs.h"
#include "Audio/Mixer/Mixer.h"
#include "Audio/Mixer/Reverb.h"
#include "SndfileIo.h"

#include <SDL.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace audio
{
    using mixer::BiquadNode;
    using mixer::GroupNode;
    using mixer::Node;
    using mixer::SoundNode;
    using mixer::SplitterNode;

    enum class VoiceState : u8
    {
        Free = 0,
        Playing = 1,
        Paused = 2,
        Stopping = 3,
    };

    // Smooth-step fade of a voice parameter, stepped once a frame.
    struct Fade
    {
        f32 from = 0.0f;
        f32 to = 0.0f;
        f32 elapsed = 0.0f;
        f32 duration = 0.0f;
        bool active = false;
        // Replaces a fade in progress without reading its current value. To redirect one smoothly,
        // pass the value last returned by Step as a, or the parameter jumps.
        void Start(f32 a, f32 b, f32 seconds)
        {
            from = a;
            to = b;
            duration = seconds;
            elapsed = 0.0f;
            active = true;
        }
        // Does not test active, so the caller has to. With from 0, to 1 and duration 2, a first
        // step of 0.5 gives t = 0.25 and returns 0.0625 * 2.5 = 0.15625.
        f32 Step(f32 dt)
        {
            elapsed += dt;
            // Ends exactly on the target whatever the frame length. It also catches a zero
            // duration before the division below.
            if (elapsed >= duration)
            {
                active = false;
                return to;
            }
            const f32 t = elapsed / duration;
            return from + (to - from) * t * t * (3.0f - 2.0f * t);
        }
    };

    // A streamed sound's decoder feeding its ring.
    struct StreamPlayback
    {
        AudioVfs::File* file = nullptr;
        detail::SndFile sndfile;
        std::unique_ptr<mixer::StreamRing> ring;
        // Atomic so looping can be switched while another thread decodes. The plain fields below
        // have no such protection of their own.
        std::atomic<bool> looping{false};
        u64 loopStart = 0; // frames; the region is fixed when the stream opens
        u64 loopEnd = 0;   // 0: the end of the file
        u64 position = 0;  // next frame the decoder gives
        bool done = false;
    };

    struct AudioVoice
    {
        SoundNode* sound = nullptr;
        u32 soundSlot = 0;
        // Kept apart from the pointer, since having a node assigned does not say that it has been
        // initialised.
        bool soundInitialised = false;
        u32 generation = 1;
        VoiceState state = VoiceState::Free;
        u8 priority = 0;
        bool spatial = false;
        bool looping = false;
        std::string customBusName;
        core::Float3 position;
        f32 volume = 1.0f;
        f32 pitch = 1.0f;
        Fade volumeFade;
        Fade pitchFade;
        u8 bus = 1;
        u64 sourceMixId = 0;
        u64 sceneMixId = 0;
        core::Ref<AudioClip> clip;
        SplitterNode* sendSplitter = nullptr;
        f32 sendLevel = 0.0f;
        BiquadNode* lowpass = nullptr;
        f32 lowpassHz = 0.0f;
        f32 minDistance = 1.0f;
        f32 maxDistance = 100.0f;
        f32 lastCutoffHz = 0.0f;
        StreamPlayback* stream = nullptr;
    };

    // Carries the playback resources of an AudioVoice without its state, generation or fades. The
    // clip reference keeps the clip alive for as long as the entry exists.
    struct VoiceTail
    {
        SoundNode* sound = nullptr;
        u32 soundSlot = 0;
        BiquadNode* lowpass = nullptr;
        SplitterNode* splitter = nullptr;
        core::Ref<AudioClip> clip;
        StreamPlayback* stream = nullptr;
    };

    struct EffectNode
    {
        u8 kind = 0;
        Node* node = nullptr;
    };

    struct CustomBus
    {
        std::string name;
        u8 parentFixed = 0;
        i32 parentCustom = -1;
        f32 volume = 1.0f;
        bool muted = false;
        GroupNode group;
        bool created = true;
        std::vector<EffectNode> effects;
        std::map<u64, GroupNode*> sceneChildren;
        std::map<u64, GroupNode*> sourceChildren;
    };

    struct CustomBusSetting
    {
        std::string name;
        f32 volume = 1.0f;
        bool muted = false;
    };

    struct SceneMix
    {
        GroupNode* groups[4] = {};
        // All four values are spelled out because {1} would set only the first and leave the
        // others at 0.
        f32 busVolume[4] = {1, 1, 1, 1};
        bool busMuted[4] = {};
        f32 masterVolume = 1.0f;
        bool paused = false;
        bool silenced = false;
        f32 silenceGain = 1.0f;
        VoiceHandle musicVoice;
        std::vector<CustomBusSetting> customBusSettings;
    };

    struct SourceMix
    {
        u64 sceneMixId = 0;
        GroupNode* groups[4] = {};
        bool paused = false;
        mixer::ReverbNode* zoneReverb = nullptr;
        f32 zoneWet = 0.0f;
        mixer::ReverbNode* sendReverb = nullptr;
    };

    struct ClipCacheEntry
    {
        // The cache is keyed by clip address. Holding a reference keeps that address from being
        // reused by another clip while the entry exists.
        core::Ref<AudioClip> clip;
        core::Array<f32> samples;
        u64 frameCount = 0;
        u32 channels = 0;
        bool registered = false;
        bool monoRegistered = false;
        core::Array<f32> monoSamples;
        u64 monoFrameCount = 0;
    };

    struct AudioEngine::Impl
    {
        core::Allocator* allocator;
        AudioEngineDesc desc;
        AudioEngine* self;
        bool nullMode = false;
        bool running = false;
        bool devicePaused = false;
        // SDL never gives 0 as a valid device id, so 0 means that no device is open.
        SDL_AudioDeviceID device = 0;
        bool sdlAudioInit = false;
        std::unique_ptr<mixer::Mixer> mixer;
        AudioVfs vfs;
        f32 masterVolume = 1.0f;
        GroupNode fixedBusGroups[4];
        bool fixedBusCreated[4] = {};
        f32 fixedBusVolume[4] = {1, 1, 1, 1};
        bool fixedBusMuted[4] = {};
        std::vector<AudioVoice> voices;
        u32 memoryVoiceCount = 0;
        u32 streamVoiceCount = 0;
        // Each slot is a separate allocation, so SoundNode pointers stay valid when the vector
        // grows. The storage is raw: nodes must be constructed in place and destroyed explicitly,
        // as freeing a slot runs no SoundNode destructor.
        std::vector<std::unique_ptr<std::aligned_storage_t<sizeof(SoundNode), alignof(SoundNode)>>> soundSlots;
        std::vector<u32> freeSoundSlots;
        std::vector<VoiceTail> tails;
        std::map<u64, SourceMix*> sourceMixes;
        // Ids start at 1, which leaves the 0 that AudioVoice and SourceMix use as their default
        // free to mean no mix.
        u64 nextSourceMixId = 1;
        std::map<u64, SceneMix*> sceneMixes;
        u64 nextSceneMixId = 1;
        std::unordered_map<const AudioClip*, std::unique_ptr<ClipCacheEntry>> clipCache;
        std::unordered_map<std::string, mixer::PcmView> registeredData;
        std::unordered_set<std::string> compressedData; // names of clips kept encoded
        std::unordered_map<const AudioClip*, core::Ref<AudioClip>> streamedClips;
        struct LastPlay
        {
            f64 time;
            VoiceHandle handle;
        };
        std::unordered_map<const AudioClip*, LastPlay> lastPlayByClip;
        core::Float3 listener0Position;
        VoiceHandle musicVoice;
        std::vector<EffectNode> fixedBusEffects[4];
        // Held by pointer because a CustomBus contains its GroupNode by value, whose address must
        // not change when the vector grows.
        std::vector<CustomBus*> customBuses;
        f64 clock = 0.0;
        bool warnedMultiChannelSpatial = false;
        bool warnedStreamedMultiChannelSpatial = false;
        bool warnedUnknownCustomBus = false;
        std::vector<f32> nullScratch;
        u32 decodeCount = 0;

        // Streaming: decoders filled by the worker (device) or before each pump (Null mode).
        std::mutex streamMutex;
        std::vector<StreamPlayback*> streams;
        // Must be joined before Impl is destroyed, since destroying a joinable std::thread
        // terminates the program.
        std::thread streamWorker;
        std::atomic<bool> stopWorker{false};
    };
} // namespace audio
