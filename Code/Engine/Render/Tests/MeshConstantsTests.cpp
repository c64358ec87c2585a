/*
 * Checks the byte layout of the constant blocks that the mesh shaders read: the view block of 656
 * bytes, the object block of 176 and the shadow view block of 96. A test fills a block through one
 * of the fill functions, writes the expected bytes by hand into a zero-filled buffer and compares
 * the two word by word. Bytes that a test does not set are therefore expected to be zero, padding
 * and switched-off fields included. FixtureView supplies the inputs, and CommonView the part of
 * the view block that does not depend on the switches.
 */
#include "Render/Mesh/MeshConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace render;

namespace
{
    // The expected bytes, written field by field at the offsets the programs read.
    class Golden
    {
    public:
        explicit Golden(usize size) : bytes(size, 0) {}
        void F(usize offset, f32 value) { std::memcpy(&bytes[offset], &value, 4); }
        void U(usize offset, u32 value) { std::memcpy(&bytes[offset], &value, 4); }
        void M(usize offset, const core::Float4x4& m) { std::memcpy(&bytes[offset], m.m, 64); }
        std::vector<u8> bytes;
    };

    // The sixteen elements count up from base, so a transposed or misplaced matrix shows in the
    // comparison. FixtureView spaces its bases by at least 100, which keeps the values of its
    // matrices apart: 100 to 115, 200 to 215 and so on.
    core::Float4x4 Pattern(f32 base)
    {
        core::Float4x4 m;
        for (int i = 0; i < 16; ++i)
            m.m[i] = base + static_cast<f32>(i);
        return m;
    }

    // Compares bits, not float values, so 0.0f and -0.0f count as different. The failure message
    // gives the byte offset to look up in the block.
    template <class T>
    void ExpectBytes(const T& block, const Golden& golden)
    {
        // ASSERT_EQ leaves this helper on a size mismatch, before the loop can read past the end
        // of the golden bytes.
        ASSERT_EQ(sizeof(T), golden.bytes.size());
        const u8* actual = reinterpret_cast<const u8*>(&block);
        for (usize i = 0; i < sizeof(T); i += 4)
        {
            u32 a, e;
            std::memcpy(&a, actual + i, 4);
            std::memcpy(&e, &golden.bytes[i], 4);
            EXPECT_EQ(a, e) << "offset " << i;
        }
    }

    MeshViewInputs FixtureView()
    {
        MeshViewInputs in;
        in.viewProjection = Pattern(100.0f);
        in.view = Pattern(200.0f);
        in.secondary = Pattern(300.0f);
        in.secondaryRow = {1.0f, 2.0f, 3.0f, 4.0f};
        in.cameraPosition = {5.0f, 6.0f, 7.0f};
        in.ambient = {0.1f, 0.2f, 0.3f};
        in.lightCount = 256;
        in.firstLight = 12;
        // Cascades 1 and 2 keep their initial value; the golden bytes 192 to 319 expect zeros for
        // them.
        in.cascades[0] = Pattern(400.0f);
        in.cascades[3] = Pattern(700.0f);
        in.cascadeSplits = {10.0f, 20.0f, 30.0f, 40.0f};
        in.cascadeParams = {0.5f, 0.25f, 0.125f, 1.0f};
        in.shadowBias[0] = 0.002f;
        in.shadowBias[1] = 0.05f;
        in.cascadeValue = 3;
        in.shadowDistance = 80.0f;
        in.viewportOrigin[0] = 16;
        in.viewportOrigin[1] = 32;
        in.clusterTiles[0] = 80;
        in.clusterTiles[1] = 45;
        in.clusterDepth[0] = 0.1f;
        in.clusterDepth[1] = 1000.0f;
        in.clusterDepth[2] = 2.5f;
        in.clusterDepth[3] = -1.5f;
        in.environmentValue = 6.0f;
        in.localShadowIndex = 2;
        in.localShadowBase = 64;
        in.passThrough[0] = 9;
        in.passThrough[1] = 11;
        in.passThroughByte = 200;
        in.last[0] = 0.75f;
        in.last[1] = 1.25f;
        in.sceneParams[0] = 3.5f;
        in.sceneParams[1] = 4.5f;
        return in;
    }

    // Fields every view writes, whatever its switches.
    void CommonView(Golden& g, const MeshViewInputs& in)
    {
        g.M(0, in.viewProjection);
        g.M(64, in.view);
        g.F(384, 5.0f), g.F(388, 6.0f), g.F(392, 7.0f);
        g.F(396, 256.0f);
        g.U(400, 12);
        g.F(448, 0.1f), g.F(452, 0.2f), g.F(456, 0.3f);
        // The fixture's local shadow index 2 plus its base 64.
        g.U(508, 66);
        g.M(512, in.secondary);
        g.F(576, 1.0f), g.F(580, 2.0f), g.F(584, 3.0f), g.F(588, 4.0f);
        g.U(592, 9);
        g.U(624, 200);
        g.F(640, 0.75f), g.F(644, 1.25f);
        g.F(648, 3.5f), g.F(652, 4.5f);
    }

