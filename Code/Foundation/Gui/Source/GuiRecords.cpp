// The reflected tables of GuiEvent and ToastRequest: field properties that take exactly their
// field's type (a bool by its byte, the severity by the enum rule), the constructors and addAction.

#include "Gui/GuiRecords.h"

#include "GuiRecordTables.h"
#include "Gui/GuiReflection.h"

#include <cstring>

namespace gui
{
    void ToastRequest::AddAction(const core::WideString& actionId, const core::WideString& actionText,
                                 const core::WideString& actionCommand)
    {
        actions.PushBack(ToastAction{actionId, actionText, actionCommand});
    }

    namespace
    {
        // A bool field takes a held bool by its byte: any byte but 0 is true, the raw byte is never
        // stored (so a bool field always reads 0 or 1).
        template <class T, auto Member>
        core::ErrorCode SetBoolField(core::ObjectRef owner, const core::Variant& value)
        {
            if (!value.Is<bool>() || value.Data() == nullptr)
                return core::ErrorCode::InvalidArgument;
            u8 byte = 0;
            std::memcpy(&byte, value.Data(), 1);
            static_cast<T*>(owner.object)->*Member = byte != 0;
            return core::ErrorCode::Ok;
        }

        core::ErrorCode SetSeverity(core::ObjectRef owner, const core::Variant& value)
        {
            // The one enum rule: the enum, any integer kind's low bits or a finite double truncated.
            return core::detail::StoreEnum(static_cast<ToastRequest*>(owner.object)->severity, value);
        }

        template <class T, auto Member>
        core::TypeBuilder<T>& BoolField(core::TypeBuilder<T>& type, const char* name)
        {
            using Access = core::detail::MemberAccess<T, Member>;
            return type.PropertyEntry(core::PropertyInfo{name, core::TypeInfoOf<bool>(), 0, &Access::Get,
                                                         &SetBoolField<T, Member>, &Access::Address, nullptr, 0});
        }
    } // namespace

    void DescribeGuiEvent(core::TypeBuilder<GuiEventRecord>& type)
    {
        using E = GuiEventRecord;
        type.Property<&E::type>("type")
            .Property<&E::phase>("phase")
            .Property<&E::pointer>("pointer")
            .Property<&E::x>("x")
            .Property<&E::y>("y")
            .Property<&E::localX>("localX")
            .Property<&E::localY>("localY")
            .Property<&E::button>("button")
            .Property<&E::clickCount>("clickCount")
            .Property<&E::key>("key")
            .Property<&E::modifiers>("modifiers")
            .Property<&E::text>("text")
            .Property<&E::deltaX>("deltaX")
            .Property<&E::deltaY>("deltaY")
            .Property<&E::scale>("scale")
            .Property<&E::rotation>("rotation")
            .Property<&E::translationX>("translationX")
            .Property<&E::translationY>("translationY")
            .Property<&E::scaleDelta>("scaleDelta")
            .Property<&E::rotationDelta>("rotationDelta")
            .Property<&E::index>("index")
            .Property<&E::id>("id")
            .Property<&E::dragType>("dragType")
            .Property<&E::effect>("effect")
            .Property<&E::elapsed>("elapsed")
            .Constructor<>();
    }

    void DescribeToastRequest(core::TypeBuilder<ToastRequest>& type)
    {
        using R = ToastRequest;
        type.Property<&R::title>("title").Property<&R::message>("message");
        BoolField<R, &R::rich>(type, "rich");
        BoolField<R, &R::bare>(type, "bare");
        type.Property<&R::announcement>("announcement");
        using SeverityAccess = core::detail::MemberAccess<R, &R::severity>;
        type.PropertyEntry(core::PropertyInfo{"severity", core::TypeInfoOf<ToastSeverity>(), 0, &SeverityAccess::Get,
                                              &SetSeverity, &SeverityAccess::Address, nullptr, 0});
        type.Property<&R::duration>("duration")
            .Property<&R::key>("key")
            .Property<&R::classes>("classes");
        ScriptMethod<&R::AddAction>(type, "addAction");
        type.Constructor<>();
    }
} // namespace gui
