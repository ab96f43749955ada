#pragma once
// The levelled event log of the driver and the service.
//
// Lines are Windows-1251 bytes ended by CR LF. Each event reaches the file in
// one write() on a descriptor opened with O_APPEND, so two writers that share a
// file (two objects for one scale) never lose or interleave a line. The writer
// never reports a failure: a line that cannot be written is lost.

#include <cstdint>
#include <mutex>
#include <string>

class TSystemLog {
  public:
    enum : uint8_t {
        loTime = 0x01,     // 't' writes "[hh:nn:ss.zzz] "
        loDate = 0x02,     // 'd' writes "[dd.mm.yyyy] "
        loCounter = 0x04,  // '#' writes "00001: "
        loHeader = 0x10,   // the first event is preceded by the header block
        loRewrite = 0x20,  // the first event starts the file afresh
        loOff = 0x80       // every event is dropped
    };

    explicit TSystemLog(uint8_t options);
    ~TSystemLog();
    TSystemLog(const TSystemLog&) = delete;
    TSystemLog& operator=(const TSystemLog&) = delete;

    void SetOptions(uint8_t options);
    uint8_t GetOptions() const;

    // name: UTF-8 path. Without an extension ".log" is added; without a folder
    // the file goes beside the module (library or program) holding this code.
    // Lines held before the first name are written to it. A later name only
    // redirects the following events: no file is deleted or renamed, since the
    // new name may be another scale's log in use.
    void SetFileName(const std::string& name);
    // A copy: another thread may give the writer a new name meanwhile.
    std::string GetFileName() const;

    // Events below the level are dropped (default 5).
    void SetLevel(int level);
    int GetLevel() const;

    // text: Windows-1251 bytes. "#CR", "#Line" and "#Header" (any case) write
    // an empty line, a row of stars and the header block.
    void WriteEvent(const std::string& text, int level);

  private:
    std::string HeaderBlock(double now) const;

    mutable std::mutex mutex_;
    bool written_ = false;
    int counter_ = 0;
    std::string template_ = "#etdl";
    std::string fileName_;
    uint8_t options_ = 0;
    int level_ = 5;
    std::string held_;  // bytes emitted while there is no file name
};
