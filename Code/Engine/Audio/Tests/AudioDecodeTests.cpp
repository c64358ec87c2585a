/*
 * Checks the path from encoded audio bytes to mixed output. The decode tests encode short signals
 * in memory, wrap the bytes in a non-owning view and compare what comes back with values known
 * from the signal. The clip tests play clips on an engine in null mode, where RenderForTest pulls
 * frames and Update moves time on, and then look at the voice handles, the decode count, the
 * registered keys, the log and the rendered samples. The virtual file tests open, read and seek
 * through the layer that resolves both stream names and plain paths. Clip keys and stream names
 * are built from a prefix and the object's address, so a clip must stay alive while its key is
 * looked up.
 */
#include "Audio/AudioDecode.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioVfs.h"
#include "AudioTestSupport.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace audio;
using audio::test::BytesSource;
using audio::test::Encode;
using audio::test::MakeClip;
using audio::test::Sine;

namespace
{
    // The view only borrows the vector's memory, so the vector must outlive every use of the view.
    EncodedAudio View(const std::vector<u8>& bytes) { return {bytes.data(), bytes.size()}; }

    // Takes the root mean square over all interleaved samples, whatever the channel count. The sum
    // is kept in f64 so that tens of thousands of small squares do not lose precision. An empty
    // array gives 0/0, a NaN, which EXPECT_NEAR rejects.
    f32 Rms(const core::Array<f32>& samples)
    {
        f64 sum = 0;
        for (usize i = 0; i < samples.Size(); ++i)
            sum += static_cast<f64>(samples[i]) * samples[i];
        return static_cast<f32>(std::sqrt(sum / static_cast<f64>(samples.Size())));
    }

    core::UniquePtr<AudioEngine> MakeNull()
    {
        AudioEngineDesc desc;
        desc.forceNullMode = true;
        return AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    }
} // namespace

TEST(AudioDecode, FourFormatsWrittenByTheTestDecode)
{
    const std::vector<f32> sine = Sine(441.0f, 0.5f, 44100, 44100, 2);
    // The frame bounds are exact for WAV, FLAC and Vorbis. MP3 is coded in blocks of 1152 frames,
    // so its decoded length may exceed the input by up to two blocks: 44100 to 46404.
    struct Case
    {
        const char* name;
        int format;
        u64 minFrames;
        u64 maxFrames;
    } cases[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 44100},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 44100},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 44100 + 2 * 1152},
    };
    for (const Case& c : cases)
    {
        const std::vector<u8> bytes = Encode(c.format, sine, 2, 44100);
        ASSERT_FALSE(bytes.empty()) << c.name;
        core::Array<f32> samples;
        u32 channels = 0;
        u64 frames = 0;
        // A channel argument of 0 keeps the source's own channel count, here 2.
        ASSERT_TRUE(View(bytes).DecodeF32(0, samples, channels, frames)) << c.name;
        EXPECT_EQ(channels, 2u) << c.name;
        EXPECT_GE(frames, c.minFrames) << c.name;
        EXPECT_LE(frames, c.maxFrames) << c.name;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.3536. The tolerance leaves room
        // for the lossy formats.
        EXPECT_NEAR(Rms(samples), 0.3536f, 0.01f) << c.name;

        // Asking for 1 channel mixes down to mono. The outputs of the previous call are reused, so
        // the decoder has to replace their contents, not append to them; the size check below
        // would catch leftovers.
        ASSERT_TRUE(View(bytes).DecodeF32(1, samples, channels, frames)) << c.name;
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(samples.Size(), frames);

        core::Array<i16> pcm;
        DecodeInfo info;
        ASSERT_TRUE(View(bytes).DecodePcm16(0, pcm, info)) << c.name;
        EXPECT_EQ(info.channels, 2u);
        EXPECT_EQ(info.sampleRate, 44100u);
        EXPECT_NEAR(info.durationSeconds, static_cast<f32>(info.frameCount) / 44100.0f, 1e-6f);

        DecodeInfo probe;
        EXPECT_TRUE(View(bytes).Probe(probe)) << c.name;
        EXPECT_EQ(probe.channels, 2u);

        core::Array<f32> peaks;
        ASSERT_TRUE(View(bytes).Peaks(10, peaks)) << c.name;
        ASSERT_EQ(peaks.Size(), 10u);
        // Ten buckets over 44100 frames are about 4410 frames each, and a 441 Hz cycle is 100
        // frames, so each bucket spans some 44 cycles and must find the full 0.5 crest.
        for (usize i = 0; i < peaks.Size(); ++i)
        {
            EXPECT_LE(peaks[i], 1.0f);
            EXPECT_NEAR(peaks[i], 0.5f, 0.05f) << c.name << " bucket " << i;
        }
    }
}

