// Creation by ProgID end to end: a real component library registered in a private
// hive, loaded with dlopen and driven by name.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/client.h"
#include "platform/com/ole_object.h"
#include "platform/registry/registry.h"
#include "tests/platform/com/test_server.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Test fixture: each test gets its own scratch folder, with ZEMTA_REGISTRY pointing at a
// registry.reg file inside it, and the test component library loaded, so registrations never leak
// between tests.
class Creation : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-com");
        // The overwrite flag of 1 replaces any value left in the environment, so ClassesRoot
        // lookups by the code under test go to this test's hive file and no other.
        setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        // RTLD_NOW resolves every symbol at load, so a broken library fails here and not at its
        // first call. RTLD_LOCAL keeps its symbols out of the global lookup scope.
        library_ = dlopen(COM_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override {
        // Removing the folder deletes the hive too, so the next test starts with no hive at all;
        // UnregisteredProgIdSaysSoAndNamesTheHive depends on that for its first case.
        unsetenv("ZEMTA_REGISTRY");
        fs::remove_all(dir_);
    }
    // Looks up an exported function by name and casts it to Fn. A missing export only records a
    // non-fatal failure and returns null, so the caller gets a null pointer back.
    template <class Fn>
    Fn Entry(const char* name) {
        auto fn = reinterpret_cast<Fn>(dlsym(library_, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    // Reads the unnamed default value of a ClassesRoot key. It returns "<missing>" when either the
    // key or the value is absent, so a failed expectation shows which one was absent instead of an
    // empty string.
    static std::string Default(const std::string& key) {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists("")) return "<missing>";
        return reg.ReadString("");
    }
    static bool KeyExists(const std::string& key) {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        return reg.KeyExists(key);
    }

    fs::path dir_;
    void* library_ = nullptr;
};

TEST_F(Creation, RegisteredClassIsCreatedByProgIdAndDrivenByName) {
    // Registration must write both links that creation by name follows: from the ProgID to the
    // CLSID, and from the CLSID to the library's canonical path.
    ASSERT_EQ(Entry<com::DllRegisterServerFn>("DllRegisterServer")(), com::S_OK);
    const std::string clsid = com::GuidToString(comtest::kClsid);
    EXPECT_EQ(Default(std::string(comtest::kProgId) + "\\CLSID"), clsid);
    EXPECT_EQ(Default("CLSID\\" + clsid + "\\InprocServer32"), fs::canonical(COM_TEST_SERVER).string());

    // DllCanUnloadNow answers S_FALSE while any object of the library is alive. The inner block
    // makes sure counter and copy are both released before the check on the line after it.
    auto canUnloadNow = Entry<com::DllCanUnloadNowFn>("DllCanUnloadNow");
    {
        com::OleObject counter = com::CreateOleObject(comtest::kProgId);
        EXPECT_EQ(canUnloadNow(), com::S_FALSE);
        // The value is set as the string "20" under "value" and read back as 40 under "TWICE". The
        // test therefore expects member names to match whatever their case, and the string to be
        // taken as a number.
        counter.Put("value", com::Variant(u"20"));
        EXPECT_EQ(counter.Get("TWICE").ToInt(), 40);
        // Increment adds its argument to the stored value and returns the new one: 20 + 2 = 22.
        EXPECT_EQ(counter.Call("Increment", {com::Variant(2)}).ToInt(), 22);
        com::OleObject copy = counter;  // a second reference to the same object
        EXPECT_EQ(copy.Get("Value").ToInt(), 22);
    }
    EXPECT_EQ(canUnloadNow(), com::S_OK);
}

TEST_F(Creation, MemberErrorsReachTheClientAsOleErrors) {
    ASSERT_EQ(Entry<com::DllRegisterServerFn>("DllRegisterServer")(), com::S_OK);
    com::OleObject counter = com::CreateOleObject(comtest::kProgId);
    struct Case {
        std::function<void()> call;
        com::HRESULT code;
        std::string message;
    };
    // Each case names one member failure together with the HRESULT and the message fragment the
    // resulting OleError must carry.
    const Case cases[] = {
        {[&] { counter.Get("Missing"); }, com::DISP_E_UNKNOWNNAME, "Unknown name: Missing"},
        {[&] { counter.Put("Twice", com::Variant(1)); }, com::DISP_E_MEMBERNOTFOUND, "Twice cannot be set"},
        {[&] { counter.Call("Increment"); }, com::DISP_E_BADPARAMCOUNT,
         "Increment: wrong number of arguments"},
        {[&] { counter.Call("Increment", {com::Variant(u"x")}); }, com::DISP_E_TYPEMISMATCH,
         "Increment: type mismatch in argument 1"},
        {[&] { counter.Call("Fail"); }, com::DISP_E_EXCEPTION, "ZemtaTest.Counter: counter broke"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const com::OleError& e) {
            EXPECT_EQ(e.Code(), c.code) << c.message;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Calls Fail a second time to check the exception's source and description on their own. The
    // Fail case above only checks them combined in the message, as "ZemtaTest.Counter: counter
    // broke".
    try {
        counter.Call("Fail");
    } catch (const com::OleError& e) {
        EXPECT_EQ(e.Source(), u"ZemtaTest.Counter");
        EXPECT_EQ(e.Description(), u"counter broke");
    }
}

TEST_F(Creation, UnregisteredProgIdSaysSoAndNamesTheHive) {
    const std::string hive = (dir_ / "registry.reg").string();
    // Returns the OleError's message text. If creation succeeds it records a failure and returns
    // an empty string instead.
    auto failure = [] {
        try {
            com::CreateOleObject("ZemtaTest.Nobody");
            ADD_FAILURE() << "created an unregistered class";
        } catch (const com::OleError& e) {
            EXPECT_EQ(e.Code(), com::CO_E_CLASSSTRING);
            return std::string(e.what());
        }
        return std::string();
    };
    // No hive yet, then a hive without the class, then one the parser refuses.
    EXPECT_EQ(failure(),
              "Cannot create ZemtaTest.Nobody: driver not registered: the registry hive " + hive +
                  " (named by ZEMTA_REGISTRY) does not exist (zemta-regsvr ZemtaDriver.so registers "
                  "the driver there)");
    ASSERT_EQ(Entry<com::DllRegisterServerFn>("DllRegisterServer")(), com::S_OK);
    EXPECT_EQ(failure(), "Cannot create ZemtaTest.Nobody: driver not registered in the registry hive " +
                             hive + " (named by ZEMTA_REGISTRY) (zemta-regsvr ZemtaDriver.so registers it)");
    // Appends a line that is neither a key nor a value. The hive now exists and holds the class,
    // but the parser rejects the file, and the error must name the line.
    std::ofstream(hive, std::ios::app) << "no key, no value\n";
    const std::string unreadable = failure();
    // rfind with a start position of 0 checks that the message begins with this prefix. The line
    // number that follows the prefix varies, so only the prefix is compared.
    EXPECT_EQ(unreadable.rfind(
                  "Cannot create ZemtaTest.Nobody: The registry hive " + hive + " cannot be read: line ", 0),
              0u)
        << unreadable;
    EXPECT_NE(unreadable.find("neither a key nor a value"), std::string::npos) << unreadable;
    com::GUID clsid;
    // An empty ProgID and one shaped like a key path are both rejected with CO_E_CLASSSTRING.
    EXPECT_EQ(com::CLSIDFromProgID("CLSID\\..\\x", clsid), com::CO_E_CLASSSTRING);
    EXPECT_EQ(com::CLSIDFromProgID("", clsid), com::CO_E_CLASSSTRING);
}

TEST_F(Creation, RegisteredButMissingLibraryNamesThePathAndTheLoadersReason) {
    ASSERT_EQ(Entry<com::DllRegisterServerFn>("DllRegisterServer")(), com::S_OK);
    const std::string missing = (dir_ / "gone" / "Counter.so").string();
    {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        ASSERT_TRUE(reg.OpenKey("CLSID\\" + com::GuidToString(comtest::kClsid) + "\\InprocServer32", false));
        reg.WriteString("", missing);
    }
    try {
        com::CreateOleObject(comtest::kProgId);
        FAIL() << "created from a missing library";
    } catch (const com::OleError& e) {
        EXPECT_EQ(e.Code(), com::CO_E_DLLNOTFOUND);
        std::string message = e.what();
        EXPECT_NE(message.find("Cannot create ZemtaTest.Counter: cannot load library " + missing),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("as registered in the registry hive " + (dir_ / "registry.reg").string()),
                  std::string::npos)
            << message;
        // The loader's own reason must reach the message, along with the library path and the hive
        // that named it.
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
}

TEST_F(Creation, FactoryRefusesAggregationAndOtherClasses) {
    auto getClassObject = Entry<com::DllGetClassObjectFn>("DllGetClassObject");
    com::ComPtr<com::IClassFactory> factory;
    const com::GUID other = com::GuidLiteral("{00000000-0000-0000-0000-000000000001}");
    // A CLSID the library does not serve gets no factory.
    EXPECT_EQ(getClassObject(&other, &com::IID_IClassFactory, factory.PutVoid()),
              com::CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(&comtest::kClsid, &com::IID_IClassFactory, factory.PutVoid()), com::S_OK);

    com::ComPtr<com::IDispatch> inner;
    com::ComPtr<com::IDispatch> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IDispatch, outer.PutVoid()), com::S_OK);
    // A non-null outer object asks for aggregation, which the factory refuses, leaving inner null.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), com::IID_IDispatch, inner.PutVoid()),
              com::CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
    com::ComPtr<com::IClassFactory> notThere;
    EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IClassFactory, notThere.PutVoid()),
              com::E_NOINTERFACE);

    // A LockServer lock holds the library even with no object alive.
    outer.Reset();
    auto canUnloadNow = Entry<com::DllCanUnloadNowFn>("DllCanUnloadNow");
    // The lock is held by the library, not by the factory object: it outlives the released
    // factory, and a newly fetched factory can release it again.
    ASSERT_EQ(factory->LockServer(true), com::S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), com::S_FALSE);
    ASSERT_EQ(getClassObject(&comtest::kClsid, &com::IID_IClassFactory, factory.PutVoid()), com::S_OK);
    factory->LockServer(false);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), com::S_OK);
}

