/*
 * Turns the calls of an object's Serialize method into an XML tree on writing, and answers the
 * same calls from a parsed tree on reading. A value's name comes from a Key call made just before
 * it, and Begin and End calls pair up to open and close a level. Writing appends under m_current,
 * with the enclosing elements on m_elementStack, and text is produced only once the tree is done.
 * Reading moves a forward cursor per open level on m_readStack. FailAt describes the first failure
 * with its place in the tree. The handles at the end tie a serializer to a document and a stream.
 */
#include "Xml/XmlSerializer.h"

#include "Core/IO/Stream.h"
#include "Core/Object.h"
#include "Serialization/BinarySerializer.h"

#include "Core/Text/Format.h"
#include "Core/Text/NumberText.h"

#include <cstring>
#include <limits>

namespace xml
{
    using core::ErrorCode;
    using core::ScalarKind;
    using core::StringView;
    using core::WideString;

    namespace
    {
        // The most element contents a document may nest, the root's included: what the parser
        // accepts, so that everything written reads back.
        constexpr usize kMaxNesting = 512;
        // How much of a value that does not read its description shows.
        constexpr usize kShownValueBytes = 64;

        // Raw data may be several sibling elements, while a document has a single root, so RawData
        // puts this pair around the text before parsing it. Only the children are moved into the
        // tree, so the frame itself is not written out.
        constexpr StringView kFrameOpen = "<__frame__>";
        constexpr StringView kFrameClose = "</__frame__>";

        // The pointer must refer to a value of exactly the type that kind names, because each case
        // reads through a cast of it. ParseScalarText is the counterpart and has to accept what is
        // produced here.
        void AppendScalarText(WideString& out, const void* value, ScalarKind kind)
        {
            char buffer[64];
            switch (kind)
            {
            case ScalarKind::Bool:
            {
                // The byte is copied out instead of read as a bool, since a bool holding something
                // other than 0 or 1 is undefined to read. Any nonzero byte is written as "true".
                u8 byte = 0;
                std::memcpy(&byte, value, 1);
                out.Append(byte != 0 ? "true" : "false");
                return;
            }
            // The 8- and 16-bit kinds are widened to 32 bits first, so that they go through the
            // same decimal overloads as I32 and U32 and are not mistaken for characters.
            case ScalarKind::I8: out.AppendDecimal(static_cast<i32>(*static_cast<const i8*>(value))); return;
            case ScalarKind::U8: out.AppendDecimal(static_cast<u32>(*static_cast<const u8*>(value))); return;
            case ScalarKind::I16: out.AppendDecimal(static_cast<i32>(*static_cast<const i16*>(value))); return;
            case ScalarKind::U16: out.AppendDecimal(static_cast<u32>(*static_cast<const u16*>(value))); return;
            case ScalarKind::I32: out.AppendDecimal(*static_cast<const i32*>(value)); return;
            case ScalarKind::U32: out.AppendDecimal(*static_cast<const u32*>(value)); return;
            case ScalarKind::I64: out.AppendDecimal(*static_cast<const i64*>(value)); return;
            case ScalarKind::U64: out.AppendDecimal(*static_cast<const u64*>(value)); return;
            case ScalarKind::F32: out.Append(buffer, core::FormatFloat(buffer, sizeof(buffer), *static_cast<const f32*>(value))); return;
            case ScalarKind::F64: out.Append(buffer, core::FormatDouble(buffer, sizeof(buffer), *static_cast<const f64*>(value))); return;
            }
        }

        // Whether every byte is one the parser treats as layout white space (it drops such text).
        bool IsLayoutWhitespace(StringView text)
        {
            for (char c : text)
            {
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return false;
            }
            // Empty text gets here too and counts as white space, so a caller that must tell the
            // two apart tests for emptiness first, as String does.
            return true;
        }
    } // namespace

