/*
 * Resolves a ProgID to a class identifier, and a class identifier to a live object, by reading
 * default values under HKEY_CLASSES_ROOT. For an object, it loads the library the class registers
 * and asks that library's DllGetClassObject for a class factory. Loaded handles are cached by path
 * in a process-wide map behind one mutex. Each failure becomes an HRESULT plus a sentence that
 * names the hive, written only when the caller passes an error string.
 */
#include "platform/com/client.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/com/hive_check.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"

namespace com {

namespace {

// Held across both the lookup and the dlopen, so two threads asking for the same new path open it
// only once.
std::mutex gLibrariesMutex;
std::map<std::string, void*> gLibraries;  // path -> handle, never closed

void* OpenLibrary(const std::string& path, std::string& error) {
    std::lock_guard lock(gLibrariesMutex);
    auto it = gLibraries.find(path);
    // The key is the exact path text, so two spellings of one file get separate entries.
    if (it != gLibraries.end()) return it->second;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror is read at once and may return null, hence the fallback text.
        const char* message = dlerror();
        error = "cannot load library " + path + " (" + (message ? message : "unknown error") + ")";
        return nullptr;
    }
    gLibraries.emplace(path, handle);
    return handle;
}

HRESULT Fail(HRESULT hr, std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return hr;
}

// Reads the unnamed default value of a key below the root. A missing key, a missing value and any
// RegistryError all come back as false, so callers report "not registered" instead of throwing.
bool ReadDefault(const std::string& key, std::string& value) {
    try {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        if (!reg.OpenKeyReadOnly("\\" + key) || !reg.ValueExists("")) return false;
        value = reg.ReadString("");
        return true;
    } catch (const registry::RegistryError&) {
        return false;
    }
}

}  // namespace

HRESULT CLSIDFromProgID(std::string_view progId, GUID& clsid) {
    // A backslash would let a ProgID reach into a subkey, and an empty one would read HKCR\CLSID
    // itself.
    if (progId.empty() || progId.find('\\') != std::string_view::npos) return CO_E_CLASSSTRING;
    std::string text;
    if (!ReadDefault(std::string(progId) + "\\CLSID", text)) return CO_E_CLASSSTRING;
    auto parsed = ParseGuid(text);
    if (!parsed) return CO_E_CLASSSTRING;
    clsid = *parsed;
    return S_OK;
}

HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, const GUID& iid, void** object,
                         std::string* error) {
    if (!object) return E_POINTER;
    *object = nullptr;
    const std::string clsidText = GuidToString(clsid);
    std::string path;
    // A registered but empty library path counts as not registered.
    if (!ReadDefault("CLSID\\" + clsidText + "\\InprocServer32", path) || path.empty())
        return Fail(REGDB_E_CLASSNOTREG, error,
                    "class " + clsidText + " is not registered in " + DescribeHive());

    std::string loadError;
    void* library = OpenLibrary(path, loadError);
    if (!library) return Fail(CO_E_DLLNOTFOUND, error, loadError + ", as registered in " + DescribeHive());
    // The entry point is looked up by name in that one library.
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (!getClassObject)
        return Fail(CO_E_ERRORINDLL, error, "library " + path + " has no entry point DllGetClassObject");

    ComPtr<IClassFactory> factory;
    // The factory reference lives in the ComPtr and is released when this function returns, after
    // CreateInstance has run.
    HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, factory.PutVoid());
    if (Failed(hr))
        return Fail(
            hr, error,
            "library " + path + " does not serve class " + clsidText + " (" + FormatHResult(hr) + ")");
    hr = factory->CreateInstance(outer, iid, object);
    if (Failed(hr))
        return Fail(
            hr, error,
            "the factory of class " + clsidText + " in " + path + " failed (" + FormatHResult(hr) + ")");
    return S_OK;
}

}  // namespace com
