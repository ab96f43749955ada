// The four ports of a running service, byte for byte as the control centre
// meets them: greetings, the command table and its list and upload forms, the
// log stream, the statistics and the load states, limits and abuse.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/ini/ini_file.h"
#include "platform/io/folder_watch.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"
#include "service/jobs/query_worker.h"
#include "service/main_service.h"
#include "tests/service/port_client.h"
#include "tests/service/service_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TPortClient;
using Lines = std::vector<std::string>;

namespace {

// Stands in for a query worker. Construction counts up the shared running_ and starts a thread
// that idles until Terminate sets stop_. Join waits for that thread and counts down, so running_
// tells how many fakes have been built and not yet joined.
class FakeWorker : public IQueryWorker {
  public:
    explicit FakeWorker(std::atomic<int>& running) : running_(running) {
        ++running_;
        thread_ = std::thread([this] {
            while (!stop_) std::this_thread::sleep_for(5ms);
        });
    }
    // Joins a thread the service never joined. The thread ends only once stop_ is set, so
    // destruction without Terminate waits.
    ~FakeWorker() override {
        if (thread_.joinable()) thread_.join();
    }
    void Terminate() override { stop_ = true; }
    // Join must follow Terminate. running_ drops only here, so a fake that is destroyed without
    // Join keeps its count.
    void Join() override {
        thread_.join();
        --running_;
    }
    // With every fake reporting a pending retry, five workers are expected to make RetryQuery
    // answer 5 below.
    bool RetryPending() const override { return true; }
    unsigned long Handle() const override { return 7; }