    // Returns false when the text does not read as the kind. For bools and integers the target is
    // then left as it was, because they are stored only after the text has been accepted. The
    // float kinds are read straight into the target, so Scalar resets those itself.
    bool ParseScalarText(StringView text, ScalarKind kind, void* value)
    {
        switch (kind)
        {
        case ScalarKind::Bool:
            // The match is exact and case-sensitive: "1" and "true" both read as true, while
            // "True" is refused.
            if (text == "true" || text == "1")
                *static_cast<bool*>(value) = true;
            else if (text == "false" || text == "0")
                *static_cast<bool*>(value) = false;
            else
                return false;
            return true;
        case ScalarKind::I8:
        case ScalarKind::I16:
        case ScalarKind::I32:
        case ScalarKind::I64:
        {
            i64 number = 0;
            if (!core::ReadInt64(text.begin(), text.end(), number))
                return false;
            if (kind == ScalarKind::I8)
                *static_cast<i8*>(value) = static_cast<i8>(number);
            else if (kind == ScalarKind::I16)
                *static_cast<i16*>(value) = static_cast<i16>(number);
            else if (kind == ScalarKind::I32)
                *static_cast<i32*>(value) = static_cast<i32>(number);
            else
                *static_cast<i64*>(value) = number;
            return true;
        }
        // Unsigned kinds need their own reader, because the upper half of the U64 range, such as
        // 18446744073709551615, does not fit an i64.
        case ScalarKind::U8:
        case ScalarKind::U16:
        case ScalarKind::U32:
        case ScalarKind::U64:
        {
            u64 number = 0;
            if (!core::ReadUInt64(text.begin(), text.end(), number))
                return false;
            if (kind == ScalarKind::U8)
                *static_cast<u8*>(value) = static_cast<u8>(number);
            else if (kind == ScalarKind::U16)
                *static_cast<u16*>(value) = static_cast<u16>(number);
            else if (kind == ScalarKind::U32)
                *static_cast<u32*>(value) = static_cast<u32>(number);
            else
                *static_cast<u64*>(value) = number;
            return true;
        }
        case ScalarKind::F32: return core::ReadFloat(text.begin(), text.end(), *static_cast<f32*>(value));
        case ScalarKind::F64: return core::ReadDouble(text.begin(), text.end(), *static_cast<f64*>(value));
        }
        return false;
    }

    // Everything written goes below one "root" element, which is not on m_elementStack: an empty
    // stack means that the root is the current element. If the root could not be created,
    // m_current is null and AddElement appends to the document itself.
    XmlSerializer::XmlSerializer(core::Allocator* allocator)
        : core::Serializer(core::SerializeMode::Write), m_document(allocator)
    {
        Element* root = m_document.CreateElement("root");
        if (root != nullptr)
            m_document.AppendChild(root);
        m_current = root;
    }

    // The frames point into the caller's document, which therefore has to outlive this serializer
    // and keep its nodes unchanged. The serializer's own m_document plays no part in reading. The
    // first frame stands for the root and is there even when the document has none, so the stack
    // starts with one entry.
    XmlSerializer::XmlSerializer(const Document& document)
        : core::Serializer(core::SerializeMode::Read), m_document(document.GetAllocator())
    {
        const Element* root = document.Root();
        m_readStack.PushBack({root, root != nullptr ? root->FirstChild() : nullptr});
    }

    XmlSerializer::~XmlSerializer() = default;

    // Only the pointer is kept, so the name must stay valid until the value that follows has been
    // handled. The next AddElement or TakeElement uses it up.
    void XmlSerializer::Key(const char* name)
    {
        m_pendingKey = name;
    }

    // Lets a caller ask for an optional value before reading it. The cursor does not move, and the
    // lookup follows the same rules as TakeElement, so a true answer means that a Key and read of
    // that name will find the element. On writing the answer is true, so optional values are
    // written.
    bool XmlSerializer::HasKey(const char* name)
    {
        if (Mode() == core::SerializeMode::Write)
            return true;
        if (m_readStack.IsEmpty())
            return false;
        StringView key(name);
        const ReadFrame& frame = m_readStack.Back();
        // In an array only the very next element counts. Say two items each write "x" and only the
        // second writes "y", giving x, x, y: after the first x, a search ahead would find the
        // second item's "y" and credit it to the first.
        if (frame.sequence)
        {
            const Element* next = NextElement(frame.next);
            return next != nullptr && next->GetAttribute("name") == key;
        }
        for (const Node* node = frame.next; node != nullptr; node = node->NextSibling())
        {
            if (node->Kind() == NodeKind::Element && static_cast<const Element*>(node)->GetAttribute("name") == key)
                return true;
        }
        return false;
    }

    // Steps over text, comments and other nodes between elements, starting with the given node
    // itself. Returns null at the end of the list or for a null start.
    const Element* XmlSerializer::NextElement(const Node* node)
    {
        while (node != nullptr && node->Kind() != NodeKind::Element)
            node = node->NextSibling();
        return static_cast<const Element*>(node);
    }

