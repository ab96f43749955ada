#pragma once
// In-process stand-ins for the outside components the control centre uses
// when they are installed: the terminal driver and the service-mode driver.
// Each is an automation object of our com layer, handed out by name through
// the createObject seam, and keeps a journal of every put and call in order.

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/goods_record_room.h"
#include "platform/com/ole_object.h"

namespace centretest {

// An automation object whose members are added one by one; a name it does
// not know is DISP_E_UNKNOWNNAME, as with a real component that lacks it.
// Given a goods name room, it offers the driver's goods-record face too.
class StandIn final : public com::IDispatch, public IZemtaGoodsRecordRoom {
  public:
    using Getter = std::function<com::Variant()>;
    using Setter = std::function<void(const com::Variant&)>;
    using Body = std::function<com::Variant(const std::vector<com::Variant>&)>;

    StandIn() = default;
    // A read/write value that keeps what was put.
    void Value(const std::string& name, com::Variant initial = {});
    void Property(const std::string& name, Getter get, Setter set = {});
    void Method(const std::string& name, Body body);
    // A member that is one function for every use: a read or a call passes the
    // call's arguments, a put the value alone.
    void AnyUse(const std::string& name, Body body);

    // The goods name room the goods-record face tells; until set, the face is not offered.
    void NameRoom(int32_t bytes) { nameRoom_ = bytes; }

    // "put Name=value" and "call Name(arg, arg)", in order.
    std::vector<std::string> journal;
    com::Variant Stored(const std::string& name) const;

    com::HRESULT QueryInterface(const com::GUID& iid, void** object) override;
    com::HRESULT GetPLUNameRoom(int32_t* room) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID* id) override;
    com::HRESULT Invoke(com::DISPID id, uint16_t flags, const std::vector<com::Variant>& args,
                        com::Variant* result, com::ExcepInfo* excepInfo, uint32_t* argErr) override;

  private:
    ~StandIn() = default;
    struct Member {
        std::string name;
        Getter get;
        Setter set;
        Body call;
    };
    std::vector<Member> members_;
    std::unordered_map<std::string, size_t> byName_;  // lower case
    std::map<std::string, com::Variant> values_;
    std::atomic<uint32_t> refs_{0};
    std::atomic<int32_t> nameRoom_{-1};
    std::recursive_mutex use_;
};

// A stand-in kept alive by the test and handed out as an object.
class StandInHandle {
  public:
    StandInHandle();
    ~StandInHandle();
    StandInHandle(const StandInHandle&) = delete;
    StandInHandle& operator=(const StandInHandle&) = delete;
    StandIn& operator*() const { return *object_; }
    StandIn* operator->() const { return object_; }
    com::OleObject Object() const;

  private:
    StandIn* object_;
};

// A stand-in whose members are functions of the test, each used whatever the
// caller does with it (read, put or call); every use adds the member's name to
// calls when it is given. For a component that is not delivered, or a driver
// that fails.
com::OleObject MakeStandIn(const std::map<std::string, StandIn::Body>& members,
                           std::vector<std::string>* calls = nullptr);

// The terminal driver: a file store with names, contents and dates.
class TerminalStandIn {
  public:
    struct File {
        std::string name;  // UTF-8
        std::string bytes;
        double date = 0;  // OLE date; 0 for none
    };
    TerminalStandIn();
    com::OleObject Object() const { return handle_.Object(); }
    StandIn& Journal() const { return *handle_; }
    const File* Find(const std::string& name) const;

    std::vector<File> files;
    int getFileListCalls = 0;
    // Makes Files_Count fail after this many files were listed (-1: never).
    int failAfter = -1;

  private:
    StandInHandle handle_;
    std::vector<File> listed_;
    int current_ = 0;
};

// The service-mode driver's memory areas: GetRAWData writes an area into a
// file, SetRAWData writes a file into an area.
class ServiceStandIn {
  public:
    ServiceStandIn();
    com::OleObject Object() const { return handle_.Object(); }
    StandIn& Journal() const { return *handle_; }

    std::string areas[4];
    int failArea = -1;            // this area leaves LastError 5
    bool dropSetRAWData = false;  // SetRAWData unknown, as in a driver without it

  private:
    StandInHandle handle_;
    int lastError_ = 0;
};

}  // namespace centretest
