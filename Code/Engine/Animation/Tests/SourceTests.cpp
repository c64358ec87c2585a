/*
 * Checks that the stored forms of skeletons, clips and graphs survive reading and writing as XML
 * and as binary, and that skeleton and clip sources build the matching runtime objects. The four
 * read and write helpers drive the same Serialize method of a source; the serializer passed in
 * decides format and direction. Fixture tests compare against files on disk, so a change of format
 * or field order shows up there. The later tests feed in cut, short or altered data to pin down
 * which keys may be absent and what a failed read leaves behind.
 */
#include "AnimationTestSupport.h"
#include "TestSupport.h"

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationGraph.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstring>
#include <string>

using namespace animation;

namespace
{
    // Has no trailing slash; each use adds "/" before the file name.
    const std::string kData = ENGINE_TEST_DATA_DIR;

    std::string WriteXml(core::ISerializable& source)
    {
        core::MemoryStream text;
        core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(text, core::SerializeMode::Write);
        source.Serialize(*writer->serializer);
        // Finish has to run before the stream is read back, so that the returned text is the
        // finished document.
        writer->Finish(text);
        return std::string(reinterpret_cast<const char*>(text.Data().Data()), text.Data().Size());
    }

    // Returns false if no reader could be made or if reading failed. On failure `into` may already
    // hold what was read up to that point.
    bool ReadXml(const std::string& document, core::ISerializable& into)
    {
        core::MemoryStream input;
        input.Write(document.data(), document.size());
        // Writing leaves the stream at its end, so it is rewound or the reader would start after
        // the data.
        input.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
        if (!reader || reader->serializer == nullptr)
            return false;
        into.Serialize(*reader->serializer);
        return reader->serializer->Ok();
    }

    std::string WriteBinary(core::ISerializable& source)
    {
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        source.Serialize(writer);
        // Only an EXPECT, as a function returning a string cannot use ASSERT; the bytes are
        // returned even after a failed write.
        EXPECT_TRUE(writer.Ok());
        return std::string(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
    }

    bool ReadBinary(const std::string& bytes, core::ISerializable& into)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        into.Serialize(reader);
        // The state is asked after Serialize, because that call itself returns nothing the helper
        // uses.
        return reader.Ok();
    }

    std::string HexOf(const std::string& bytes)
    {
        // Hex text lets a binary result be kept as a readable fixture and compared line by line.
        return coretest::HexLines(bytes.data(), bytes.size());
    }

    // Reads the text fixture, writes it back in both forms and reads the binary form again.
    template <class Source>
    void ExpectRoundTrip(const char* name, Source& read)
    {
        std::string text = coretest::ReadWholeFile(kData + "/" + name + ".xml");
        ASSERT_FALSE(text.empty()) << name;
        ASSERT_TRUE(ReadXml(text, read)) << name;
        // An exact text comparison: the fixture must match the writer's tabs, key order and number
        // format, not just its values.
        EXPECT_EQ(WriteXml(read), text) << name;
        std::string binary = WriteBinary(read);
        // On a mismatch the new bytes are printed in the fixture's own hex form.
        EXPECT_EQ(HexOf(binary), coretest::ReadWholeFile(kData + "/" + name + ".bin.hex")) << HexOf(binary);
        Source again;
        ASSERT_TRUE(ReadBinary(binary, again)) << name;
        // Writing the binary copy as XML compares every field that the text form carries, without
        // an equality operator on the source.
        EXPECT_EQ(WriteXml(again), text) << name;
    }
} // namespace

TEST(AnimationSources, SkeletonFixtureRoundTrips)
{
    SkeletonSource source;
    ExpectRoundTrip("skeleton", source);
    EXPECT_EQ(std::string(source.name.CStr()), "hero");
    ASSERT_EQ(source.parentIndices.Size(), 3u);
    EXPECT_EQ(source.parentIndices[0], -1);
    EXPECT_EQ(source.rotations[1].y, 0.5f);
    EXPECT_EQ(source.scales[2].x, 2.0f);
    // Two matrices for three bones, on purpose: the build below has to cope with the missing
    // third.
    ASSERT_EQ(source.inverseBindPoses.Size(), 2u);
    EXPECT_EQ(source.inverseBindPoses[1].m[13], -1.5f);

    core::Ref<Skeleton> skeleton = core::MakeRef<Skeleton>(core::DefaultAllocator());
    source.BuildSkeleton(*skeleton);
    EXPECT_EQ(skeleton->BoneCount(), 3);
    EXPECT_EQ(skeleton->FindBone("head"), 2);
    // No inverse bind matrix stored for the third bone: identity, not computed.
    EXPECT_EQ(skeleton->Bone(2)->inverseBindPose.m[13], 0.0f);
    // An all-zero matrix would also have 0 in m[13]; the 1 here shows that it is the identity.
    EXPECT_EQ(skeleton->Bone(2)->inverseBindPose.m[15], 1.0f);
}

