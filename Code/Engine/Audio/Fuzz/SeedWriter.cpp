// Writes the audio fuzz targets' seeds with our own writers: AudioSeedWriter <dir>.
#include "Audio/AudioAssets.h"
#include "Audio/AudioComponents.h"
#include "Audio/AudioDecode.h"
#include "Audio/AudioSceneModule.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "SeedFiles.h"
#include "Xml/XmlSerializer.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    using Factory = core::UniquePtr<core::SerializerHandle> (*)(core::Stream&, core::SerializeMode);

    // Serializes one source through the given encoding into memory and saves the result as a seed
    // file. Returns false when the factory gives no serializer, before anything is saved.
    bool SaveSource(const std::string& path, Factory factory, core::ISerializable& source)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = factory(stream, core::SerializeMode::Write);
        if (!handle || handle->serializer == nullptr)
            return false;
        source.Serialize(*handle->serializer);
        // Finish comes before the bytes are viewed, so whatever the handle writes last is part of
        // the seed. The span only views the stream's memory, so the stream has to stay alive until
        // SaveSeed returns.
        handle->Finish(stream);
        const core::Span<const u8> bytes = stream.Data();
        return fuzz::SaveSeed(path, bytes.Data(), bytes.Size());
    }

    // Builds one layout, one clip and one cue, then writes them in both encodings: five files for
    // each encoding, ten in all.
    bool AssetSeeds(const std::string& dir)
    {
        audio::AudioBusLayoutSource layout;
        audio::AudioBusEffectDesc effect;
        for (u8 kind = 1; kind <= 4; ++kind)
        {
            effect.kind = kind;
            // Spreads the four effect kinds over the first four buses: kinds 1, 2 and 3 go to
            // buses 1, 2 and 3, and kind 4 wraps round to bus 0.
            layout.layout.buses[kind % 4].effects.PushBack(effect);
        }
        audio::AudioCustomBusDesc amb;
        amb.name = core::WideString(core::StringView("Amb"));
        amb.parent = core::WideString(core::StringView("music"));
        // The effect still holds the loop's last value, so this bus gets one of kind 4.
        amb.effects.PushBack(effect);
        layout.layout.customBuses.PushBack(amb);
        audio::AudioCustomBusDesc child;
        child.name = core::WideString(core::StringView("Child"));
        // The parent is the custom bus pushed just before, which gives the seed a chain of custom
        // buses and not only a flat list.
        child.parent = core::WideString(core::StringView("Amb"));
        layout.layout.customBuses.PushBack(child);

        audio::AudioClipSource clip;
        clip.channels = 2;
        clip.sampleRate = 44100;
        clip.frameCount = 1000;
        clip.containerExtension = core::WideString(core::StringView("ogg"));

        audio::SoundCueSource cue;
        cue.variants.PushBack({core::Guid(1, 2), 1.0f});
        // This variant keeps a default Guid, so the seed also covers an entry that was given no
        // clip id.
        cue.variants.PushBack({core::Guid(), 0.5f});

        bool ok = true;
        const struct
        {
            const char* name;
            Factory factory;
        } encodings[] = {{"xml", &xml::XmlSerializerFactory}, {"bin", &core::BinarySerializerFactory}};
        for (const auto& e : encodings)
        {
            // The save stands before "&& ok" so that it still runs after an earlier failure; one
            // bad file does not keep the others from being written.
            ok = SaveSource(dir + "/layout." + e.name, e.factory, layout) && ok;
            ok = SaveSource(dir + "/clip." + e.name, e.factory, clip) && ok;
            // Document rates no sound can have: none, and far above what the engine mixes.
            for (const u32 rate : {0u, 4000000000u})
            {
                clip.sampleRate = rate;
                ok = SaveSource(dir + "/clip-rate" + std::to_string(rate) + "." + e.name, e.factory, clip) && ok;
            }
            // The same clip object serves both encodings, so the rate is put back here; otherwise
            // clip.bin would be written with 4000000000.
            clip.sampleRate = 44100;
            ok = SaveSource(dir + "/cue." + e.name, e.factory, cue) && ok;
        }
        return ok;
    }

    // A memory file for libsndfile's writer.
    struct Buffer
    {
        // The file size is the vector's size; position moves on its own and may lie past the end
        // after a seek.
        std::vector<u8> bytes;
        sf_count_t position = 0;
    };

    std::vector<u8> Encode(int format, u32 channels, u32 rate, u64 frames)
    {
        // The entries are matched by position: length, seek, read, write, tell. The lambdas
        // capture nothing and reach their Buffer through the user pointer, so one static table
        // serves every call.
        static SF_VIRTUAL_IO io{
            [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<Buffer*>(u)->bytes.size()); },
            [](sf_count_t offset, int whence, void* u) -> sf_count_t {
                auto* b = static_cast<Buffer*>(u);
                // SEEK_SET falls through to base 0. With 100 bytes held, an offset of -10 from
                // SEEK_END gives position 90.
                b->position = (whence == SEEK_CUR ? b->position : whence == SEEK_END ? static_cast<sf_count_t>(b->bytes.size()) : 0) + offset;
                return b->position;
            },
            [](void* ptr, sf_count_t count, void* u) -> sf_count_t {
                auto* b = static_cast<Buffer*>(u);
                // Clips the read to what is left: at position 90 of 100 a request for 20 gives 10.
                // At or past the end the result is zero or negative, and the copy is skipped.
                sf_count_t n = std::min<sf_count_t>(count, static_cast<sf_count_t>(b->bytes.size()) - b->position);
                if (n <= 0)
                    return 0;
                std::memcpy(ptr, b->bytes.data() + b->position, static_cast<size_t>(n));
                b->position += n;
                return n;
            },
            [](const void* ptr, sf_count_t count, void* u) -> sf_count_t {
                auto* b = static_cast<Buffer*>(u);
                // Grows the buffer only when the write passes its end. The encoder can therefore
                // seek back and overwrite a header without cutting off the audio behind it.
                if (static_cast<sf_count_t>(b->bytes.size()) < b->position + count)
                    b->bytes.resize(static_cast<size_t>(b->position + count));
                std::memcpy(b->bytes.data() + b->position, ptr, static_cast<size_t>(count));
                b->position += count;
                return count;
            },
            [](void* u) -> sf_count_t { return static_cast<Buffer*>(u)->position; }};
        Buffer buffer;
        SF_INFO info{};
        info.channels = static_cast<int>(channels);
        info.samplerate = static_cast<int>(rate);
        info.format = format;
        SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &buffer);
        // An empty vector is the failure signal, for instance when the library cannot write the
        // format; DecodeSeeds checks for it.
        if (file == nullptr)
            return {};
        std::vector<f32> samples(frames * channels);
        // Interleaved sines at half scale, the second channel at twice the first one's frequency.
        // At 8000 Hz a step of 0.05 radians is about 64 Hz, so the channels differ and a mix-up
        // would show.
        for (u64 i = 0; i < frames; ++i)
            for (u32 c = 0; c < channels; ++c)
                samples[i * channels + c] = 0.5f * std::sin(0.05f * static_cast<f32>(i) * static_cast<f32>(c + 1));
        // This call counts frames, not single samples, so the channel count is not multiplied in.
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
        // Closing finishes the file through the callbacks, so it must happen before the bytes are
        // returned and while buffer still exists.
        sf_close(file);
        return buffer.bytes;
    }

    bool DecodeSeeds(const std::string& dir)
    {
        bool ok = true;
        const struct
        {
            const char* name;
            int format;
            u32 channels;
        } formats[] = {
            {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1}, {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
            {"clip.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2}, {"clip.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
            {"clip.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1},
        };
        for (const auto& f : formats)
        {
            const std::vector<u8> bytes = Encode(f.format, f.channels, 8000, 1200);
            // An empty encode makes the result false without saving a file, and the loop goes on
            // to the next format.
            ok = !bytes.empty() && fuzz::SaveSeed(dir + "/" + f.name, bytes.data(), bytes.size()) && ok;
        }
        // Four stereo frames that include both ends of the 16-bit range, written by the engine's
        // own WAV writer and not by libsndfile.
        const i16 samples[8] = {0, 1000, -1000, 32767, -32768, 5, 6, 7};
        core::Array<u8> wav;
        audio::EncodePcm16Wav(core::Span<const i16>(samples, 8), 2, 8000, wav);
        ok = fuzz::SaveSeed(dir + "/writer.wav", wav.Data(), wav.Size()) && ok;
        return ok;
    }

    // A scene with a listener, two reverb zones and a clip and a cue source, in both encodings.
    bool ComponentSeeds(const std::string& dir)
    {
        scene::Scene scene(core::DefaultAllocator(), "seed");
        // Adds the storages that the GetSystem calls below fetch, so it has to come first.
        audio::CreateAudioSceneSystems(&scene);
        scene::EntityHandle ears = scene.CreateEntity(core::Guid(0x201, 0x201), "ears");
        scene::EntityHandle hum = scene.CreateEntity(core::Guid(0x202, 0x202), "hum");
        scene::EntityHandle bell = scene.CreateEntity(core::Guid(0x203, 0x203), "bell");
        // Gives the saved scene a parent link as well as root entities.
        scene.SetParent(bell, hum);
        scene.GetSystem<audio::AudioListenerStorage>()->Add(ears);
        audio::AudioReverbZoneStorage* zones = scene.GetSystem<audio::AudioReverbZoneStorage>();
        zones->Add(hum).radius = 4.0f;
        audio::AudioReverbZoneComponent& off = zones->Add(bell);
        off.enabled = false;
        off.edgeFade = 0.0f;
        audio::AudioSourceStorage* sources = scene.GetSystem<audio::AudioSourceStorage>();
        audio::AudioSourceComponent& clip = sources->Add(hum);
        // Only the Guid is set; no clip or cue asset is made for these ids here.
        clip.clip.SetId(core::Guid(7, 7));
        clip.loop = true;
        clip.autoPlay = true;
        clip.busName = core::WideString(core::StringView("Ambience"));
        clip.reverbSend = 0.5f;
        audio::AudioSourceComponent& cue = sources->Add(bell);
        cue.sourceType = audio::AudioSourceType::Cue;
        cue.cue.SetId(core::Guid(8, 8));
        cue.spatial = false;
        cue.bus = audio::AudioBus::UI;
        cue.attenuationModel = audio::AudioAttenuationModel::Exponential;
        bool ok = true;
        for (bool text : {false, true})
        {
            core::MemoryStream stream;
            // Here ok is tested first, unlike in the other seed functions: after a failed save,
            // neither its stream nor the second encoding is written.
            ok = ok && scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok;
            const core::Span<const u8> bytes = stream.Data();
            ok = ok && fuzz::SaveSeed(dir + (text ? "/scene.xml" : "/scene.bin"), bytes.Data(), bytes.Size());
        }
        return ok;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: AudioSeedWriter <dir>\n");
        return 2;
    }
    // Registers the audio types before any source or scene is serialized, as the component target
    // does at its start.
    audio::RegisterAudioModuleTypes();
    const std::string root = argv[1];
    std::error_code error;
    // With an error code argument these calls do not throw, and a directory that already exists is
    // no error, so the tool can run again over the same root.
    std::filesystem::create_directories(root + "/AudioAssetFuzz", error);
    std::filesystem::create_directories(root + "/AudioDecodeFuzz", error);
    std::filesystem::create_directories(root + "/AudioComponentFuzz", error);
    bool ok = AssetSeeds(root + "/AudioAssetFuzz");
    ok = DecodeSeeds(root + "/AudioDecodeFuzz") && ok;
    ok = ComponentSeeds(root + "/AudioComponentFuzz") && ok;
    // Exit code 0 means every seed was saved, 1 that at least one failed, and 2 above that the
    // arguments were wrong.
    return ok ? 0 : 1;
}