  private:
    std::atomic<int>& running_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Adds to the in-process service fixture: a command-port session that has already read its
// greeting, a request-and-reply helper, and a worker factory whose fakes count themselves in
// running_.
class ServicePorts : public InProcessService {
  protected:
    void StartService(bool withWorkers = false) {
        // The callback sets the worker factory only when withWorkers is true; otherwise the
        // service keeps its own. The factory ignores its int argument.
        InProcessService::StartService([this, withWorkers](TMainZemtaService& service) {
            if (withWorkers)
                service.SetWorkerFactory(
                    [this](TMainZemtaService&, int) { return std::make_unique<FakeWorker>(running_); });
        });
    }
    // After a restart the ports listen again a moment later.
    std::unique_ptr<TPortClient> ConnectEventually(uint16_t port) {
        // Attempts 0 to 100, 20 ms apart: about two seconds of waiting before the last failure is
        // rethrown.
        for (int attempt = 0;; ++attempt) {
            try {
                return Connect(port);
            } catch (const std::exception&) {
                if (attempt == 100) throw;
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    std::unique_ptr<TPortClient> Command() {
        auto client = Connect(kCommandPort);
        // Every command session opens with this greeting. Reading it here keeps each later
        // ReadReply paired with its own command.
        EXPECT_EQ(client->ReadLine(), "200 Hi, this Zemta service!");
        return client;
    }
    // ReadReply runs to the final coded line, so multi-line replies such as GetAllSettings come
    // back whole.
    Lines Ask(TPortClient& client, const std::string& line) {
        client.SendLine(line);
        return client.ReadReply();
    }
    std::string LogFile() const { return testutil::ReadFile(home_ + "/Log/ZemtaService.log"); }

    // Shared with every FakeWorker across threads; zero once each fake has been joined.
    std::atomic<int> running_{0};
};

// Frames the settings, scale and field blocks, first and last line before the closing 200.
const std::string kStars(69, '*');

// ReadRawLine keeps the CR LF, so the exact line ends are checked. The log port sends three lines
// unasked, while the statistics port sends none.
TEST_F(ServicePorts, GreetingsOfTheFourPorts) {
    StartService();
    auto command = Connect(kCommandPort);
    EXPECT_EQ(command->ReadRawLine(), "200 Hi, this Zemta service!\r\n");
    auto loadState = Connect(kCmdStatPort);
    EXPECT_EQ(loadState->ReadRawLine(), "200 Hi, this Zemta service!\r\n");
    auto log = Connect(kLogPort);
    EXPECT_EQ(log->ReadRawLine(), "Hello! (\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82)\r\n");  // UTF-8
    EXPECT_EQ(log->ReadRawLine(), "This Zemta log server.\r\n");
    EXPECT_EQ(log->ReadRawLine(), "ServiceExecute: " + std::string(53, '*') + "\r\n");
    auto stat = Connect(kStatPort);
    // The statistics port has no greeting and answers only when asked.
    EXPECT_TRUE(stat->Silent(300ms));
    EXPECT_TRUE(log->Silent(300ms));  // nothing until the client asks
}

TEST_F(ServicePorts, GetAllSettingsOnAFreshInstall) {
    StartService();
    auto c = Command();
    Lines reply = Ask(*c, "GetAllSettings");
    // Worked count: frame, title, blank, Count, blank (5), 19 settings at 5 to 23, frame at 24,
    // and 200 at 25 make 26.
    ASSERT_EQ(reply.size(), 26u);
    EXPECT_EQ(reply[0], kStars);
    EXPECT_EQ(reply[1], "                     Zemta Service Configuration");
    EXPECT_EQ(reply[2], "");
    EXPECT_EQ(reply[3], "Count=19");
    EXPECT_EQ(reply[4], "");
    EXPECT_EQ(reply[5], "JournalsPath=" + home_ + "/Log");
    EXPECT_EQ(reply[23], "FileMask_DividerIP=#");
    EXPECT_EQ(reply[24], kStars);
    EXPECT_EQ(reply[25], "200");
    // Unknown words are answered in two lines; the command word ignores case.
    EXPECT_EQ(Ask(*c, "Frobnicate now"), (Lines{"400-Unknown Command", "400 Frobnicate now"}));
    EXPECT_EQ(Ask(*c, "sendall"), Lines{"200"});
    // An empty line gets no reply at all, so the next Ask reads SENDPLUS's own 200.
    c->SendLine("");  // ignored
    EXPECT_EQ(Ask(*c, "SENDPLUS"), Lines{"200"});
}

TEST_F(ServicePorts, SetSettingsKeepsTheNameAsSentAndEmptyValuesDelete) {
    StartService();
    auto c = Command();
    struct Case {
        const char* line;
        Lines reply;
    } cases[] = {
        {"setsettings enablelogfile=False", {"Settings saved.", "200"}},
        {"SetSettings Foo=1", {"201 Value not found. (Foo...1)"}},
        {"SetSettings", {"201 Value not found. (...)"}},
        {"SetSettings ImportSimpleSeparator=", {"Settings saved.", "200"}},
        {"SetSettings FileMask_DividerIP=\xC0#", {"500 Only 7-bit ASCII text is accepted."}},
    };
    // All cases share one connection in order, so each one sees what the earlier ones saved.
    for (const Case& k : cases) EXPECT_EQ(Ask(*c, k.line), k.reply) << k.line;
    ini::TMemIniFile file(Ini());
    EXPECT_EQ(file.ReadSection("GlobalSettings").size(), 18u);
    EXPECT_EQ(file.ReadString("GlobalSettings", "EnableLogFile", ""), "False");
    // The key is stored as sent, 'enablelogfile', yet ReadString above still finds it under
    // EnableLogFile.
    EXPECT_NE(std::find(file.ReadSection("GlobalSettings").begin(), file.ReadSection("GlobalSettings").end(),
                        "enablelogfile"),
              file.ReadSection("GlobalSettings").end());
    // The empty value removed the key from the file rather than storing it empty.
    EXPECT_FALSE(file.ValueExists("GlobalSettings", "ImportSimpleSeparator"));
    EXPECT_EQ(file.ReadString("GlobalSettings", "FileMask_DividerIP", ""), "#");

    // After the reload, the deleted key reappears in GetAllSettings with the value ',', and Count
    // stays 19.
    EXPECT_EQ(Ask(*c, "ReloadSettings"), (Lines{"Settings reloaded.", "200"}));
    Lines all = Ask(*c, "GetAllSettings");
    EXPECT_EQ(all[3], "Count=19");
    EXPECT_NE(std::find(all.begin(), all.end(), "ImportSimpleSeparator=,"), all.end());
}

// A control character in a setting would be written into the settings file as
// it stands (a lone CR ends a line there): refused, and nothing changes.
TEST_F(ServicePorts, ControlCharactersInASettingAreRefused) {
    StartService();
    auto c = Command();
    // A known value set first gives the baseline that each refusal below is checked against, both
    // in the reply and in the file's exact bytes.
    EXPECT_EQ(Ask(*c, "SetSettings FileMask_DividerIP=#"), (Lines{"Settings saved.", "200"}));
    const std::string iniBefore = testutil::ReadFile(Ini());
    struct Case {
        const char* what;
        std::string value;
    } cases[] = {
        {"NUL", std::string("a\0b", 3)}, {"0x01", "a\x01"}, {"DEL", "\x7F"},
        {"a lone CR", "#\r[Other]"},     {"a tab", "a\tb"}, {"ESC", "\x1B[2J"},
    };
    // NUL, a lone CR and the other control bytes each get the same single 500 line, and the
    // settings file stays byte for byte as it was after each one.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Lines reply = Ask(*c, "SetSettings FileMask_DividerIP=" + k.value);
        EXPECT_EQ(reply,
                  Lines{"500 Control character in the setting. (FileMask_DividerIP): nothing changed."});
        EXPECT_EQ(testutil::ReadFile(Ini()), iniBefore);
    }
    // A control byte in the name rather than the value is refused too, and the reply shows that
    // byte as '?'.
    const std::string name(std::string("Import\x01Path"));
    EXPECT_EQ(Ask(*c, "SetSettings " + name + "=x"),
              Lines{"500 Control character in the setting. (Import?Path): nothing changed."});
    // The in-memory list still holds the value set first, not any refused one.
    EXPECT_EQ(ReadListValue(settings_.GlobalSettingsList, "FileMask_DividerIP", ""), "#");

    // The blocks written into the settings file refuse them the same way, naming the
    // key; the whole block is read, and nothing of it is kept.
    EXPECT_EQ(Ask(*c, "SetScaleList\r\nScale1=10.0.0.1\r\nEnd."), (Lines{"Scale list saved.", "200"}));
    const std::string iniSaved = testutil::ReadFile(Ini());
    const std::string fieldsBefore = text::Utf16ToUtf8(settings_.Copy().FieldConfig[1].DefVal);
    struct BlockCase {
        const char* what;
        std::string block;
        const char* key;
    } blocks[] = {
        {"a default with lone CRs",
         "SetFieldsConfig\r\nFieldName_DefVal=0\r[RemoteAccess]\rAllowedPeers=0.0.0.0/0\r\nEnd.",
         "FieldName_DefVal"},
        {"a default with 0x01", "SetFieldsConfig\r\nFieldName_Pos=1\r\nFieldName_DefVal=a\x01\r\nEnd.",
         "FieldName_DefVal"},
        {"a default with DEL", "SetFieldsConfig\r\nFieldName_DefVal=\x7F\r\nFieldName_Pos=1\r\nEnd.",
         "FieldName_DefVal"},
    };
    // Each refused block must be consumed up to End.; Version, sent right after, then gets its own
    // final 200 rather than a reply to a leftover line.
    for (const BlockCase& k : blocks) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Ask(*c, k.block), Lines{"500 Control character in the setting. (" + std::string(k.key) +
                                          "): nothing changed."});
        EXPECT_EQ(testutil::ReadFile(Ini()), iniSaved);
        EXPECT_EQ(Ask(*c, "Version").back(), "200") << "the block was read to its end";
    }
    // Neither the field default in memory nor the scale list changed through the refused blocks.
    EXPECT_EQ(text::Utf16ToUtf8(settings_.Copy().FieldConfig[1].DefVal), fieldsBefore);
    ASSERT_EQ(settings_.ScaleStatesCopy().size(), 1u);
    EXPECT_EQ(settings_.ScaleStatesCopy()[0].IP, "10.0.0.1");
}

TEST_F(ServicePorts, ScaleListsAndTheLinesThatFollowAnError) {
    StartService();
    auto c = Command();
    // Lines go out one by one with no reply in between; only End. brings the answer.
    c->SendLine("SetScaleList");
    for (int i = 1; i <= 12; ++i)
        c->SendLine("Scale" + std::to_string(i) + "=192.168.0." + std::to_string(i));
    c->SendLine("End.");
    EXPECT_EQ(c->ReadReply(), (Lines{"Scale list saved.", "200"}));
    Lines list = Ask(*c, "GetScaleList");
    // Frame, title, blank, 12 scales at 3 to 14, frame and 200 make 17.
    ASSERT_EQ(list.size(), 17u);
    EXPECT_EQ(list[1], "                     Zemta Service Scale List");
    EXPECT_EQ(list[3], "Scale1=192.168.0.1");
    EXPECT_EQ(list[14], "Scale12=192.168.0.12");
    EXPECT_EQ(ini::TMemIniFile(Ini()).ReadSection("ListScales").size(), 12u);

    struct Case {
        Lines sent;
        Lines reply;
    } errors[] = {
        {{"Scale1=300.1.1.1"}, {"500 Bad scale IP. (SetScaleList): nothing changed."}},
        {{"=10.0.0.1"}, {"500 Bad set command. (SetScaleList): nothing changed."}},
        {{"Scale1="}, {"500 Bad set command. (SetScaleList): nothing changed."}},
        {{"Scale1=10.0.0.1", ""}, {"500 Error set scale list. (SetScaleList): nothing changed."}},
        {{"Scale1=255.255.255.255"},
         {"500 Bad scale IP. (SetScaleList): 255.255.255.255 is a broadcast or multicast address; nothing "
          "changed."}},
        {{"Scale1=10.0.0.1", "Scale2= 224.0.0.1"},
         {"500 Bad scale IP. (SetScaleList): 224.0.0.1 is a broadcast or multicast address; nothing "
          "changed."}},
        {{"Scale1=239.255.255.250"},
         {"500 Bad scale IP. (SetScaleList): 239.255.255.250 is a broadcast or multicast address; nothing "
          "changed."}},
    };
    // The refusal arrives before the block ends. Scale3 and End. are then swallowed as the rest of
    // that block, and SendAll's lone 200 shows nothing of them ran as a command.
    for (const Case& k : errors) {
        c->SendLine("SetScaleList");
        for (const std::string& line : k.sent) c->SendLine(line);
        EXPECT_EQ(c->ReadReply(), k.reply) << k.sent.back();
        // The rest of a refused list, up to and with its end line, is dropped.
        c->SendLine("Scale3=10.0.0.3");
        c->SendLine("End.");
        EXPECT_EQ(Ask(*c, "SendAll"), Lines{"200"}) << k.sent.back();
    }
    // After all the refused lists, the 12 scales saved first remain in memory and in the file.
    EXPECT_EQ(settings_.ScaleStatesCopy().size(), 12u);
    EXPECT_EQ(ini::TMemIniFile(Ini()).ReadSection("ListScales").size(), 12u);
    // The addresses next to them are scales.
    EXPECT_EQ(Ask(*c, "SetScaleList\r\nScale1=223.255.255.254\r\nScale2=240.0.0.1\r\nEnd."),
              (Lines{"Scale list saved.", "200"}));
    EXPECT_EQ(settings_.ScaleStatesCopy().size(), 2u);

    c->SendLine("SetScaleList");
    // The end line matches regardless of case and surrounding spaces. An empty list clears the
    // scales and removes the ListScales section itself.
    c->SendLine("  eNd.  ");
    EXPECT_EQ(c->ReadReply(), (Lines{"Scale list saved.", "200"}));
    EXPECT_TRUE(settings_.ScaleStatesCopy().empty());
    EXPECT_FALSE(ini::TMemIniFile(Ini()).SectionExists("ListScales"));
}

TEST_F(ServicePorts, FieldsConfigNameRules) {
    StartService();
    auto c = Command();
    struct Case {
        const char* line;
        bool accepted;
    } cases[] = {
        {"FieldNumber_Pos=2", true},
        {"fieldName_Pos=3", true},
        {"FieldName_DefVal=", true},
        {"FieldName_DefVal=Weekend.", true},
        {"FieldNumber_Pos=", false},
        {"FieldNumber_pos=2", false},
        {"Fieldnumber_Pos=2", false},
        {"FieldNumber=2", false},
        {"Number_Pos=2", false},
        {"FieldNumber_Size=2", false},
        {"=5", false},
    };
    // An empty Pos is refused while an empty DefVal is accepted. A line starting with '=' is the
    // only case that gets Bad set command rather than Wrong param.
    for (const Case& k : cases) {
        c->SendLine("SetFieldsConfig");
        c->SendLine(k.line);
        c->SendLine("End.");
        Lines reply = c->ReadReply();
        if (k.accepted) {
            EXPECT_EQ(reply, (Lines{"Fields config saved.", "200"})) << k.line;
        } else {
            EXPECT_EQ(reply.back(), std::string(k.line)[0] == '='
                                        ? "500 Bad set command. (SetFieldsConfig): nothing changed."
                                        : "500 Wrong param. (SetFieldsConfig): nothing changed.")
                << k.line;
            // Its end line was dropped with the rest of the block.
            EXPECT_EQ(Ask(*c, "SendAll"), Lines{"200"}) << k.line;
        }
    }
    // A whole layout, and what GetFieldsConfig gives back.
    c->SendLine("SetFieldsConfig");
    c->SendLine("FieldNumber_Pos=2");
    c->SendLine("FieldName_Pos=3");
    c->SendLine("FieldName_DefVal=Weekend.");
    // The 0x prefix is read as hexadecimal, and GetFieldsConfig gives back 16.
    c->SendLine("FieldMessageString16_PosEnd=0x10");
    c->SendLine("END.");
    EXPECT_EQ(c->ReadReply(), (Lines{"Fields config saved.", "200"}));
    Lines block = Ask(*c, "GetFieldsConfig");
    // Four entries per field: FieldNumber takes 3 to 6, FieldName 7 to 10, and the tenth field's
    // DefVal is at 3 + 4 × 9. Entries 3 to 130 are 128, then the frame and the 200 at 132.
    ASSERT_EQ(block.size(), 3u + 128u + 2u);
    EXPECT_EQ(block[1], "                     Zemta Service Fields Config");
    EXPECT_EQ(block[3], "FieldNumber_DefVal=");
    EXPECT_EQ(block[4], "FieldNumber_Pos=2");
    EXPECT_EQ(block[7], "FieldName_DefVal=Weekend.");
    EXPECT_EQ(block[8], "FieldName_Pos=3");
    EXPECT_EQ(block[3 + 4 * 9], "FieldShlefTime_DefVal=");
    EXPECT_EQ(block[130], "FieldMessageString16_PosEnd=16");
    EXPECT_EQ(block[132], "200");
    EXPECT_EQ(ini::TMemIniFile(Ini()).ReadString("FieldsConfig", "FieldName_DefVal", ""), "Weekend.");
}

TEST_F(ServicePorts, SetHexFileWritesWholeFilesIntoTheImportFolderOnly) {
    StartService();
    auto c = Command();
    // Follows the upload protocol. The name gets '200 OK' or a refusal; a refusal here is closed
    // with End. and returned alone. Each data line gets its own '200 OK'. End. gets a reply, and
    // after a '200 OK' a second reply follows: 'File saved.' and '200 OK'.
    auto upload = [&](const std::string& name, const Lines& data) {
        c->SendLine("SetHexFile");
        c->SendLine(name);
        Lines replies{c->ReadLine()};
        if (replies[0] != "200 OK") {
            c->SendLine("End.");  // a block refused at its name
            return replies;
        }
        for (const std::string& line : data) {
            c->SendLine(line);
            replies.push_back(c->ReadLine());
        }
        c->SendLine("End.");
        for (const std::string& line : c->ReadReply()) replies.push_back(line);
        if (replies.back() == "200 OK")
            for (const std::string& line : c->ReadReply()) replies.push_back(line);
        return replies;
    };
    // An upload is written elsewhere and renamed in whole: the import folder,
    // whose opens and closes the scan follows, sees one rename and nothing else
    // (no flood of uploads can fill its event queue).
    io::FolderWatch watch;
    // The watch starts before the first upload, so its only event is the move of the finished file
    // into the folder.
    std::string why;
    ASSERT_TRUE(watch.Watch(home_ + "/Import", why)) << why;
    auto events = [&] {
        std::string shown;
        for (const auto& e : watch.Read()) shown += std::to_string(int(e.kind)) + " " + e.name + "; ";
        return shown;
    };
    // Six replies: the name, two data lines, End., then 'File saved.' and its '200 OK'.
    Lines ok = {"200 OK", "200 OK", "200 OK", "200 OK", "File saved.", "200 OK"};
    EXPECT_EQ(upload("goods.plu", {"0A1b", "3f41"}), ok);
    EXPECT_EQ(events(), std::to_string(int(io::FolderWatch::MovedTo)) + " goods.plu; ");
    // Digits of either case become bytes: '0A1b' and '3f41' give 0x0A 0x1B 0x3F 0x41.
    EXPECT_EQ(testutil::ReadFile(home_ + "/Import/goods.plu"), std::string("\x0A\x1B\x3F\x41", 4));
    EXPECT_EQ(upload("empty.key", {}), (Lines{"200 OK", "200 OK", "File saved.", "200 OK"}));
    EXPECT_TRUE(fs::exists(home_ + "/Import/empty.key"));
    EXPECT_EQ(fs::file_size(home_ + "/Import/empty.key"), 0u);

    // A name that reaches another folder is read to its end and refused there, the
    // reply naming the name and why; one without an extension is refused at once.
    const std::string folderName =
        "\": it holds a folder (\"/\" or \"\\\"); only a plain file name is "
        "written into the import folder; nothing saved.";
    const std::string noExtension =
        "500 Error receive file. (SetHexFile): the import scan takes only names "
        "ending in .ini .plu .txt .txu .scr .key .fnt .bmp; nothing saved.";
    const std::pair<const char*, std::string> folderNames[] = {
        {"../outside.plu",
         "500 Error write received file. (SetHexFile): file name \"../outside.plu" + folderName},
        {"sub/inner.plu",
         "500 Error write received file. (SetHexFile): file name \"sub/inner.plu" + folderName},
        {"C:\\x.plu", "500 Error write received file. (SetHexFile): file name \"C:\\x.plu" + folderName},
        {"..\\y.plu", "500 Error write received file. (SetHexFile): file name \"..\\y.plu" + folderName},
        {"/etc/z.plu", "500 Error write received file. (SetHexFile): file name \"/etc/z.plu" + folderName},
        {"..", noExtension},
        {".", noExtension},
    };
    // Only the last reply is checked, whether the name was refused at once or after its data.
    // SendAll right after shows no line of the block was left to run as a command.
    for (const auto& [name, refused] : folderNames) {
        Lines replies = upload(name, {"41"});
        EXPECT_EQ(replies.back(), refused) << name;
        EXPECT_EQ(Ask(*c, "SendAll"), Lines{"200"}) << name;
    }
    std::vector<std::string> names;
    // Walks the whole test directory. Every regular file must be under the import or log folder or
    // be one of the fixture's own files, so no upload was written anywhere else.
    for (auto& e : fs::recursive_directory_iterator(dir_))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir_).string());
    for (const std::string& name : names)
        EXPECT_TRUE(name.starts_with("home/Import/") || name.starts_with("home/Log/") ||
                    name.starts_with("registry.reg") || name == "ZemtaDriver.so" || name.ends_with(".log"))
            << name;
    EXPECT_FALSE(fs::exists(home_ + "/outside.plu"));