TEST(AnimationSources, ClipFixtureRoundTripsAndBuilds)
{
    AnimationClipSource source;
    ExpectRoundTrip("clip", source);
    EXPECT_EQ(source.keyValues[0].w, 0.0f);
    EXPECT_EQ(std::string(source.rootMotion.rootBone.CStr()), "hips");
    EXPECT_TRUE(source.rootMotion.Any());

    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    ASSERT_TRUE(source.BuildClip(*clip));
    // The source keeps its keys in flat arrays; BuildClip sorts them into separate track lists for
    // translation, rotation and scale.
    EXPECT_EQ(clip->TranslationTracks().Size(), 1u);
    EXPECT_EQ(clip->RotationTracks()[0]->keys[1].value.w, 0.75f);
    EXPECT_EQ(clip->RotationTracks()[0]->keys[1].inTangent.w, 1.0f);
    EXPECT_EQ(clip->ScaleTracks()[0]->interpolation, kInterpolationCubic);
    ASSERT_EQ(clip->Events().Size(), 2u);
    EXPECT_EQ(std::string(clip->Events()[1].name.CStr()), "footRight");
    // The three flags are not all alike, so a build that mixed up vertical with one of the others
    // would fail here.
    EXPECT_TRUE(clip->rootHorizontal);
    EXPECT_FALSE(clip->rootVertical);
    EXPECT_TRUE(clip->rootYaw);
    // Movement along z belongs to the horizontal part, which is switched on, so the full 2 units
    // come out.
    EXPECT_NEAR(clip->ExtractRootMotion(0.0f, 1.0f, true).translation.z, 2.0f, 1e-6f);
}

TEST(AnimationSources, GraphFixtureRoundTripsWithoutANodeEntry)
{
    AnimationGraphSource source;
    ExpectRoundTrip("graph", source);
    std::string text = coretest::ReadWholeFile(kData + "/graph.xml");
    // The node is a nested record in memory but has no entry of that name in the text. The checks
    // on node.kind and the rest show that its fields are still read.
    EXPECT_EQ(text.find("\"node\""), std::string::npos);
    ASSERT_EQ(source.layers.Size(), 2u);
    EXPECT_EQ(source.layers[0].states.Size(), 2u);
    EXPECT_EQ(source.layers[0].states[1].node.kind, 1);
    // A state's node may have no clip and no parameter; these come back as a nil id and -1, not as
    // index 0, which would be a real parameter.
    EXPECT_TRUE(source.layers[0].states[1].node.clipRef.IsNil());
    EXPECT_EQ(source.layers[0].states[1].node.paramIndexX, -1);
    EXPECT_EQ(source.layers[0].transitions[0].conditions[0].op, 2);
    EXPECT_EQ(source.layers[1].weight, 0.75f);
    EXPECT_EQ(source.layers[1].states[0].node.entryClips.Size(), 3u);
    EXPECT_EQ(source.layers[1].states[0].node.entryClips[0], core::Guid(0, 10));
    // The two 2D axes read from their own keys (a swap would still round-trip).
    EXPECT_EQ(source.layers[1].states[0].node.paramIndexX, 0);
    EXPECT_EQ(source.layers[1].states[0].node.paramIndexY, 1);
}

TEST(AnimationSources, KeyTimesTravelAsOneBlock)
{
    AnimationClipSource source;
    for (int i = 0; i < 300; ++i)
        source.keyTimes.PushBack(0.01f * static_cast<f32>(i));
    std::string binary = WriteBinary(source);
    // 300 floats of 4 bytes are 1200 bytes. Finding them in one piece shows that nothing is stored
    // between the elements.
    std::string block(reinterpret_cast<const char*>(source.keyTimes.Data()), 1200);
    usize at = binary.find(block);
    ASSERT_NE(at, std::string::npos);
    u32 count = 0;
    // The element count sits in the 4 bytes just before the block. It is copied out with memcpy
    // since that position need not be aligned for a u32.
    std::memcpy(&count, binary.data() + at - 4, 4);
    EXPECT_EQ(count, 300u);
    AnimationClipSource read;
    ASSERT_TRUE(ReadBinary(binary, read));
    ASSERT_EQ(read.keyTimes.Size(), 300u);
    // Exact equality is right here, as the float's bits are copied and never pass through text.
    EXPECT_EQ(read.keyTimes[299], source.keyTimes[299]);
}

TEST(AnimationSources, ClipWithoutRootKeysReads)
{
    std::string text = coretest::ReadWholeFile(kData + "/clip.xml");
    usize cut = text.find("\t<string name=\"rootBone\">");
    ASSERT_NE(cut, std::string::npos);
    // Drops everything from rootBone to the end and closes the document again by hand. This relies
    // on the root keys being the last ones in the fixture.
    text = text.substr(0, cut) + "</root>";
    AnimationClipSource source;
    ASSERT_TRUE(ReadXml(text, source));
    EXPECT_TRUE(source.rootTimes.IsEmpty());
    EXPECT_TRUE(source.rootPositions.IsEmpty());
    EXPECT_FALSE(source.rootMotion.Any());
    // The events come before the cut, so they must still be read in full.
    EXPECT_EQ(source.eventNames.Size(), 2u);
}