    // Content directly in the root is level 1, and each open object or array adds one. The limit
    // also stands as a number in the message, so both have to change together.
    bool XmlSerializer::CheckNesting(usize contentLevel)
    {
        if (contentLevel <= kMaxNesting)
            return true;
        FailAt(ErrorCode::OutOfRange, "nested deeper than 512 levels");
        return false;
    }

    Element* XmlSerializer::AddElement(StringView name)
    {
        // The new element gives the current one content; the current one lies one level below
        // each open object or array. Past the limit nothing more is added, so the tree (and the
        // writing of it) stays within it.
        if (m_current != nullptr && !CheckNesting(m_elementStack.Size() + 1))
            return nullptr;
        Element* element = m_document.CreateElement(name);
        if (element == nullptr)
        {
            SetError(ErrorCode::OutOfMemory);
            return nullptr;
        }
        // The key is cleared once it is used, so that it names this element alone and a following
        // value without a Key stays unnamed.
        if (m_pendingKey != nullptr)
        {
            element->SetAttribute("name", m_pendingKey);
            m_pendingKey = nullptr;
        }
        if (m_current != nullptr)
            m_current->AppendChild(element);
        else
            m_document.AppendChild(element);
        return element;
    }

    // Finds the element for the next read and moves the cursor past it. Returns null, with the
    // cursor unmoved, when a keyed element is not there; reporting that is left to the caller,
    // which knows what kind of value it wanted.
    const Element* XmlSerializer::TakeElement()
    {
        ReadFrame& frame = m_readStack.Back();
        if (frame.element == nullptr)
        {
            // Inside a missing object or array there is nothing to find. The key is still dropped,
            // or it would attach itself to the next read after that level is closed.
            m_pendingKey = nullptr;
            return nullptr;
        }
        // Kept for FailAt, since m_pendingKey is already cleared by the time a caller reports the
        // failure.
        m_errorKey = m_pendingKey;
        // Without a key, values are matched by position alone: the next element is taken whatever
        // its name.
        if (m_pendingKey == nullptr)
        {
            const Element* next = NextElement(frame.next);
            frame.next = next != nullptr ? next->NextSibling() : nullptr;
            return next;
        }
        StringView key(m_pendingKey);
        m_pendingKey = nullptr;
        // Array items repeat the same names, so a keyed read may take only the next element and
        // must not run on into a later item.
        if (frame.sequence)
        {
            const Element* next = NextElement(frame.next);
            if (next == nullptr || next->GetAttribute("name") != key)
                return nullptr;
            frame.next = next->NextSibling();
            return next;
        }
        // In an object, elements with other names are skipped, but the search only goes forward.
        // With children a, b, c, reading "b" leaves the cursor at c: "c" can still be read, "a" no
        // longer. Reads therefore have to follow the order of the writes.
        for (const Node* node = frame.next; node != nullptr; node = node->NextSibling())
        {
            if (node->Kind() == NodeKind::Element && static_cast<const Element*>(node)->GetAttribute("name") == key)
            {
                frame.next = node->NextSibling();
                return static_cast<const Element*>(node);
            }
        }
        return nullptr;
    }

    // A null element gives a level with nothing in it, which stands in for a missing object or
    // array until its End call.
    void XmlSerializer::PushFrame(const Element* element, bool sequence)
    {
        m_readStack.PushBack({element, element != nullptr ? element->FirstChild() : nullptr, sequence});
    }

    void XmlSerializer::BeginObject()
    {
        if (Mode() == core::SerializeMode::Write)
        {
            Element* element = AddElement("object");
            // Pushed even when no element was added. EndLevel pops once per End call, so skipping
            // the push would make it leave the enclosing level instead. It also keeps the depth
            // growing past the limit, so adds further down are refused as well.
            m_elementStack.PushBack(m_current);
            if (element != nullptr)
                m_current = element;
            return;
        }
        // A missing object still opens a level (an empty one), so that its EndObject closes
        // that level and not the one around it.
        const Element* element = TakeElement();
        // Reported before the frame is pushed, so that the path and the "next there" part describe
        // the level that was searched and not the empty one about to open.
        if (element == nullptr)
            FailAt(ErrorCode::NotFound, "no object");
        PushFrame(element);
    }

