// What the backend bound, for script editors: the declaration file "as.predefined", read back from
// the engine's own registry so that it shows exactly what the library accepted, and the API
// description of every declared type with its properties, methods and operators.

#include "AngelScriptInternal.h"

#include "Script/RegisterTypes.h"

#include "Core/Text/String.h"

#include <algorithm>
#include <cstring>

namespace script::angel
{
    namespace
    {
        const char* const kHeader =
            "// Engine API declarations (as.predefined), written from what the engine bound. Do not edit: write them again "
            "after the engine changes.\n\n";

        // Declarations gathered per namespace, in the order the namespaces were first met.
        class Sections
        {
        public:
            std::string& Of(const char* nameSpace)
            {
                const std::string name = nameSpace != nullptr ? nameSpace : "";
                for (auto& section : m_sections)
                    if (section.first == name)
                        return section.second;
                m_sections.emplace_back(name, std::string());
                return m_sections.back().second;
            }

            std::string Join() const
            {
                std::string text = kHeader;
                for (const auto& [nameSpace, body] : m_sections)
                {
                    std::vector<std::string> parts;
                    for (usize start = 0; !nameSpace.empty();)
                    {
                        const usize cut = nameSpace.find("::", start);
                        parts.push_back(nameSpace.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
                        if (cut == std::string::npos)
                            break;
                        start = cut + 2;
                    }
                    for (const std::string& part : parts)
                        text += "namespace " + part + "\n{\n";
                    text += body;
                    for (usize i = 0; i < parts.size(); ++i)
                        text += "}\n";
                    text += "\n";
                }
                return text;
            }

        private:
            std::vector<std::pair<std::string, std::string>> m_sections;
        };

        std::string FunctionDeclaration(const as::asIScriptFunction* function)
        {
            std::string text = function->GetDeclaration(false, false, true);
            if (function->IsProperty())
                text += " property";
            return text;
        }

        bool SameType(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }

        const char* OperatorSymbol(core::OperatorKind kind)
        {
            switch (kind)
            {
            case core::OperatorKind::Add: return "+";
            case core::OperatorKind::Sub: return "-";
            case core::OperatorKind::Mul: return "*";
            case core::OperatorKind::Div: return "/";
            case core::OperatorKind::Neg: return "-x";
            case core::OperatorKind::Equals: return "==";
            default: return "";
            }
        }
    } // namespace

    ScriptBackend::Declarations AngelBackend::WriteDeclarations()
    {
        Declarations result;
        result.fileName = core::WideString("as.predefined");
        if (m_engine == nullptr)
            return result;
        Sections sections;
        for (asUINT i = 0; i < m_engine->GetEnumCount(); ++i)
        {
            as::asITypeInfo* type = m_engine->GetEnumByIndex(i);
            std::string& text = sections.Of(type->GetNamespace());
            text += std::string("enum ") + type->GetName() + "\n{\n";
            for (asUINT v = 0; v < type->GetEnumValueCount(); ++v)
            {
                int value = 0;
                const char* name = type->GetEnumValueByIndex(v, &value);
                text += std::string("    ") + name + " = " + std::to_string(i64(value)) + ",\n";
            }
            text += "}\n\n";
        }
        for (asUINT i = 0; i < m_engine->GetFuncdefCount(); ++i)
        {
            as::asITypeInfo* type = m_engine->GetFuncdefByIndex(i);
            if (type->GetParentType() != nullptr || type->GetFuncdefSignature() == nullptr)
                continue;
            sections.Of(type->GetNamespace()) += "funcdef " + std::string(type->GetFuncdefSignature()->GetDeclaration(false, false, true)) + ";\n\n";
        }
        for (asUINT i = 0; i < m_engine->GetObjectTypeCount(); ++i)
        {
            as::asITypeInfo* type = m_engine->GetObjectTypeByIndex(i);
            if (type->GetAccessMask() == kHiddenAccessMask)
                continue;
            std::string& text = sections.Of(type->GetNamespace());
            const std::string name = type->GetName();
            text += "class " + name + (type->GetSubTypeCount() > 0 ? "<T>" : "") + "\n{\n";
            auto constructor = [&](const as::asIScriptFunction* function) {
                const std::string declaration = function->GetDeclaration(false, false, true);
                const usize open = declaration.find('(');
                if (open != std::string::npos)
                    text += "    " + name + declaration.substr(open) + ";\n";
            };
            for (asUINT b = 0; b < type->GetBehaviourCount(); ++b)
            {
                as::asEBehaviours behaviour = as::asBEHAVE_CONSTRUCT;
                as::asIScriptFunction* function = type->GetBehaviourByIndex(b, &behaviour);
                if (function != nullptr && (behaviour == as::asBEHAVE_CONSTRUCT || behaviour == as::asBEHAVE_FACTORY))
                    constructor(function);
            }
            for (asUINT f = 0; f < type->GetFactoryCount(); ++f)
                constructor(type->GetFactoryByIndex(f));
            for (asUINT p = 0; p < type->GetPropertyCount(); ++p)
                text += std::string("    ") + type->GetPropertyDeclaration(p, true) + ";\n";
            for (asUINT m = 0; m < type->GetMethodCount(); ++m)
                text += "    " + FunctionDeclaration(type->GetMethodByIndex(m, false)) + ";\n";
            text += "}\n\n";
        }
        for (asUINT i = 0; i < m_engine->GetGlobalFunctionCount(); ++i)
        {
            as::asIScriptFunction* function = m_engine->GetGlobalFunctionByIndex(i);
            sections.Of(function->GetNamespace()) += FunctionDeclaration(function) + ";\n";
        }
        for (asUINT i = 0; i < m_engine->GetGlobalPropertyCount(); ++i)
        {
            const char* name = nullptr;
            const char* nameSpace = nullptr;
            int typeId = 0;
            bool isConst = false;
            if (m_engine->GetGlobalPropertyByIndex(i, &name, &nameSpace, &typeId, &isConst) < 0)
                continue;
            sections.Of(nameSpace) += std::string(isConst ? "const " : "") + m_engine->GetTypeDeclaration(typeId, true) + " " + name + ";\n";
        }
        const std::string text = sections.Join();
        result.text = core::WideString(core::StringView(text.data(), text.size()));
        return result;
    }

