#pragma once
// The one way client programs and tests drive an automation object: create it by
// ProgID, then put, get and call its members by name.
//
//   com::OleObject scale = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
//   scale.Put("IPAddress", com::Variant(u"192.168.0.20"));
//   scale.Call("TestLink");
//   int error = scale.Get("LastError").ToInt();
//
// Every failure throws OleError with the HRESULT and a sentence a person can act on.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/interfaces.h"

namespace com {

class OleError : public std::runtime_error {
  public:
    OleError(HRESULT code, const std::string& message, std::u16string source = {},
             std::u16string description = {})
        : std::runtime_error(message),
          code_(code),
          source_(std::move(source)),
          description_(std::move(description)) {}
    HRESULT Code() const { return code_; }
    // Filled when a member raised an exception (DISP_E_EXCEPTION).
    const std::u16string& Source() const { return source_; }
    const std::u16string& Description() const { return description_; }

  private:
    HRESULT code_;
    std::u16string source_;
    std::u16string description_;
};

class OleObject {
  public:
    // A member looked up once by name. A caller that sets the same members thousands of
    // times (a goods transfer sets seventeen per item) looks them up before its loop, not
    // in every call. The number is the object's class's, so it serves any object of the
    // class; Name is kept for the error texts.
    struct Member {
        DISPID Id = DISPID_UNKNOWN;
        std::string Name;
    };

    OleObject() = default;
    explicit OleObject(ComPtr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}

    // Throws OleError as Put, Get and Call do for an unknown name.
    Member Lookup(std::string_view name) const;
    void Put(const Member& member, Variant value) const;
    Variant Get(const Member& member) const;
    Variant Call(const Member& member, const std::vector<Variant>& args = {}) const;

    // Member names are ASCII and match in any letter case.
    void Put(std::string_view name, const Variant& value) const;
    Variant Get(std::string_view name) const;
    // Runs a method (or reads a property) with its arguments in natural order; the
    // result is empty for a method that returns nothing.
    Variant Call(std::string_view name, const std::vector<Variant>& args = {}) const;

    IDispatch* Dispatch() const { return dispatch_.Get(); }
    explicit operator bool() const { return static_cast<bool>(dispatch_); }

  private:
    Variant Invoke(std::string_view name, uint16_t flags, const std::vector<Variant>& args) const;
    Variant Invoke(DISPID id, std::string_view name, uint16_t flags, const std::vector<Variant>& args) const;
    ComPtr<IDispatch> dispatch_;
};

// Throws OleError: "driver not registered" for an unknown ProgID, the library's path
// and the loader's message when it cannot be loaded, the factory's code otherwise.
// Each names the registry hive it read; a hive that cannot be read gives the reason.
OleObject CreateOleObject(std::string_view progId);

}  // namespace com
