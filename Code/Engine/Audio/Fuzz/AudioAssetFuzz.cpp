// Reads the input as each of the three audio asset sources, as text and as binary. A clip source
// that reads describes a short tone played on an engine of its own: it plays exactly when its
// sample rate is one the engine can play. A layout that reads is applied to a Null-mode engine (at
// most 48 of its effects, the fuzzer's memory budget) and the tone is mixed through it. Nothing
// may crash, hang or give non-finite audio.
#include "Audio/AudioAssets.h"
#include "FuzzAudio.h"
#include "FuzzSupport.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace
{
    constexpr u32 kEffectBudget = 48;

    template <class Source>
    bool ReadAs(core::UniquePtr<core::SerializerHandle> (*factory)(core::Stream&, core::SerializeMode), const u8* data,
                size_t size, Source& source)
    {
        core::MemoryStream stream;
        stream.Write(data, size);
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> handle = factory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return false;
        source.Serialize(*handle->serializer);
        return handle->serializer->Ok();
    }

    // Keeps at most `budget` effects over the whole layout.
    void Trim(audio::AudioBusLayout& layout)
    {
        u32 budget = kEffectBudget;
        auto trim = [&](core::Array<audio::AudioBusEffectDesc>& effects) {
            while (effects.Size() > budget)
                effects.PopBack();
            budget -= static_cast<u32>(effects.Size());
        };
        for (audio::AudioBusDesc& bus : layout.buses)
            trim(bus.effects);
        for (usize i = 0; i < layout.customBuses.Size(); ++i)
            trim(layout.customBuses[i].effects);
    }

    // A tenth of a second of 8 kHz mono, as a WAV file.
    const std::vector<u8>& ToneWav()
    {
        static const std::vector<u8> wav = [] {
            std::vector<i16> samples(800);
            for (usize i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<i16>((i % 40) * 800 - 16000);
            core::Array<u8> bytes;
            audio::EncodePcm16Wav(core::Span<const i16>(samples.data(), samples.size()), 1, 8000, bytes);
            return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
        }();
        return wav;
    }

    core::Ref<audio::AudioClip> MakeTone()
    {
        const std::vector<u8>& wav = ToneWav();
        core::Ref<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
        clip->data.Resize(wav.size());
        std::memcpy(clip->data.Data(), wav.data(), wav.size());
        clip->channels = 1;
        clip->sampleRate = 8000;
        clip->frameCount = 800;
        return clip;
    }

    // One clip for every input: the engine keeps what it decoded for each clip it ever played.
    const core::Ref<audio::AudioClip>& Tone()
    {
        static core::Ref<audio::AudioClip> tone = MakeTone();
        return tone;
    }

    // The tone described by a clip source, as the clip factory would make it, played on an engine of
    // its own (the engine keeps every clip it played). The payload is 8 kHz whatever the source
    // says; the source's rate must still be one the engine can play.
    void PlayDescribedTone(const audio::AudioClipSource& source)
    {
        core::Ref<audio::AudioClip> clip = MakeTone();
        clip->channels = source.channels;
        clip->sampleRate = source.sampleRate;
        clip->frameCount = source.frameCount;
        clip->gain = source.gain;
        clip->loop = source.loop;
        clip->loopStartFrame = source.loopStartFrame;
        clip->loopEndFrame = source.loopEndFrame;
        clip->stream = source.stream;
        clip->keepCompressed = source.keepCompressed;
        if (clip->stream)
        {
            clip->data.Clear();
            clip->streamSource = core::MakeUnique<fuzz::BytesStreamSource>(core::DefaultAllocator(), ToneWav().data(), ToneWav().size());
        }
        core::UniquePtr<audio::AudioEngine> engine = fuzz::MakeNullEngine();
        audio::PlayParams params;
        params.retriggerGuard = false;
        const audio::VoiceHandle voice = engine->Play(clip, params);
        // Decoded samples are registered only from a document with a playable rate.
        if (!clip->stream && !clip->keepCompressed)
            fuzz::Require(voice.IsValid() == (source.sampleRate != 0 && source.sampleRate <= audio::kMaxSampleRate),
                          "document rate check");
        fuzz::RenderFinite(*engine, 1024);
        engine->StopAll();
        engine->Update(0.0f);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    using Factory = core::UniquePtr<core::SerializerHandle> (*)(core::Stream&, core::SerializeMode);
    const Factory factories[] = {&xml::XmlSerializerFactory, &core::BinarySerializerFactory};
    for (Factory factory : factories)
    {
        audio::AudioClipSource clip;
        if (ReadAs(factory, data, size, clip))
            PlayDescribedTone(clip);
        audio::SoundCueSource cue;
        if (ReadAs(factory, data, size, cue))
            fuzz::Require(cue.variants.Size() <= audio::kMaxStoredVariants, "too many variants");
        audio::AudioBusLayoutSource layout;
        if (!ReadAs(factory, data, size, layout))
            continue;
        fuzz::Require(layout.layout.customBuses.Size() <= audio::kMaxStoredCustomBuses, "too many custom buses");
        Trim(layout.layout);
        audio::AudioEngine& engine = fuzz::NullEngine();
        engine.ApplyBusLayout(layout.layout);
        audio::PlayParams params;
        params.retriggerGuard = false;
        if (layout.layout.customBuses.Size() > 0)
            params.customBus = layout.layout.customBuses[0].name;
        engine.Play(Tone(), params);
        fuzz::RenderFinite(engine, 1024);
        engine.StopAll();
        engine.Update(0.0f);
    }
    return 0;
}