TEST(AudioDecode, GarbageAndEdgeInputsFailWithEmptyOutput)
{
    const std::vector<u8> garbage(300, 0x5A);
    core::Array<f32> samples;
    // The output starts non-empty so that the check after the failed decode proves the array was
    // cleared, not merely left alone.
    samples.PushBack(1.0f);
    u32 channels = 9;
    u64 frames = 9;
    EXPECT_FALSE(View(garbage).DecodeF32(0, samples, channels, frames));
    EXPECT_TRUE(samples.IsEmpty());
    DecodeInfo info;
    EXPECT_FALSE(View(garbage).Probe(info));
    core::Array<f32> peaks;
    // Float WAV can hold values beyond full scale. With three frames in three buckets, the
    // magnitudes 2 and 3 must be reported as no more than 1.
    const std::vector<u8> wav = Encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, {2.0f, -3.0f, 0.5f}, 1, 8000);
    EXPECT_FALSE(View(wav).Peaks(0, peaks));
    EXPECT_TRUE(peaks.IsEmpty());
    ASSERT_TRUE(View(wav).Peaks(3, peaks));
    for (usize i = 0; i < peaks.Size(); ++i)
        EXPECT_LE(peaks[i], 1.0f);
    EXPECT_FALSE(EncodedAudio{}.DecodeF32(0, samples, channels, frames));
}

TEST(AudioDecode, StoredNonFiniteSamplesNeverReachTheMix)
{
    // NaN becomes silence, while infinities and huge values are limited to 64 in magnitude with
    // their sign kept. The ordinary 0.25 must pass through unchanged, so this is no general clamp
    // to full scale.
    const std::vector<u8> wav = Encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, {NAN, INFINITY, -1e30f, 0.25f}, 1, 8000);
    core::Array<f32> samples;
    u32 channels = 0;
    u64 frames = 0;
    ASSERT_TRUE(View(wav).DecodeF32(0, samples, channels, frames));
    ASSERT_EQ(frames, 4u);
    EXPECT_FLOAT_EQ(samples[0], 0.0f);
    EXPECT_FLOAT_EQ(samples[1], 64.0f);
    EXPECT_FLOAT_EQ(samples[2], -64.0f);
    EXPECT_FLOAT_EQ(samples[3], 0.25f);
    const std::vector<u8> longer = Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, Sine(100.0f, 0.5f, 8000, 1000), 1, 8000);
    EncodedAudio capped = View(longer);
    // The limit counts frames: the source holds 1000 and decoding succeeds with the first 100.
    capped.frameLimit = 100;
    ASSERT_TRUE(capped.DecodeF32(0, samples, channels, frames));
    EXPECT_EQ(frames, 100u);
}

