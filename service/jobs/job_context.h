#pragma once
// One job as its loader and sender see it. The worker thread owns the job and
// its driver object; the loaders and senders (one pair per command number)
// read the job's data file and send it. Every attempt runs both, so nothing
// read is kept while the job waits for its retry.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/service_protocol.h"
#include "platform/com/ole_object.h"
#include "service/service_settings.h"

// What a loader keeps between the load and the sends (goods records,
// messages, a settings or hot-key section, label bytes); defined with the
// loaders.
struct TJobData;

struct TJobContext {
    com::OleObject* Driver = nullptr;  // the worker's own driver object
    MServiceValues Settings;           // the worker's copy of the settings for this job
    int32_t CommandNo = -1;            // the job file's command number
    int32_t FontNumber = -1;           // the job file's "FontNumber"; -1 when absent
    std::string DataFileName;          // full path of the job's ".dat"
    std::string OriginalFileName;      // the imported file's name, for the journal
    // The worker's log relay (Windows-1251 text, the worker's prefix added by it).
    std::function<void(int level, const std::string& text)> Log;
    // Records the scale's load state (a TLoadState, as the state port reports it).
    std::function<void(int state)> SetScaleState;
    std::shared_ptr<TJobData> Data;  // filled by the load step, dropped when the attempt ends
    // Set by a send step when the driver or the scale refused the job's data
    // (a value out of range, a file of the wrong size, no picture): no retry
    // can help, so the job goes to "Bad". RefusalReason says why (Windows-1251).
    bool Refused = false;
    std::string RefusalReason;
    // Who refused it: the driver or the scale (an error the driver returned), or
    // else the daemon's own check before anything was sent (the scale's capacity).
    bool RefusedByScale = false;
    // Set by the send step when another program held the scale for the whole of its brief
    // wait: the holder as the driver named it (Windows-1251), for the journal.
    std::string HeldBy;
    // True once the worker has been asked to stop; a long transfer checks it
    // after every batch. Empty: never asked.
    std::function<bool()> Terminated;
};
