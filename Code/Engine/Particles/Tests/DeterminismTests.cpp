/*
 * Plays the shared effect twice with one player and expects both runs to give the golden file's
 * hashes.
 */
#include "DeterminismEffect.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace pd = particledeterminism;

TEST(ParticleDeterminismTest, HashesMatchTheGoldenFileAndRepeatAfterRestart)
{
    particles::ParticleEffect effect;
    pd::BuildEffect(effect);
    particles::ParticleEffectPlayer player(&effect);
    u64 hashes[3] = {};
    pd::Run(player, hashes);
    std::string text = pd::GoldenText(hashes);

    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/DeterminismHashes.txt";
    const char* update = std::getenv("PARTICLES_UPDATE_GOLDENS");
    // The file is written before the comparison, which then reads it back, so an update run also
    // checks the writing.
    if (update != nullptr && std::string(update) == "1")
    {
        ASSERT_TRUE(pd::WriteGoldenFile(path, text));
    }
    EXPECT_EQ(text, pd::ReadGoldenFile(path)) << "rerun with PARTICLES_UPDATE_GOLDENS=1 after an intended change";

    EXPECT_GT(effect.System(0)->Particles().Count(), 0);
    EXPECT_GT(effect.System(1)->Particles().Count(), 0) << "the links feed the second system";
    EXPECT_GT(effect.System(0)->TrailPointsPerParticle(), 0);

    // Run does not rewind the player itself; without this the second run would go on from frame
    // 600.
    player.Restart();
    u64 again[3] = {};
    pd::Run(player, again);
    EXPECT_EQ(pd::GoldenText(again), text);
}
