// Property animation clips: sampling, the stored form and its builder and capture, the factory and
// asset group, and property paths.

#include "Animation/PropertyAnimation.h"

#include "Core/Math/Curve.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactorySet.h"
#include "Serialization/AssetCatalog.h"
#include "SourceFields.h"

#include <algorithm>

namespace animation
{
    using namespace detail;

    // Both type records name just their base. The clip resource is a core::Object, while the
    // stored form is an ISerializable, the type Load casts its document from.
    void PropertyAnimationClipResource::DescribeType(core::TypeBuilder<PropertyAnimationClipResource>& type)
    {
        type.Base<core::Object>();
    }

    void PropertyAnimationClipSource::DescribeType(core::TypeBuilder<PropertyAnimationClipSource>& type)
    {
        type.Base<core::ISerializable>();
    }

    // Gives the number of float curves a track of this kind uses. FromSource, ToSource and EndTime
    // all loop by it, and because channel records are packed without a track index, a changed
    // count for a kind shifts how stored clips are read.
    u32 ChannelCount(PropertyTrackKind kind)
    {
        switch (kind)
        {
        case PropertyTrackKind::Float:
            return 1;
        case PropertyTrackKind::Float3:
            return 3;
        case PropertyTrackKind::Color:
            return 4;
        // Quaternion tracks land here: they have no float channels and keep their keys in
        // rotationKeys.
        default:
            return 0;
        }
    }

    // ---- sampling

    namespace
    {
        f32 Channel(const core::Array<core::CurveKey>& keys, f32 t)
        {
            return core::EvaluateCurve(core::Span<const core::CurveKey>(keys.Data(), keys.Size()), t);
        }

        // The channel's value at t where it has keys, else the fallback.
        f32 ChannelOr(const core::Array<core::CurveKey>& keys, f32 t, f32 fallback)
        {
            // The fallback is per channel, so a track can key one component and leave its siblings
            // to the caller.
            return keys.IsEmpty() ? fallback : Channel(keys, t);
        }
    } // namespace

    // Holds the first key before the start and the last key after the end, and slerps between the
    // two neighbouring keys otherwise. The keys must be in ascending time order, because the
    // search walks forward and stops at the first later key.
    core::Quaternion PropertyAnimationTrack::SampleRotation(f32 t) const
    {
        usize n = rotationKeys.Size();
        // No keys gives a default-constructed quaternion. SampleOnto tests for this case first, so
        // there the property keeps its current rotation instead.
        if (n == 0)
            return core::Quaternion();
        // This also covers a single key, so from here on there are at least two keys and t lies
        // strictly after the first.
        if (n == 1 || t <= rotationKeys[0].time)
            return rotationKeys[0].value;
        if (t >= rotationKeys[n - 1].time)
            return rotationKeys[n - 1].value;
        usize a = 0;
        // Finds the last key at or before t while leaving room for a right neighbour. With keys at
        // 0, 1 and 3 and t = 2, a moves to 1 and stops because a + 2 is 3; the pair is 1 and 3,
        // and the factor is (2 - 1) / 2 = 0.5.
        while (a + 2 < n && rotationKeys[a + 1].time <= t)
            ++a;
        const QuaternionKey& left = rotationKeys[a];
        const QuaternionKey& right = rotationKeys[a + 1];
        f32 span = right.time - left.time;
        // Keys that almost coincide would make the division below blow up, so the later key wins.
        if (span <= 0.000001f)
            return right.value;
        return core::Quaternion::Slerp(left.value, right.value, (t - left.time) / span);
    }

