#pragma once
// The whole state of one driver connection: what a client sets before a command,
// what a command reads back from the scale, the buffers, the option flags and the
// outcome of the last operation. One record lives inside each automation object;
// its engine works on the same record through a pointer. Texts are Windows-1251
// bytes; dates are OLE dates (days since 1899-12-30, fraction = time of day).
// It lives with the engine, which fills and reads it in every transfer, so that the
// engine needs nothing of the automation object above it.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class TUDPModule;
class TSystemLog;

struct MDisplayInfo {
    std::string Status;  // 128 digits '0'..'3'
    std::string Text;
    int PLUNumber = 0;
    double Weight = 0.0;
    std::string Price;
    std::string Total;
    int IntWeight = 0;
    bool WeightStable = false;
    bool AutoPrint = false;
    int IntTareWeight = 0;
};

struct MErrorState {
    double DateTime = 0.0;
    int Error = 0;
    bool Fired = false;
};

struct MAccountData {
    int UserID = 0;
    int PLUNumber = 0;
    double UnitPrice = 0.0;
    int WeightUnit = 0;
    double TotalPrice = 0.0;
    double Weight = 0.0;
    double SaleTime = 0.0;
    int Rebate = 0;
    double OnLineTime = 0.0;
    int Quantity = 0;
    int Clerk = 0;
    std::string MarkD;
};

struct MPLUData {
    std::string Name;
    int Number = 0;
    int AddCode = 0;
    int BarCodeType = 0;
    double Price = 0.0;
    int WeightUnit = 0;
    int WeightUnitHigh = 0;
    int Dep = 0;
    double Tare = 0.0;
    double IcePercent = 0.0;
    int ShlefTime = 0;
    double ProductionDate = 0.0;
    int Tolerance = 0;
    int Message = 0;
    int Label = 0;
    int Rebate = 0;
    int Account = 0;
    double PackageWeight = 0.0;
    int PackageType = 0;
};

// The weight-unit names, in the order of their members WeightUnit_50g ... WeightUnit_Currency.
struct MWeightUnitData {
    static constexpr int Count = 25;
    std::array<std::string, Count> Names;
};

struct MScaleSettings {
    int PaperType = 0, LabelType = 0, BarcodeType = 0, DateFormat = 0, YearFormat = 0, PackageTolerance = 0,
        DecimalPosition = 0, TotalPricePrecision = 0, Rounding = 0, Message = 0, Message2 = 0,
        Barcode18 = 0,  // member Settings_18Barcode
        AccountType = 0;
    bool UseNewShelfMode = false, PrintBackground = false, UseExtendedHotKey = false,
         PrintWeightUnitOfUnitPrice = false, PrintTime = false, PrintDiscountMark = false,
         PrintWeightUnitOfWeight = false, PrintQuantity = false, UseOriginalPriceOnBarcode = false,
         UpdateTimeFromPCOnConnect = false, AntiWind = false, AutoNameWidth = false,
         TotalPriceDiscount = false, LockPrice = false, RebateTo23Dep = false, NoGapLabel = false,
         UseExtShelfTime = false, AllowPrintZeroWeight = false;
    int PrintDensity = 0, PrintSpeed = 0, PrintDirection = 0, PaperAlign = 0, HorOffset = 0,
        DisplayBrightness = 0, AD = 0, AdjustedAD = 0, SaleDateAdjust = 0;
    std::string ServerIP;
    bool LockSystemFunction = false, LockAccountFunction = false, LockPLUFunction = false,
         LockDiscountFunction = false, LockPriceFunction = false, LockTareFunction = false,
         OnlyPLUKey = false;
    std::string SystemPassword, AccountPassword, PLUPassword, DiscountPassword, PricePassword, TarePassword,
        SecurityID, UserBarCode;
    int AlignPLUName = 0;
    bool PrintTestLabel = false, CheckPrintCover = false;
    int DisplayContrast = 0;
};

// One message: its lines. A message with no lines stored stands for a message of
// empty lines, so that a buffer of thousands of empty messages costs almost nothing.
struct MMessage {
    std::vector<std::string> Lines;
};
using MMessages = std::vector<MMessage>;

struct MRebateEntry {
    uint8_t Min = 0;
    uint8_t Hour = 0;
    uint8_t Rebate = 0;
};

// The session access code the scales accept unless the driver settings name another.
// It is a credential: it goes to the scale and nowhere else, never into a log.
inline constexpr int kDefaultSessionCode = 31415926;
// The access code of a firmware-transfer session: four digits the scale asks before it
// takes a new image. A credential like the session code, and a setting like it.
inline constexpr int kDefaultFirmwareSessionCode = 4817;

