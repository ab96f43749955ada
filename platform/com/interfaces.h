#pragma once
// The interfaces every component and client of this system speaks: pure-virtual
// classes released through their reference count, never deleted directly. A server
// library and its client each link their own copy of this layer, so nothing that
// crosses between them may rely on shared state: results and error details travel
// in the call's own arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace com {

using DISPID = int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;

// Invoke flags; late-bound callers reading a value pass method and get together.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;

inline constexpr GUID IID_IUnknown = GuidLiteral("{00000000-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IDispatch = GuidLiteral("{00020400-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IClassFactory = GuidLiteral("{00000001-0000-0000-C000-000000000046}");

class IUnknown {
  public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

// What a member that failed with DISP_E_EXCEPTION tells its caller.
struct ExcepInfo {
    HRESULT Code = S_OK;
    std::u16string Source;
    std::u16string Description;
};

class IDispatch : public IUnknown {
  public:
    // Looks a member up by name, ignoring letter case; DISP_E_UNKNOWNNAME when there is none.
    virtual HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) = 0;
    // Arguments come in natural order (first argument first). On DISP_E_EXCEPTION the
    // details are in excepInfo; on DISP_E_TYPEMISMATCH argErr names the argument's index.
    virtual HRESULT Invoke(DISPID id, uint16_t flags, const std::vector<Variant>& args, Variant* result,
                           ExcepInfo* excepInfo, uint32_t* argErr) = 0;

  protected:
    ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
  public:
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

  protected:
    ~IClassFactory() = default;
};

}  // namespace com