    // Samples the track but keeps whatever it has no keys for, taken from current. The animator
    // uses this form: with keys on y alone, a held value of (1, 2, 3) and a curve value of 5, the
    // result is (1, 5, 3).
    core::Variant PropertyAnimationTrack::SampleOnto(f32 t, const core::Variant& current) const
    {
        switch (kind)
        {
        case PropertyTrackKind::Float:
            // Without keys the variant goes back unchanged, so writing it to the property alters
            // nothing.
            if (channels[0].IsEmpty())
                return current;
            return core::Variant(Channel(channels[0], t));
        case PropertyTrackKind::Float3:
        {
            // A null pointer means current holds no Float3, for example because the property could
            // not be read. Channels without keys then fall back to zero.
            const core::Float3* held = current.TryGet<core::Float3>();
            core::Float3 base = held != nullptr ? *held : core::Float3(0.0f, 0.0f, 0.0f);
            return core::Variant(core::Float3(ChannelOr(channels[0], t, base.x), ChannelOr(channels[1], t, base.y),
                                              ChannelOr(channels[2], t, base.z)));
        }
        case PropertyTrackKind::Quaternion:
            // Rotation is all or nothing: there are no separate components to merge with the
            // current value.
            if (rotationKeys.IsEmpty())
                return current;
            return core::Variant(SampleRotation(t));
        case PropertyTrackKind::Color:
        {
            const core::Color* held = current.TryGet<core::Color>();
            // The substitute is opaque black. Alpha starts at one so that a track keyed on red,
            // green and blue alone does not come out transparent.
            core::Color base = held != nullptr ? *held : core::Color{0.0f, 0.0f, 0.0f, 1.0f};
            core::Color c;
            c.r = ChannelOr(channels[0], t, base.r);
            c.g = ChannelOr(channels[1], t, base.g);
            c.b = ChannelOr(channels[2], t, base.b);
            c.a = ChannelOr(channels[3], t, base.a);
            return core::Variant(c);
        }
        default:
            return current;
        }
    }

    // Samples the track by itself, with no current value to fall back on. Every channel goes
    // through the curve evaluator even when it has no keys, which is the difference from
    // SampleOnto.
    core::Variant PropertyAnimationTrack::Sample(f32 t) const
    {
        switch (kind)
        {
        case PropertyTrackKind::Float:
            return core::Variant(Channel(channels[0], t));
        case PropertyTrackKind::Float3:
            return core::Variant(core::Float3(Channel(channels[0], t), Channel(channels[1], t), Channel(channels[2], t)));
        case PropertyTrackKind::Quaternion:
            return core::Variant(SampleRotation(t));
        case PropertyTrackKind::Color:
        {
            core::Color c;
            c.r = Channel(channels[0], t);
            c.g = Channel(channels[1], t);
            c.b = Channel(channels[2], t);
            c.a = Channel(channels[3], t);
            return core::Variant(c);
        }
        default:
            // An unknown kind gives an empty variant here, whereas SampleOnto hands back the
            // current value.
            return core::Variant();
        }
    }

    // ---- building and capture

    namespace
    {
        // Reads an element or gives the fallback when the index is past the end. The parallel key
        // arrays may differ in length, and this lets a short one stand for default values. The
        // index is compared in 64 bits before it is narrowed to usize.
        template <class T>
        T At(const core::Array<T>& values, u64 index, T fallback)
        {
            return index < values.Size() ? values[static_cast<usize>(index)] : fallback;
        }
    } // namespace