    core::Array<ScriptApiType> AngelBackend::DescribeApi()
    {
        core::Array<ScriptApiType> described(core::DefaultAllocator());
        for (const BoundType& bound : m_declared)
        {
            const core::TypeInfo* type = bound.type;
            const std::string name = ScriptNameOf(*type);
            ScriptApiType entry;
            entry.name = core::WideString(core::StringView(name.data(), name.size()));
            entry.id = type->id;
            auto add = [&](const std::string& memberName, const std::string& detail, u8 isStatic, u8 readOnly, u8 kind) {
                ScriptApiMember member;
                member.name = core::WideString(core::StringView(memberName.data(), memberName.size()));
                member.detail = core::WideString(core::StringView(detail.data(), detail.size()));
                member.isStatic = isStatic;
                member.readOnly = readOnly;
                member.kind = kind;
                entry.members.PushBack(std::move(member));
            };
            as::asITypeInfo* info = IsEnumType(type) ? nullptr : m_engine->GetTypeInfoById(bound.typeId);
            if (info != nullptr)
            {
                auto hasMethod = [&](const std::string& method) { return info->GetMethodByName(method.c_str()) != nullptr; };
                auto hasProperty = [&](const char* property) {
                    for (asUINT p = 0; p < info->GetPropertyCount(); ++p)
                    {
                        const char* found = nullptr;
                        info->GetProperty(p, &found);
                        if (found != nullptr && std::strcmp(found, property) == 0)
                            return true;
                    }
                    return false;
                };
                std::vector<std::string> taken;
                for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
                    for (u32 i = 0; i < walk->propertyCount; ++i)
                    {
                        const core::PropertyInfo& property = walk->properties[i];
                        if (property.name == nullptr || std::find(taken.begin(), taken.end(), property.name) != taken.end())
                            continue;
                        taken.push_back(property.name);
                        if (!IsScriptIdentifier(property.name))
                            continue;
                        const bool real = hasProperty(property.name);
                        if (!real && !hasMethod(std::string("get_") + property.name))
                            continue;
                        const bool readOnly = !real && !hasMethod(std::string("set_") + property.name);
                        add(property.name, name + "." + property.name + (readOnly ? " (read only)" : ""), 0, readOnly ? 1 : 0,
                            ScriptApiMember::kProperty);
                    }
                for (u32 i = 0; i < type->methodCount; ++i)
                {
                    const core::MethodInfo& method = type->methods[i];
                    if (!IsScriptIdentifier(method.name) || method.paramCount > kMaxCallArguments)
                        continue;
                    const char* scriptName =
                        method.overloadedName != nullptr && method.overloadedName[0] != '\0' ? method.overloadedName : method.name;
                    std::string result = "void";
                    if (method.resultType != nullptr && !ScriptTypeText(method.resultType(), false, result))
                        continue;
                    std::string params;
                    bool described = true;
                    for (u32 p = 0; p < method.paramCount && described; ++p)
                    {
                        std::string text;
                        described = method.params[p].type != nullptr && ScriptTypeText(method.params[p].type(), true, text);
                        const char* paramName = method.params[p].name;
                        params += (p == 0 ? "" : ", ") + text + (paramName != nullptr && paramName[0] != '\0' ? std::string(" ") + paramName : "");
                    }
                    if (!described)
                        continue;
                    add(scriptName, result + " " + (method.isStatic ? name + "::" : "") + scriptName + "(" + params + ")",
                        method.isStatic ? 1 : 0, 0, ScriptApiMember::kMethod);
                    // The operator the method also stands for.
                    const bool unary = method.operatorKind == core::OperatorKind::Neg;
                    const bool isOperator = method.operatorKind != core::OperatorKind::None &&
                                            u8(method.operatorKind) <= u8(core::OperatorKind::Equals) && method.isStatic &&
                                            method.paramCount == (unary ? 1u : 2u) && method.params[0].type != nullptr &&
                                            SameType(method.params[0].type(), type) && method.resultType != nullptr;
                    if (!isOperator)
                        continue;
                    const std::string symbol = OperatorSymbol(method.operatorKind);
                    if (unary)
                    {
                        add(symbol, "-" + name + " -> " + result, 0, 0, ScriptApiMember::kOperator);
                        continue;
                    }
                    std::string right;
                    if (method.params[1].type == nullptr || !ScriptTypeText(method.params[1].type(), false, right))
                        continue;
                    const bool compound = u8(method.operatorKind) <= u8(core::OperatorKind::Div) && SameType(method.resultType(), type);
                    add(symbol, name + " " + symbol + " " + right + " -> " + result + (compound ? " (and " + symbol + "=)" : ""), 0, 0,
                        ScriptApiMember::kOperator);
                }
            }
            described.PushBack(std::move(entry));
        }
        return described;
    }
} // namespace script::angel
