/*
 * Implements the in-process server side: an atomic module count that ModuleLock members and
 * LockServer calls raise and lower, a reference-counted class factory that builds objects through
 * an ObjectCreator, and self-registration that writes or removes the class, ProgID, type-library
 * and interface keys under the classes root. GetClassObject makes a new factory for each request.
 * The factory's own ModuleLock member keeps the count above zero while the factory lives, and
 * CanUnloadNow answers from that count.
 */
#include "platform/com/server.h"

#include <new>

#include "platform/registry/registry.h"

namespace com {

namespace {

std::atomic<long> gLockCount{0};

std::string Folder(const std::string& path) {
    // Keeps the trailing slash: "/opt/lib/libx.so" gives "/opt/lib/", and a bare "libx.so" with no
    // slash gives an empty string.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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
    // The count starts at 0 and each AddRef raises it, so the Release that brings it back to 0
    // destroys the factory, and its ModuleLock with it. The private destructor leaves Release as
    // the only way to end one.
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
    // Only the one served class is offered, and any other CLSID fails before a factory is
    // allocated.
    if (!(*clsid == servedClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        // The factory starts with no references. On success, AddRef makes the count 1,
        // QueryInterface makes it 2, and Release brings it back to 1, which the caller now owns.
        // If QueryInterface fails, the count goes from 1 to 0 and the factory is deleted.
        auto* factory = new TClassFactory(create);
        factory->AddRef();
        HRESULT hr = factory->QueryInterface(*iid, object);
        factory->Release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Registration and unregistration are each one locked write of the hive: a pair of
// them running at once leaves the keys of one or the other, never half of each.
HRESULT RegisterServer(const ServerRegistration& r, const std::string& libraryPath) {
    try {
        registry::TRegistryBatch batch(registry::Root::ClassesRoot);
        const std::string clsidKey = "CLSID\\" + GuidToString(r.Clsid);
        const std::string libId = GuidToString(r.LibId);
        batch.WriteString(clsidKey, "", r.Description);
        batch.WriteString(clsidKey + "\\InprocServer32", "", libraryPath);
        batch.WriteString(clsidKey + "\\InprocServer32", "ThreadingModel", r.ThreadingModel);
        batch.WriteString(r.ProgId, "", r.Description);
        batch.WriteString(r.ProgId + "\\CLSID", "", GuidToString(r.Clsid));
        batch.WriteString(clsidKey + "\\ProgID", "", r.ProgId);
        batch.WriteString(clsidKey + "\\Version", "", r.LibVersion);
        batch.WriteString(clsidKey + "\\Typelib", "", libId);

        const std::string libKey = "TypeLib\\" + libId + "\\" + r.LibVersion;
        batch.WriteString(libKey, "", r.LibHelpString);
        // With LibLocale "409" and LibVersion "1.0" this key is TypeLib\<libid>\1.0\409\linux, and
        // it holds the library path itself.
        batch.WriteString(libKey + "\\" + r.LibLocale + "\\linux", "", libraryPath);
        batch.WriteString(libKey + "\\FLAGS", "", "0");
        batch.WriteString(libKey + "\\HELPDIR", "", Folder(libraryPath));
        const std::string interfaceKey = "Interface\\" + GuidToString(r.Iid);
        batch.WriteString(interfaceKey, "", r.InterfaceName);
        batch.WriteString(interfaceKey + "\\TypeLib", "", libId);
        batch.WriteString(interfaceKey + "\\TypeLib", "Version", r.LibVersion);
        batch.Commit();
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

HRESULT UnregisterServer(const ServerRegistration& r) {
    try {
        registry::TRegistryBatch batch(registry::Root::ClassesRoot);
        const std::string libKey = "TypeLib\\" + GuidToString(r.LibId);
        batch.DeleteKey("CLSID\\" + GuidToString(r.Clsid));
        batch.DeleteKey(r.ProgId);
        // The version key is deleted first so that, when this was the only version, the next step
        // finds the LIBID key with no subkeys.
        batch.DeleteKey(libKey + "\\" + r.LibVersion);
        // Another version of the library may still be registered under the same LIBID.
        batch.DeleteKeyWithoutSubkeys(libKey);
        batch.DeleteKey("Interface\\" + GuidToString(r.Iid));
        batch.Commit();
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

}  // namespace com