    // Empties the event queue, so the refused upload below is judged against no events.
    events();
    // An upload beyond 64 MiB is refused; nothing lands in the folder.
    c->SendLine("SetHexFile");
    c->SendLine("huge.plu");
    EXPECT_EQ(c->ReadLine(), "200 OK");
    // 16384 digits make 8192 bytes per line, and 8192 lines make exactly 64 MiB (67108864 bytes).
    // The refusal must therefore come before the 8200-line loop ends.
    const std::string line(16384, 'A');
    std::string last;
    for (int i = 0; i < 8200 && last != "500 Error receive file."; ++i) {
        c->SendLine(line);
        last = c->ReadLine();
    }
    EXPECT_EQ(last, "500 Error receive file.");
    EXPECT_FALSE(fs::exists(home_ + "/Import/huge.plu"));
    EXPECT_EQ(events(), "") << "a refused upload is no event of the import folder";
    // No temporary file of the refused upload is left in the folder either.
    for (auto& e : fs::directory_iterator(home_ + "/Import"))
        EXPECT_EQ(io::TargetOfTemporary(e.path().filename().string()), "") << e.path();
    // The rest of the refused upload's block is read to its end, not as commands:
    // the next command is the first that gets an answer.
    c->SendLine(line);
    c->SendLine("0A1B");
    c->SendLine("End.");
    EXPECT_EQ(Ask(*c, "SendMessages"), Lines{"200"});
}