TEST(AnimationSources, NewRecordsAndEmptyGraph)
{
    GraphTransitionDesc transition;
    // These defaults matter to code that fills in only some fields: -1 stands for no index, while
    // dst starts at state 0.
    EXPECT_EQ(transition.src, -1);
    EXPECT_EQ(transition.dst, 0);
    EXPECT_EQ(transition.duration, 0.25f);
    EXPECT_FALSE(transition.hasExitTime);
    EXPECT_EQ(transition.exitTime, 1.0f);
    GraphNodeDesc node;
    EXPECT_EQ(node.kind, 0);
    EXPECT_TRUE(node.clipRef.IsNil());
    EXPECT_EQ(node.paramIndex, -1);
    EXPECT_EQ(node.paramIndexY, -1);
    GraphStateDesc state;
    EXPECT_EQ(state.speed, 1.0f);
    EXPECT_TRUE(state.loop);

    AnimationGraphSource empty;
    std::string text = WriteXml(empty);
    usize arrays = 0;
    // The search resumes one character after each hit, so every empty array is counted once.
    for (usize at = text.find("count=\"0\""); at != std::string::npos; at = text.find("count=\"0\"", at + 1))
        ++arrays;
    // Empty arrays are written with a count of 0 and are not left out.
    EXPECT_EQ(arrays, 6u);
}

TEST(AnimationSources, ShortMatrixReadsWithAZeroLastRow)
{
    std::string text = "<root>\n\t<string name=\"name\">s</string>\n\t<array name=\"boneNames\" count=\"0\">\n\t</array>\n"
                       "\t<array name=\"parentIndices\" count=\"0\">\n\t</array>\n\t<array name=\"translations\" count=\"0\">\n"
                       "\t</array>\n\t<array name=\"rotations\" count=\"0\">\n\t</array>\n\t<array name=\"scales\" count=\"0\">\n"
                       "\t</array>\n\t<array name=\"inverseBindPoses\" count=\"1\">\n\t\t<array count=\"12\">\n";
    // Writes the values 1 to 12, so element i holds i + 1 and m[11] must be 12.
    for (int i = 0; i < 12; ++i)
        text += "\t\t\t<f32>" + std::to_string(i + 1) + "</f32>\n";
    text += "\t\t</array>\n\t</array>\n</root>";
    SkeletonSource source;
    ASSERT_TRUE(ReadXml(text, source));
    ASSERT_EQ(source.inverseBindPoses.Size(), 1u);
    EXPECT_EQ(source.inverseBindPoses[0].m[11], 12.0f);
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(source.inverseBindPoses[0].m[i], 0.0f);
}

TEST(AnimationSources, LayerMissingAKeyFailsThePayload)
{
    std::string text = coretest::ReadWholeFile(kData + "/graph.xml");
    usize second = text.find("<f32 name=\"weight\">0.75</f32>");
    ASSERT_NE(second, std::string::npos);
    // The second layer is the one with weight 0.75, so the first stays complete.
    text.erase(second, std::strlen("<f32 name=\"weight\">0.75</f32>"));
    AnimationGraphSource source;
    EXPECT_FALSE(ReadXml(text, source));
    // Unlike a clip's root keys, a layer's weight is required. The first layer is kept, the broken
    // second one is not added, and the read as a whole fails.
    EXPECT_EQ(source.layers.Size(), 1u);
}

TEST(AnimationSources, HugeStoredCountsDoNotReserve)
{
    // A binary clip whose one track bone claims a count of 2^32 - 1 over a few bytes.
    AnimationClipSource source;
    // A value whose four bytes all differ is easy to find in the output.
    source.trackBone.PushBack(0x12345678);
    std::string bytes = WriteBinary(source);
    // Little-endian: the count 1 as 1, 0, 0, 0, then the element 0x12345678 with its lowest byte
    // first.
    const char pattern[8] = {1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    // The length 8 is passed because the pattern contains zero bytes, at which a plain C string
    // would end.
    usize at = bytes.find(std::string(pattern, 8));
    ASSERT_NE(at, std::string::npos);
    u32 huge = 0xFFFFFFFFu;
    // Overwrites the count alone and leaves the single element behind it. Reserving for that count
    // at 4 bytes each would ask for about 16 GiB.
    std::memcpy(bytes.data() + at, &huge, 4);
    AnimationClipSource read;
    EXPECT_FALSE(ReadBinary(bytes, read));
    // The false count must fail the read without leaving any elements in the array.
    EXPECT_TRUE(read.trackBone.IsEmpty());
}
