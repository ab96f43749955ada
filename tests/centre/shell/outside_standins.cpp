/*
 * Builds scriptable automation objects from per-member lambdas and backs two drivers with them. A
 * StandIn keeps its members in a vector whose index is the dispatch id, plus a lower-cased name
 * map for GetIDsOfNames. Invoke picks put, call or read, logs puts and calls in journal, and turns
 * thrown exceptions into DISP_E_EXCEPTION. StandInHandle and MakeStandIn own the reference counts.
 * TerminalStandIn and ServiceStandIn register members whose lambdas capture their own `this` and
 * read or change that object's public fields.
 */
#include "tests/centre/shell/outside_standins.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/text/text.h"

namespace centretest {

namespace {

// Folds only ASCII letters, so "IPAddress" and "ipaddress" meet in byName_ and values_; other
// bytes of a UTF-8 name must match exactly.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Reads the whole file as raw bytes. A throw here inside a member body reaches Invoke's catch and
// becomes DISP_E_EXCEPTION.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    // Truncates, so a shorter area or file fully replaces what a path held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

// ---- StandIn -------------------------------------------------------------------

void StandIn::Value(const std::string& name, com::Variant initial) {
    // The value lives in values_ under the lower-cased key, and the getter and setter below share
    // that key, so Stored("ipaddress") sees what a put to "IPAddress" left.
    values_[Lower(name)] = std::move(initial);
    const std::string key = Lower(name);
    Property(
        name, [this, key] { return values_[key]; }, [this, key](const com::Variant& v) { values_[key] = v; });
}

void StandIn::Property(const std::string& name, Getter get, Setter set) {
    // Registering a name again, in any case, points byName_ at the new member. The old one stays
    // in members_, and its id still works in Invoke.
    byName_[Lower(name)] = members_.size();
    members_.push_back({name, std::move(get), std::move(set), {}});
}

void StandIn::Method(const std::string& name, Body body) {
    byName_[Lower(name)] = members_.size();
    members_.push_back({name, {}, {}, std::move(body)});
}

void StandIn::AnyUse(const std::string& name, Body body) {
    byName_[Lower(name)] = members_.size();
    // A put reaches the same body with a one-element argument vector, and its result is dropped.
    // With no getter, a read goes through Invoke's call branch and is journaled as a call.
    Setter set = [body](const com::Variant& value) { body({value}); };
    members_.push_back({name, {}, std::move(set), std::move(body)});
}

com::Variant StandIn::Stored(const std::string& name) const {
    auto it = values_.find(Lower(name));
    return it == values_.end() ? com::Variant() : it->second;
}

com::HRESULT StandIn::QueryInterface(const com::GUID& iid, void** object) {
    if (!object) return com::E_POINTER;
    // IUnknown and IDispatch both hand out the IDispatch base, so either query yields the same
    // pointer.
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch) {
        *object = static_cast<com::IDispatch*>(this);
        AddRef();
        return com::S_OK;
    }
    // nameRoom_ starts at -1, so this interface is refused until NameRoom sets a room of zero or
    // more.
    if (iid == IID_IZemtaGoodsRecordRoom && nameRoom_ >= 0) {
        *object = static_cast<IZemtaGoodsRecordRoom*>(this);
        AddRef();
        return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
}

com::HRESULT StandIn::GetPLUNameRoom(int32_t* room) {
    if (!room) return com::E_POINTER;
    *room = nameRoom_;
    return com::S_OK;
}

uint32_t StandIn::Release() {
    // The destructor is private, so the last Release is the only deletion path.
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

com::HRESULT StandIn::GetIDsOfNames(std::u16string_view name, com::DISPID* id) {
    // A recursive mutex, so a member body that calls back into this object on the same thread does
    // not deadlock.
    const std::lock_guard lock(use_);
    auto it = byName_.find(Lower(text::Utf16ToUtf8(name)));
    if (it == byName_.end()) {
        *id = com::DISPID_UNKNOWN;
        return com::DISP_E_UNKNOWNNAME;
    }
    *id = static_cast<com::DISPID>(it->second);
    return com::S_OK;
}

com::HRESULT StandIn::Invoke(com::DISPID id, uint16_t flags, const std::vector<com::Variant>& args,
                             com::Variant* result, com::ExcepInfo* excepInfo, uint32_t*) {
    // Windows and their scale workers may share one stand-in: one use at a time.
    const std::lock_guard lock(use_);
    // The id is an index into members_; negative ids such as DISPID_UNKNOWN fall out here.
    if (id < 0 || static_cast<size_t>(id) >= members_.size()) return com::DISP_E_MEMBERNOTFOUND;
    const Member& member = members_[static_cast<size_t>(id)];
    try {
        com::Variant value;
        // A put takes priority. Otherwise a member with a body is called even on a property read,
        // and only members without one use the getter. The journal line is written before the
        // setter runs, so a setter that throws is still logged. A put with no argument throws from
        // at(0) and returns DISP_E_EXCEPTION.
        if (flags & com::DISPATCH_PROPERTYPUT) {
            if (!member.set) return com::DISP_E_MEMBERNOTFOUND;
            journal.push_back("put " + member.name + "=" + args.at(0).ToUtf8());
            member.set(args.at(0));
        } else if (member.call) {
            std::string line = "call " + member.name + "(";
            // E.g. PutFile with "a.bin" and "x" journals "call PutFile(a.bin, x)".
            for (size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + args[i].ToUtf8();
            journal.push_back(line + ")");
            value = member.call(args);
        } else {
            if (!member.get) return com::DISP_E_MEMBERNOTFOUND;
            value = member.get();
        }
        if (result) *result = std::move(value);
        return com::S_OK;
    } catch (const std::exception& e) {
        if (excepInfo) {
            excepInfo->Code = com::DISP_E_EXCEPTION;
            excepInfo->Source = u"StandIn";
            excepInfo->Description = text::Utf8ToUtf16(e.what());
        }
        return com::DISP_E_EXCEPTION;
    }
}

// The handle holds one reference for its lifetime, so the object survives the release of every
// OleObject it hands out.
StandInHandle::StandInHandle() : object_(new StandIn) {
    object_->AddRef();
}

StandInHandle::~StandInHandle() {
    object_->Release();
}

com::OleObject StandInHandle::Object() const {
    object_->AddRef();
    // Each object handed out gets its own reference, added before the pointer is attached.
    return com::OleObject(com::ComPtr<com::IDispatch>::Attach(object_));
}

com::OleObject MakeStandIn(const std::map<std::string, StandIn::Body>& members,
                           std::vector<std::string>* calls) {
    // The count starts at zero, and the AddRef below gives the returned object the only reference.
    auto* object = new StandIn;
    for (const auto& [name, body] : members)
        object->AnyUse(name, [name, body, calls](const std::vector<com::Variant>& args) {
            if (calls) calls->push_back(name);
            return body(args);
        });
    object->AddRef();
    return com::OleObject(com::ComPtr<com::IDispatch>::Attach(object));
}

// ---- The terminal driver ---------------------------------------------------------

TerminalStandIn::TerminalStandIn() {
    StandIn& s = *handle_;
    s.Value("Driver_EnableShowProgress");
    s.Value("IPAddress");
    s.Value("IPPort");
    // listed_ is a snapshot: Files_Count and File_* read it, so DelFile or PutFile changes show
    // only after the next GetFileList.
    s.Method("GetFileList", [this](const std::vector<com::Variant>&) {
        ++getFileListCalls;
        listed_ = files;
        return com::Variant();
    });
    s.Property("Files_Count", [this] {
        // current_ is the 1-based index last put to Files_Current. With failAfter 2, reading the
        // count once current_ reaches 2 throws.
        if (failAfter >= 0 && current_ >= failAfter) throw std::runtime_error("terminal stopped answering");
        return com::Variant(static_cast<int32_t>(listed_.size()));
    });
    s.Property(
        "Files_Current", [this] { return com::Variant(current_); },
        [this](const com::Variant& v) { current_ = v.ToInt(); });
    auto currentFile = [this]() -> const File& {
        // Index 1 maps to listed_[0]; 0, negatives and past-the-end values throw.
        if (current_ < 1 || current_ > static_cast<int>(listed_.size()))
            throw std::runtime_error("no current file");
        return listed_[static_cast<size_t>(current_ - 1)];
    };
    s.Property("File_Name", [currentFile] { return com::Variant::FromUtf8(currentFile().name); });
    s.Property("File_Size",
               [currentFile] { return com::Variant::FromUtf8(std::to_string(currentFile().bytes.size())); });
    s.Property("File_Date", [currentFile] { return com::Variant::FromDate(currentFile().date); });
    s.Method("DelFile", [this](const std::vector<com::Variant>& a) {
        const std::string name = a.at(0).ToUtf8();
        // Deleting an absent name leaves files unchanged.
        std::erase_if(files, [&](const File& f) { return f.name == name; });
        return com::Variant();
    });
    s.Method("PutFile", [this](const std::vector<com::Variant>& a) {
        const std::string bytes = ReadAll(a.at(0).ToUtf8());
        const std::string name = a.at(1).ToUtf8();
        // A put replaces any file of that name, moves it to the end and clears its date.
        std::erase_if(files, [&](const File& f) { return f.name == name; });
        files.push_back({name, bytes, 0});
        return com::Variant();
    });
    s.Method("GetFile", [this](const std::vector<com::Variant>& a) {
        // Looks in files, not the listed_ snapshot, so an unlisted put is still found.
        const File* file = Find(a.at(0).ToUtf8());
        if (!file) throw std::runtime_error("no such terminal file");
        // Writes where it is told, as a component of unknown care would.
        WriteAll(a.at(1).ToUtf8(), file->bytes);
        return com::Variant();
    });
}

const TerminalStandIn::File* TerminalStandIn::Find(const std::string& name) const {
    for (const File& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

// ---- The service-mode driver -------------------------------------------------------

ServiceStandIn::ServiceStandIn() {
    StandIn& s = *handle_;
    s.Value("IPAddress");
    auto area = [this](const com::Variant& v) -> std::string& {
        const int n = v.ToInt();
        // Areas 0 to 3 only; another number throws after lastError_ has already been reset to 0.
        if (n < 0 || n > 3) throw std::runtime_error("no memory area " + std::to_string(n));
        return areas[n];
    };
    s.Method("GetRAWData", [this, area](const std::vector<com::Variant>& a) {
        // The failing area is checked before the range, so failArea 2 leaves LastError 5 and no
        // file is written.
        lastError_ = a.at(1).ToInt() == failArea ? 5 : 0;
        if (lastError_ == 0) WriteAll(a.at(0).ToUtf8(), area(a.at(1)));
        return com::Variant();
    });
    s.Method("SetRAWData", [this, area](const std::vector<com::Variant>& a) {
        // The name still resolves through GetIDsOfNames; only invoking it throws, giving
        // DISP_E_EXCEPTION.
        if (dropSetRAWData) throw std::runtime_error("SetRAWData is not offered");
        lastError_ = a.at(1).ToInt() == failArea ? 5 : 0;
        if (lastError_ == 0) area(a.at(1)) = ReadAll(a.at(0).ToUtf8());
        return com::Variant();
    });
    s.Property("LastError", [this] { return com::Variant(lastError_); });
    s.Property("LastErrorMessage", [this] {
        // Any nonzero code, not only 5, reads as the unanswered-area message.
        return com::Variant::FromUtf8(lastError_ ? "Memory area does not answer" : "No error");
    });
}

}  // namespace centretest
