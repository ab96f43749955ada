/*
 * Implements the index behind a dispatch object's member table and the checks made before a
 * handler runs. AddInfo appends each MemberInfo to a vector and records its position in two hash
 * maps, one keyed by lower-cased name and one by DISPID, so both lookups land on the same entry.
 * The returned position is where the templated table keeps that member's handlers. Resolve maps
 * the call flags to an action and converts the arguments. ConvertResult and Exception shape what
 * comes back from a handler.
 */
#include "platform/com/member_table.h"

#include <stdexcept>

#include "platform/text/text.h"

namespace com {

namespace {

// Member names are ASCII; folding only A-Z keeps the look-up independent of any locale.
std::u16string Lower(std::u16string_view name) {
    // Characters outside A-Z pass through unchanged.
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

}  // namespace

MemberTableBase::MemberTableBase(std::u16string source) : source_(std::move(source)) {}

size_t MemberTableBase::AddInfo(MemberInfo info) {
    std::u16string key = Lower(info.Name);
    // All three checks run before anything is inserted, so a rejected member leaves the maps and
    // the vector as they were.
    if (info.Name.empty() || byName_.count(key) || byId_.count(info.Id))
        throw std::logic_error("member table: duplicate or empty member " + text::Utf16ToUtf8(info.Name));
    // The vector's size before push_back is the new member's position, and the handler vector must
    // stay in step with it.
    size_t index = members_.size();
    byName_.emplace(std::move(key), index);
    byId_.emplace(info.Id, index);
    members_.push_back(std::move(info));
    return index;
}

HRESULT MemberTableBase::GetIDsOfNames(std::u16string_view name, DISPID* id) const {
    if (!id) return E_POINTER;
    const MemberInfo* member = Find(name);
    *id = member ? member->Id : DISPID_UNKNOWN;
    return member ? S_OK : DISP_E_UNKNOWNNAME;
}

const MemberInfo* MemberTableBase::Find(DISPID id) const {
    auto it = byId_.find(id);
    // The pointer stays valid only until a later AddInfo grows the vector.
    return it == byId_.end() ? nullptr : &members_[it->second];
}

const MemberInfo* MemberTableBase::Find(std::u16string_view name) const {
    auto it = byName_.find(Lower(name));
    return it == byName_.end() ? nullptr : &members_[it->second];
}

HRESULT MemberTableBase::Resolve(DISPID id, uint16_t flags, const std::vector<Variant>& args, size_t& index,
                                 Action& action, std::vector<Variant>& converted, uint32_t* argErr) const {
    auto it = byId_.find(id);
    if (it == byId_.end()) return DISP_E_MEMBERNOTFOUND;
    index = it->second;
    const MemberInfo& member = members_[index];
    bool gettable = member.Kind == MemberKind::Get || member.Kind == MemberKind::GetPut;
    bool puttable = member.Kind == MemberKind::Put || member.Kind == MemberKind::GetPut;

    // The declared types, pointed at rather than copied: a goods transfer makes this call
    // seventeen times an item.
    const VarType* types = nullptr;
    size_t typeCount = 0;
    // A put request is examined first, so it wins over any other flags. It takes exactly one
    // value, of the property's type.
    if (flags & DISPATCH_PROPERTYPUT) {
        if (!puttable) return DISP_E_MEMBERNOTFOUND;  // a read-only property or a method
        action = Action::Put;
        types = &member.ValueType;
        typeCount = 1;
    } else if (member.Kind == MemberKind::Method && (flags & DISPATCH_METHOD)) {
        action = Action::Method;
        types = member.ArgTypes.data();
        typeCount = member.ArgTypes.size();
    } else if (gettable && (flags & DISPATCH_PROPERTYGET)) {
        action = Action::Get;
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }

    if (args.size() != typeCount) return DISP_E_BADPARAMCOUNT;
    converted.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // Conversion stops at the first failure, and argErr gets its zero-based index. If the
        // third argument fails, argErr is 2 and ChangeType's code is returned unchanged.
        HRESULT hr = args[i].ChangeType(types[i], converted[i]);
        if (Failed(hr)) {
            if (argErr) *argErr = static_cast<uint32_t>(i);
            return hr;
        }
    }
    return S_OK;
}

Variant MemberTableBase::ConvertResult(size_t index, Variant value) const {
    VarType type = members_[index].ValueType;
    // An Empty declared type lets any value through, as for a method with no declared result.
    if (type == VarType::Empty || value.Type() == type) return value;
    Variant converted;
    HRESULT hr = value.ChangeType(type, converted);
    if (Failed(hr))
        throw VariantError(hr, "member " + text::Utf16ToUtf8(members_[index].Name) +
                                   " gave a value of type " + VarTypeName(value.Type()));
    return converted;
}

HRESULT MemberTableBase::Exception(std::string_view message, ExcepInfo* excepInfo) const {
    if (excepInfo) {
        // The code is always E_FAIL, whatever the handler threw; the source is the table's own.
        excepInfo->Code = E_FAIL;
        excepInfo->Source = source_;
        excepInfo->Description = text::Utf8ToUtf16(message);
    }
    return DISP_E_EXCEPTION;
}

}  // namespace com