// A client that sends a block without waiting for the replies (a scale list, a
// field layout, an upload), refused for whatever cause: every line up to the
// block's end line is dropped, one that reads like a command too, the refusal
// names the block, and the next command after the end line is the first that
// gets an answer. Nothing changes, nothing is saved.
TEST_F(ServicePorts, ARefusedBlockIsReadToItsEnd) {
    // One scale and ImportInterval=20 form the state that every case must leave untouched.
    WriteIni("[GlobalSettings]\r\nImportInterval=20\r\n[ListScales]\r\nScale1=10.0.0.1\r\n");
    StartService();
    auto c = Command();
    const std::string iniBefore = testutil::ReadFile(Ini());
    // The shared tail of every case: a data line, two commands that would change the settings if
    // run, a lower-case end line, then Version. Only Version, after the end line, may be answered.
    const std::string rest = "41\r\nSetSettings ImportInterval=7\r\nSetScaleList\r\nend.\r\nVersion\r\n";
    const std::string scales = "500 Bad scale IP. (SetScaleList): ";
    const std::string fields = " (SetFieldsConfig): nothing changed.";
    const std::string upload = "500 Error receive file. (SetHexFile): ";
    struct Case {
        const char* what;
        std::string sent;
        // Replies to name and data lines that were accepted before the block failed.
        Lines okFirst;  // the "200 OK" replies before the refusal
        std::string refused;
    } cases[] = {
        {"a scale list with a bad address",
         "SetScaleList\r\nScale1=10.0.0.2\r\nScale2=bogus\r\n" + rest,
         {},
         scales + "nothing changed."},
        {"a scale list with an empty line",
         "SetScaleList\r\nScale1=10.0.0.2\r\n\r\n" + rest,
         {},
         "500 Error set scale list. (SetScaleList): nothing changed."},
        {"a scale list line without a name",
         "SetScaleList\r\n=10.0.0.2\r\n" + rest,
         {},
         "500 Bad set command. (SetScaleList): nothing changed."},
        {"a scale list with the broadcast address",
         "SetScaleList\r\nScale1=255.255.255.255\r\n" + rest,
         {},
         scales + "255.255.255.255 is a broadcast or multicast address; nothing changed."},
        {"a scale list with a multicast address",
         "SetScaleList\r\nScale1=224.0.0.1\r\n" + rest,
         {},
         scales + "224.0.0.1 is a broadcast or multicast address; nothing changed."},
        {"a scale list with a line too long",
         "SetScaleList\r\n" + std::string(16385, '1') + "\r\n" + rest,
         {},
         "500 Max line length exceeded."},
        {"a layout with an unknown field",
         "SetFieldsConfig\r\nFieldBogus_Pos=1\r\n" + rest,
         {},
         "500 Wrong param." + fields},
        {"a layout line without a name",
         "SetFieldsConfig\r\n=1\r\n" + rest,
         {},
         "500 Bad set command." + fields},
        {"a layout with an empty line",
         "SetFieldsConfig\r\nFieldNumber_Pos=1\r\n\r\n" + rest,
         {},
         "500 Error set fields config." + fields},
        {"an upload's name outside 7-bit ASCII",
         "SetHexFile\r\n\xD0\x92\xD0\xB5\xD1\x81.plu\r\n" + rest,
         {},
         "500 Only 7-bit ASCII text is accepted."},
        {"an upload without a name", "SetHexFile\r\n\r\n" + rest, {}, "500 Error receive file."},
        {"an upload's empty data line",
         "SetHexFile\r\nx.plu\r\n4142\r\n\r\n" + rest,
         {"200 OK", "200 OK"},
         "500 Error receive file."},
        {"an upload's data that is not hexadecimal",
         "SetHexFile\r\nx.plu\r\n4142\r\n41 42\r\n" + rest,
         {"200 OK", "200 OK"},
         upload + "data line 2 is not hexadecimal; nothing saved."},
        {"an upload's odd last digit that is not hexadecimal",
         "SetHexFile\r\nx.plu\r\n414G\r\n" + rest,
         {"200 OK"},
         upload + "data line 1 is not hexadecimal; nothing saved."},
        {"an upload's data line of an odd number of digits",
         "SetHexFile\r\nx.plu\r\n414\r\n" + rest,
         {"200 OK"},
         upload + "data line 1 has an odd number of hexadecimal digits (half a byte); nothing saved."},
        {"an upload's later data line of one digit",
         "SetHexFile\r\nx.plu\r\n4142\r\n4\r\n" + rest,
         {"200 OK", "200 OK"},
         upload + "data line 2 has an odd number of hexadecimal digits (half a byte); nothing saved."},
        {"an upload's data with a sign",
         "SetHexFile\r\nx.plu\r\n-1\r\n" + rest,
         {"200 OK"},
         upload + "data line 1 is not hexadecimal; nothing saved."},
        {"an upload's name with a CR",
         "SetHexFile\r\nx\r.plu\r\n" + rest,
         {},
         upload + "the file name holds a control character; nothing saved."},
        {"an upload's name with a tab",
         "SetHexFile\r\nx\t1.plu\r\n" + rest,
         {},
         upload + "the file name holds a control character; nothing saved."},
        {"an upload the import scan never takes",
         "SetHexFile\r\nfiller.bin\r\n" + rest,
         {},
         upload +
             "the import scan takes only names ending in .ini .plu .txt .txu .scr .key .fnt .bmp; nothing "
             "saved."},
        {"an upload without an extension",
         "SetHexFile\r\nfiller\r\n" + rest,
         {},
         upload +
             "the import scan takes only names ending in .ini .plu .txt .txu .scr .key .fnt .bmp; nothing "
             "saved."},
    };
    // Each block goes out in one write with no waiting. Then come the okFirst lines, exactly one
    // refusal line and Version's reply, and 200 ms of silence shows no line of the tail was run.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->Send(k.sent);
        for (const std::string& ok : k.okFirst) EXPECT_EQ(c->ReadLine(), ok);
        EXPECT_EQ(c->ReadReply(), Lines{k.refused});
        EXPECT_EQ(c->ReadReply().back(), "200") << "the command after the end line is answered";
        EXPECT_TRUE(c->Silent(200ms)) << "nothing else was answered";
    }
    // After every case, the file bytes, ImportInterval, the single scale and the empty import
    // folder are as at the start.
    EXPECT_EQ(testutil::ReadFile(Ini()), iniBefore);
    EXPECT_EQ(ReadGlobalSetting(settings_, "ImportInterval", ""), "20");
    ASSERT_EQ(settings_.ScaleStatesCopy().size(), 1u);
    EXPECT_EQ(settings_.ScaleStatesCopy()[0].IP, "10.0.0.1");
    EXPECT_TRUE(fs::is_empty(home_ + "/Import"));
    // An upload with an extension the scan takes, in upper case too, is saved.
    c->SendLine("SetHexFile\r\nGOODS.PLU\r\n41\r\nEnd.");
    EXPECT_EQ(c->ReadLines(5), (Lines{"200 OK", "200 OK", "200 OK", "File saved.", "200 OK"}));
    EXPECT_EQ(testutil::ReadFile(home_ + "/Import/GOODS.PLU"), "A");
}

