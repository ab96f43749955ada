// The per-scale settings and hot-key files the daemon sends (and the import file
// names that address a scale or a font): any bytes are read without harm, and what
// the file says is what reaches the driver. The driver here is a recording stand-in,
// so the senders run whole without a scale.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/service_records.h"
#include "common/settings_codes.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/com/ole_object.h"
#include "platform/text/text.h"
#include "service/jobs/import_scan.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_senders.h"

namespace {

using com::Variant;

// Takes every member: a put is kept and read back, a call is recorded with its
// arguments; a value never put reads as 0 (LastError 0: every send succeeds).
class TRecorder final : public com::IDispatch {
  public:
    com::HRESULT QueryInterface(const com::GUID& iid, void** object) override {
        if (!object) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) {
            *object = static_cast<com::IDispatch*>(this);
            AddRef();
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID* id) override {
        std::string key = text::Utf16ToUtf8(name);
        auto [it, added] = ids_.emplace(key, static_cast<com::DISPID>(names_.size()));
        if (added) names_.push_back(key);
        *id = it->second;
        return com::S_OK;
    }
    com::HRESULT Invoke(com::DISPID id, uint16_t flags, const std::vector<Variant>& args, Variant* result,
                        com::ExcepInfo*, uint32_t*) override {
        const std::string& name = names_.at(static_cast<size_t>(id));
        if (flags & com::DISPATCH_PROPERTYPUT) {
            values[name] = args.at(0);
            puts.emplace_back(name, args.at(0));
        } else if (flags & com::DISPATCH_METHOD && !args.empty()) {
            calls.emplace_back(name, args);
        } else if (result) {
            auto it = values.find(name);
            *result = it == values.end() ? Variant(0) : it->second;
            if (it == values.end() && (flags & com::DISPATCH_METHOD)) calls.emplace_back(name, args);
        }
        return com::S_OK;
    }

    std::map<std::string, Variant> values;
    std::vector<std::pair<std::string, Variant>> puts;
    std::vector<std::pair<std::string, std::vector<Variant>>> calls;

  private:
    ~TRecorder() = default;
    std::atomic<uint32_t> refs_{0};
    std::map<std::string, com::DISPID> ids_;
    std::vector<std::string> names_;
};

struct TJob {
    TRecorder* recorder = nullptr;
    com::OleObject driver;
    TJobContext job;
    std::vector<int> states;

    explicit TJob(const std::string& file) {
        recorder = new TRecorder;
        recorder->AddRef();
        driver = com::OleObject(com::ComPtr<com::IDispatch>::Attach(recorder));
        job.Driver = &driver;
        job.DataFileName = file;
        job.Data = std::make_shared<TJobData>();
        job.SetScaleState = [this](int s) { states.push_back(s); };
    }
};

// A whole decimal number as the sender reads it: the value it must put.
bool PlainNumber(const std::string& value, int& number) {
    std::string word = text::LowerCase(text::Trim(value));
    if (word == "true" || word == "false") {
        number = word == "true";
        return true;
    }
    return TryTextToInt(value, number);
}

// The file keeps these lists' item indexes; the scale receives the item's code.
int CodeOfValue(const std::string& property, int number) {
    const std::string key = text::LowerCase(property);
    if (key == "settings_barcodetype") return SettingsCode::BarCodeType(number);
    if (key == "settings_totalpriceprecision") return SettingsCode::TotalPricePrecision(number);
    if (key == "settings_rounding") return SettingsCode::Rounding(number);
    if (key == "settings_paperalign") return SettingsCode::PaperAlign(number);
    return number;
}

// The file's key of a settings property: its name without the prefix, but for the label alignment.
std::string KeyOf(const std::string& property) {
    return text::LowerCase(property) == "settings_paperalign" ? "AlignPaper" : property.substr(9);
}

void Settings(const std::string& file) {
    TJob j(file);
    if (!LoadScaleSettingsFile(j.job)) {
        FUZZ_CHECK(!j.states.empty() && (j.states.back() == 4 || j.states.back() == 3));
        return;
    }
    const bool sent = SendScaleSettings(j.job);
    FUZZ_CHECK(j.states.back() == (sent ? 0 : 5));
    if (!sent) return;  // a value that is no number stops the send, as it should
    // Each value of the file reached its property as the number it says, and nothing
    // the file does not hold was put: the scale keeps its own value for that.
    for (const auto& [name, value] : j.recorder->puts) {
        if (name.rfind("Settings_", 0) != 0 || name == "Settings_UserBarCode") continue;
        // The keys are the property names without their prefix (any letter case).
        const std::string* fileValue = j.job.Data->SectionValue(KeyOf(name));
        FUZZ_CHECK(fileValue != nullptr);
        int number = 0;
        if (fileValue && value.Type() == com::VarType::I4 && PlainNumber(*fileValue, number))
            FUZZ_CHECK(value.ToInt() == CodeOfValue(name, number));
    }
    bool barCode = false;
    for (int i = 1; i <= 6; ++i)
        for (const char* key : {"UserBarCodeField", "UserBarCodeFieldLength", "UserBarCodeFieldShift"})
            barCode = barCode || j.job.Data->SectionValue(key + std::to_string(i)) != nullptr;
    FUZZ_CHECK(j.recorder->values.count("Settings_UserBarCode") == (barCode ? 1u : 0u));
    if (barCode) FUZZ_CHECK(j.recorder->values["Settings_UserBarCode"].ToUtf8().size() == 12);
}

void HotKeys(const std::string& file) {
    TJob j(file);
    if (!LoadHotKeysFile(j.job)) return;
    const bool sent = SendHotKeys(j.job);
    // Each key set is a key of the scale, and one the file names takes the file's value; a
    // key the file does not name keeps what the scale holds (read first).
    std::set<int> set;
    for (const auto& [name, args] : j.recorder->calls) {
        if (name != "SetHotKeyValue") continue;
        FUZZ_CHECK(args.size() == 2);
        const int key = args[0].ToInt();
        FUZZ_CHECK(key >= 1 && key <= kHotKeyCount);
        set.insert(key);
        const std::string* value = j.job.Data->SectionValue("Key" + std::to_string(key));
        // A loaded file's every key is a whole number of goods: no value was taken as 0.
        int number = 0;
        if (value) FUZZ_CHECK(TryTextToInt(*value, number) && args[1].ToInt() == number);
    }
    // A send that went set every key the file names.
    if (sent)
        for (int key = 1; key <= kHotKeyCount; ++key)
            if (j.job.Data->SectionValue("Key" + std::to_string(key))) FUZZ_CHECK(set.count(key) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::Bytes(data, size);
    const std::string file = fuzz::WriteScratchFile("job.dat", bytes);
    Settings(file);
    HotKeys(file);

    // The first line as the stem of an imported file's name.
    const std::string stem(bytes.substr(0, std::min<size_t>(bytes.find('\n'), 64)));
    for (int layout = 0; layout <= 2; ++layout) {
        int octet = AddressedOctet(stem, layout, "#");
        FUZZ_CHECK(octet >= 0 && octet <= 254);
    }
    FUZZ_CHECK(FontNumberOf(stem) >= -1);
    return 0;
}
