#pragma once
// The table a dispatch object serves its members from: name, DISPID, kind,
// argument types and handlers. GetIDsOfNames and Invoke of the object become
// look-ups in the table; the table checks the call's kind and argument count,
// converts the arguments to the declared types and turns an exception that leaves
// a handler into DISP_E_EXCEPTION with its text, so no exception ever crosses the
// automation boundary.
//
// One table serves every object of a class: the handlers receive the object.
// Member families can be added by separate functions, each filling its part.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/interfaces.h"

namespace com {

enum class MemberKind { Method, Get, Put, GetPut };

struct MemberInfo {
    std::u16string Name;
    DISPID Id = DISPID_UNKNOWN;
    MemberKind Kind = MemberKind::Method;
    VarType ValueType = VarType::Empty;  // a property's type; a method's result type (Empty: none)
    std::vector<VarType> ArgTypes;       // a method's arguments, in natural order
};

class MemberTableBase {
  public:
    // source: what a caller sees as the source of a member's exception (the ProgID).
    explicit MemberTableBase(std::u16string source);

    HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) const;
    const MemberInfo* Find(DISPID id) const;
    const MemberInfo* Find(std::u16string_view name) const;
    const std::vector<MemberInfo>& Members() const { return members_; }
    const std::u16string& Source() const { return source_; }

  protected:
    enum class Action { Method, Get, Put };

    // Adds a member; a second member with the same name (in any case) or DISPID is a
    // programming error and throws std::logic_error.
    size_t AddInfo(MemberInfo info);
    // Finds the member and the action the flags ask of it, and converts the arguments
    // to the member's declared types.
    HRESULT Resolve(DISPID id, uint16_t flags, const std::vector<Variant>& args, size_t& index,
                    Action& action, std::vector<Variant>& converted, uint32_t* argErr) const;
    // Converts a handler's value to the member's type; throws VariantError.
    Variant ConvertResult(size_t index, Variant value) const;
    HRESULT Exception(std::string_view message, ExcepInfo* excepInfo) const;

  private:
    std::u16string source_;
    std::vector<MemberInfo> members_;
    std::unordered_map<std::u16string, size_t> byName_;  // lower-case names
    std::unordered_map<DISPID, size_t> byId_;
};

template <class T>
class MemberTable : public MemberTableBase {
  public:
    using Getter = std::function<Variant(T&)>;
    using Setter = std::function<void(T&, const Variant&)>;
    using Body = std::function<Variant(T&, const std::vector<Variant>&)>;

    using MemberTableBase::MemberTableBase;

    void AddProperty(std::u16string name, DISPID id, VarType type, Getter get, Setter set) {
        Add({std::move(name), id, MemberKind::GetPut, type, {}}, {std::move(get), std::move(set), {}});
    }
    void AddReadOnly(std::u16string name, DISPID id, VarType type, Getter get) {
        Add({std::move(name), id, MemberKind::Get, type, {}}, {std::move(get), {}, {}});
    }
    // The handler receives its arguments already converted to argTypes.
    void AddMethod(std::u16string name, DISPID id, std::vector<VarType> argTypes, VarType resultType,
                   Body body) {
        Add({std::move(name), id, MemberKind::Method, resultType, std::move(argTypes)},
            {{}, {}, std::move(body)});
    }

    HRESULT Invoke(T& object, DISPID id, uint16_t flags, const std::vector<Variant>& args, Variant* result,
                   ExcepInfo* excepInfo, uint32_t* argErr) const {
        size_t index = 0;
        Action action = Action::Method;
        std::vector<Variant> converted;
        HRESULT hr = Resolve(id, flags, args, index, action, converted, argErr);
        if (Failed(hr)) return hr;
        try {
            const Handlers& handlers = handlers_[index];
            Variant value;
            switch (action) {
                case Action::Get:
                    value = ConvertResult(index, handlers.Get(object));
                    break;
                case Action::Put:
                    handlers.Set(object, converted.front());
                    break;
                case Action::Method:
                    value = ConvertResult(index, handlers.Call(object, converted));
                    break;
            }
            if (result) *result = std::move(value);
            return S_OK;
        } catch (const std::exception& e) {
            return Exception(e.what(), excepInfo);
        } catch (...) {
            return Exception("", excepInfo);
        }
    }

  private:
    struct Handlers {
        Getter Get;
        Setter Set;
        Body Call;
    };
    void Add(MemberInfo info, Handlers handlers) {
        AddInfo(std::move(info));
        handlers_.push_back(std::move(handlers));
    }
    std::vector<Handlers> handlers_;
};

}  // namespace com