// The port speaks 7-bit text: a line with other bytes is refused whole, and
// nothing is stored with "?" in their place.
TEST_F(ServicePorts, LinesOutsideSevenBitAsciiAreRefusedAndChangeNothing) {
    StartService();
    auto c = Command();
    c->SendLine("SetScaleList");
    c->SendLine("Scale1=10.0.0.1");
    c->SendLine("End.");
    // A saved scale gives the baseline that the next GetScaleList must still show after each
    // refusal.
    ASSERT_EQ(c->ReadReply(), (Lines{"Scale list saved.", "200"}));
    const std::string iniBefore = testutil::ReadFile(Ini());
    const std::string queue = "\xD0\x9E\xD1\x87\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB4\xD1\x8C";  // "Очередь", UTF-8
    const std::string refused = "500 Only 7-bit ASCII text is accepted.";
    struct Case {
        const char* what;
        Lines sent;
    } cases[] = {
        {"a query path", {"SetSettings QueryPath=" + home_ + "/" + queue}},
        {"an import path in the other code page",
         {"SetSettings ImportPath=" + home_ + "/\xCE\xF7\xE5\xF0\xE5\xE4\xFC"}},
        {"a field default",
         {"SetFieldsConfig", "FieldNumber_Pos=1",
          "FieldName_DefVal=\xD0\x92\xD0\xB5\xD1\x81 \xD0\xBD\xD0\xB5\xD1\x82\xD1\x82\xD0\xBE", "End."}},
        {"a scale list line", {"SetScaleList", "Scale1=10.0.0.2", "Scale2=10.0.0.3 " + queue, "End."}},
        // A refused upload's block is read to its end line, whatever comes before it.
        {"an upload's file name", {"SetHexFile", queue + "#002.ini", "End."}},
    };
    // The refusal comes at the first line with a byte above 0x7F. The block's later lines, End.
    // among them, are read as its rest and get no reply.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const std::string& line : k.sent) c->SendLine(line);
        EXPECT_EQ(c->ReadReply(), Lines{refused});
        // The connection is still in step: the next command gets its own answer.
        EXPECT_EQ(Ask(*c, "GetScaleList").at(3), "Scale1=10.0.0.1");
    }
    EXPECT_EQ(testutil::ReadFile(Ini()), iniBefore);
    std::vector<std::string> created;
    // Any file or folder name with a byte above 0x7F or a '?' would mean a refused name was stored
    // in some form.
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
        std::string name = entry.path().filename().string();
        for (unsigned char ch : name)
            if (ch > 0x7F || ch == '?') created.push_back(name);
    }
    // The streamed message is built only when the check fails, that is, when created holds at
    // least one name.
    EXPECT_TRUE(created.empty()) << created.front();
    EXPECT_EQ(settings_.ScaleStatesCopy().size(), 1u);
    // Index 1 is the field whose default the refused field block tried to set.
    EXPECT_TRUE(settings_.Copy().FieldConfig[1].DefVal.empty());
}

