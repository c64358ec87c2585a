/*
 * Guards the whole mix against unintended change by rendering a fixed scene and measuring its
 * largest difference from a stored file. The render is checked for size, finite values and audible
 * level before the file is touched. A requested rewrite comes next and then falls through to the
 * same comparison, so the new file is read back and checked too.
 */
#include "GoldenScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
    const std::string kGoldenPath = std::string(AUDIO_GOLDEN_DIR) + "/GoldenRender.wav";
}

// Renders the golden scene and compares it sample by sample with the stored float WAV. Set
// AUDIO_WRITE_GOLDEN=1 to rewrite the file after an intended change of the mix.
TEST(AudioGolden, RenderMatchesTheStoredTwoSeconds)
{
    const std::vector<f32> rendered = audio::test::RenderGoldenScene();
    // 48000 frames x 2 seconds x 2 channels = 192000 floats.
    ASSERT_EQ(rendered.size(), 48000u * 2 * 2);
    f32 peak = 0.0f;
    for (f32 s : rendered)
    {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    // A silent render fails here even if the stored file were just as silent.
    EXPECT_GT(peak, 0.05f);

    const char* write = std::getenv("AUDIO_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1")
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 48000;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(kGoldenPath.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        sf_writef_float(file, rendered.data(), static_cast<sf_count_t>(rendered.size() / 2));
        // The file must be closed before it is opened again below, so that its header and data are
        // complete.
        sf_close(file);
    }

    // libsndfile expects a zeroed format when it opens a file for reading, and fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(kGoldenPath.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << kGoldenPath;
    ASSERT_EQ(info.channels, 2);
    ASSERT_EQ(info.samplerate, 48000);
    // Together with the two channels this makes golden as long as rendered, which the comparison
    // loop needs to index both.
    ASSERT_EQ(info.frames, 96000);
    std::vector<f32> golden(static_cast<usize>(info.frames) * 2);
    ASSERT_EQ(sf_readf_float(file, golden.data(), info.frames), info.frames);
    sf_close(file);

    f32 worst = 0.0f;
    usize worstAt = 0;
    for (usize i = 0; i < golden.size(); ++i)
        if (std::fabs(golden[i] - rendered[i]) > worst)
        {
            worst = std::fabs(golden[i] - rendered[i]);
            worstAt = i;
        }
    // Sample index 7 is reported as frame 3, channel 1, because the samples are interleaved.
    EXPECT_LE(worst, 1e-5f) << "frame " << worstAt / 2 << " channel " << worstAt % 2;
}
