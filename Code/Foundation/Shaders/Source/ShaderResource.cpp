/*
 * Turns a stored shader document into a runtime handle for looking up shader modules. ShaderSource
 * holds a base program, suffixed extra programs and material properties as parallel arrays, where
 * one index across the arrays describes one item. LoadShaderResource registers the text of each
 * program with the ShaderSystem, invalidates older modules, then builds a ShaderResource holding
 * only names, flags and a system pointer. Module requests on that resource go back to the system
 * by name, so the resource itself caches no module. Bind has to run before SetProgramNames, which
 * builds its names from the bound one.
 */
#include "Shaders/ShaderResource.h"

#include "Core/Reflection/CoreTypes.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"
#include "Shaders/ShaderSystem.h"

namespace shaders
{
    namespace
    {
        // An array of scalars: a count, then the elements; reading clears and refills, stopping at
        // the first element that fails (so a count never sizes more than what arrived).
        template <class T>
        void ScalarArray(core::Serializer& s, const char* name, Array<T>& values)
        {
            s.Key(name);
            u32 count = static_cast<u32>(values.Size());
            // When writing, count goes in as the array size; when reading, it comes back as the
            // stored count that drives the loop below.
            s.BeginArray(count);
            if (s.Mode() == core::SerializeMode::Read)
            {
                values.Clear();
                for (u32 i = 0; i < count && s.Ok(); ++i)
                {
                    T value{};
                    s.Scalar(value);
                    // Checked before the push, so the default value left by a failed read never
                    // enters the array.
                    if (!s.Ok())
                        break;
                    values.PushBack(value);
                }
            }
            else
                for (usize i = 0; i < values.Size(); ++i)
                    s.Scalar(values[i]);
            s.EndArray();
        }

        // Folds over the comma operator from left to right, keeping the lowest value so far:
        // Smallest(3, 5, 2) keeps 3, then ends at 2. It gives the number of rows that parallel
        // arrays have in common.
        template <class... A>
        usize Smallest(usize first, A... rest)
        {
            usize smallest = first;
            ((smallest = rest < smallest ? rest : smallest), ...);
            return smallest;
        }
    } // namespace

    // One function serves both reading and writing, so the two directions cannot drift apart. The
    // keys are part of the stored form: renaming one means documents written earlier no longer
    // match it. Nothing here checks that the parallel arrays come back equally long; Programs and
    // Properties handle that when they read them.
    void ShaderSource::Serialize(core::Serializer& s)
    {
        s.Field("name", name);
        s.Field("vertexSource", vertexSource);
        s.Field("fragmentSource", fragmentSource);
        s.Field("vertexEntryPoint", vertexEntryPoint);
        s.Field("fragmentEntryPoint", fragmentEntryPoint);
        s.Field("vertexVariantMask", vertexVariantMask);
        s.Field("fragmentVariantMask", fragmentVariantMask);
        s.Field("propertyNames", propertyNames);
        ScalarArray(s, "propertyTypes", propertyTypes);
        ScalarArray(s, "propertyDefaults", propertyDefaults);
        ScalarArray(s, "propertyHasRange", propertyHasRange);
        ScalarArray(s, "propertyRanges", propertyRanges);
        ScalarArray(s, "propertyOffsets", propertyOffsets);
        ScalarArray(s, "propertySizes", propertySizes);
        ScalarArray(s, "propertyBindings", propertyBindings);
        s.Field("uniformSize", uniformSize);
        s.Field("programSuffixes", programSuffixes);
        s.Field("programVertexSources", programVertexSources);
        s.Field("programFragmentSources", programFragmentSources);
        s.Field("programVertexEntryPoints", programVertexEntryPoints);
        s.Field("programFragmentEntryPoints", programFragmentEntryPoints);
        ScalarArray(s, "programVertexMasks", programVertexMasks);
        ScalarArray(s, "programFragmentMasks", programFragmentMasks);
        s.Field("depthProgramsAlways", depthProgramsAlways);
    }

    // Puts the base program first under the plain name, then one program for each suffix. With
    // name "sky" and suffix ".depth", the second entry is called "sky.depth".
    Array<ShaderProgram> ShaderSource::Programs() const
    {
        Array<ShaderProgram> programs;
        programs.PushBack(ShaderProgram{name, vertexSource, fragmentSource, vertexEntryPoint, fragmentEntryPoint,
                                        vertexVariantMask, fragmentVariantMask});
        // Uneven arrays can arrive from a document, so only rows present in all seven are used:
        // two suffixes with one fragment mask give one extra program, and no index runs past an
        // end.
        const usize extra = Smallest(programSuffixes.Size(), programVertexSources.Size(), programFragmentSources.Size(),
                                     programVertexEntryPoints.Size(), programFragmentEntryPoints.Size(),
                                     programVertexMasks.Size(), programFragmentMasks.Size());
        for (usize i = 0; i < extra; ++i)
        {
            WideString programName(name);
            programName.Append(programSuffixes[i]);
            programs.PushBack(ShaderProgram{std::move(programName), programVertexSources[i], programFragmentSources[i],
                                            programVertexEntryPoints[i], programFragmentEntryPoints[i],
                                            programVertexMasks[i], programFragmentMasks[i]});
        }
        return programs;
    }

