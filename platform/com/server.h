#pragma once
// The server side of an in-process component library: the module's lock count,
// a class factory, and the helpers behind the four entry points every such library
// exports (the only symbols it exports, with C linkage; see the Dll...Fn types below):
//
//   DllGetClassObject(clsid, iid, object)
//   DllCanUnloadNow()
//   DllRegisterServer()
//   DllUnregisterServer()
//
// Each library links its own copy of this layer, so the lock count here is the
// library's own.

#include <atomic>
#include <functional>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/interfaces.h"

#define ZEMTA_COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace com {

using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// Live objects and LockServer locks of this library.
class ServerModule {
  public:
    static void Lock();
    static void Unlock();
    static long LockCount();
    // S_OK when nothing holds the library, else S_FALSE.
    static HRESULT CanUnloadNow();
};

// A member of every object a server hands out: it holds the module for the object's life.
class ModuleLock {
  public:
    ModuleLock() { ServerModule::Lock(); }
    ModuleLock(const ModuleLock&) : ModuleLock() {}
    ModuleLock& operator=(const ModuleLock&) { return *this; }
    ~ModuleLock() { ServerModule::Unlock(); }
};

// Makes a new object and hands over one reference to it; may throw.
using ObjectCreator = std::function<ComPtr<IUnknown>()>;

// Creates objects of one class. Aggregation is refused (CLASS_E_NOAGGREGATION): no
// client of this system aggregates. Out of memory gives E_OUTOFMEMORY, any other
// failure of the constructor E_FAIL.
class TClassFactory final : public IClassFactory {
  public:
    explicit TClassFactory(ObjectCreator create);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) override;
    HRESULT LockServer(bool lock) override;

  private:
    ~TClassFactory() = default;
    std::atomic<uint32_t> refs_{0};
    ObjectCreator create_;
    ModuleLock moduleLock_;
};

// The body of DllGetClassObject for a library serving one class.
HRESULT GetClassObject(const GUID& servedClsid, const ObjectCreator& create, const GUID* clsid,
                       const GUID* iid, void** object);

// What self-registration writes, all under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                    @ = Description
//   CLSID\{clsid}\InprocServer32     @ = library path, "ThreadingModel" = ThreadingModel
//   CLSID\{clsid}\ProgID             @ = ProgId
//   CLSID\{clsid}\Version            @ = LibVersion
//   CLSID\{clsid}\Typelib            @ = {libid}
//   ProgId                           @ = Description
//   ProgId\CLSID                     @ = {clsid}
//   TypeLib\{libid}\LibVersion       @ = LibHelpString
//   TypeLib\{libid}\LibVersion\LibLocale\linux  @ = library path (the library carries its own description)
//   TypeLib\{libid}\LibVersion\FLAGS @ = "0"
//   TypeLib\{libid}\LibVersion\HELPDIR @ = library folder
//   Interface\{iid}                  @ = InterfaceName
//   Interface\{iid}\TypeLib          @ = {libid}, "Version" = LibVersion
struct ServerRegistration {
    GUID Clsid;
    std::string ProgId;
    std::string Description;
    std::string ThreadingModel;
    GUID LibId;
    std::string LibVersion;
    std::string LibHelpString;
    std::string LibLocale;  // hexadecimal locale id, "409"
    GUID Iid;
    std::string InterfaceName;
};

// Both give S_OK, or SELFREG_E_CLASS when the hive cannot be written.
HRESULT RegisterServer(const ServerRegistration& registration, const std::string& libraryPath);
// Removes the class, its ProgID, the type-library version and the interface.
HRESULT UnregisterServer(const ServerRegistration& registration);

}  // namespace com