// The password of the scale's six protected functions as the scales leave the factory:
// the settings block's default for each of them, unless the driver settings name another.
// It is a secret like the session code: it goes to the scale and nowhere else.
inline constexpr int kDefaultFunctionPassword = 8154;

// A client's request to cancel the running operation (TerminateOperation). It is the
// one field of the record that may be set from another thread while an operation runs
// on the object's own thread (a window whose scale work runs on a worker): it is an
// atomic flag, and its member only stores it. The operations look at it where their
// descriptions say (after each block of the label, font and firmware transfers; at the
// progress steps of the others only while EnableShowProgress is set), clear it when
// they stop because of it and end with result code 408. Every other field stays the
// calling thread's.
class CancelRequest {
  public:
    CancelRequest() = default;
    CancelRequest(const CancelRequest& other) : set_(other.set_.load()) {}
    CancelRequest& operator=(const CancelRequest& other) {
        set_.store(other.set_.load());
        return *this;
    }
    CancelRequest& operator=(bool set) {
        set_.store(set);
        return *this;
    }
    operator bool() const { return set_.load(); }

  private:
    std::atomic<bool> set_{false};
};

struct MScaleData {
    bool TestLinkOk = false;
    bool LastCmdOk = false;
    int ResultCode = 400;
    bool LogScaleVersion = true;
    CancelRequest TerminateOperation;
    std::string ScaleModel;
    std::string ScaleVersion;
    double ScaleVersionDate = 0.0;
    MDisplayInfo DisplayInfo;
    bool HasDisplayInfo = false;
    bool HasErrorStates = false;
    bool NewIPCommand = false;
    bool HasAlignPLUName = false;
    bool HasTareWeight = false;
    bool IcePercent = false;
    bool ExtFonts = false;
    bool ProductionDate = false;
    bool NoExtendedTextBlock = false;
    bool LargePLURecord = false;
    bool NewStructure = false;
    int PLU_BarCodeType_Def = 7;
    int ExtraNameLength = 0;
    int Debug_DisplayType = 0;
    int Debug_DeviceType = 0;
    int Debug_KeyboardType = 0;
    int Debug_DisplayMode = 0;
    std::vector<MErrorState> ErrorStates;
    int ErrorState_CurrentNo = 0;
    bool EnKeyboardPressSound = false;
    std::string SerialNumber;
    std::string IPAddress;
    int IPPort = 0;
    int SessionCode = kDefaultSessionCode;  // the automation object reads it from its settings
    std::string COMPort = "COM1";
    std::string COMBaudRate = "9600";
    int LinkMode = 0;
    int DisplayType = 0;
    int MaxMessages = 0;
    // Starts at the value a session open sets, so a fresh object accepts goods.
    int MaxPLUCount = 20000;
    int ExtendedTextBlock = 0;
    int LastMessageNo = 0;
    bool EnableShowProgress = false;
    bool Driver_EnableDebug = false;
    bool Driver_EnableLogFile = false;
    bool ReWriteLog = false;
    int LogMaxEvent = 5;
    bool EnableLongText = true;
    TUDPModule* Engine = nullptr;
    TSystemLog* SystemLog = nullptr;
    std::array<std::array<MRebateEntry, 5>, 10> RebateTable{};  // [mode-1][section-1]
    std::array<int, 224> HotKeyTable{};                         // [key-1]
    int HotKey_KeyNo = 0;
    std::array<std::string, 3> ExtraMessages;
    std::vector<MAccountData> AccountBuffer;
    int Account_CurrentNo = 0;
    bool ClearAccountAfterUpload = true;
    std::vector<MPLUData> PLUBuffer;
    int PLU_CurrentNo = 0;
    MWeightUnitData WeightUnitNames;
    // Settings_En_50g ... Settings_En_PCS_Lb, in the order 50g, g, 10g, 100g, Kg, Oz, Lb,
    // 500g, 600g, PCS_g, PCS_Kg, PCS_Oz, PCS_Lb.
    std::array<bool, 13> Settings_En{};
    MMessages MessageBuffer;
    int Message_CurrentNo = 0;
    MMessage SingleMessage{std::vector<std::string>(16)};
    int Message_OneNo = 0;
    MPLUData SinglePLU;
    int PLU_OneNo = 0;
    MScaleSettings SettingsData;
    std::string ServiceMessage;
    int FunctionPassword = kDefaultFunctionPassword;  // the automation object reads it from its settings
    int FirmwareSessionCode = kDefaultFirmwareSessionCode;  // read from the settings, as SessionCode
    // The driver's state folder (the extended-text record of each scale); empty: the
    // default beside the registry hive. The automation object reads it from its settings.
    std::string StateFolder;
    // The longest wait for another operation's hold of the scale, in seconds (the driver
    // setting ScaleLockWait), before the test scaling of time-outs.
    int ScaleLockWait = 600;
};