TEST(AudioDecode, EncodePcm16WavLayout)
{
    const i16 samples[4] = {1, -1, 2, -2};
    core::Array<u8> out;
    ASSERT_TRUE(EncodePcm16Wav(core::Span<const i16>(samples, 4), 2, 48000, out));
    // 44 header bytes plus four 16-bit samples make 52.
    ASSERT_EQ(out.Size(), 52u);
    auto u32At = [&](usize offset) {
        u32 v = 0;
        std::memcpy(&v, out.Data() + offset, 4);
        return v;
    };
    EXPECT_EQ(std::memcmp(out.Data(), "RIFF", 4), 0);
    // The RIFF size leaves out the first 8 bytes: 52 - 8 = 44.
    EXPECT_EQ(u32At(4), 44u);
    EXPECT_EQ(std::memcmp(out.Data() + 8, "WAVEfmt ", 8), 0);
    // Bytes per second: 48000 frames * 2 channels * 2 bytes = 192000.
    EXPECT_EQ(u32At(28), 192000u);
    EXPECT_EQ(u32At(40), 8u);
    // The rest of the format chunk, as a reader takes it: 16-bit little-endian fields.
    const struct
    {
        // Offset 20 holds the format tag (1 is PCM), 22 the channel count, 32 the bytes per frame
        // (2 channels * 2 bytes) and 34 the bits per sample.
        usize offset;
        u32 value;
    } fields[] = {{20, 1}, {22, 2}, {32, 4}, {34, 16}};
    for (const auto& field : fields)
        EXPECT_EQ(u32(out[field.offset]) | u32(out[field.offset + 1]) << 8, field.value) << "offset " << field.offset;
    EXPECT_EQ(u32At(16), 16u);
    EXPECT_EQ(u32At(24), 48000u);
    EXPECT_EQ(std::memcmp(out.Data() + 36, "data", 4), 0);
    // Three samples do not divide into whole stereo frames. Zero channels and a zero rate are
    // refused as well.
    EXPECT_FALSE(EncodePcm16Wav(core::Span<const i16>(samples, 3), 2, 48000, out));
    EXPECT_FALSE(EncodePcm16Wav(core::Span<const i16>(samples, 4), 0, 48000, out));
    EXPECT_FALSE(EncodePcm16Wav(core::Span<const i16>(samples, 4), 2, 0, out));
    // A RIFF or data size of 4 GiB or more does not fit the 32-bit fields (never read: refused first).
    EXPECT_FALSE(EncodePcm16Wav(core::Span<const i16>(samples, usize(1) << 31), 2, 48000, out));
    // Here the data size alone fits: (2^31 - 16) * 2 = 2^32 - 32. The 36 header bytes that the
    // RIFF size also counts push the total to 2^32 + 4, so the check has to cover the sum too.
    EXPECT_FALSE(EncodePcm16Wav(core::Span<const i16>(samples, (usize(1) << 31) - 16), 2, 48000, out));
    // Refused calls leave the earlier output in place, and the read-back below relies on that.
    EXPECT_EQ(out.Size(), 52u);

    // The writer's output reads back.
    EncodedAudio view{out.Data(), out.Size()};
    core::Array<i16> pcm;
    DecodeInfo info;
    ASSERT_TRUE(view.DecodePcm16(0, pcm, info));
    EXPECT_EQ(info.frameCount, 2u);
    // Samples are interleaved, so index 1 is the second channel of the first frame.
    EXPECT_EQ(pcm[1], -1);
}