    // Shared by objects and arrays, and does not check which of the two is being closed. An End
    // without a Begin is recorded as an internal error.
    void XmlSerializer::EndLevel()
    {
        if (Mode() == core::SerializeMode::Write)
        {
            if (!m_elementStack.IsEmpty())
            {
                m_current = m_elementStack.Back();
                m_elementStack.PopBack();
            }
            else
                SetError(ErrorCode::Internal);
            return;
        }
        // The root's frame stays on the stack, because TakeElement uses the last frame without
        // checking that there is one.
        if (m_readStack.Size() > 1)
            m_readStack.PopBack();
        else
            SetError(ErrorCode::Internal);
    }

    void XmlSerializer::EndObject()
    {
        EndLevel();
    }

    // On writing, count is stored as an attribute exactly as given, so the caller must then write
    // that many items. On reading it is replaced by the stored count, or by 0 on failure, so that
    // a loop over it does nothing.
    void XmlSerializer::BeginArray(u32& count)
    {
        if (Mode() == core::SerializeMode::Write)
        {
            Element* element = AddElement("array");
            if (element != nullptr)
            {
                WideString text;
                text.AppendDecimal(count);
                element->SetAttribute("count", text);
            }
            m_elementStack.PushBack(m_current);
            if (element != nullptr)
                m_current = element;
            return;
        }
        const Element* element = TakeElement();
        if (element == nullptr)
        {
            count = 0;
            FailAt(ErrorCode::NotFound, "no array");
            // An empty level keeps the EndArray that follows balanced, just as for a missing
            // object.
            PushFrame(nullptr, true);
            return;
        }
        // A count beyond 32 bits is refused like a missing one: its low bits would be some other,
        // plausible-looking length.
        u64 stored = 0;
        // For example 4294967296, one more than a u32 holds, reads well as a U64 but is refused by
        // the range test; cut to 32 bits it would have passed for an empty array.
        if (ParseScalarText(element->GetAttribute("count"), ScalarKind::U64, &stored) &&
            stored <= std::numeric_limits<u32>::max())
            count = static_cast<u32>(stored);
        else
        {
            count = 0;
            FailAt(ErrorCode::Internal, "no count on the array");
        }
        // An array with an unreadable count is still entered, so its EndArray closes the right
        // level.
        PushFrame(element, true);
    }

    void XmlSerializer::EndArray()
    {
        EndLevel();
    }

    // On reading, a missing element leaves the value untouched, so a default set by the caller
    // survives.
    void XmlSerializer::Scalar(void* value, ScalarKind kind)
    {
        if (Mode() == core::SerializeMode::Write)
        {
            Element* element = AddElement(core::ScalarKindName(kind));
            if (element == nullptr)
                return;
            // The text is itself content of the new element, one level deeper than the element.
            // With 511 levels open the element is content at level 512 and allowed, but its text
            // would be at 513 and is refused.
            if (!CheckNesting(m_elementStack.Size() + 2))
                return;
            WideString text;
            AppendScalarText(text, value, kind);
            element->SetTextContent(text);
            return;
        }
        const Element* element = TakeElement();
        if (element == nullptr)
        {
            FailAt(ErrorCode::NotFound, WideString::Format("no {}", core::ScalarKindName(kind)));
            return;
        }
        WideString text;
        element->Value(text);
        if (ParseScalarText(text, kind, value))
            return;
        // The float readers work on the caller's own variable, so after a failure it is set to a
        // known 0. The integer and bool kinds were not touched.
        if (kind == ScalarKind::F32)
            *static_cast<f32*>(value) = 0;
        else if (kind == ScalarKind::F64)
            *static_cast<f64*>(value) = 0;
        // The text that did not read is part of the description: a reader told only the key
        // cannot see what to mend.
        if (Ok())
            m_errorValue = text.View().SubStr(0, text.Size() < kShownValueBytes ? text.Size() : kShownValueBytes);
        FailAt(ErrorCode::Internal, WideString::Format("not a {}: <{}>", core::ScalarKindName(kind), element->Name()));
    }

