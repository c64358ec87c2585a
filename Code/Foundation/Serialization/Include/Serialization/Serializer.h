#pragma once
// The structured serializer: one sequence of visitor calls that writes a document in Write mode
// and reads it back, into the same variables, in Read mode. Failures are recorded, never thrown.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/IO/Stream.h"
#include "Core/Math/Guid.h"
#include "Core/Memory/Allocator.h"
#include "Core/Reflection/SerializeMode.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

#include <type_traits>

namespace core
{
    struct TypeInfo;

    // The type of one scalar value; the lower-case names are the text form's element names.
    enum class ScalarKind : u8
    {
        Bool = 0,
        I8 = 1,
        U8 = 2,
        I16 = 3,
        U16 = 4,
        I32 = 5,
        U32 = 6,
        I64 = 7,
        U64 = 8,
        F32 = 9,
        F64 = 10,
    };

    // The lower-case name of a kind ("f32"); "scalar" for any other value.
    const char* ScalarKindName(ScalarKind kind);

    // The scalar kind of a C++ type, for the typed Field and Scalar templates.
    template <class T>
    constexpr ScalarKind ScalarKindOf()
    {
        if constexpr (std::is_same_v<T, bool>)
            return ScalarKind::Bool;
        else if constexpr (std::is_same_v<T, i8>)
            return ScalarKind::I8;
        else if constexpr (std::is_same_v<T, u8>)
            return ScalarKind::U8;
        else if constexpr (std::is_same_v<T, i16>)
            return ScalarKind::I16;
        else if constexpr (std::is_same_v<T, u16>)
            return ScalarKind::U16;
        else if constexpr (std::is_same_v<T, i32>)
            return ScalarKind::I32;
        else if constexpr (std::is_same_v<T, u32>)
            return ScalarKind::U32;
        else if constexpr (std::is_same_v<T, i64>)
            return ScalarKind::I64;
        else if constexpr (std::is_same_v<T, u64>)
            return ScalarKind::U64;
        else if constexpr (std::is_same_v<T, f32>)
            return ScalarKind::F32;
        else
        {
            static_assert(std::is_same_v<T, f64>, "not a scalar type");
            return ScalarKind::F64;
        }
    }

    // One stored data version: the id of a type record and the version its data was written with.
    struct DataVersionEntry
    {
        u64 typeId = 0;
        u32 version = 0;
    };

    // The operations every serializer offers, in their fixed order, with the defaults of the optional ones.
    class ISerializer
    {
    public:
        virtual ~ISerializer() = default;
        // The mode.
        virtual SerializeMode Mode() const = 0;
        // Stored version of typeId in the innermost open scope; 0 when absent.
        virtual u32 DataVersionOf(u64 typeId) const = 0;
        // Stored version of the innermost scope's own type; 0 without a scope.
        virtual u32 DataVersion() const = 0;
        // Opens a data-version scope holding a copy of the entries.
        virtual void PushDataVersions(const DataVersionEntry* entries, usize count) = 0;
        // Closes the innermost scope; nothing without one.
        virtual void PopDataVersions() = 0;
        // Names the next value; the text must stay valid until that value's call.
        virtual void Key(const char* name) = 0;
        // Read mode: whether a value of that name is still ahead at this level (true when unknown).
        virtual bool HasKey(const char* name) { return (void)name, true; }
        // Opens a nested object, named by the preceding Key.
        virtual void BeginObject() = 0;
        // Closes the object.
        virtual void EndObject() = 0;
        // Write: count elements follow. Read: count receives the stored count (0 when missing).
        virtual void BeginArray(u32& count) = 0;
        // Closes the array.
        virtual void EndArray() = 0;
        // Moves one scalar of the kind, in place at value.
        virtual void Scalar(void* value, ScalarKind kind) = 0;
        // Moves one UTF-8 string.
        virtual void String(WideString& text) = 0;
        // Moves exactly size bytes.
        virtual void Blob(u8* bytes, usize size) = 0;
        // Moves one Guid.
        virtual void Guid(core::Guid& id) = 0;
        // Records a failure; the first one wins.
        virtual void SetError(ErrorCode code) { (void)code; }
        // Opens a section (a block a reader may skip or keep whole).
        virtual void BeginSection() {}
        // Closes the section; reading goes on after it.
        virtual void EndSection() {}
        // Read: the unread rest of the section or level as bytes; Write: puts such bytes back.
        virtual bool RawData(Array<u8>& bytes) { return (void)bytes, false; }
        // True while no error is recorded.
        virtual bool Ok() const { return true; }
        // True when sections are separate byte blocks and byte arrays move as one Blob.
        virtual bool HasSections() const { return false; }
    };

    // The base of every serializer: mode, data-version scopes and the recorded error.
    class Serializer : public ISerializer
    {
    public:
        // No scope open and no error recorded.
        explicit Serializer(SerializeMode mode);
        ~Serializer() override;
        Serializer(const Serializer&) = delete;
        Serializer& operator=(const Serializer&) = delete;

        SerializeMode Mode() const override { return m_mode; }
        u32 DataVersionOf(u64 typeId) const override;
        u32 DataVersion() const override;
        void PushDataVersions(const DataVersionEntry* entries, usize count) override;
        void PopDataVersions() override;
        void Key(const char* name) override { (void)name; }
        void BeginObject() override {}
        void EndObject() override {}
        void EndArray() override {}
        void Guid(core::Guid& id) override;
        void SetError(ErrorCode code) override;
        bool Ok() const override { return m_error == ErrorCode::Ok; }
        // Appends a description of the first failure and where it happened.
        virtual void Location(WideString& out) const { (void)out; }
        // True for text documents.
        virtual bool IsText() const { return false; }

        // The recorded error; Ok while none.
        ErrorCode Error() const { return m_error; }

        // The "dataVersions" field of a versioned object: writes or reads and checks the versions of
        // the type and its versioned bases, then opens their scope (close it with PopDataVersions).
        void DataVersions(const TypeInfo& type);

        // A typed scalar.
        template <class T>
            requires std::is_arithmetic_v<T>
        void Scalar(T& value)
        {
            Scalar(&value, ScalarKindOf<T>());
        }
        using ISerializer::Scalar;

        // Key(name), then the operation that fits the value's type.
        template <class T>
            requires std::is_arithmetic_v<T>
        void Field(const char* name, T& value)
        {
            Key(name);
            Scalar(&value, ScalarKindOf<T>());
        }
        void Field(const char* name, WideString& value)
        {
            Key(name);
            String(value);
        }
        void Field(const char* name, core::Guid& value)
        {
            Key(name);
            Guid(value);
        }
        // An array of strings.
        void Field(const char* name, Array<WideString>& values);
        // An array of bytes: one Blob where sections exist, else one u8 per byte.
        void Field(const char* name, Array<u8>& bytes);

    private:
        SerializeMode m_mode;
        Array<DataVersionEntry> m_entries;
        Array<usize> m_scopeStarts;
        ErrorCode m_error = ErrorCode::Ok;
    };

    // Owns one serializer over a stream and hands it out; Finish completes the document.
    class SerializerHandle
    {
    public:
        virtual ~SerializerHandle() = default;
        // Completes the document into `out` (the base does nothing).
        virtual void Finish(Stream& out) { (void)out; }

        // The owned serializer; null only when none could be made.
        Serializer* serializer = nullptr;
    };

    // Makes a serializer handle over a stream in a mode; empty when it fails.
    using SerializerFactory = Function<UniquePtr<SerializerHandle>(Stream&, SerializeMode)>;
} // namespace core