TEST_F(ServicePorts, LongLinesLimitsAndRefusedPeers) {
    // All fifty from this one address: the limit per address must not come first.
    WriteIni("[Limits]\r\nMaxConnectionsPerPeer=60\r\n");
    StartService();
    auto c = Command();
    // 16384 characters is the longest line accepted: it reaches the command parser and is echoed
    // back. One more character is refused before parsing.
    EXPECT_EQ(Ask(*c, std::string(16384, 'x')),
              (Lines{"400-Unknown Command", "400 " + std::string(16384, 'x')}));
    EXPECT_EQ(Ask(*c, std::string(16385, 'x')), Lines{"500 Max line length exceeded."});
    // The connection still answers after the over-long line.
    EXPECT_EQ(Ask(*c, "SendScaleSettings"), Lines{"200"});

    std::vector<std::unique_ptr<TPortClient>> clients;
    // With a per-address limit of 60, the 51st connection can only be turned away by the overall
    // limit.
    for (int i = 1; i < 50; ++i) clients.push_back(Command());  // with c, 50
    auto extra = Connect(kCommandPort);
    // The refused peer gets one 300 line and then end of stream.
    EXPECT_EQ(extra->ReadLine(), "300 Too many connections. Try again later.");
    EXPECT_TRUE(extra->ClosedByServer());
    // The server sees the close only some time after the client drops it, hence the pause and the
    // retries.
    clients.pop_back();
    std::this_thread::sleep_for(100ms);
    // A place is free again once a client has gone.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto again = Connect(kCommandPort);
        std::string greeting = again->ReadLine();
        if (greeting == "200 Hi, this Zemta service!") break;
        std::this_thread::sleep_for(50ms);
        ASSERT_LT(attempt, 19) << greeting;
    }
}

TEST_F(ServicePorts, PeersOutsideTheAllowedNetworksAreClosedWithoutAReply) {
    // Loopback is in neither entry, so the test's own connections are turned away on every port.
    WriteIni("[RemoteAccess]\r\nAllowedPeers=10.9.9.0/24, 192.168.7.7\r\n");
    StartService();
    for (uint16_t port : {kCommandPort, kLogPort, kStatPort, kCmdStatPort}) {
        auto refused = Connect(port);
        // No greeting comes first: the stream simply ends.
        EXPECT_TRUE(refused->ClosedByServer()) << port;
    }
    // The refusal is still logged, naming the peer's 127. address.
    EXPECT_NE(LogFile().find("CmdTCPServer: Connection from 127."), std::string::npos);

    TPeerFilter filter;
    struct Case {
        const char* address;
        bool allowed;
    } defaults[] = {{"127.0.0.1", true},
                    {"10.1.2.3", true},
                    {"172.16.0.1", true},
                    {"172.32.0.1", false},
                    {"192.168.1.1", true},
                    {"8.8.8.8", false},
                    {"::1", true},
                    {"2001:db8::1", false},
                    {"fd00::5", true},
                    {"::ffff:8.8.8.8", false},
                    {"::ffff:10.0.0.1", true}};
    for (const Case& k : defaults)
        EXPECT_EQ(filter.Allowed(asio::ip::make_address(k.address)), k.allowed) << k.address;
    std::string bad;
    // Parse returns false and names every unusable entry joined by ', '. A /40 prefix is longer
    // than IPv4 allows. The good entry still replaces the defaults, so afterwards loopback is
    // refused.
    EXPECT_FALSE(filter.Parse("10.9.9.0/24 nonsense 1.2.3.4/40", &bad));
    EXPECT_EQ(bad, "nonsense, 1.2.3.4/40");
    EXPECT_TRUE(filter.Allowed(asio::ip::make_address("10.9.9.200")));
    EXPECT_FALSE(filter.Allowed(asio::ip::make_address("10.9.8.1")));
    EXPECT_FALSE(filter.Allowed(asio::ip::make_address("127.0.0.1")));
}