    void XmlSerializer::String(WideString& text)
    {
        if (Mode() == core::SerializeMode::Write)
        {
            Element* element = AddElement("string");
            // Empty text adds no content to the element, so it needs no extra level and is allowed
            // one level deeper than other text.
            if (element == nullptr || (!text.IsEmpty() && !CheckNesting(m_elementStack.Size() + 2)))
                return;
            // Text of white space alone would be dropped by the parser as layout; a CDATA section
            // keeps it, and reads back through the same element value as plain text does.
            if (!text.IsEmpty() && IsLayoutWhitespace(text))
            {
                CData* section = m_document.CreateCDataSection(text);
                if (section != nullptr)
                    element->AppendChild(section);
                return;
            }
            element->SetTextContent(text);
            return;
        }
        const Element* element = TakeElement();
        if (element == nullptr)
        {
            FailAt(ErrorCode::NotFound, "no string");
            return;
        }
        // Cleared only after the element has been found, so a missing string leaves the caller's
        // text as it was.
        text.Clear();
        element->Value(text);
    }

    // The size is not stored separately: reader and writer must agree on it, and reading fails
    // unless the text holds exactly that many bytes. Bytes are written as two lower-case hex
    // digits, high half first, so 0x3F becomes "3f".
    void XmlSerializer::Blob(u8* bytes, usize size)
    {
        if (Mode() == core::SerializeMode::Write)
        {
            Element* element = AddElement("blob");
            if (element == nullptr || (size > 0 && !CheckNesting(m_elementStack.Size() + 2)))
                return;
            static constexpr char kDigits[] = "0123456789abcdef";
            WideString text;
            text.Reserve(size * 2);
            for (usize i = 0; i < size; ++i)
            {
                text.AppendChar(kDigits[bytes[i] >> 4]);
                text.AppendChar(kDigits[bytes[i] & 15]);
            }
            element->SetTextContent(text);
            return;
        }
        const Element* element = TakeElement();
        if (element == nullptr)
        {
            FailAt(ErrorCode::NotFound, "no blob");
            return;
        }
        WideString text;
        element->Value(text);
        // Halving the text length avoids doubling size, which could overflow. The remainder test
        // is needed as well: 5 digits for 2 bytes pass the first test, as 5 / 2 is 2, and fail on
        // the odd digit.
        if (text.Size() / 2 != size || text.Size() % 2 != 0)
        {
            SetError(ErrorCode::Internal);
            return;
        }
        // Converted once into a scratch block, so that a bad digit leaves the caller's bytes alone.
        core::Array<u8> decoded;
        decoded.Resize(size);
        if (decoded.Size() != size)
        {
            SetError(ErrorCode::Internal);
            return;
        }
        for (usize i = 0; i < size; ++i)
        {
            i32 high = core::HexDigitValue(text.CStr()[2 * i]);
            i32 low = core::HexDigitValue(text.CStr()[2 * i + 1]);
            // HexDigitValue gives a negative number for a character that is no hex digit. For "3f"
            // the halves are 3 and 15, and 3 << 4 | 15 is 63.
            if (high < 0 || low < 0)
            {
                SetError(ErrorCode::Internal);
                return;
            }
            decoded[i] = static_cast<u8>(high << 4 | low);
        }
        // An empty blob has nothing to copy, and memcpy must not be given null pointers even for a
        // size of 0.
        if (size != 0)
            std::memcpy(bytes, decoded.Data(), size);
    }