TEST_F(Creation, UnregisteringRemovesTheClassButKeepsOtherLibraryVersions) {
    ASSERT_EQ(Entry<com::DllRegisterServerFn>("DllRegisterServer")(), com::S_OK);
    const std::string libKey = "TypeLib\\" + com::GuidToString(comtest::kLibId);
    {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        // Adds a version 2.0 entry under the type library key. Unregistering must remove only the
        // 1.0 entry it wrote and leave 2.0 in place.
        ASSERT_TRUE(reg.OpenKey(libKey + "\\2.0", true));
        reg.WriteString("", "a later version");
    }
    ASSERT_EQ(Entry<com::DllUnregisterServerFn>("DllUnregisterServer")(), com::S_OK);
    EXPECT_FALSE(KeyExists("CLSID\\" + com::GuidToString(comtest::kClsid)));
    EXPECT_FALSE(KeyExists(comtest::kProgId));
    EXPECT_FALSE(KeyExists(libKey + "\\1.0"));
    EXPECT_FALSE(KeyExists("Interface\\" + com::GuidToString(comtest::kIid)));
    EXPECT_EQ(Default(libKey + "\\2.0"), "a later version");
    // Once the class keys are gone, creating the object by ProgID has to fail.
    EXPECT_THROW(com::CreateOleObject(comtest::kProgId), com::OleError);
}

}  // namespace
