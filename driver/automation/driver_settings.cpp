#include "driver/automation/driver_settings.h"

#include "driver/engine/scale_data.h"
#include "platform/registry/registry.h"

namespace {

bool BoolOr(registry::TRegistry& reg, const char* name, bool absent) {
    return reg.ValueExists(name) ? reg.ReadBool(name) : absent;
}

}  // namespace

void LoadDriverSettings(MScaleData& data) {
    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        // Without access to the key nothing is found below and every field takes its default.
        bool opened = reg.OpenKey(kDriverSettingsKey, true);
        data.EnableShowProgress = BoolOr(reg, "EnableShowProgress", false);
        data.Driver_EnableLogFile = BoolOr(reg, "EnableLogFile", false);
        data.ReWriteLog = BoolOr(reg, "ReWriteLog", false);
        data.Driver_EnableDebug = BoolOr(reg, "EnableDebug", false);
        if (reg.ValueExists("LogMaxEvent")) data.LogMaxEvent = reg.ReadInteger("LogMaxEvent");
        data.EnableLongText = BoolOr(reg, "EnableLongText", true);
        // Opened relative to the settings key only: when that key failed, a relative open
        // would create the subkey at the root of the hive.
        if (opened && reg.OpenKey("DefaulValues\\", true) && reg.ValueExists("BarCodeType"))
            data.PLU_BarCodeType_Def = reg.ReadInteger("BarCodeType");
        else
            data.PLU_BarCodeType_Def = 7;
    } catch (const std::exception&) {
        // A value of the wrong type or an unreadable hive: what was read so far stays.
    }

    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(kDriverSettingsKey) && reg.ValueExists("SessionCode"))
            data.SessionCode = reg.ReadInteger("SessionCode");
    } catch (const std::exception&) {
        // The built-in code stays.
    }

    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(kDriverSettingsKey) && reg.ValueExists("FunctionPassword"))
            data.FunctionPassword = reg.ReadInteger("FunctionPassword");
    } catch (const std::exception&) {
        // The factory password stays.
    }

    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(kDriverSettingsKey) && reg.ValueExists("FirmwareSessionCode"))
            data.FirmwareSessionCode = reg.ReadInteger("FirmwareSessionCode");
    } catch (const std::exception&) {
        // The built-in code stays.
    }

    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(kDriverSettingsKey) && reg.ValueExists("ScaleLockWait")) {
            const int seconds = reg.ReadInteger("ScaleLockWait");
            if (seconds >= 0) data.ScaleLockWait = seconds;
        }
    } catch (const std::exception&) {
        // The built-in ten minutes stay.
    }

    // The folder of the record every driver user shares; read without writing the hive,
    // which the loading daemon may only read.
    data.StateFolder = DriverStateFolder();
}
