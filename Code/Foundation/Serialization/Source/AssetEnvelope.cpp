#include "Serialization/AssetEnvelope.h"

#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/AssetCatalog.h"

#include <cstring>

namespace core
{
    namespace
    {
        // Bytes of the buffer in front of a document being loaded.
        constexpr usize kLoadBufferSize = 65536;

        // Calls 1 to 3 of the envelope: Guid, type namespace and type name.
        void VisitIdentity(Serializer& serializer, Guid& guid, WideString& typeNamespace, WideString& typeName)
        {
            serializer.Key("guid");
            serializer.Guid(guid);
            serializer.Key("typeNamespace");
            serializer.String(typeNamespace);
            serializer.Key("typeName");
            serializer.String(typeName);
        }

        WideString GuidText(const Guid& guid)
        {
            char buffer[Guid::kTextLength + 1];
            Guid::ToString(guid, buffer);
            return WideString(StringView(buffer, Guid::kTextLength));
        }
    } // namespace

    bool IsValidSidecarName(StringView name)
    {
        if (name.IsEmpty())
            return false;
        for (char c : name)
        {
            if (c == '.' || c == '/' || c == '\\')
                return false;
        }
        return true;
    }

    bool StripSidecarExtension(StringView fileName, StringView& rest, bool& isData)
    {
        if (fileName.EndsWith(".data"))
        {
            rest = StringView(fileName.Data(), fileName.Size() - 5);
            isData = true;
            return true;
        }
        if (fileName.EndsWith(".bin"))
        {
            rest = StringView(fileName.Data(), fileName.Size() - 4);
            isData = false;
            return true;
        }
        return false;
    }