    // Passes a run of elements through as XML text. On writing, the bytes are parsed and the
    // elements join the current level; on reading, what remains of the current level is turned
    // back into text. Empty bytes are valid both ways and stand for no elements.
    bool XmlSerializer::RawData(core::Array<u8>& bytes)
    {
        if (Mode() == core::SerializeMode::Write)
        {
            if (bytes.IsEmpty())
                return true;
            WideString text;
            text.Append(kFrameOpen);
            text.Append(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
            text.Append(kFrameClose);
            // Uses the same allocator as m_document, because nodes made here are moved into that
            // document.
            Document fragment(m_document.GetAllocator());
            if (fragment.Parse(text) != ParseStatus::Ok || fragment.Root() == nullptr)
            {
                SetError(ErrorCode::Internal);
                return false;
            }
            Element* frame = fragment.Root();
            Node* node = frame->FirstChild();
            while (node != nullptr)
            {
                // Fetched before the node is moved, since afterwards its sibling link no longer
                // leads through the fragment.
                Node* next = node->NextSibling();
                // Text, comments and other nodes directly inside the frame are left behind; those
                // within a moved element go along with it.
                if (node->Kind() == NodeKind::Element)
                {
                    frame->RemoveChild(node);
                    if (m_current != nullptr)
                        m_current->AppendChild(node);
                    else
                        m_document.AppendChild(node);
                }
                node = next;
            }
            return true;
        }
        if (m_readStack.IsEmpty())
            return false;
        ReadFrame& frame = m_readStack.Back();
        WideString text;
        for (const Node* node = frame.next; node != nullptr; node = node->NextSibling())
        {
            if (node->Kind() == NodeKind::Element)
                node->Write(text);
        }
        // All the remaining elements have been consumed, so any later read on this level finds
        // nothing. Raw data therefore has to be the last thing read from its level.
        frame.next = nullptr;
        bytes.Resize(text.Size());
        if (!text.IsEmpty())
            std::memcpy(bytes.Data(), text.CStr(), text.Size());
        return true;
    }

    // Adds the description of the first failure to out and keeps what out already held.
    void XmlSerializer::Location(WideString& out) const
    {
        out.Append(m_errorText);
    }

    // Builds one line from the message, key, offending text, path and next element, for instance:
    // no string 'title' at window (next there: <object name="size">). Call it while the read stack
    // still shows the level where the failure happened.
    void XmlSerializer::FailAt(ErrorCode code, StringView message)
    {
        // Later failures are often only results of the first, so the text is built once and kept.
        if (Ok())
        {
            m_errorText = message;
            if (m_errorKey != nullptr)
                m_errorText.AppendFormat(" '{}'", m_errorKey);
            if (!m_errorValue.IsEmpty())
                m_errorText.AppendFormat(" holding \"{}\"", m_errorValue.View());
            m_errorText.Append(" at ");
            bool wrotePart = false;
            // Starts at 1 because frame 0 is the root, which is common to every path. Levels
            // standing in for missing elements have no element to name and are skipped.
            for (usize i = 1; i < m_readStack.Size(); ++i)
            {
                const Element* element = m_readStack[i].element;
                if (element == nullptr)
                    continue;
                if (wrotePart)
                    m_errorText.AppendChar('/');
                StringView name = element->GetAttribute("name");
                if (!name.IsEmpty())
                    m_errorText.Append(name);
                else
                    m_errorText.AppendFormat("<{}>", element->Name());
                wrotePart = true;
            }
            // Reached for a failure directly under the root, and on writing, where the read stack
            // is empty.
            if (!wrotePart)
                m_errorText.Append("the top");
            if (!m_readStack.IsEmpty())
            {
                // The cursor has not moved when a keyed element was missing, so this shows what
                // stands where the search began, which helps to spot a renamed or reordered value.
                const Node* node = m_readStack.Back().next;
                while (node != nullptr && node->Kind() != NodeKind::Element)
                    node = node->NextSibling();
                if (node != nullptr)
                {
                    const Element* next = static_cast<const Element*>(node);
                    m_errorText.Append(" (next there: <");
                    m_errorText.Append(next->Name());
                    StringView name = next->GetAttribute("name");
                    if (!name.IsEmpty())
                    {
                        m_errorText.Append(" name=\"");
                        m_errorText.Append(name);
                        m_errorText.AppendChar('"');
                    }
                    m_errorText.Append(">)");
                }
                else
                    m_errorText.Append(" (nothing left there)");
            }
        }
        SetError(code);
    }

    // Leaves out the XML declaration; Finish uses this form, so the documents it writes begin
    // directly with the root element.
    void XmlSerializer::WriteText(WideString& out) const
    {
        WriteOptions options = DefaultWriteOptions();
        options.omitDeclaration = true;
        WriteText(out, options);
    }

    void XmlSerializer::WriteText(WideString& out, const WriteOptions& options) const
    {
        WriteTo(m_document, out, options);
    }

    // Reads and parses the whole stream at once and does not keep it, so the stream is not needed
    // afterwards. Failures are not returned but recorded on the serializer, which callers must
    // check before using it.
    XmlReadHandle::XmlReadHandle(core::Stream& stream) : m_document(core::DefaultAllocator())
    {
        core::Allocator* allocator = core::DefaultAllocator();
        i64 size = stream.Size();
        ParseStatus status = ParseStatus::UNEF;
        // A negative size counts as a failed read, while an empty stream is read whole and left
        // for the parser to judge.
        bool readWhole = size >= 0;
        void* buffer = nullptr;
        if (size >= 1)
        {
            buffer = allocator->Allocate(static_cast<usize>(size), 1);
            if (buffer != nullptr)
            {
                std::memset(buffer, 0, static_cast<usize>(size));
                u64 read = stream.Read(buffer, static_cast<u64>(size));
                readWhole = read == static_cast<u64>(size);
            }
            else
                readWhole = false;
            if (readWhole)
                status = m_document.Parse(StringView(static_cast<const char*>(buffer), static_cast<usize>(size)));
        }
        else
            status = m_document.Parse(StringView());

        // Created only after parsing, because its constructor takes the root and first child from
        // the document as it stands at that moment. It is also created after a failure, to carry
        // the error.
        m_serializer = core::MakeUnique<XmlSerializer>(allocator, static_cast<const Document&>(m_document));
        serializer = m_serializer.Get();
        if (m_serializer)
        {
            // An incomplete read is reported first: the text was not parsed in that case, so the
            // status says nothing about it.
            if (!readWhole)
                m_serializer->Fail("the file could not be read whole");
            else if (status != ParseStatus::Ok)
                m_serializer->Fail(WideString::Format("the file is not well-formed XML ({})", StatusText(status)));
        }
        allocator->Free(buffer);
    }

    XmlReadHandle::~XmlReadHandle()
    {
        // The serializer goes first, as its frames point at nodes that are removed below.
        m_serializer.Reset();
        serializer = nullptr;
        m_document.RemoveAllChildren();
    }

    XmlWriteHandle::XmlWriteHandle()
    {
        m_serializer = core::MakeUnique<XmlSerializer>(core::DefaultAllocator(), core::DefaultAllocator());
        serializer = m_serializer.Get();
    }

    XmlWriteHandle::~XmlWriteHandle()
    {
        m_serializer.Reset();
        serializer = nullptr;
    }

    // Nothing reaches the stream before this call, so it belongs after the last value has been
    // serialized. Each call writes the whole document again.
    void XmlWriteHandle::Finish(core::Stream& out)
    {
        if (!m_serializer)
            return;
        WideString text;
        m_serializer->WriteText(text);
        // A stream that took only part of the text holds no document: the serializer says so.
        if (out.Write(text.CStr(), text.Size()) != text.Size())
            m_serializer->FailAt(ErrorCode::Internal, "the text was not written whole");
    }

    // On writing the stream is not used here; the caller passes it to Finish. On reading it is
    // consumed before this returns.
    core::UniquePtr<core::SerializerHandle> XmlSerializerFactory(core::Stream& stream, core::SerializeMode mode)
    {
        if (mode == core::SerializeMode::Write)
            return core::MakeUnique<XmlWriteHandle>(core::DefaultAllocator());
        return core::MakeUnique<XmlReadHandle>(core::DefaultAllocator(), stream);
    }
    // Reads the object from XML or from the binary form through the same Serialize method. When
    // this returns false, the object may already be partly filled.
    bool ReadDocumentBytes(core::ISerializable& object, const u8* data, usize size, bool text)
    {
        core::MemoryStream stream;
        stream.Write(data, size);
        // Writing left the position at the end of the stream, and the readers start from the
        // current position.
        stream.Seek(0, core::SeekOrigin::Begin);
        if (text)
        {
            core::UniquePtr<core::SerializerHandle> handle = XmlSerializerFactory(stream, core::SerializeMode::Read);
            // Checked before the object is touched, so bytes that are not well-formed XML leave it
            // unchanged.
            if (!handle || handle->serializer == nullptr || !handle->serializer->Ok())
                return false;
            object.Serialize(*handle->serializer);
            return handle->serializer->Ok();
        }
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        object.Serialize(reader);
        return reader.Ok();
    }

    bool WriteDocumentBytes(core::ISerializable& object, core::Array<u8>& out, bool text)
    {
        core::MemoryStream stream;
        bool ok;
        if (text)
        {
            core::UniquePtr<core::SerializerHandle> handle = XmlSerializerFactory(stream, core::SerializeMode::Write);
            if (!handle || handle->serializer == nullptr)
                return false;
            object.Serialize(*handle->serializer);
            ok = handle->serializer->Ok();
            handle->Finish(stream);
        }
        else
        {
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            object.Serialize(writer);
            ok = writer.Ok();
        }
        // Replaces the former contents of out, also when Serialize failed, in which case the bytes
        // hold only what was written up to then.
        out.Clear();
        for (u8 b : stream.Data())
            out.PushBack(b);
        return ok;
    }
} // namespace xml