    // Exact comparison including the leading dot, so ".depth" matches and "depth" does not. The
    // base program has no suffix entry and is not found here.
    bool ShaderSource::HasProgram(StringView suffix) const
    {
        for (const WideString& existing : programSuffixes)
            if (existing == suffix)
                return true;
        return false;
    }

    // Pushes exactly one element to each of the seven program arrays; leaving one out would shift
    // later rows against each other. It does not look for an existing suffix, so adding the same
    // one twice yields two programs of the same name. HasProgram answers that question beforehand.
    void ShaderSource::AddProgram(StringView suffix, StringView vertex, StringView vertexEntry, u32 vertexMask,
                                  StringView fragment, StringView fragmentEntry, u32 fragmentMask)
    {
        programSuffixes.PushBack(WideString(suffix));
        programVertexSources.PushBack(WideString(vertex));
        programVertexEntryPoints.PushBack(WideString(vertexEntry));
        programVertexMasks.PushBack(vertexMask);
        programFragmentSources.PushBack(WideString(fragment));
        programFragmentEntryPoints.PushBack(WideString(fragmentEntry));
        programFragmentMasks.PushBack(fragmentMask);
    }

    Array<EffectProperty> ShaderSource::Properties() const
    {
        Array<EffectProperty> properties;
        // Defaults take four scalars and ranges two for each property, hence the divisions.
        // Integer division drops an incomplete tail: seven defaults count as one property.
        const usize count = Smallest(propertyNames.Size(), propertyTypes.Size(), propertyHasRange.Size(),
                                     propertyOffsets.Size(), propertySizes.Size(), propertyBindings.Size(),
                                     propertyDefaults.Size() / 4, propertyRanges.Size() / 2);
        for (usize i = 0; i < count; ++i)
        {
            EffectProperty& property = properties.EmplaceBack();
            property.name = propertyNames[i];
            property.type = propertyTypes[i];
            // Property 2 reads defaults 8 to 11 and range values 4 and 5.
            for (usize c = 0; c < 4; ++c)
                property.defaultValue[c] = propertyDefaults[4 * i + c];
            property.hasRange = propertyHasRange[i];
            property.rangeMin = propertyRanges[2 * i];
            property.rangeMax = propertyRanges[2 * i + 1];
            property.offset = propertyOffsets[i];
            property.size = propertySizes[i];
            property.binding = propertyBindings[i];
        }
        return properties;
    }

    // Replaces the whole property set, flattening it into the layout that Properties reads back.
    // All eight arrays are cleared first, since leftovers in one of them would pair old values
    // with new names.
    u32 ShaderSource::SetProperties(const ShaderPropertyLayout& layout)
    {
        propertyNames.Clear();
        propertyTypes.Clear();
        propertyDefaults.Clear();
        propertyHasRange.Clear();
        propertyRanges.Clear();
        propertyOffsets.Clear();
        propertySizes.Clear();
        propertyBindings.Clear();
        for (const EffectProperty& property : layout.properties)
        {
            propertyNames.PushBack(property.name);
            propertyTypes.PushBack(property.type);
            // Properties expects four values here for each property, so the element count of
            // defaultValue and the stride of 4 have to agree.
            for (f32 value : property.defaultValue)
                propertyDefaults.PushBack(value);
            propertyHasRange.PushBack(property.hasRange);
            propertyRanges.PushBack(property.rangeMin);
            propertyRanges.PushBack(property.rangeMax);
            propertyOffsets.PushBack(property.offset);
            propertySizes.PushBack(property.size);
            propertyBindings.PushBack(property.binding);
        }
        uniformSize = layout.uniformSize;
        return uniformSize;
    }

    // Empties the texts but keeps the array elements, so the row count, entry points and masks
    // survive and Programs still lists each program. Once registered, an empty text makes
    // ShaderSystem::GetShaderModule choose the pack when one is set.
    void ShaderSource::StripSources()
    {
        vertexSource.Clear();
        fragmentSource.Clear();
        for (WideString& text : programVertexSources)
            text.Clear();
        for (WideString& text : programFragmentSources)
            text.Clear();
    }