    EnvelopeResult ReadEnvelope(AssetEntry& entry, Stream& stream, bool checkIdentity)
    {
        AssetCatalog& catalog = *entry.Catalog();
        UniquePtr<SerializerHandle> handle = catalog.OpenSerializer(stream, SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return EnvelopeResult(WideString("the text did not open as an envelope"));
        Serializer& serializer = *handle->serializer;

        Guid guid;
        WideString typeNamespace;
        WideString typeName;
        VisitIdentity(serializer, guid, typeNamespace, typeName);
        if (!serializer.Ok())
            return EnvelopeResult(WideString("no envelope header (guid, typeNamespace, typeName)"));

        if (checkIdentity)
        {
            if (std::memcmp(&guid, &entry.Guid(), sizeof(Guid)) != 0)
                return EnvelopeResult(WideString::Format("the envelope's guid {} is not this asset's ({})", GuidText(guid),
                                                         GuidText(entry.Guid())));
            if (StringView(typeNamespace) != entry.TypeNamespace() || StringView(typeName) != entry.TypeName())
                return EnvelopeResult(WideString::Format("the envelope's type '{}.{}' is not this asset's ('{}.{}')",
                                                         typeNamespace, typeName, entry.TypeNamespace(), entry.TypeName()));
        }

        if (serializer.IsText() && serializer.HasKey("source"))
        {
            WideString source;
            serializer.Key("source");
            serializer.String(source);
        }

        const TypeInfo* type = catalog.Types().Find(TypeId(typeNamespace.CStr(), typeNamespace.Size(), typeName.CStr(), typeName.Size()));
        if (type == nullptr)
            return EnvelopeResult(WideString::Format("the type '{}' is not registered in this build", typeName));

        Ref<RefCounted> made;
        if (IsA(type, TypeInfoOf<ISerializable>()))
            made = catalog.Factories().Create(type->id);
        if (!made)
            return EnvelopeResult(WideString::Format("the type '{}' is not serializable in this build", typeName));
        Ref<ISerializable> object(static_cast<ISerializable*>(made.Get()));
        made.Reset();

        serializer.DataVersions(*type);
        if (serializer.Ok())
        {
            serializer.Key("payload");
            serializer.BeginObject();
            object->Serialize(serializer);
            serializer.EndObject();
        }
        serializer.PopDataVersions();

        if (serializer.Ok())
            return EnvelopeResult(std::move(object));
        object.Reset();
        WideString message("the payload did not read: a missing or misspelled key, a value of the wrong kind, or "
                           "dataVersions other than this build's");
        WideString location;
        serializer.Location(location);
        if (!location.IsEmpty())
        {
            message.Append(" - ");
            message.Append(location);
        }
        return EnvelopeResult(std::move(message));
    }

    UniquePtr<SerializerHandle> AssetCatalog::OpenSerializer(Stream& stream, SerializeMode mode)
    {
        return m_factory(stream, mode);
    }

    bool AssetCatalog::ReadHeader(Stream& stream, EnvelopeHeader& out)
    {
        UniquePtr<SerializerHandle> handle = OpenSerializer(stream, SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return false;
        Serializer& serializer = *handle->serializer;
        VisitIdentity(serializer, out.guid, out.typeNamespace, out.typeName);
        if (!serializer.Ok())
            return false;
        out.hasSource = false;
        if (serializer.IsText() && serializer.HasKey("source"))
        {
            serializer.Key("source");
            serializer.String(out.source);
            out.hasSource = serializer.Ok();
        }
        return true;
    }

    Ref<ISerializable> AssetEntry::LoadDocument()
    {
        UniquePtr<Stream> file = m_catalog->GetFileSystem()->Open(Path(), FileMode::Read);
        if (!file)
            return Ref<ISerializable>();
        Ref<ISerializable> object;
        {
            BufferedStream buffered(file.Get(), kLoadBufferSize);
            EnvelopeResult result = ReadEnvelope(*this, buffered, false);
            if (result.HasValue())
            {
                object = std::move(result.Value());
                SetSource(object->SourceText());
            }
        }
        return object;
    }

    StringView AssetEntry::Source()
    {
        if (!m_sourceKnown)
        {
            // Loading stores the text; a failed load still marks it known.
            LoadDocument();
            m_sourceKnown = true;
        }
        return m_source;
    }

    void AssetEntry::SetSource(StringView text)
    {
        m_source = text;
        m_sourceKnown = true;
    }

    void AssetEntry::ClearSource()
    {
        m_source.Clear();
        m_sourceKnown = false;
    }

    ErrorCode AssetEntry::WriteDocument(ISerializable& object)
    {
        FileWriter* writer = m_catalog->GetFileSystem()->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        const TypeInfo* type = object.GetType();
        if (type == nullptr)
            return ErrorCode::InvalidArgument;
        MemoryStream stream;
        UniquePtr<SerializerHandle> handle = m_catalog->OpenSerializer(stream, SerializeMode::Write);
        if (!handle || handle->serializer == nullptr)
            return ErrorCode::Internal;
        Serializer& serializer = *handle->serializer;

        core::Guid guid = m_guid;
        WideString typeNamespace(m_typeNamespace);
        WideString typeName(m_typeName);
        VisitIdentity(serializer, guid, typeNamespace, typeName);
        WideString source(object.SourceText());
        if (serializer.IsText())
        {
            serializer.Key("source");
            serializer.String(source);
        }
        serializer.DataVersions(*type);
        serializer.Key("payload");
        serializer.BeginObject();
        object.Serialize(serializer);
        serializer.EndObject();
        serializer.PopDataVersions();
        // A document that was not made whole never replaces the one on disk.
        if (!serializer.Ok())
            return serializer.Error();

        handle->Finish(stream);
        // The text must have reached memory whole before it replaces the file.
        if (!serializer.Ok())
            return serializer.Error();
        ErrorCode code = writer->WriteFile(Path(), stream.Data());
        if (code == ErrorCode::Ok)
            SetSource(source);
        return code;
    }

    WideString AssetEntry::SidecarPath(StringView name, bool isData) const
    {
        WideString path = BasePath();
        path.AppendChar('.');
        path.Append(name);
        path.Append(isData ? ".data" : ".bin");
        return path;
    }

    UniquePtr<Stream> AssetEntry::OpenSidecar(StringView name) const
    {
        if (!IsValidSidecarName(name))
            return UniquePtr<Stream>();
        FileSystem* fileSystem = m_catalog->GetFileSystem();
        UniquePtr<Stream> stream = fileSystem->Open(SidecarPath(name, true), FileMode::Read);
        if (!stream)
            stream = fileSystem->Open(SidecarPath(name, false), FileMode::Read);
        return stream;
    }

    ErrorCode AssetEntry::WriteSidecar(StringView name, Span<const u8> bytes, bool isData)
    {
        if (!IsValidSidecarName(name))
            return ErrorCode::InvalidArgument;
        FileSystem* fileSystem = m_catalog->GetFileSystem();
        FileWriter* writer = fileSystem->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        ErrorCode code = writer->WriteFile(SidecarPath(name, isData), bytes);
        if (code == ErrorCode::Ok)
        {
            WideString other = SidecarPath(name, !isData);
            if (fileSystem->Exists(other))
                writer->Delete(other);
        }
        return code;
    }

    ErrorCode AssetEntry::DeleteSidecar(StringView name)
    {
        if (!IsValidSidecarName(name))
            return ErrorCode::InvalidArgument;
        FileSystem* fileSystem = m_catalog->GetFileSystem();
        FileWriter* writer = fileSystem->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        ErrorCode result = ErrorCode::Ok;
        for (bool isData : {true, false})
        {
            WideString path = SidecarPath(name, isData);
            if (!fileSystem->Exists(path))
                continue;
            ErrorCode code = writer->Delete(path);
            if (code != ErrorCode::Ok)
                result = code;
        }
        return result;
    }

    void AssetCatalog::ForEachSidecar(StringView folderPath, StringView assetName,
                                      const Function<void(StringView, StringView, bool)>& action)
    {
        FileLister* lister = m_fileSystem->Lister();
        if (lister == nullptr)
            return;
        Array<DirectoryEntry> listing;
        if (lister->List(folderPath, listing) != ErrorCode::Ok)
            return;
        for (const DirectoryEntry& item : listing)
        {
            if (item.isDirectory)
                continue;
            StringView sidecarName;
            bool isData = false;
            if (MatchSidecar(assetName, item.name, sidecarName, isData))
                action(sidecarName, item.name, isData);
        }
    }

    bool AssetCatalog::MatchSidecar(StringView assetName, StringView fileName, StringView& sidecarName, bool& isData)
    {
        StringView rest;
        if (!StripSidecarExtension(fileName, rest, isData))
            return false;
        if (rest.Size() <= assetName.Size() + 1)
            return false;
        if (assetName.Size() != 0 && std::memcmp(rest.Data(), assetName.Data(), assetName.Size()) != 0)
            return false;
        if (rest[assetName.Size()] != '.')
            return false;
        StringView name(rest.Data() + assetName.Size() + 1, rest.Size() - assetName.Size() - 1);
        if (!IsValidSidecarName(name))
            return false;
        sidecarName = name;
        return true;
    }
} // namespace core