TEST_F(ServicePorts, LogClientsReceiveEveryLevelAsAscii) {
    StartService();
    auto first = Connect(kLogPort);
    auto second = Connect(kLogPort);
    first->ReadLines(3);
    second->ReadLines(3);
    // The log port sends what is queued only when a line comes in, so each 'x' asks for the lines
    // logged while connecting.
    first->SendLine("x");
    second->SendLine("x");
    first->Silent(200ms);
    second->Silent(200ms);
    first->SendLine("x");  // flush what the connecting logged
    second->SendLine("x");
    first->Silent(200ms);
    second->Silent(200ms);
    // Reads nothing: a count of zero returns an empty list at once.
    first->ReadLines(0);
    // Drain whatever the connections logged so far.
    while (!first->Silent(100ms)) first->ReadLine();
    while (!second->Silent(100ms)) second->ReadLine();

    // One line at level 0 with bytes above 0x7F, and one at level 5.
    service_->WriteLog("Level zero \xCF\xF0\xE8\xE2\xE5\xF2 line", 0);
    service_->WriteLog("Second line", 5);
    for (TPortClient* client : {first.get(), second.get()}) {
        // Any line asks for what is queued.
        client->SendLine("anything");
        // Lines the service's own loop logged after the drain may come first: on a busy machine
        // the drain's pauses do not see them all out.
        std::vector<std::string> lines;
        // Reads up to the level-5 line or a marker, then searches back for the level-0 line among
        // whatever came before it.
        do lines.push_back(client->ReadLine());
        while (!lines.back().ends_with("Second line") && lines.back() != "<timeout>" &&
               lines.back() != "<closed>");
        const auto zero = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Level zero") != std::string::npos;
        });
        ASSERT_NE(zero, lines.end()) << testing::PrintToString(lines);
        const std::string& one = *zero;
        const std::string& two = lines.back();
        EXPECT_TRUE(one.starts_with("{0} [")) << one;
        // The six bytes above 0x7F arrive as six '?', so the stream stays ASCII.
        EXPECT_TRUE(one.ends_with("] Level zero ?????? line")) << one;
        // The length pins the time stamp to the twelve characters of hh:nn:ss.zzz.
        EXPECT_EQ(one.size(), std::string("{0} [hh:nn:ss.zzz] Level zero ?????? line").size());
        EXPECT_TRUE(two.starts_with("{5} [")) << two;
        EXPECT_TRUE(two.ends_with("Second line"));
    }
    // The log file keeps the level-5 line but not the level-0 one.
    EXPECT_EQ(LogFile().find("Level zero"), std::string::npos);  // below the file's threshold
    EXPECT_NE(LogFile().find("Second line"), std::string::npos);

    // QUIT gets 'ok', then the server closes the stream.
    first->SendLine("QUIT");
    EXPECT_EQ(first->ReadLine(), "ok");
    EXPECT_TRUE(first->ClosedByServer());

    // A fan-out of its own keeps at most kMaxLines per client. With kMaxLines + 5 published, the
    // oldest five are dropped and reported once by TakeDropped.
    TLogFanOut fanOut;
    std::shared_ptr<TLogClientQueue> queue = fanOut.Join();
    for (size_t i = 0; i < TLogFanOut::kMaxLines + 5; ++i) fanOut.Publish(std::to_string(i));
    std::vector<std::string> kept = queue->Take();
    ASSERT_EQ(kept.size(), TLogFanOut::kMaxLines);
    EXPECT_EQ(kept.front(), "5");
    EXPECT_EQ(kept.back(), std::to_string(TLogFanOut::kMaxLines + 4));
    EXPECT_EQ(queue->TakeDropped(), 5u);
}

TEST_F(ServicePorts, StatisticsAndLoadStates) {
    WriteIni("[ListScales]\r\nScale1=10.0.0.1\r\nScale2=10.0.0.2\r\n");
    StartService();
    auto log = Connect(kLogPort);
    log->ReadLines(3);
    auto stat = Connect(kStatPort);
    stat->SendLine("Scales");
    // Scales answers with the count of configured scales: 2 from the file written above.
    EXPECT_EQ(stat->ReadLine(), "2");
    stat->SendLine("Version");
    // Version is no statistics command: it gets no reply at all, not even an error.
    EXPECT_TRUE(stat->Silent(300ms));
    stat->SendLine("LOGCLIENT");
    // Command names ignore case. The one log client opened above is counted.
    EXPECT_EQ(stat->ReadLine(), "1");
    stat->SendLine("timework");
    // timework gives the uptime as eight characters, under ten seconds since the start, followed
    // by an empty line.
    std::string time = stat->ReadLine();
    EXPECT_EQ(time.size(), 8u);
    EXPECT_TRUE(time.starts_with("00:00:0")) << time;
    // The empty line is part of timework's reply; it must be read so that the next answer lines
    // up.
    EXPECT_EQ(stat->ReadLine(), "");
    stat->SendLine("StatClient");
    EXPECT_EQ(stat->ReadLine(), "1");
    stat->SendLine("ConfigClient");
    // ConfigClient counts command-port sessions: none is open here, while after the restart below
    // the one command session gives 1.
    EXPECT_EQ(stat->ReadLine(), "0");
    stat->SendLine("RetryQuery");
    EXPECT_EQ(stat->ReadLine(), "0");

    auto states = Connect(kCmdStatPort);
    EXPECT_EQ(states->ReadLine(), "200 Hi, this Zemta service!");
    stat->SendLine("CmdStatClient");
    EXPECT_EQ(stat->ReadLine(), "1");
    states->SendLine("ScaleLastSend 10.0.0.2");
    // A reply to ScaleLastSend is always four lines. For a known scale they are two -1 fields, the
    // load time and '200 Ok'.
    Lines found = states->ReadLines(4);
    EXPECT_EQ(found[0], "-1");
    EXPECT_EQ(found[1], "-1");
    double stamp = std::stod(found[2]);  // the list's load time, as a day number
    // The day number is compared with the second scale's StateTime within 1e-9.
    EXPECT_NEAR(stamp, settings_.ScaleStatesCopy()[1].StateTime, 1e-9);
    EXPECT_EQ(found[3], "200 Ok");
    struct Case {
        const char* line;
        Lines reply;
    } cases[] = {
        {"ScaleLastSend 10.0.0.3", {"", "", "", "203 Scale not found"}},
        {"ScaleLastSend 010.0.0.1", {"", "", "", "203 Scale not found"}},
        {"ScaleLastSend", {"", "", "", "204 Bad param"}},
        {"scalelastsend 10.0.0.1 10.0.0.2", {"", "", "", "204 Bad param"}},
        {"Status", {"400 Unknown Command"}},
    };
    for (const Case& k : cases) {
        states->SendLine(k.line);
        EXPECT_EQ(states->ReadLines(k.reply.size()), k.reply) << k.line;
    }
    states->SendLine("quit");
    // quit here also uses the four-line shape, and then the server closes the connection.
    EXPECT_EQ(states->ReadLines(4), (Lines{"", "", "", "200"}));
    EXPECT_TRUE(states->ClosedByServer());
    stat->SendLine("quit");
    EXPECT_EQ(stat->ReadLine(), "ok");
}

TEST_F(ServicePorts, RestartTCPServersDropsEveryConnectionAndListensAgain) {
    StartService();
    auto c = Command();
    auto log = Connect(kLogPort);
    log->ReadLines(3);
    auto stat = Connect(kStatPort);
    auto states = Connect(kCmdStatPort);
    states->ReadLine();
    // One command drops all four connections, this one too after its 200.
    EXPECT_EQ(Ask(*c, "RestartTCPServers"), Lines{"200"});
    for (TPortClient* client : {c.get(), log.get(), stat.get(), states.get()})
        EXPECT_TRUE(client->ClosedByServer());
    // The listeners come back a moment later, so the new connections retry.
    auto again = ConnectEventually(kCommandPort);
    EXPECT_EQ(again->ReadLine(), "200 Hi, this Zemta service!");
    EXPECT_EQ(Ask(*again, "SendAll"), Lines{"200"});
    auto statAgain = ConnectEventually(kStatPort);
    statAgain->SendLine("ConfigClient");
    EXPECT_EQ(statAgain->ReadLine(), "1");
}