TEST(AudioClipCache, NamesAndSingleDecode)
{
    char key[64];
    // The address is written as 16 lowercase hexadecimal digits padded with zeros, so keys with
    // the same prefix have the same length.
    FormatClipKey(key, "dclip:", reinterpret_cast<const void*>(uintptr_t(0x1A2B)));
    EXPECT_STREQ(key, "dclip:0000000000001a2b");

    auto engine = MakeNull();
    auto stereo = MakeClip(Sine(300.0f, 0.5f, 48000, 4800, 2), 2, 48000);
    PlayParams params;
    // The same clip is played twice with no Update in between and both calls must give a valid
    // handle, so the guard is off.
    params.retriggerGuard = false;
    ASSERT_TRUE(engine->Play(stereo, params).IsValid());
    ASSERT_TRUE(engine->Play(stereo, params).IsValid());
    // The second play reuses the samples registered by the first.
    EXPECT_EQ(engine->DecodeCount(), 1u);
    FormatClipKey(key, "dclip:", stereo.Get());
    EXPECT_TRUE(engine->IsClipKeyRegistered(key));
    // The mono version has its own prefix and is not made until a spatial play needs it. That play
    // then costs one more decode, which brings the count to 2, and later spatial plays share it.
    FormatClipKey(key, "dclipm:", stereo.Get());
    EXPECT_FALSE(engine->IsClipKeyRegistered(key));

    audio::test::LogCapture log;
    params.spatial = true;
    ASSERT_TRUE(engine->Play(stereo, params).IsValid());
    ASSERT_TRUE(engine->Play(stereo, params).IsValid());
    EXPECT_TRUE(engine->IsClipKeyRegistered(key));
    EXPECT_EQ(engine->DecodeCount(), 2u);
    EXPECT_EQ(log.Count("Warning|Audio|spatializing a multi-channel clip - downmixing to mono at play; reimport with "
                        "force-mono to avoid the runtime cost (warned once)"),
              1u);

    // One byte is no decodable file. The rate is set to a playable value so that the payload is
    // what makes the play fail. Unlike the downmix warning, this one is logged for each failed
    // play, hence the count of 2.
    auto broken = core::MakeRef<AudioClip>(core::DefaultAllocator());
    broken->data.PushBack(1);
    broken->sampleRate = 48000;
    EXPECT_FALSE(engine->Play(broken, params).IsValid());
    EXPECT_FALSE(engine->Play(broken, params).IsValid());
    EXPECT_EQ(log.Count("Warning|Audio|clip failed to decode/register - not playable"), 2u);
}

TEST(AudioClipCache, StreamedClipPlaysThroughTheVfsAndEnds)
{
    auto engine = MakeNull();
    auto clip = core::MakeRef<AudioClip>(core::DefaultAllocator());
    clip->stream = true;
    clip->channels = 2;
    clip->sampleRate = 48000;
    // The clip owns its stream source, which holds 24000 frames at 48 kHz, or 0.5 s.
    clip->streamSource = core::MakeUnique<BytesSource>(core::DefaultAllocator(),
                                                       Encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Sine(500.0f, 0.5f, 48000, 24000, 2), 2, 48000));
    PlayParams params;
    params.spatial = true;
    audio::test::LogCapture log;
    const VoiceHandle h = engine->Play(clip, params);
    ASSERT_TRUE(h.IsValid());
    // The stream opens by the clip's name and only by a name of hexadecimal digits: a stray
    // letter in place of a leading zero names nothing.
    {
        AudioVfs vfs;
        vfs.engine = engine.Get();
        char name[64];
        FormatClipKey(name, "dstream:", clip.Get());
        AudioVfs::File* file = nullptr;
        ASSERT_EQ(vfs.Open(name, AudioVfs::kRead, &file), AudioVfs::kSuccess);
        vfs.Close(file);
        // The prefix is 8 characters long, so index 8 is the first digit. It must be a zero for
        // the swap below to test anything: a parser that skipped the letter would still arrive at
        // the clip's real address.
        ASSERT_EQ(name[8], '0') << name;
        std::string stray = std::string("dstream:g") + (name + 9);
        file = nullptr;
        EXPECT_EQ(vfs.Open(stray.c_str(), AudioVfs::kRead, &file), AudioVfs::kDoesNotExist) << stray;
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(log.Count("Warning|Audio|spatializing a STREAMED multi-channel clip - reimport with force-mono for correct 3D "
                        "imaging (warned once)"),
              1u);
    char key[64];
    FormatClipKey(key, "dclip:", clip.Get());
    // A streamed clip is never registered as decoded samples.
    EXPECT_FALSE(engine->IsClipKeyRegistered(key));
    PlayParams again = params;
    again.retriggerGuard = false;
    engine->Play(clip, again);
    // The count stays at 1 after another spatial play, as the warning is given once.
    EXPECT_EQ(log.Count("Warning|Audio|spatializing a STREAMED multi-channel clip - reimport with force-mono for correct 3D "
                        "imaging (warned once)"),
              1u);
    std::vector<f32> out(12000 * 2);
    engine->RenderForTest(out.data(), 12000);
    f32 peak = 0;
    for (f32 s : out)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f);
    engine->Update(0.1f); // 0.35 s of 0.5 s heard
    EXPECT_TRUE(engine->IsVoicePlaying(h));
    // 0.35 s + 0.2 s passes the clip's 0.5 s, so the voice ends and its handle stops being valid.
    engine->Update(0.2f);
    EXPECT_FALSE(engine->IsVoiceValid(h));
}

