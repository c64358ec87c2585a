#pragma once
// GUI assets: markup documents and style sheets, each as the stored Source type (the text under
// "markup" or "css") and the runtime type the resource manager hands out, plus the "gui" resource
// group whose factories turn one into the other. Neither type parses its text.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace resource
{
    struct ResourceFactoryGroup;
}

namespace gamegui
{
    // The stored document: one field, "markup".
    class GuiDocumentSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(GuiDocumentSource, "rtti::gui")

        GuiDocumentSource() = default;
        void Serialize(core::Serializer& serializer) override;

        core::WideString m_text;
    };

    // The stored style sheet: one field, "css".
    class GuiStyleSheetSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(GuiStyleSheetSource, "rtti::gui")

        GuiStyleSheetSource() = default;
        void Serialize(core::Serializer& serializer) override;

        core::WideString m_text;
    };

    // A loaded GUI document: the markup text, unchanged after loading.
    class GuiDocument final : public core::Object
    {
        CORE_REFLECTED_OBJECT(GuiDocument, "rtti::gui")

        GuiDocument() = default;
        core::WideString m_text;
        // The asset file the text came from (empty when made in code); messages name it.
        core::WideString m_sourcePath;
    };

    // A loaded style sheet: the CSS text, unchanged after loading.
    class GuiStyleSheet final : public core::Object
    {
        CORE_REFLECTED_OBJECT(GuiStyleSheet, "rtti::gui")

        GuiStyleSheet() = default;
        core::WideString m_text;
        // The asset file the text came from (empty when made in code); messages name it.
        core::WideString m_sourcePath;
        // Set once the GUI has named the text's parse problems, so that each sheet says so once.
        bool m_problemsReported = false;
    };

    // Registers the four types and the two source creators (once per process).
    void RegisterGuiAssetTypes();
    // The resource group "gui": the document and style sheet factories.
    const resource::ResourceFactoryGroup& GuiResourceGroup();
} // namespace gamegui