    TEST(MeshConstants, ViewBlockOfAPlainView)
    {
        MeshViewInputs in = FixtureView();
        MeshViewConstants block;
        // A non-zero fill, so that a byte FillMeshViewConstants leaves unwritten fails the
        // comparison.
        std::memset(&block, 0xCD, sizeof(block));
        FillMeshViewConstants(in, block);
        Golden g(656);
        CommonView(g, in);
        g.F(412, -1.0f); // no environment
        g.F(608, 40.0f); // no shadows
        g.F(612, -1.0f); // the device query answers false
        ExpectBytes(block, g);
    }

    TEST(MeshConstants, ViewBlockWithShadowsClustersAndEnvironment)
    {
        MeshViewInputs in = FixtureView();
        in.hasShadows = true;
        in.hasClusters = true;
        in.environment = true;
        in.environmentComplete = true;
        in.secondPassThrough = true;
        in.deviceFlag = true;
        MeshViewConstants block;
        FillMeshViewConstants(in, block);
        Golden g(656);
        CommonView(g, in);
        g.M(128, in.cascades[0]);
        // The cascade matrices start at 128 and take 64 bytes each, so cascade 3 lies at 128 + 3 *
        // 64 = 320 and ends at 384, where the camera position begins.
        g.M(128 + 192, in.cascades[3]);
        g.U(404, 16), g.U(408, 32);
        g.F(412, 6.0f);
        g.U(416, 80), g.U(420, 45), g.U(424, 24), g.U(428, 16);
        g.F(432, 0.1f), g.F(436, 1000.0f), g.F(440, 2.5f), g.F(444, -1.5f);
        g.F(460, 4.0f);
        g.F(464, 10.0f), g.F(468, 20.0f), g.F(472, 30.0f), g.F(476, 40.0f);
        g.F(480, 0.5f), g.F(484, 0.25f), g.F(488, 0.125f), g.F(492, 1.0f);
        g.F(496, 0.002f), g.F(500, 0.05f), g.F(504, 3.0f);
        g.U(596, 11);
        g.F(608, 80.0f);
        g.F(612, 1.0f);
        ExpectBytes(block, g);
    }

    TEST(MeshConstants, ObjectBlockColumns)
    {
        core::Float4x4 world = Pattern(1.0f);
        core::Float4x4 previous = Pattern(50.0f);
        core::Float4 tint{0.5f, 0.6f, 0.7f, 0.8f};
        MeshObjectConstants forward;
        FillForwardObject(world, previous, tint, 128, 64, 0.25f, forward);
        Golden f(176);
        f.M(0, world);
        f.M(64, previous);
        f.F(128, 0.5f), f.F(132, 0.6f), f.F(136, 0.7f), f.F(140, 0.8f);
        f.U(144, 128), f.U(148, 64);
        f.F(160, 0.25f);
        ExpectBytes(forward, f);

        MeshObjectConstants depth;
        // A depth object has no previous transform to pass, so world is expected in both matrix
        // slots.
        FillDepthObject(world, tint, 32, 0, 0x00070000u, depth);
        Golden d(176);
        d.M(0, world);
        d.M(64, world);
        d.F(128, 0.5f), d.F(132, 0.6f), d.F(136, 0.7f), d.F(140, 0.8f);
        d.U(144, 32);
        d.U(152, 1); // entity index 0 is written as 1
        d.U(156, 0x00070000u);
        ExpectBytes(depth, d);
    }

    TEST(MeshConstants, ShadowViewBlockForDepthAndIds)
    {
        core::Float4x4 viewProjection = Pattern(10.0f);
        core::Float3 camera{1.0f, 2.0f, 3.0f};
        MeshShadowViewConstants depth;
        FillShadowViewConstants(viewProjection, camera, true, 0.5f, false, depth);
        Golden d(96);
        d.M(0, viewProjection);
        d.F(64, 1.0f), d.F(68, 2.0f), d.F(72, 3.0f), d.U(76, 1);
        d.F(80, 0.5f);
        ExpectBytes(depth, d);

        MeshShadowViewConstants ids;
        // The second flag changes the layout: the 0.5 moves from offset 80 to 64, the camera from
        // 64 to 80, and the word at 76 that was 1 becomes 0.
        FillShadowViewConstants(viewProjection, camera, true, 0.5f, true, ids);
        Golden i(96);
        i.M(0, viewProjection);
        i.F(64, 0.5f);
        i.F(80, 1.0f), i.F(84, 2.0f), i.F(88, 3.0f);
        ExpectBytes(ids, i);
    }
} // namespace