TEST(AudioVfsTest, RefusesWritesAndUnknownPaths)
{
    auto engine = MakeNull();
    AudioVfs vfs;
    vfs.engine = engine.Get();
    AudioVfs::File* file = nullptr;
    EXPECT_EQ(vfs.Open("dstream:0000000000001a2b", AudioVfs::kWrite, &file), AudioVfs::kNotImplemented);
    // The name is well formed, but no stream is registered under that address.
    EXPECT_EQ(vfs.Open("dstream:0000000000001a2b", AudioVfs::kRead, &file), AudioVfs::kDoesNotExist);
    EXPECT_EQ(vfs.Open("dstream:xyz", AudioVfs::kRead, &file), AudioVfs::kDoesNotExist);
    EXPECT_EQ(vfs.Open("dstream:", AudioVfs::kRead, &file), AudioVfs::kDoesNotExist);
    // This engine was created without a file system, so a plain path has nowhere to be looked up.
    EXPECT_EQ(vfs.Open("music/theme.ogg", AudioVfs::kRead, &file), AudioVfs::kDoesNotExist);
    EXPECT_EQ(file, nullptr);

    // This file is built by the test and stays owned by it, so it is not passed to Close.
    AudioVfs::File memory{core::MakeUnique<core::MemoryStream>(core::DefaultAllocator())};
    memory.stream->Write("abcd", 4);
    // Writing leaves the cursor at the end, and without the rewind the first read would find
    // nothing.
    memory.stream->Seek(0, core::SeekOrigin::Begin);
    char buffer[8];
    u64 read = 0;
    // A short read is a success that reports 4 of the 8 bytes asked for. Only a read that gets
    // nothing returns kAtEnd, and asking for zero bytes succeeds even at the end.
    EXPECT_EQ(vfs.Read(&memory, buffer, 8, &read), AudioVfs::kSuccess);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(vfs.Read(&memory, buffer, 8, &read), AudioVfs::kAtEnd);
    EXPECT_EQ(vfs.Read(&memory, buffer, 0, &read), AudioVfs::kSuccess);
    // Origin 0 is the start of the file, and a target before it is refused.
    EXPECT_EQ(vfs.Seek(&memory, -1, 0), AudioVfs::kError);
    EXPECT_EQ(vfs.Seek(&memory, -2, 2), AudioVfs::kSuccess);
    i64 cursor = 0;
    EXPECT_EQ(vfs.Tell(&memory, &cursor), AudioVfs::kSuccess);
    EXPECT_EQ(cursor, 2);
    // Origins 1 and 2 are the current position and the end.
    EXPECT_EQ(vfs.Seek(&memory, 1, 1), AudioVfs::kSuccess);
    EXPECT_EQ(vfs.Tell(&memory, &cursor), AudioVfs::kSuccess);
    EXPECT_EQ(cursor, 3);
    // Four back from the end of a 4-byte file lands exactly on 0, the lowest position allowed.
    EXPECT_EQ(vfs.Seek(&memory, -4, 2), AudioVfs::kSuccess);
    EXPECT_EQ(vfs.Tell(&memory, &cursor), AudioVfs::kSuccess);
    EXPECT_EQ(cursor, 0);
    u64 size = 0;
    EXPECT_EQ(vfs.Info(&memory, &size), AudioVfs::kSuccess);
    EXPECT_EQ(size, 4u);
}