TEST_F(ServicePorts, ShutdownEndsTheLoopWithTheWorkersJoinedAndSavesNothing) {
    WriteIni("[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\n");
    const std::string before = testutil::ReadFile(Ini());
    StartService(true);
    // All five fakes must already be built when StartService returns.
    EXPECT_EQ(running_, 5);
    auto stat = Connect(kStatPort);
    stat->SendLine("RetryQuery");
    EXPECT_EQ(stat->ReadLine(), "5");
    auto c = Command();
    EXPECT_EQ(Ask(*c, "Shutdown"), Lines{"200"});
    // A second Shutdown is still answered with 200.
    EXPECT_EQ(Ask(*c, "Shutdown"), Lines{"200"});
    // The loop ends by itself after Shutdown, with every worker joined, and the settings file is
    // byte for byte unchanged.
    loop_.join();
    EXPECT_EQ(running_, 0);
    EXPECT_EQ(testutil::ReadFile(Ini()), before);
    service_.reset();
}

TEST_F(ServicePorts, StopRequestStopsTheWorkersAndSavesTheSections) {
    WriteIni("[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\n");
    StartService(true);
    fs::create_directories(home_ + "/Query");
    // Files ending .dat, .cmd, .lck and upper-case .DAT are expected to go; keep.txt must stay.
    for (const char* name : {"a.dat", "a.cmd", "a.lck", "b.DAT", "keep.txt"})
        std::ofstream(home_ + "/Query/" + name) << "x";
    auto c = Command();
    EXPECT_EQ(Ask(*c, "DeleteSendQueries"), Lines{"200"});
    // The files go one after the other: wait for the last, not the first.
    auto anyLeft = [&] {
        return fs::exists(home_ + "/Query/a.dat") || fs::exists(home_ + "/Query/a.cmd") ||
               fs::exists(home_ + "/Query/a.lck") || fs::exists(home_ + "/Query/b.DAT");
    };
    // Waits up to 250 × 20 ms, 5 s in all, for the last of the files.
    for (int i = 0; i < 250 && anyLeft(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(anyLeft());
    EXPECT_TRUE(fs::exists(home_ + "/Query/keep.txt"));
    // The workers are made anew after the deletion, so the count returns to 5.
    for (int i = 0; i < 250 && running_ != 5; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(running_.load(), 5);  // recreated
    StopService();
    EXPECT_EQ(running_, 0);
    ini::TMemIniFile file(Ini());
    // StopService writes the sections in full: 19 global keys and 128 field entries, where the
    // file began with only two FieldsConfig keys.
    EXPECT_EQ(file.ReadSection("GlobalSettings").size(), 19u);
    EXPECT_EQ(file.ReadSection("FieldsConfig").size(), 128u);
}

}  // namespace

namespace {

// Many log clients come and go while several threads log: every client that
// stays to the end receives the lines logged after it asked, in order.
// A peer that closes, and every client a stop closes, is no error: nothing of
// it reaches the log file at its default threshold (errors only).
TEST_F(ServicePorts, ClientsClosingOrClosedByAStopWriteNoErrorLine) {
    StartService();
    auto log = Connect(kLogPort);
    log->ReadLines(3);
    auto stat = Connect(kStatPort);
    stat->SendLine("Scales");
    EXPECT_EQ(stat->ReadLine(), "0");
    {
        // This log client and stat client close by leaving the scope, the peer closing first.
        auto leaving = Connect(kLogPort);
        leaving->ReadLines(3);
        auto leavingStat = Connect(kStatPort);
        leavingStat->SendLine("Scales");
        leavingStat->ReadLine();
    }
    // Gives the server time to see those closes before the stop closes the rest.
    std::this_thread::sleep_for(300ms);
    StopService();
    const std::string file = LogFile();
    // Error lines do reach the file, so the checks below do not pass just because nothing was
    // written.
    EXPECT_NE(file.find("Settings: Error in field config."), std::string::npos) << file;  // errors do
    EXPECT_EQ(file.find("Connection closed gracefully."), std::string::npos) << file;
    EXPECT_EQ(file.find("LogExecute~Error"), std::string::npos) << file;
    EXPECT_EQ(file.find("StatExecute: "), std::string::npos) << file;
}

TEST_F(ServicePorts, LogClientsComingAndGoingWhileThreadsLog) {
    // Eight clients of one address, each reconnecting at once: a connection
    // just closed may still count, so the limit per address is set above them.
    WriteIni("[Limits]\r\nMaxConnectionsPerPeer=20\r\n");
    StartService();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // Six writers log levels 0 to 5 without pause, except for 1 ms after every 64th line.
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                service_->WriteLog("writer " + std::to_string(w) + " line " + std::to_string(i), i % 6);
                if (i % 64 == 0) std::this_thread::sleep_for(1ms);
            }
        });
    std::atomic<int> sessions{0}, failures{0};
    std::vector<std::thread> clients;
    // 8 threads × 15 rounds. Each session must get the greeting. Odd rounds end with quit, while
    // even ones just close.
    for (int k = 0; k < 8; ++k)
        clients.emplace_back([&] {
            for (int round = 0; round < 15; ++round) {
                try {
                    TPortClient client(address_, kLogPort);
                    if (client.ReadLines(3)[1] != "This Zemta log server.") ++failures;
                    for (int ask = 0; ask < 3; ++ask) {
                        client.SendLine("more");
                        std::this_thread::sleep_for(2ms);
                    }
                    if (round % 2) client.SendLine("quit");  // the others just hang up
                    ++sessions;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& t : clients) t.join();

    // A last client drains what is queued. A marker is then logged before the writers stop, and it
    // must still come through among their lines.
    TPortClient last(address_, kLogPort);
    last.ReadLines(3);
    last.SendLine("x");
    while (!last.Silent(200ms)) last.ReadLine();
    service_->WriteLog("the very last line", 5);
    stop = true;
    for (std::thread& t : writers) t.join();
    last.SendLine("x");
    // Reads until the marker or a time-out.
    std::string line;
    bool seen = false;
    while (!seen && (line = last.ReadLine()) != "<timeout>") seen = line.ends_with("] the very last line");
    EXPECT_TRUE(seen);
    EXPECT_EQ(sessions, 8 * 15);
    EXPECT_EQ(failures, 0);
    auto stat = Connect(kStatPort);
    // The server counts log clients down some time after they leave. It polls up to 100 × 20 ms
    // until only the last client is counted.
    for (int i = 0; i < 100; ++i) {
        stat->SendLine("LogClient");
        if (stat->ReadLine() == "1") break;
        std::this_thread::sleep_for(20ms);
        ASSERT_LT(i, 99) << "log clients not counted down";
    }
}

}  // namespace
