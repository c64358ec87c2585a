#pragma once
// The text form of the structured serializer: every value an element named by its kind, the key
// as its "name" attribute, numbers in decimal. Reading finds keyed values by name, moving forward.

#include "Serialization/Serializer.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"

namespace core
{
    class ISerializable;
}

namespace xml
{
    // The Serializer over an XML document: Write mode builds its own document under "root"; Read
    // mode walks a parsed document that it does not own.
    class XmlSerializer final : public core::Serializer
    {
    public:
        // Write mode: a new document on `allocator` holding the element "root".
        explicit XmlSerializer(core::Allocator* allocator);
        // Read mode over the document's root element; the document must outlive the serializer.
        explicit XmlSerializer(const Document& document);
        ~XmlSerializer() override;

        void Key(const char* name) override;
        bool HasKey(const char* name) override;
        void BeginObject() override;
        void EndObject() override;
        void BeginArray(u32& count) override;
        void EndArray() override;
        void Scalar(void* value, core::ScalarKind kind) override;
        void String(core::WideString& text) override;
        void Blob(u8* bytes, usize size) override;
        bool RawData(core::Array<u8>& bytes) override;
        void Location(core::WideString& out) const override;
        bool IsText() const override { return true; }
        using core::Serializer::Scalar;

        // Records the code with a description (only while nothing is recorded yet).
        void FailAt(core::ErrorCode code, core::StringView message);
        // FailAt with InvalidArgument.
        void Fail(core::StringView message) { FailAt(core::ErrorCode::InvalidArgument, message); }
        // Appends the document's text: tabs, line feeds, no declaration.
        void WriteText(core::WideString& out) const;
        // Appends the document's text with the given options.
        void WriteText(core::WideString& out, const WriteOptions& options) const;

    private:
        // One open level while reading: its element (may be null) and the first child not yet taken.
        struct ReadFrame
        {
            const Element* element;
            const Node* next;
            // Inside an array, keyed values are the elements' fields written one after another,
            // so a key names the next element only: searching on would take a later element's.
            bool sequence = false;
        };
        // The first element at or after `node`, or null.
        static const Element* NextElement(const Node* node);

        // Whether an element content at that level (the root's is 1) stays within what the parser
        // accepts; records OutOfRange when it does not.
        bool CheckNesting(usize contentLevel);
        Element* AddElement(core::StringView name);
        const Element* TakeElement();
        void PushFrame(const Element* element, bool sequence = false);
        void EndLevel();

        Document m_document;
        Element* m_current = nullptr;
        core::Array<Element*> m_elementStack;
        core::Array<ReadFrame> m_readStack;
        const char* m_pendingKey = nullptr;
        const char* m_errorKey = nullptr;
        // The text of a scalar that did not read (its start), for the description.
        core::WideString m_errorValue;
        core::WideString m_errorText;
    };

    // Reads a whole stream, parses it and owns the document and a Read-mode serializer over it.
    class XmlReadHandle final : public core::SerializerHandle
    {
    public:
        explicit XmlReadHandle(core::Stream& stream);
        ~XmlReadHandle() override;

    private:
        Document m_document;
        core::UniquePtr<XmlSerializer> m_serializer;
    };

    // Owns a Write-mode serializer; Finish writes the document's text to the stream in one write
    // (a short write is recorded as the serializer's error).
    class XmlWriteHandle final : public core::SerializerHandle
    {
    public:
        XmlWriteHandle();
        ~XmlWriteHandle() override;
        void Finish(core::Stream& out) override;

    private:
        core::UniquePtr<XmlSerializer> m_serializer;
    };

    // A write handle in Write mode (the stream is untouched until Finish), a read handle over the stream in Read mode.
    core::UniquePtr<core::SerializerHandle> XmlSerializerFactory(core::Stream& stream, core::SerializeMode mode);

    // Reads a whole document, XML text or binary, into the object; false when reading failed.
    bool ReadDocumentBytes(core::ISerializable& object, const u8* data, usize size, bool text);
    // Writes the object as a whole document, XML text or binary, replacing out's bytes; false when
    // writing failed (out then holds what was written).
    bool WriteDocumentBytes(core::ISerializable& object, core::Array<u8>& out, bool text);

    // Converts the text of a scalar element into a value of the kind, as the C library's conversions
    // in the "C" locale do (whatever the process locale); false when nothing converts.
    bool ParseScalarText(core::StringView text, core::ScalarKind kind, void* value);
} // namespace xml