TEST(AudioVfsTest, PlainPathsOpenThroughTheMountedFileSystem)
{
    coretest::TempFolder folder;
    std::FILE* written = std::fopen((folder / "theme.bin").c_str(), "wb");
    ASSERT_NE(written, nullptr);
    std::fputs("abc", written);
    // Closing flushes the bytes to disk before they are read back through the engine.
    std::fclose(written);
    // The engine is given a plain pointer to this object. Declaring it before the engine means it
    // is destroyed after it.
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    AudioEngineDesc desc;
    desc.forceNullMode = true;
    desc.fileSystem = &files;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    AudioVfs vfs;
    vfs.engine = engine.Get();
    AudioVfs::File* file = nullptr;
    ASSERT_EQ(vfs.Open("theme.bin", AudioVfs::kRead, &file), AudioVfs::kSuccess);
    ASSERT_NE(file, nullptr);
    char buffer[8];
    u64 read = 0;
    EXPECT_EQ(vfs.Read(file, buffer, sizeof(buffer), &read), AudioVfs::kSuccess);
    EXPECT_EQ(std::string(buffer, static_cast<usize>(read)), "abc");
    EXPECT_EQ(vfs.Close(file), AudioVfs::kSuccess);
    EXPECT_EQ(vfs.Open("missing.bin", AudioVfs::kRead, &file), AudioVfs::kDoesNotExist);
}

TEST(AudioClipCache, StreamedClipLoopsItsRegion)
{
    auto engine = MakeNull();
    // Each sample's value encodes its frame number, so an output sample shows which source frame
    // was played.
    std::vector<f32> ramp(4000);
    for (usize i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<f32>(i) * 1e-4f;
    auto clip = core::MakeRef<AudioClip>(core::DefaultAllocator());
    clip->stream = true;
    clip->channels = 1;
    clip->sampleRate = 48000;
    clip->frameCount = 4000;
    clip->loop = true;
    clip->loopStartFrame = 1000;
    clip->loopEndFrame = 1100;
    clip->streamSource = core::MakeUnique<BytesSource>(core::DefaultAllocator(), Encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, ramp, 1, 48000));
    const VoiceHandle h = engine->Play(clip, PlayParams());
    ASSERT_TRUE(h.IsValid());
    std::vector<f32> out(1400 * 2);
    engine->RenderForTest(out.data(), 1400);
    // The loop end is exclusive. Frame 1099 is the last one before the jump, output 1100 is source
    // frame 1000 again, and output 1250 is 150 frames past the first jump: one whole loop of 100
    // plus 50, so frame 1050.
    EXPECT_FLOAT_EQ(out[1099 * 2], 1099e-4f);
    EXPECT_FLOAT_EQ(out[1100 * 2], 1000e-4f);
    EXPECT_FLOAT_EQ(out[1250 * 2], 1050e-4f);
    // Half a second is 24000 frames, far beyond the clip's 4000, so only looping can keep the
    // voice alive.
    engine->Update(0.5f);
    EXPECT_TRUE(engine->IsVoicePlaying(h));
}

TEST(AudioClipCache, CompressedClipsDecodeWhilePlaying)
{
    auto engine = MakeNull();
    const std::vector<f32> sine = Sine(400.0f, 0.5f, 48000, 4800);
    auto decoded = MakeClip(sine, 1, 48000);
    auto compressed = MakeClip(sine, 1, 48000);
    compressed->keepCompressed = true;
    PlayParams params;
    params.retriggerGuard = false;
    const VoiceHandle a = engine->Play(compressed, params);
    ASSERT_TRUE(a.IsValid());
    // The clip is registered under its usual key, but no up-front decode is counted.
    EXPECT_EQ(engine->DecodeCount(), 0u);
    char key[64];
    FormatClipKey(key, "dclip:", compressed.Get());
    EXPECT_TRUE(engine->IsClipKeyRegistered(key));
    std::vector<f32> fromCompressed(1024 * 2);
    engine->RenderForTest(fromCompressed.data(), 1024);
    engine->Stop(a);
    engine->Update(0.02f);
    EXPECT_FALSE(engine->IsVoiceValid(a));

    // A second engine starts with no voices and a decode count of zero, so both renders begin at
    // the clip's first frame and can be compared sample for sample.
    auto other = MakeNull();
    other->Play(decoded, params);
    std::vector<f32> fromDecoded(1024 * 2);
    other->RenderForTest(fromDecoded.data(), 1024);
    EXPECT_EQ(fromCompressed, fromDecoded);
    EXPECT_EQ(other->DecodeCount(), 1u);
}

