#include "platform/com/server.h"

#include <new>

#include "platform/registry/registry.h"

namespace com {

namespace {

std::atomic<long> gLockCount{0};

std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void WriteDefault(registry::TRegistry& reg, const std::string& key, const std::string& value) {
    if (!reg.OpenKey("\\" + key, true)) throw registry::RegistryError("cannot create key " + key);
    reg.WriteString("", value);
}

}  // namespace

void ServerModule::Lock() {
    ++gLockCount;
}
void ServerModule::Unlock() {
    --gLockCount;
}
long ServerModule::LockCount() {
    return gLockCount.load();
}
HRESULT ServerModule::CanUnloadNow() {
    return gLockCount.load() == 0 ? S_OK : S_FALSE;
}

TClassFactory::TClassFactory(ObjectCreator create) : create_(std::move(create)) {}

HRESULT TClassFactory::QueryInterface(const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t TClassFactory::AddRef() {
    return ++refs_;
}

uint32_t TClassFactory::Release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT TClassFactory::CreateInstance(IUnknown* outer, const GUID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        ComPtr<IUnknown> instance = create_();
        if (!instance) return E_OUTOFMEMORY;
        return instance->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TClassFactory::LockServer(bool lock) {
    if (lock)
        ServerModule::Lock();
    else
        ServerModule::Unlock();
    return S_OK;
}

HRESULT GetClassObject(const GUID& servedClsid, const ObjectCreator& create, const GUID* clsid,
                       const GUID* iid, void** object) {
    if (!object || !clsid || !iid) return E_POINTER;
    *object = nullptr;
    if (!(*clsid == servedClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        auto* factory = new TClassFactory(create);
        factory->AddRef();
        HRESULT hr = factory->QueryInterface(*iid, object);
        factory->Release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegisterServer(const ServerRegistration& r, const std::string& libraryPath) {
    try {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        const std::string clsidKey = "CLSID\\" + GuidToString(r.Clsid);
        const std::string libId = GuidToString(r.LibId);
        WriteDefault(reg, clsidKey, r.Description);
        WriteDefault(reg, clsidKey + "\\InprocServer32", libraryPath);
        reg.WriteString("ThreadingModel", r.ThreadingModel);
        WriteDefault(reg, r.ProgId, r.Description);
        WriteDefault(reg, r.ProgId + "\\CLSID", GuidToString(r.Clsid));
        WriteDefault(reg, clsidKey + "\\ProgID", r.ProgId);
        WriteDefault(reg, clsidKey + "\\Version", r.LibVersion);
        WriteDefault(reg, clsidKey + "\\Typelib", libId);

        const std::string libKey = "TypeLib\\" + libId + "\\" + r.LibVersion;
        WriteDefault(reg, libKey, r.LibHelpString);
        WriteDefault(reg, libKey + "\\" + r.LibLocale + "\\linux", libraryPath);
        WriteDefault(reg, libKey + "\\FLAGS", "0");
        WriteDefault(reg, libKey + "\\HELPDIR", Folder(libraryPath));
        const std::string interfaceKey = "Interface\\" + GuidToString(r.Iid);
        WriteDefault(reg, interfaceKey, r.InterfaceName);
        WriteDefault(reg, interfaceKey + "\\TypeLib", libId);
        reg.WriteString("Version", r.LibVersion);
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

HRESULT UnregisterServer(const ServerRegistration& r) {
    try {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        const std::string libKey = "\\TypeLib\\" + GuidToString(r.LibId);
        reg.DeleteKey("\\CLSID\\" + GuidToString(r.Clsid));
        reg.DeleteKey("\\" + r.ProgId);
        reg.DeleteKey(libKey + "\\" + r.LibVersion);
        // Another version of the library may still be registered under the same LIBID.
        if (reg.OpenKey(libKey, false) && reg.GetKeyNames().empty()) {
            reg.CloseKey();
            reg.DeleteKey(libKey);
        }
        reg.CloseKey();
        reg.DeleteKey("\\Interface\\" + GuidToString(r.Iid));
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

}  // namespace com
