#include "service/service_driver.h"

#include "platform/text/text.h"

com::OleObject CreateServiceDriver() {
    com::OleObject driver = com::CreateOleObject(kDriverProgId);
    driver.Put("EnableShowProgress", com::Variant(false));
    try {
        driver.Put("ClearAccountAfterUpload", com::Variant(true));
    } catch (const com::OleError& e) {
        // The service relies on no effect of this switch, so a driver that
        // lacks it still serves.
        if (e.Code() != com::DISP_E_UNKNOWNNAME) throw;
    }
    return driver;
}

int RunDriverCommand(const com::OleObject& driver, std::string_view name,
                     const std::vector<com::Variant>& args) {
    driver.Call(name, args);
    return driver.Get("LastError").ToInt();
}

std::string DriverErrorMessage(const com::OleObject& driver) {
    return text::Utf16ToCp1251(driver.Get("LastErrorMessage").ToText());
}