    // Rebuilds the tracks from the flat stored arrays and replaces what the clip held before.
    // trackKind decides the number of tracks; the other arrays may be shorter, and their missing
    // entries take defaults. ToSource writes the same layout in reverse.
    void PropertyAnimationClipResource::FromSource(const PropertyAnimationClipSource& source)
    {
        duration = source.duration;
        tracks.Clear();
        // Runs over the channel records of all tracks and is not reset per track. A Float3 track
        // followed by a Float track uses records 0 to 2 and then record 3.
        usize c = 0;
        for (usize i = 0; i < source.trackKind.Size(); ++i)
        {
            PropertyAnimationTrack track;
            if (i < source.trackComponent.Size())
                track.component = source.trackComponent[i];
            if (i < source.trackPath.Size())
                track.path = source.trackPath[i];
            u8 kind = source.trackKind[i];
            // An unknown kind byte is read as Float, so the cast cannot produce a value outside
            // the enum. Such a track then consumes one channel record.
            track.kind = kind <= 3 ? static_cast<PropertyTrackKind>(kind) : PropertyTrackKind::Float;
            u32 channelCount = ChannelCount(track.kind);
            // j and c advance together, j within the track and c through the whole clip. When the
            // records run out, the track's remaining channels stay without keys.
            for (u32 j = 0; j < channelCount && c < source.channelKeyStart.Size(); ++j, ++c)
            {
                u64 start = source.channelKeyStart[c];
                // A channel with a start but no stored count is read as having no keys. It still
                // uses up its record, so the channels after it stay aligned.
                u64 count = At<u32>(source.channelKeyCount, c, 0);
                core::Array<core::CurveKey>& keys = track.channels[j];
                // Offsets in 64 bits: a start near the top of the range cannot wrap back into the
                // keys, and the walk ends at the first offset past the stored keys.
                for (u64 k = 0; k < count; ++k)
                {
                    u64 o = start + k;
                    // keyTime decides how many keys exist. The other key arrays are read through
                    // At, so only a missing time ends the channel. Stopping here also keeps a huge
                    // stored count from looping on without data.
                    if (o >= source.keyTime.Size())
                        break;
                    core::CurveKey key;
                    key.time = source.keyTime[static_cast<usize>(o)];
                    key.value = At<f32>(source.keyValue, o, 0.0f);
                    key.tangentIn = At<f32>(source.keyTangentIn, o, 0.0f);
                    key.tangentOut = At<f32>(source.keyTangentOut, o, 0.0f);
                    u8 interpolation = At<u8>(source.keyInterp, o, 1);
                    // A value above 2 becomes 1, the same value a missing entry gets, so the cast
                    // stays within the range accepted here.
                    key.interpolation = static_cast<core::CurveKeyInterpolation>(interpolation <= 2 ? interpolation : 1);
                    // Clips stored without tangent modes have an empty array here, so each of
                    // their keys gets mode 0.
                    u8 mode = At<u8>(source.keyTangentMode, o, 0);
                    key.tangentMode = static_cast<core::CurveTangentMode>(mode <= 3 ? mode : 0);
                    keys.PushBack(key);
                }
                // Equal times keep their stored order.
                std::stable_sort(keys.Data(), keys.Data() + keys.Size(),
                                 [](const core::CurveKey& a, const core::CurveKey& b) { return a.time < b.time; });
            }
            // Rotation keys are indexed by track, not by channel, so no running counter is needed.
            // Both arrays must reach this track or it gets no rotation keys.
            if (track.kind == PropertyTrackKind::Quaternion && i < source.trackQuatStart.Size() &&
                i < source.trackQuatCount.Size())
            {
                u64 start = source.trackQuatStart[i];
                u64 count = source.trackQuatCount[i];
                for (u64 k = 0; k < count; ++k)
                {
                    u64 o = start + k;
                    // Unlike curve keys, a rotation key needs both its time and its value; the
                    // shorter of the two arrays ends the track.
                    if (o >= source.quatTime.Size() || o >= source.quatValue.Size())
                        break;
                    track.rotationKeys.PushBack(
                        QuaternionKey{source.quatTime[static_cast<usize>(o)], source.quatValue[static_cast<usize>(o)]});
                }
            }
            // The track is moved so that its key arrays need not be copied. It is not used after
            // this.
            tracks.PushBack(static_cast<PropertyAnimationTrack&&>(track));
        }
    }

