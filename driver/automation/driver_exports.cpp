// The four entry points, the only symbols the driver library exports.

#include "common/system_utils.h"
#include "driver/automation/driver_identity.h"
#include "driver/automation/zemta_ole_driver.h"
#include "platform/com/server.h"

ZEMTA_COM_EXPORT com::HRESULT DllGetClassObject(const com::GUID* clsid, const com::GUID* iid, void** object) {
    try {
        return com::GetClassObject(CLSID_ZemtaOLEDriver, CreateZemtaOLEDriver, clsid, iid, object);
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

ZEMTA_COM_EXPORT com::HRESULT DllCanUnloadNow() {
    return com::ServerModule::CanUnloadNow();
}

ZEMTA_COM_EXPORT com::HRESULT DllRegisterServer() {
    try {
        // The full path: clients load exactly this file. (No short form is needed here:
        // a blank in the path is no problem for the loader.)
        std::string path = GetModuleFullName(TZemtaOLEDriverImpl::ModuleAddress());
        if (path.empty()) return com::SELFREG_E_CLASS;
        return com::RegisterServer(DriverRegistration(), path);
    } catch (...) {
        return com::SELFREG_E_CLASS;
    }
}

ZEMTA_COM_EXPORT com::HRESULT DllUnregisterServer() {
    try {
        return com::UnregisterServer(DriverRegistration());
    } catch (...) {
        return com::SELFREG_E_CLASS;
    }
}