    // The condition groups as (force || m_depthProgramsAlways). An empty view means either that
    // the program was not asked for or that the shader has none. The view points into the member
    // string, so it must not be kept across SetProgramNames.
    StringView ShaderResource::DepthProgram(bool force) const
    {
        return force || m_depthProgramsAlways ? m_depthProgram.View() : StringView();
    }

    StringView ShaderResource::PickProgram(bool force) const
    {
        return force || m_depthProgramsAlways ? m_pickProgram.View() : StringView();
    }

    rhi::ShaderModule* ShaderResource::GetShaderModule(u32 stage, u32 flags) const
    {
        return m_system ? m_system->GetShaderModule(m_name, stage, flags) : nullptr;
    }

    // Zero means no system is bound or the name was never invalidated. Loading through
    // LoadShaderResource with a system invalidates the name, so the value is then at least 1.
    u64 ShaderResource::Revision() const { return m_system ? m_system->Revision(m_name) : 0; }

    // Keeps a plain pointer to the system without owning it, so the system has to outlive the use
    // of this resource.
    void ShaderResource::Bind(ShaderSystem* system, StringView name)
    {
        m_system = system;
        m_name = WideString(name);
    }

    void ShaderResource::SetProgramNames(bool hasDepthProgram, bool hasPickProgram, bool depthProgramsAlways)
    {
        // Cleared first so that a second call without a depth or pick program does not leave the
        // old name behind.
        m_depthProgram.Clear();
        m_pickProgram.Clear();
        if (hasDepthProgram)
        {
            // The suffixes must equal those stored in the document, because ShaderSource::Programs
            // registers the sources under the same joined names.
            m_depthProgram = m_name;
            m_depthProgram.Append(".depth");
        }
        if (hasPickProgram)
        {
            m_pickProgram = m_name;
            m_pickProgram.Append(".pick");
        }
        m_depthProgramsAlways = depthProgramsAlways;
    }

    // Returns an empty reference if the document is not a ShaderSource. Without a system nothing
    // is registered, but the resource still gets its names and mask.
    core::Ref<ShaderResource> LoadShaderResource(ShaderSystem* system, core::RefCounted* document, core::Allocator* allocator)
    {
        ShaderSource* source = core::Cast<ShaderSource>(document);
        if (source == nullptr)
            return core::Ref<ShaderResource>();
        if (system != nullptr)
            for (const ShaderProgram& program : source->Programs())
            {
                // Stage 0 is the vertex stage and 1 the fragment stage; the system keys its
                // sources by these numbers.
                system->RegisterSource(program.name, 0, program.vertexSource, program.vertexEntryPoint, program.vertexMask);
                system->RegisterSource(program.name, 1, program.fragmentSource, program.fragmentEntryPoint,
                                       program.fragmentMask);
                // Runs after both stages are registered, because RegisterSource leaves modules
                // built from the former text in the cache. This drops them and raises the
                // revision.
                system->Invalidate(program.name);
            }
        core::Ref<ShaderResource> resource = core::MakeRef<ShaderResource>(allocator);
        resource->Bind(system, source->name);
        resource->SetProgramNames(source->HasProgram(".depth"), source->HasProgram(".pick"), source->depthProgramsAlways);
        resource->SetVertexVariantMask(source->vertexVariantMask);
        return resource;
    }

    const core::TypeInfo* ShaderResourceFactory::ProductType() const { return core::TypeInfoOf<ShaderResource>(); }

    const core::TypeInfo* ShaderResourceFactory::SourceType() const { return core::TypeInfoOf<ShaderSource>(); }

    core::Ref<core::RefCounted> ShaderResourceFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        return core::Ref<core::RefCounted>(LoadShaderResource(m_system, document.Get(), m_allocator));
    }

    void ShaderSource::DescribeType(core::TypeBuilder<ShaderSource>& type) { type.Base<core::ISerializable>(); }
    void ShaderResource::DescribeType(core::TypeBuilder<ShaderResource>& type) { type.Base<core::Object>(); }

    void RegisterShaderAssetTypes()
    {
        // The initialiser of a function-local static runs once, even with several threads calling,
        // so repeated calls do not register the types again.
        static const bool registered = [] {
            rtti::core::EnsureTypesRegistered();
            core::RegisterType<ShaderSource>(core::kRuntimeOwnerId);
            core::RegisterType<ShaderResource>(core::kRuntimeOwnerId);
            // Gives the registry a way to create an empty ShaderSource, which Serialize can then
            // fill. ShaderResource gets no such entry, as LoadShaderResource builds it.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<ShaderSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<ShaderSource>(core::DefaultAllocator()));
            });
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace shaders