    // Flattens the tracks into parallel arrays, the layout FromSource reads. Tracks, their
    // channels and their keys must be written in order, since a channel's position in the list is
    // all that ties it to its track.
    void PropertyAnimationClipResource::ToSource(PropertyAnimationClipSource& source) const
    {
        // Starts from an empty source, because everything below appends and old contents would
        // shift the offsets.
        source = PropertyAnimationClipSource();
        source.duration = duration;
        for (const PropertyAnimationTrack& track : tracks)
        {
            source.trackComponent.PushBack(track.component);
            source.trackPath.PushBack(track.path);
            source.trackKind.PushBack(static_cast<u8>(track.kind));
            for (u32 j = 0; j < ChannelCount(track.kind); ++j)
            {
                // The start is the number of keys written so far, so it must be taken before this
                // channel's keys are added. A Float track with 2 keys and a Float3 track with 1, 0
                // and 3 keys give starts 0, 2, 3, 3 and counts 2, 1, 0, 3.
                source.channelKeyStart.PushBack(static_cast<u32>(source.keyTime.Size()));
                source.channelKeyCount.PushBack(static_cast<u32>(track.channels[j].Size()));
                for (const core::CurveKey& key : track.channels[j])
                {
                    // All six arrays grow by one per key. Leaving one out would pair later keys
                    // with the wrong values on reading.
                    source.keyTime.PushBack(key.time);
                    source.keyValue.PushBack(key.value);
                    source.keyTangentIn.PushBack(key.tangentIn);
                    source.keyTangentOut.PushBack(key.tangentOut);
                    source.keyInterp.PushBack(static_cast<u8>(key.interpolation));
                    source.keyTangentMode.PushBack(static_cast<u8>(key.tangentMode));
                }
            }
            // Written for every track, with a count of zero where there are no rotation keys,
            // because FromSource looks these two arrays up by track index.
            source.trackQuatStart.PushBack(static_cast<u32>(source.quatTime.Size()));
            source.trackQuatCount.PushBack(static_cast<u32>(track.rotationKeys.Size()));
            for (const QuaternionKey& key : track.rotationKeys)
            {
                source.quatTime.PushBack(key.time);
                source.quatValue.PushBack(key.value);
            }
        }
    }

    // Finds the latest key time over all tracks. It neither reads nor changes duration, the length
    // the animator plays by, so the two can differ.
    f32 PropertyAnimationClipResource::EndTime() const
    {
        // A clip without keys, or with keys at negative times only, ends at zero.
        f32 end = 0.0f;
        for (const PropertyAnimationTrack& track : tracks)
        {
            for (u32 j = 0; j < ChannelCount(track.kind); ++j)
            {
                // Only the last key is examined, which relies on keys being in ascending time
                // order; FromSource sorts each curve channel that way.
                if (!track.channels[j].IsEmpty())
                    end = std::max(end, track.channels[j][track.channels[j].Size() - 1].time);
            }
            if (!track.rotationKeys.IsEmpty())
                end = std::max(end, track.rotationKeys[track.rotationKeys.Size() - 1].time);
        }
        return end;
    }

    // One routine describes the stored fields for the serializer. The names are part of the stored
    // format, so renaming one stops existing clips from matching it. Index and range checks are
    // left to FromSource.
    void PropertyAnimationClipSource::Serialize(core::Serializer& s)
    {
        s.Field("duration", duration);
        s.Field("trackComponent", trackComponent);
        s.Field("trackPath", trackPath);
        ScalarArray(s, "trackKind", trackKind);
        ScalarArray(s, "channelKeyStart", channelKeyStart);
        ScalarArray(s, "channelKeyCount", channelKeyCount);
        ScalarArray(s, "keyTime", keyTime);
        ScalarArray(s, "keyValue", keyValue);
        ScalarArray(s, "keyTangentIn", keyTangentIn);
        ScalarArray(s, "keyTangentOut", keyTangentOut);
        ScalarArray(s, "keyInterp", keyInterp);
        ScalarArray(s, "trackQuatStart", trackQuatStart);
        ScalarArray(s, "trackQuatCount", trackQuatCount);
        ScalarArray(s, "quatTime", quatTime);
        VectorArray(s, "quatValue", quatValue);
        // Written always; clips stored before tangent modes existed lack it.
        Optional(s, "keyTangentMode", [&] { ScalarArray(s, "keyTangentMode", keyTangentMode); });
    }

