// The reflected tables of GuiEvent and ToastRequest: field properties that take exactly their
// field's type (a bool by its byte, the severity by the enum rule), the constructors and addAction.

#include "Gui/GuiRecords.h"

#include "GuiRecordTables.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"

#include <cstring>

namespace gui
{
    core::ErrorCode ToastRequest::AddAction(const core::WideString& actionId, const core::WideString& actionText,
                                            const core::WideString& actionCommand)
    {
        if (actions.Size() >= kMaxActions)
            return core::ErrorCode::OutOfMemory;
        const u64 after = scriptShare.bytes + actionId.Size() + actionText.Size() + actionCommand.Size();
        if (!Gui::ScriptTextFits(scriptShare.ledger.Get(), scriptShare.bytes, after))
            return core::ErrorCode::OutOfMemory;
        actions.PushBack(ToastAction{actionId, actionText, actionCommand});
        scriptShare.SetBytes(after);
        return core::ErrorCode::Ok;
    }

    namespace
    {
        // A text field of a record: takes exactly a text, as every field takes its own type; on a
        // script-made record the bytes it holds change the record's share, and a text past the
        // GUI's text cap is refused (OutOfMemory, the field unchanged).
        template <class T, auto Member>
        core::ErrorCode SetTextField(core::ObjectRef owner, const core::Variant& value)
        {
            if (!value.Is<core::WideString>())
                return core::ErrorCode::InvalidArgument;
            const core::WideString& given = value.Get<core::WideString>();
            const core::StringView text = given.View();
            T& record = *static_cast<T*>(owner.object);
            core::WideString& field = record.*Member;
            ScriptShare& share = record.scriptShare;
            const u64 held = share.bytes >= field.Size() ? share.bytes - field.Size() : 0;
            if (!Gui::ScriptTextFits(share.ledger.Get(), share.bytes, held + text.Size()))
                return core::ErrorCode::OutOfMemory;
            field = given;
            share.SetBytes(held + text.Size());
            return core::ErrorCode::Ok;
        }

        template <class T, auto Member>
        core::TypeBuilder<T>& TextField(core::TypeBuilder<T>& type, const char* name)
        {
            using Access = core::detail::MemberAccess<T, Member>;
            return type.PropertyEntry(core::PropertyInfo{name, core::TypeInfoOf<core::WideString>(), 0, &Access::Get,
                                                         &SetTextField<T, Member>, &Access::Address, nullptr, 0});
        }

        // The script constructor of a record: none past the GUI's record cap (OutOfMemory); the
        // record and its copies count against the calling script's GUI.
        template <class T>
        core::Result<core::Variant> MakeScriptRecord(core::Span<core::Variant> args)
        {
            if (args.Size() != 0)
                return core::ErrorCode::InvalidArgument;
            ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
            if (!Gui::ScriptMayHoldAnother(ledger, &ScriptRowLedger::records, Gui::kMaxScriptRecords, ScriptCap::Records,
                                               "toast requests and events"))
                return core::ErrorCode::OutOfMemory;
            T record;
            record.scriptShare.Charge(ledger, &ScriptRowLedger::records);
            return core::Variant(static_cast<T&&>(record));
        }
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
        TextField<E, &E::type>(type, "type");
        TextField<E, &E::phase>(type, "phase");
        TextField<E, &E::pointer>(type, "pointer");
        type.Property<&E::x>("x")
            .Property<&E::y>("y")
            .Property<&E::localX>("localX")
            .Property<&E::localY>("localY")
            .Property<&E::button>("button")
            .Property<&E::clickCount>("clickCount")
            .Property<&E::key>("key")
            .Property<&E::modifiers>("modifiers");
        TextField<E, &E::text>(type, "text");
        type.Property<&E::deltaX>("deltaX")
            .Property<&E::deltaY>("deltaY")
            .Property<&E::scale>("scale")
            .Property<&E::rotation>("rotation")
            .Property<&E::translationX>("translationX")
            .Property<&E::translationY>("translationY")
            .Property<&E::scaleDelta>("scaleDelta")
            .Property<&E::rotationDelta>("rotationDelta")
            .Property<&E::index>("index");
        TextField<E, &E::id>(type, "id");
        TextField<E, &E::dragType>(type, "dragType");
        TextField<E, &E::effect>(type, "effect");
        type.Property<&E::elapsed>("elapsed").ConstructorEntry(core::ConstructorInfo{nullptr, 0, &MakeScriptRecord<E>});
    }

    void DescribeToastRequest(core::TypeBuilder<ToastRequest>& type)
    {
        using R = ToastRequest;
        TextField<R, &R::title>(type, "title");
        TextField<R, &R::message>(type, "message");
        BoolField<R, &R::rich>(type, "rich");
        BoolField<R, &R::bare>(type, "bare");
        TextField<R, &R::announcement>(type, "announcement");
        using SeverityAccess = core::detail::MemberAccess<R, &R::severity>;
        type.PropertyEntry(core::PropertyInfo{"severity", core::TypeInfoOf<ToastSeverity>(), 0, &SeverityAccess::Get,
                                              &SetSeverity, &SeverityAccess::Address, nullptr, 0});
        type.Property<&R::duration>("duration");
        TextField<R, &R::key>(type, "key");
        TextField<R, &R::classes>(type, "classes");
        ScriptMethod<&R::AddAction>(type, "addAction");
        type.ConstructorEntry(core::ConstructorInfo{nullptr, 0, &MakeScriptRecord<R>});
    }
} // namespace gui
