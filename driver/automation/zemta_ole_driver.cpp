#include "driver/automation/zemta_ole_driver.h"

#include <unistd.h>

#include <cstdio>

#include "common/driver_state_folder.h"
#include "common/system_log.h"
#include "common/system_utils.h"
#include "driver/automation/driver_identity.h"
#include "driver/automation/driver_member_table.h"
#include "driver/automation/driver_settings.h"
#include "driver/engine/plu_record.h"
#include "driver/engine/udp_module.h"
#include "platform/com/com_ptr.h"
#include "platform/text/text.h"

namespace {

void Anchor() {}

// Where the driver's logs go when the account may not write the driver's own folder (an
// installed /opt/zemta): the driver's state folder, which every driver user's group writes.
constexpr char kStateLogFolder[] = "logs";

// Beside the library, or in the logs folder of the driver's state folder when this account
// may not write the library's folder.
std::string LogFolder(bool& shared) {
    const std::string folder = GetModuleFolder(TZemtaOLEDriverImpl::ModuleAddress());
    shared = !folder.empty() && access(folder.c_str(), W_OK) != 0;
    return shared ? DriverStateFolder() + "/" + kStateLogFolder + "/" : folder;
}

// The library's file name without its extension, in the log folder: the log is named after
// the driver.
std::string LogBaseName(const std::string& folder) {
    std::string path = GetModuleFullName(TZemtaOLEDriverImpl::ModuleAddress());
    std::string name = path.substr(path.find_last_of('/') + 1);
    // A versioned library name (ZemtaDriver.so.1, the usual file behind a link) loses
    // its ".so" with everything after it, not only the last number: the log must never
    // be named after the library file itself.
    size_t so = name.find(".so.");
    if (so != std::string::npos && so > 0) {
        name.erase(so);
    } else {
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    return folder + name;
}

std::string DottedAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

}  // namespace

const void* TZemtaOLEDriverImpl::ModuleAddress() {
    return reinterpret_cast<const void*>(&Anchor);
}

TZemtaOLEDriverImpl::TZemtaOLEDriverImpl() {
    // The record starts with its initial values (scale_data.h). The log is off until
    // the settings say otherwise; its rewrite option is decided before the settings
    // are read, so the ReWriteLog value is kept but never changes the log.
    uint8_t options = TSystemLog::loTime | TSystemLog::loDate | TSystemLog::loCounter | TSystemLog::loHeader |
                      TSystemLog::loOff;
    if (data_.ReWriteLog) options |= TSystemLog::loRewrite;
    log_ = std::make_unique<TSystemLog>(options);
    data_.SystemLog = log_.get();
    log_->SetLevel(5);
    data_.LogMaxEvent = 5;

    bool sharedFolder = false;
    logBase_ = LogBaseName(LogFolder(sharedFolder));
    // Written by every account of the state folder's group, each into the same files.
    if (sharedFolder) log_->SetFileModes(0660, kDriverStateFolderMode, true);
    // The extension is given here: the writer would add ".log" only to a name without any.
    log_->SetFileName(logBase_ + ".log");

    LoadDriverSettings(data_);
    log_->SetLevel(data_.LogMaxEvent);
    if (data_.Driver_EnableLogFile)
        options &= static_cast<uint8_t>(~TSystemLog::loOff);
    else
        options |= TSystemLog::loOff;
    log_->SetOptions(options);

    engine_ = std::make_unique<TUDPModule>(&data_);
    data_.Engine = engine_.get();
    engine_->Driver = this;
}

TZemtaOLEDriverImpl::~TZemtaOLEDriverImpl() {
    // Nothing may leave a Release(): every step is guarded on its own.
    try {
        WriteLog(text::Utf8ToCp1251("Завершение работы."), 1);
    } catch (...) {
    }
    try {
        engine_.reset();
    } catch (...) {
    }
    data_.Engine = nullptr;
    try {
        WriteLog(text::Utf8ToCp1251("Драйвер закончил работу."), 1);
        WriteLog("GOODBYE...", 1);
    } catch (...) {
    }
    try {
        // The writer's own closing lines do not belong in a driver log: the driver's
        // last line is its GOODBYE.
        log_->SetOptions(log_->GetOptions() | TSystemLog::loOff);
        log_.reset();
    } catch (...) {
    }
    data_.SystemLog = nullptr;
}

com::HRESULT TZemtaOLEDriverImpl::QueryInterface(const com::GUID& iid, void** object) {
    if (!object) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_IZemtaOLEDriver) {
        *object = static_cast<com::IDispatch*>(this);
        AddRef();
        return com::S_OK;
    }
    if (iid == IID_IZemtaGoodsRecordRoom) {
        *object = static_cast<IZemtaGoodsRecordRoom*>(this);
        AddRef();
        return com::S_OK;
    }
    if (iid == IID_IZemtaScaleHold) {
        *object = static_cast<IZemtaScaleHold*>(this);
        AddRef();
        return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
}

uint32_t TZemtaOLEDriverImpl::AddRef() {
    return ++refs_;
}

uint32_t TZemtaOLEDriverImpl::Release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

com::HRESULT TZemtaOLEDriverImpl::GetIDsOfNames(std::u16string_view name, com::DISPID* id) {
    try {
        return DriverMembers().GetIDsOfNames(name, id);
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

com::HRESULT TZemtaOLEDriverImpl::Invoke(com::DISPID id, uint16_t flags,
                                         const std::vector<com::Variant>& args, com::Variant* result,
                                         com::ExcepInfo* excepInfo, uint32_t* argErr) {
    try {
        return DriverMembers().Invoke(*this, id, flags, args, result, excepInfo, argErr);
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

com::HRESULT TZemtaOLEDriverImpl::GetPLUNameRoom(int32_t* room) {
    if (room == nullptr) return com::E_POINTER;
    *room = static_cast<int32_t>(PLURecordFormat::FromScaleData(data_).NameRoom());
    return com::S_OK;
}

com::HRESULT TZemtaOLEDriverImpl::HoldScale(int32_t write, IZemtaHoldWait* wait) {
    try {
        if (!engine_) return com::E_UNEXPECTED;
        if (engine_->IsBusy()) {
            data_.ResultCode = 409;
            return com::E_FAIL;
        }
        // The lock is the scale's own, named by its serial number: a hold asked before a
        // link test found the scale at the object's address runs one now. A scale that does
        // not answer is held by nothing, and the caller goes no further (LastError says why).
        if (!engine_->KnowsSerialNumber() && (!engine_->CheckLink() || !engine_->KnowsSerialNumber())) {
            WriteLog("HoldScale: the scale's serial number is not known; nothing is held.", 4);
            if (data_.ResultCode == 400) data_.ResultCode = 401;
            return com::E_FAIL;
        }
        const bool held =
            engine_->HoldScaleAcross((write & kHoldForWriting) != 0, (write & kHoldBriefly) != 0,
                                     [wait] { return wait == nullptr || wait->GoOn(); },
                                     [wait](const std::string& holder) {
                                         if (wait != nullptr) wait->Waiting(text::Cp1251ToUtf16(holder));
                                     });
        if (!held) return com::E_FAIL;
        data_.ResultCode = 400;
        return com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

com::HRESULT TZemtaOLEDriverImpl::ReleaseScale() {
    try {
        if (engine_) engine_->ReleaseScaleHold();
        return com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

std::string TZemtaOLEDriverImpl::LogAddress() const {
    if (uint32_t address = IPStrToInt(data_.IPAddress)) return DottedAddress(address);
    std::string masked = data_.IPAddress;
    for (char& c : masked)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return masked;
}

void TZemtaOLEDriverImpl::SetIPAddress(std::u16string_view address) {
    data_.IPAddress = text::Utf16ToCp1251(text::Trim(address));
    if (data_.IPAddress.empty()) return;
    data_.LogScaleVersion = true;
    // Only an address the engine can use names a log file: any other text could carry
    // "/" or ".." into the file name, or line breaks into the log.
    if (uint32_t number = IPStrToInt(data_.IPAddress)) {
        std::string canonical = DottedAddress(number);
        log_->SetFileName(logBase_ + "." + canonical + ".log");
        log_->WriteEvent("Driver: Change IP address. New IP = " + canonical, 1);
    }
}

void TZemtaOLEDriverImpl::WriteLog(const std::string& cp1251Text, int level) {
    if (log_) log_->WriteEvent("Driver: [" + LogAddress() + "] " + cp1251Text, level);
}

void TZemtaOLEDriverImpl::OperationFailed(std::string_view member, std::string_view what, int resultCode,
                                          bool engineWasBusy) {
    // Engine messages may already be Windows-1251; anything that reads as UTF-8 is converted.
    std::string message(what);
    std::u16string asUnicode = text::Utf8ToUtf16(message);
    if (asUnicode.find(u'\uFFFD') == std::u16string::npos) message = text::Utf16ToCp1251(asUnicode);
    WriteLog(std::string(member) + ": " + message, 5);
    // A call that came in while another operation ran must not free that operation's flag.
    if (engine_ && !engineWasBusy) engine_->SetBusy(false);
    data_.LastCmdOk = false;
    data_.ResultCode = resultCode;
}

com::ComPtr<com::IUnknown> CreateZemtaOLEDriver() {
    auto* driver = new TZemtaOLEDriverImpl;
    driver->AddRef();
    return com::ComPtr<com::IUnknown>::Attach(static_cast<com::IDispatch*>(driver));
}
