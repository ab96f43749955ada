/*
 * Wraps an IDispatch pointer so callers use member names. Lookup turns a UTF-8 name into a DISPID.
 * Invoke passes flags and arguments to the object and turns each failing HRESULT into an OleError
 * whose text names the member. The name-based Put, Get and Call look the name up on every call,
 * while the Member overloads reuse an Id found earlier. CreateOleObject resolves the ProgID and
 * creates the object as IDispatch; when the ProgID is missing, it asks the hive checks why.
 */
#include "platform/com/ole_object.h"

#include "platform/com/client.h"
#include "platform/com/hive_check.h"
#include "platform/text/text.h"

namespace com {

// The Member is built first so the error texts can use the name. A default-constructed OleObject
// has no dispatch and fails here with E_POINTER.
OleObject::Member OleObject::Lookup(std::string_view name) const {
    Member member{DISPID_UNKNOWN, std::string(name)};
    if (!dispatch_) throw OleError(E_POINTER, "No object to call " + member.Name + " on");
    HRESULT hr = dispatch_->GetIDsOfNames(text::Utf8ToUtf16(name), &member.Id);
    if (hr == DISP_E_UNKNOWNNAME) throw OleError(hr, "Unknown name: " + member.Name);
    if (Failed(hr)) throw OleError(hr, "Cannot look up " + member.Name + " (" + FormatHResult(hr) + ")");
    return member;
}

Variant OleObject::Invoke(std::string_view name, uint16_t flags, const std::vector<Variant>& args) const {
    // Each name-based call makes two calls on the object: GetIDsOfNames, then Invoke.
    return Invoke(Lookup(name).Id, name, flags, args);
}

Variant OleObject::Invoke(DISPID id, std::string_view name, uint16_t flags, const std::vector<Variant>& args) const {
    // Checked again because the Member overloads reach this without Lookup.
    if (!dispatch_) throw OleError(E_POINTER, "No object to call " + std::string(name) + " on");
    Variant result;
    ExcepInfo excepInfo;
    uint32_t argErr = 0;
    HRESULT hr = dispatch_->Invoke(id, flags, args, &result, &excepInfo, &argErr);
    if (Succeeded(hr)) return result;
    const std::string member(name);
    switch (hr) {
        case DISP_E_EXCEPTION: {
            std::string description = text::Utf16ToUtf8(excepInfo.Description);
            std::string source = text::Utf16ToUtf8(excepInfo.Source);
            // Empty fields fall back to the member name. Source "A.B" with an empty description on
            // member "Weigh" reads "A.B: exception in Weigh". The raw source and description are
            // also kept on the error.
            throw OleError(hr,
                           (source.empty() ? member : source) + ": " +
                               (description.empty() ? "exception in " + member : description),
                           excepInfo.Source, excepInfo.Description);
        }
        case DISP_E_BADPARAMCOUNT:
            throw OleError(hr, member + ": wrong number of arguments (" + std::to_string(args.size()) + ")");
        case DISP_E_TYPEMISMATCH:
            throw OleError(hr, member + ": type mismatch in " +
                                   (flags & DISPATCH_PROPERTYPUT ? std::string("the value")
                                                                 : "argument " + std::to_string(argErr + 1)));
        case DISP_E_MEMBERNOTFOUND:
            throw OleError(hr, flags & DISPATCH_PROPERTYPUT
                                   ? member + " cannot be set: it is read-only or a method"
                                   : member + " cannot be read or called this way");
        default:
            throw OleError(hr, member + " failed (" + FormatHResult(hr) + ")");
    }
}

void OleObject::Put(std::string_view name, const Variant& value) const {
    Invoke(name, DISPATCH_PROPERTYPUT, {value});
}

Variant OleObject::Get(std::string_view name) const {
    // Get and Call pass the same flag pair, so either one reads a property or runs a method; they
    // differ only in whether arguments go along.
    return Invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {});
}

Variant OleObject::Call(std::string_view name, const std::vector<Variant>& args) const {
    return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

void OleObject::Put(const Member& member, Variant value) const {
    std::vector<Variant> args;
    args.push_back(std::move(value));
    Invoke(member.Id, member.Name, DISPATCH_PROPERTYPUT, args);
}

Variant OleObject::Get(const Member& member) const {
    return Invoke(member.Id, member.Name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {});
}

Variant OleObject::Call(const Member& member, const std::vector<Variant>& args) const {
    return Invoke(member.Id, member.Name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
}

namespace {

// Why a ProgID was not found: the hive could not be read, is not there, or does not
// name the class. Each names the hive, since a program and the registration tool that
// use different ZEMTA_REGISTRY values see different hives.
std::string NotFoundReason() {
    // Checked in order: an unreadable hive, then a missing hive file, then a hive that exists but
    // lacks the ProgID.
    std::string problem = HiveProblem(HiveUse::Read);
    if (!problem.empty()) return problem;
    if (!HiveExists())
        return "driver not registered: " + DescribeHive() +
               " does not exist (zemta-regsvr ZemtaDriver.so registers the driver there)";
    return "driver not registered in " + DescribeHive() + " (zemta-regsvr ZemtaDriver.so registers it)";
}

}  // namespace

OleObject CreateOleObject(std::string_view progId) {
    const std::string name(progId);
    GUID clsid;
    HRESULT hr = CLSIDFromProgID(progId, clsid);
    // Every CLSIDFromProgID failure, a malformed ProgID included, gets the not-found explanation.
    if (Failed(hr)) throw OleError(hr, "Cannot create " + name + ": " + NotFoundReason());
    ComPtr<IDispatch> dispatch;
    std::string error;
    hr = CoCreateInstance(clsid, nullptr, IID_IDispatch, dispatch.PutVoid(), &error);
    if (Failed(hr)) throw OleError(hr, "Cannot create " + name + ": " + error);
    // The reference moves into the OleObject, so no extra AddRef is taken.
    return OleObject(std::move(dispatch));
}

}  // namespace com