    // ---- factory and group

    const core::TypeInfo* PropertyAnimationClipFactory::ProductType() const
    {
        return core::TypeInfoOf<PropertyAnimationClipResource>();
    }

    const core::TypeInfo* PropertyAnimationClipFactory::SourceType() const
    {
        return core::TypeInfoOf<PropertyAnimationClipSource>();
    }

    // Loads the stored document and builds a runtime clip from it. The clip copies what it needs,
    // so the document can be released when this returns.
    core::Ref<core::RefCounted> PropertyAnimationClipFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const PropertyAnimationClipSource* source = core::Cast<PropertyAnimationClipSource>(document.Get());
        // A document that is not a property animation clip gives a null reference, which is how
        // the caller learns of the failure.
        if (source == nullptr)
            return core::Ref<core::RefCounted>();
        // The clip comes from the factory's own allocator, the one MakeClipFactory passed to its
        // constructor.
        core::Ref<PropertyAnimationClipResource> clip = core::MakeRef<PropertyAnimationClipResource>(m_allocator);
        clip->FromSource(*source);
        return core::Ref<core::RefCounted>(clip);
    }

    namespace
    {
        core::UniquePtr<resource::ResourceFactory> MakeClipFactory(core::Allocator* allocator,
                                                                   const resource::FactoryServices&)
        {
            // The allocator appears twice: the first places the factory itself, the second is the
            // constructor argument the factory keeps for its clips.
            return core::UniquePtr<resource::ResourceFactory>(
                core::MakeUnique<PropertyAnimationClipFactory>(allocator, allocator));
        }

        // Ties the product type, the source type and the function that makes the factory together.
        // The entries are positional, so their order matters.
        const resource::ResourceFactoryDescriptor kPropertyAnimationFactories[] = {
            {&core::TypeInfoOf<PropertyAnimationClipResource>, &core::TypeInfoOf<PropertyAnimationClipSource>, nullptr,
             &MakeClipFactory, nullptr, 0},
        };

        const resource::ResourceFactoryGroup kPropertyAnimationGroup{
            core::StringView("propertyanimation", 17), &RegisterPropertyAnimationTypes,
            core::Span<const resource::ResourceFactoryDescriptor>(kPropertyAnimationFactories)};
    } // namespace

    // Registers the clip's types once, however often it is called. The asset group holds its
    // address, and RegisterPropertyAnimatorTypes calls it directly.
    void RegisterPropertyAnimationTypes()
    {
        // A function-local static is initialised once even when several threads arrive together;
        // the later ones wait until the lambda has finished.
        static const bool registered = [] {
            // The core types come first because the clip types build on core base types.
            rtti::core::EnsureTypesRegistered();
            core::RegisterType<PropertyAnimationClipSource>(core::kRuntimeOwnerId);
            // The stored form also needs a way to be created from its type record alone. The
            // runtime clip gets no such entry here; Load creates it.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<PropertyAnimationClipSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<PropertyAnimationClipSource>(core::DefaultAllocator()));
            });
            core::RegisterType<PropertyAnimationClipResource>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }

    const resource::ResourceFactoryGroup& PropertyAnimationAssetGroup() { return kPropertyAnimationGroup; }

    // ---- property paths

    namespace
    {
        // Searches the type and then its bases, nearest first, so a property on the derived type
        // hides one of the same name further up. Names are compared exactly, including case.
        const core::PropertyInfo* FindProperty(const core::TypeInfo* type, core::StringView name)
        {
            // Bounded by the depth of the (finite, acyclic) base chain of type records.
            for (const core::TypeInfo* t = type; t != nullptr; t = t->base)
            {
                for (u32 i = 0; i < t->propertyCount; ++i)
                {
                    const core::PropertyInfo& p = t->properties[i];
                    if (p.name != nullptr && core::StringView(p.name) == name)
                        return &p;
                }
            }
            return nullptr;
        }
    } // namespace

    // Turns dotted text such as "a.b" into the chain of property records from root. The result is
    // complete or empty, never partial, so callers need only test IsEmpty.
    PropertyPath PropertyPath::Resolve(const core::TypeInfo* root, core::StringView text)
    {
        PropertyPath path;
        if (root == nullptr || text.Size() == 0)
            return path;
        const core::TypeInfo* type = root;
        usize begin = 0;
        while (true)
        {
            usize end = begin;
            // Stops at the next dot or at the end of the text.
            while (end < text.Size() && text.Data()[end] != '.')
                ++end;
            core::StringView segment(text.Data() + begin, end - begin);
            // An empty segment fails the whole path. For "a." the second pass begins at the end of
            // the text, finds a segment of length zero and returns an empty path; ".a" and "a..b"
            // fail in the same way.
            const core::PropertyInfo* property = segment.Size() == 0 || type == nullptr ? nullptr : FindProperty(type, segment);
            if (property == nullptr)
                return PropertyPath();
            path.m_properties.PushBack(property);
            // The last segment returns before the check below, so a final property need not be
            // stored in its owner; Get and Set go through its accessors.
            if (end == text.Size())
                return path;
            // Going deeper needs a member that lives inside its owner, since Owner steps through
            // it by address. A value made by a getter would be a temporary, and a write to it
            // would be lost.
            if ((property->flags & core::kPropertyStoredInOwner) == 0 || property->type == nullptr)
                return PropertyPath();
            type = property->type;
            // Skips the dot. The sum is at most the text's size, because end was on a dot here.
            begin = end + 1;
        }
    }

    // Walks from the object to the one that directly holds the last property. For "a.b" it takes
    // the address of a and leaves b to Get or Set; a one-segment path returns the object itself.
    core::ObjectRef PropertyPath::Owner(core::ObjectRef object) const
    {
        core::ObjectRef current = object;
        // Written as i + 1 < size rather than i < size - 1, because the unsigned subtraction would
        // wrap on an empty path.
        for (usize i = 0; i + 1 < m_properties.Size(); ++i)
        {
            const core::PropertyInfo* p = m_properties[i];
            if (p->Address == nullptr)
                return core::ObjectRef();
            void* member = p->Address(current);
            if (member == nullptr)
                return core::ObjectRef();
            // The pointer refers into the parent's memory and not to a copy, so a write through it
            // changes the original object. It is valid only as long as that object stays in place.
            current = core::ObjectRef(member, p->type);
        }
        return current;
    }

    // Reads the property at the end of the path. An empty path, a null object, an unreachable
    // owner or a property without a getter all give an empty variant.
    core::Variant PropertyPath::Get(core::ObjectRef object) const
    {
        if (IsEmpty() || object.IsNull())
            return core::Variant();
        core::ObjectRef owner = Owner(object);
        const core::PropertyInfo* last = Last();
        if (owner.IsNull() || last->Get == nullptr)
            return core::Variant();
        core::Variant value;
        last->Get(value, owner);
        return value;
    }

    // Writes the property at the end of the path and tells failures apart: InvalidArgument for an
    // empty path or null object, NotFound when a step on the way gives no address, NotSupported
    // for a read-only property. Otherwise the setter's own result is returned.
    core::ErrorCode PropertyPath::Set(core::ObjectRef object, const core::Variant& value) const
    {
        if (IsEmpty() || object.IsNull())
            return core::ErrorCode::InvalidArgument;
        core::ObjectRef owner = Owner(object);
        if (owner.IsNull())
            return core::ErrorCode::NotFound;
        const core::PropertyInfo* last = Last();
        if ((last->flags & core::kPropertyReadOnly) != 0 || last->Set == nullptr)
            return core::ErrorCode::NotSupported;
        return last->Set(owner, value);
    }
} // namespace animation
