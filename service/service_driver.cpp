/*
 * Creates the driver object with its progress window off and accounts cleared after upload, runs a
 * named command and returns the driver's LastError, and reads LastErrorMessage converted from
 * UTF-16 to Windows-1251.
 */
#include "service/service_driver.h"

#include "platform/text/text.h"

com::OleObject CreateServiceDriver() {
    com::OleObject driver = com::CreateOleObject(kDriverProgId);
    driver.Put("EnableShowProgress", com::Variant(false));
    driver.Put("ClearAccountAfterUpload", com::Variant(true));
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
