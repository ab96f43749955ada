#pragma once
// The automation object: one connection to one scale. It holds the state record,
// owns its protocol engine and its log writer, and serves the members of
// IZemtaOLEDriver from the driver's member table. The loading daemon and the editor ask
// it, besides, for the goods-record room and for a hold of its scale across several
// operations (common/goods_record_room.h), which are no members.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/goods_record_room.h"
#include "driver/engine/scale_data.h"
#include "platform/com/interfaces.h"
#include "platform/com/server.h"

class TZemtaOLEDriverImpl final : public com::IDispatch,
                                  public IZemtaGoodsRecordRoom,
                                  public IZemtaScaleHold {
  public:
    // Reads the driver settings, names the log and creates the engine.
    TZemtaOLEDriverImpl();

    com::HRESULT QueryInterface(const com::GUID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID* id) override;
    com::HRESULT Invoke(com::DISPID id, uint16_t flags, const std::vector<com::Variant>& args,
                        com::Variant* result, com::ExcepInfo* excepInfo, uint32_t* argErr) override;
    com::HRESULT GetPLUNameRoom(int32_t* room) override;
    com::HRESULT HoldScale(int32_t write, IZemtaHoldWait* wait) override;
    com::HRESULT ReleaseScale() override;

    MScaleData& Data() { return data_; }
    TUDPModule& Engine() { return *data_.Engine; }

    // The IPAddress setter: stores the trimmed text and, for an address the driver can
    // use, moves the log to the per-address file.
    void SetIPAddress(std::u16string_view address);

    // "Driver: [" + address + "] " + text, at level; text in Windows-1251.
    void WriteLog(const std::string& cp1251Text, int level);

    // A command method's operation ended in an exception: log it at level 5, free the
    // engine for the next operation and store resultCode as the outcome.
    void OperationFailed(std::string_view member, std::string_view what, int resultCode, bool engineWasBusy);

    // An address inside the driver library, for the questions about its own file.
    static const void* ModuleAddress();

  private:
    ~TZemtaOLEDriverImpl();
    // The address as log lines and log names show it: the canonical dotted form when
    // the text is an address, otherwise the text with control characters masked.
    std::string LogAddress() const;

    std::atomic<uint32_t> refs_{0};
    com::ModuleLock moduleLock_;
    MScaleData data_;
    std::unique_ptr<TSystemLog> log_;
    std::unique_ptr<TUDPModule> engine_;
    std::string logBase_;  // library folder + library name without its extension
};

// Creates an object for the class factory, holding one reference.
com::ComPtr<com::IUnknown> CreateZemtaOLEDriver();