TEST(AudioClipCache, DecodedSamplesPlayAtTheDecodersRateAndImpossibleDocumentRatesAreRefused)
{
    // The payload is 48 kHz whatever the document says; the document's rate must still be one the
    // engine could play. A spatial play also checks the mono downmix.
    const std::vector<f32> sine = Sine(300.0f, 0.5f, 48000, 4800, 2);
    struct Case
    {
        // The upper limit is inclusive: kMaxSampleRate plays and one more does not. 4000000000 is
        // also beyond the range of a signed 32-bit integer.
        u32 documentRate;
        bool plays;
    } cases[] = {{0, false},    {kMaxSampleRate + 1, false}, {4000000000u, false},
                 {24000, true}, {96000, true},               {kMaxSampleRate, true}};
    for (const bool spatial : {false, true})
    {
        PlayParams params;
        params.retriggerGuard = false;
        params.spatial = spatial;
        params.position = {1.0f, 0.0f, -1.0f};
        auto reference = MakeNull();
        ASSERT_TRUE(reference->Play(MakeClip(sine, 2, 48000), params).IsValid());
        std::vector<f32> expected(2048 * 2);
        reference->RenderForTest(expected.data(), 2048);
        for (const Case& c : cases)
        {
            auto engine = MakeNull();
            auto clip = MakeClip(sine, 2, 48000);
            clip->sampleRate = c.documentRate;
            audio::test::LogCapture log;
            ASSERT_EQ(engine->Play(clip, params).IsValid(), c.plays) << c.documentRate;
            if (!c.plays)
            {
                EXPECT_EQ(log.Count("Warning|Audio|clip failed to decode/register - not playable"), 1u);
                continue;
            }
            std::vector<f32> out(2048 * 2);
            engine->RenderForTest(out.data(), 2048);
            // The output must be identical to the 48 kHz reference, so a wrong document rate
            // changes neither pitch nor length.
            EXPECT_EQ(out, expected) << c.documentRate << (spatial ? " spatial" : "");
        }
    }
}

TEST(AudioClipCache, ContainersDeclaringAnUnplayableRateDoNotPlay)
{
    // A stream or a compressed clip is decoded while it plays at the rate its container declares.
    const std::vector<f32> sine = Sine(300.0f, 0.5f, 8000, 800);
    for (const u32 rate : {kMaxSampleRate + 1, 2000000000u})
    {
        const std::vector<u8> bytes = Encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine, 1, rate);
        // An empty result would mean the encoder had refused the rate, and the failed plays below
        // would then prove nothing about the declared rate.
        ASSERT_FALSE(bytes.empty()) << rate;
        auto engine = MakeNull();
        auto streamed = core::MakeRef<AudioClip>(core::DefaultAllocator());
        streamed->stream = true;
        streamed->channels = 1;
        // The clip's own rate is playable, which leaves the container's rate as the reason for the
        // refusal.
        streamed->sampleRate = 48000;
        streamed->streamSource = core::MakeUnique<BytesSource>(core::DefaultAllocator(), bytes);
        EXPECT_FALSE(engine->Play(streamed, PlayParams()).IsValid()) << rate;
        auto compressed = MakeClip(sine, 1, 8000);
        // The payload is swapped for the container with the excessive rate, while the clip keeps
        // its valid 8000.
        compressed->data.Clear();
        for (u8 b : bytes)
            compressed->data.PushBack(b);
        compressed->keepCompressed = true;
        EXPECT_FALSE(engine->Play(compressed, PlayParams()).IsValid()) << rate;
    }
}
