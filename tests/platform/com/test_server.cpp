// A component library with one small class, loaded by the creation tests exactly
// as a client loads the driver: by ProgID, through the hive and dlopen.

#include <dlfcn.h>

#include <atomic>
#include <stdexcept>

#include "platform/com/member_table.h"
#include "tests/platform/com/test_server.h"

namespace {

// The one creatable class of the library: a reference-counted IDispatch whose names and calls all
// go through a static member table built over its Value field.
class TCounter final : public com::IDispatch {
  public:
    // Hands out the same IDispatch pointer for IUnknown, IDispatch and the test interface id,
    // adding a reference for the caller; any other id clears the out pointer and gives
    // E_NOINTERFACE.
    com::HRESULT QueryInterface(const com::GUID& iid, void** object) override {
        if (!object) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == comtest::kIid) {
            *object = static_cast<com::IDispatch*>(this);
            AddRef();
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    // The object deletes itself when the last reference is released; the destructor is private, so
    // this is the only way it is destroyed.
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID* id) override {
        return Members().GetIDsOfNames(name, id);
    }
    com::HRESULT Invoke(com::DISPID id, uint16_t flags, const std::vector<com::Variant>& args,
                        com::Variant* result, com::ExcepInfo* excepInfo, uint32_t* argErr) override {
        return Members().Invoke(*this, id, flags, args, result, excepInfo, argErr);
    }

    int32_t Value = 0;

  private:
    ~TCounter() = default;

    // Built once on first use and shared by every counter; each lambda acts on the TCounter that
    // Invoke passes in.
    static const com::MemberTable<TCounter>& Members() {
        static const com::MemberTable<TCounter> table = [] {
            com::MemberTable<TCounter> t(u"ZemtaTest.Counter");
            t.AddProperty(
                u"Value", 1, com::VarType::I4, [](TCounter& c) { return com::Variant(c.Value); },
                [](TCounter& c, const com::Variant& v) { c.Value = v.ToInt(); });
            t.AddReadOnly(u"Twice", 2, com::VarType::I4,
                          [](TCounter& c) { return com::Variant(2 * c.Value); });
            t.AddMethod(u"Increment", 3, {com::VarType::I4}, com::VarType::I4,
                        [](TCounter& c, const std::vector<com::Variant>& a) {
                            c.Value += a[0].ToInt();
                            return com::Variant(c.Value);
                        });
            t.AddMethod(u"Fail", 4, {}, com::VarType::Empty,
                        [](TCounter&, const std::vector<com::Variant>&) -> com::Variant {
                            throw std::runtime_error("counter broke");
                        });
            return t;
        }();
        return table;
    }

    std::atomic<uint32_t> refs_{0};
    com::ModuleLock lock_;
};

// The count starts at 0, so this AddRef makes it 1, and Attach takes over that reference without
// adding another.
com::ComPtr<com::IUnknown> CreateCounter() {
    auto* counter = new TCounter;
    counter->AddRef();
    return com::ComPtr<com::IUnknown>::Attach(counter);
}

// Finds the file of the shared library holding this code by calling dladdr on one of its own
// functions, so registration records the file that was actually loaded; the result is empty if
// dladdr fails.
std::string OwnPath() {
    Dl_info info{};
    return dladdr(reinterpret_cast<const void*>(&OwnPath), &info) && info.dli_fname ? info.dli_fname : "";
}

}  // namespace

// Passes the class factory request to GetClassObject together with this library's one class id and
// its creation function.
ZEMTA_COM_EXPORT com::HRESULT DllGetClassObject(const com::GUID* clsid, const com::GUID* iid, void** object) {
    return com::GetClassObject(comtest::kClsid, CreateCounter, clsid, iid, object);
}

ZEMTA_COM_EXPORT com::HRESULT DllCanUnloadNow() {
    return com::ServerModule::CanUnloadNow();
}

// Registers the counter's registration record under the path of this library's own file.
ZEMTA_COM_EXPORT com::HRESULT DllRegisterServer() {
    return com::RegisterServer(comtest::Registration(), OwnPath());
}

ZEMTA_COM_EXPORT com::HRESULT DllUnregisterServer() {
    return com::UnregisterServer(comtest::Registration());
}
