/*
 * Generates the animation data and holds the plain evaluation path that the runtime is measured
 * against. Scene draws random keys into one AnimationClipSource per skeleton, builds the runtime
 * clip from it and copies the same values into the Ref records. RefSampleAndSkin wraps the time,
 * brackets it with FindLinear, interpolates, and turns each bone into a matrix that RefMul chains
 * through the parent and the inverse bind matrix. Matrices are row-major for row vectors, so the
 * left factor of a product applies first. The evaluation only reads the scene and writes to
 * buffers the caller has sized.
 */
#pragma once
// The rig the animation benchmarks share: 100 skeletons of 60 bones, each with its own 2 s clip
// of 30 keys on every translation, rotation and scale track, built once for the runtime and, from
// the same stored keys, for a straightforward reference (plain records, linear key search, the
// same interpolation and matrix math).

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Core/Math/Math.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace benchrig
{
    constexpr int kSkeletons = 100;
    constexpr int kBones = 60;
    constexpr int kKeys = 30;
    constexpr float kDuration = 2.0f;
    // At this step a clip of 2 s lasts 120 frames.
    constexpr float kFrame = 1.0f / 60.0f;

    // Deterministic pseudo-random values in [-1, 1).
    struct Random
    {
        unsigned state = 12345u;
        float Next()
        {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly. Dividing by 2^23 gives [0, 2), so an upper
            // part of 12582912 becomes 1.5 - 1 = 0.5.
            return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        }
    };

    // ---- The reference: plain structures, linear key search ------------------------------------

    struct RefVectorKey
    {
        float time;
        float v[3];
        // The reference interpolates from time and v alone, but the tangents are part of the
        // stride its search walks over: 40 bytes a key instead of 16.
        float inTangent[3];
        float outTangent[3];
    };
    struct RefRotationKey
    {
        float time;
        float q[4];
        float inTangent[4];
        float outTangent[4];
    };
    struct RefBone
    {
        // -1 marks a root. Any other value must be smaller than the bone's own index, since model
        // matrices are computed in index order.
        int parent;
        float position[3];
        float rotation[4];
        float scale[3];
        // Copied from the runtime skeleton, so both sides skin with the same matrix.
        float inverseBind[16];
    };
    struct RefClip
    {
        std::vector<std::vector<RefVectorKey>> translations; // one per bone
        std::vector<std::vector<RefRotationKey>> rotations;
        std::vector<std::vector<RefVectorKey>> scales;
    };

    template <class Key>
    inline void FindLinear(const std::vector<Key>& keys, float time, size_t& lo, size_t& hi, float& t)
    {
        // Times at or before the first key, and tracks of a single key, yield key 0 with t = 0.
        // Callers index the keys with the result, so a track must not be empty.
        lo = hi = 0;
        t = 0.0f;
        if (keys.size() < 2 || time <= keys[0].time)
            return;
        if (time >= keys.back().time)
        {
            lo = hi = keys.size() - 1;
            return;
        }
        // The time now lies strictly between the first and last key, so hi stays in range. With 30
        // keys over 2 s, a time of 0.5 s falls at 0.5 x 29 / 2 = 7.25, giving lo 7, hi 8 and t
        // 0.25. A time exactly on a key selects it as lo with t = 0.
        size_t i = 0;
        while (i + 1 < keys.size() && keys[i + 1].time <= time)
            ++i;
        lo = i;
        hi = i + 1;
        float gap = keys[hi].time - keys[lo].time;
        t = gap > 0.0f ? (time - keys[lo].time) / gap : 0.0f;
    }

    inline void RefSlerp(const float* a, const float* bIn, float t, float* out)
    {
        float b[4] = {bIn[0], bIn[1], bIn[2], bIn[3]};
        float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        // q and -q are the same rotation. Negating b when the dot product is negative makes the
        // blend take the shorter arc.
        if (d < 0.0f)
        {
            for (float& c : b)
                c = -c;
            d = -d;
        }
        // Nearly equal rotations make sin(theta) approach 0, so they are blended linearly and
        // normalized again. This branch also catches a dot product rounded above 1, which acos
        // could not take.
        if (d > 0.9995f)
        {
            float s = 0.0f;
            for (int i = 0; i < 4; ++i)
            {
                out[i] = a[i] + (b[i] - a[i]) * t;
                s += out[i] * out[i];
            }
            float r = 1.0f / std::sqrt(s);
            for (int i = 0; i < 4; ++i)
                out[i] *= r;
            return;
        }
        float theta = std::acos(d);
        float k = std::sin(theta * t) / std::sin(theta);
        // Equals sin(theta x (1 - t)) / sin(theta), written with the values already at hand. For d
        // = 0 and t = 0.5 both weights are 0.7071.
        float ka = std::cos(theta * t) - k * d;
        for (int i = 0; i < 4; ++i)
            out[i] = a[i] * ka + b[i] * k;
    }

    // Scales each row of the rotation and puts the translation in the last row, so a point is
    // scaled, rotated and then moved. A quarter turn about z, q = (0, 0, 0.7071, 0.7071), gives
    // the first row (0, 1, 0): x turns into y.
    inline void RefMatrix(const float* p, const float* q, const float* s, float* m)
    {
        float x = q[0], y = q[1], z = q[2], w = q[3];
        m[0] = s[0] * (1 - 2 * (y * y + z * z));
        m[1] = s[0] * (2 * (x * y + w * z));
        m[2] = s[0] * (2 * (x * z - w * y));
        m[3] = 0;
        m[4] = s[1] * (2 * (x * y - w * z));
        m[5] = s[1] * (1 - 2 * (x * x + z * z));
        m[6] = s[1] * (2 * (y * z + w * x));
        m[7] = 0;
        m[8] = s[2] * (2 * (x * z + w * y));
        m[9] = s[2] * (2 * (y * z - w * x));
        m[10] = s[2] * (1 - 2 * (x * x + y * y));
        m[11] = 0;
        m[12] = p[0];
        m[13] = p[1];
        m[14] = p[2];
        m[15] = 1;
    }

    // Writes out while a and b are still being read, so out must not overlap either of them.
    inline void RefMul(const float* a, const float* b, float* out)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += a[r * 4 + k] * b[k * 4 + c];
                out[r * 4 + c] = sum;
            }
    }

    // model and skin need 16 floats per bone. model must be kept whole during the loop, because
    // later bones read their parent's matrix from it.
    inline void RefSampleAndSkin(const std::vector<RefBone>& bones, const RefClip& clip, float time,
                          std::vector<float>& model, std::vector<float>& skin)
    {
        time = time - std::floor(time / kDuration) * kDuration;
        for (size_t b = 0; b < bones.size(); ++b)
        {
            size_t lo, hi;
            float t;
            float p[3], q[4], s[3];
            FindLinear(clip.translations[b], time, lo, hi, t);
            for (int i = 0; i < 3; ++i)
                p[i] = clip.translations[b][lo].v[i] + (clip.translations[b][hi].v[i] - clip.translations[b][lo].v[i]) * t;
            FindLinear(clip.rotations[b], time, lo, hi, t);
            RefSlerp(clip.rotations[b][lo].q, clip.rotations[b][hi].q, t, q);
            FindLinear(clip.scales[b], time, lo, hi, t);
            for (int i = 0; i < 3; ++i)
                s[i] = clip.scales[b][lo].v[i] + (clip.scales[b][hi].v[i] - clip.scales[b][lo].v[i]) * t;
            float local[16];
            RefMatrix(p, q, s, local);
            // Parents come before their children in this skeleton.
            if (bones[b].parent >= 0)
                RefMul(local, &model[static_cast<size_t>(bones[b].parent) * 16], &model[b * 16]);
            else
                std::copy(local, local + 16, &model[b * 16]);
            // The inverse bind matrix comes first: it takes a vertex from the bind pose into the
            // bone's space, and the model matrix then takes it to the animated position.
            RefMul(bones[b].inverseBind, &model[b * 16], &skin[b * 16]);
        }
    }

    // ---- Shared scene --------------------------------------------------------------------------

    struct Scene
    {
        // All four vectors share the index of the skeleton, so entry s on the runtime side matches
        // entry s of the reference.
        std::vector<core::Ref<animation::Skeleton>> skeletons;
        std::vector<core::Ref<animation::AnimationClip>> clips;
        std::vector<std::vector<RefBone>> refBones;
        std::vector<RefClip> refClips;

        // Both sides are built from one stored clip per skeleton: the runtime through the loader's
        // BuildClip, the reference by copying the same keys into its own vectors.
        Scene()
        {
            Random random;
            for (int s = 0; s < kSkeletons; ++s)
            {
                core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
                skeleton->Reset(kBones);
                animation::AnimationClipSource source;
                source.duration = kDuration;
                source.isLooping = true;
                for (int b = 0; b < kBones; ++b)
                {
                    animation::Bone* bone = skeleton->Bone(b);
                    // Builds a binary tree: bones 1 and 2 hang from bone 0, and bone 59 from bone
                    // 29. A parent's index is always below its child's, as the reference requires.
                    bone->parent = b == 0 ? -1 : (b - 1) / 2;
                    bone->bindPose.position = core::Float3(random.Next(), 1.0f + random.Next() * 0.2f, random.Next());
                    for (u8 kind = 0; kind < 3; ++kind)
                    {
                        source.trackBone.PushBack(b);
                        source.trackKind.PushBack(kind);
                        source.trackInterp.PushBack(1);
                        // The start is taken before the keys are pushed. Tracks follow each other
                        // by bone and kind, so the rotation track of bone 2 is track 7 and starts
                        // at key 210.
                        source.trackStart.PushBack(static_cast<u32>(source.keyTimes.Size()));
                        source.trackCount.PushBack(kKeys);
                        for (int k = 0; k < kKeys; ++k)
                        {
                            // Dividing by kKeys - 1 puts the first key at 0 and the last at 2 s,
                            // so the keys span the whole clip.
                            source.keyTimes.PushBack(kDuration * static_cast<float>(k) / static_cast<float>(kKeys - 1));
                            // These draws happen for rotation and scale too, where the value is
                            // replaced below. Removing them would change every later random value.
                            core::Float4 value(random.Next(), 1.0f + random.Next() * 0.1f, random.Next(), 0.0f);
                            if (kind == 1)
                            {
                                // w lies in [0.5, 2.5), so the length is never zero and the
                                // quaternion can be normalized.
                                core::Quaternion q = core::Quaternion::Normalized(
                                    core::Quaternion(random.Next(), random.Next(), random.Next(), 1.5f + random.Next()));
                                value = core::Float4(q.x, q.y, q.z, q.w);
                            }
                            else if (kind == 2)
                                value = core::Float4(1.0f + 0.1f * random.Next(), 1.0f + 0.1f * random.Next(), 1.0f, 0.0f);
                            source.keyValues.PushBack(value);
                        }
                    }
                }
                skeleton->BuildNameLookup();
                skeleton->CollectRoots();
                skeleton->BuildHierarchy();
                // Needs the parents and bind poses set above, and must run before the reference
                // copies inverseBindPose below.
                skeleton->ComputeInverseBindPoses();
                core::Ref<animation::AnimationClip> clip = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator());
                source.BuildClip(*clip);

                RefClip refClip;
                refClip.translations.resize(kBones);
                refClip.rotations.resize(kBones);
                refClip.scales.resize(kBones);
                for (usize t = 0; t < source.trackBone.Size(); ++t)
                {
                    usize b = static_cast<usize>(source.trackBone[t]);
                    usize first = source.trackStart[t];
                    // For a rotation track this points at the scales but is not followed; the
                    // branches on kind 1 use the rotations instead.
                    std::vector<RefVectorKey>* vectors = source.trackKind[t] == 0 ? &refClip.translations[b]
                                                                                  : &refClip.scales[b];
                    if (source.trackKind[t] == 1)
                        refClip.rotations[b].reserve(kKeys);
                    else
                        vectors->reserve(kKeys);
                    for (usize j = first; j < first + source.trackCount[t]; ++j)
                    {
                        const core::Float4& v = source.keyValues[j];
                        if (source.trackKind[t] == 1)
                            refClip.rotations[b].push_back({source.keyTimes[j], {v.x, v.y, v.z, v.w}, {0, 0, 0, 1}, {0, 0, 0, 1}});
                        else
                            vectors->push_back({source.keyTimes[j], {v.x, v.y, v.z}, {}, {}});
                    }
                }
                std::vector<RefBone> refBones(kBones);
                for (int b = 0; b < kBones; ++b)
                {
                    const animation::Bone* bone = skeleton->Bone(b);
                    refBones[b].parent = bone->parent;
                    std::copy(bone->inverseBindPose.m, bone->inverseBindPose.m + 16, refBones[b].inverseBind);
                }
                skeletons.push_back(skeleton);
                clips.push_back(clip);
                // The local refBones hides the member of the same name, hence this->.
                this->refBones.push_back(refBones);
                refClips.push_back(refClip);
            }
        }
    };

    inline Scene& SharedScene()
    {
        // Built on the first call and shared by every later one. The benchmarks call this before
        // their timing loop, so building the rig is not measured.
        static Scene scene;
        return scene;
    }

} // namespace benchrig
