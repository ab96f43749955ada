#pragma once
// The job kinds: one row per kind, from the import extensions that make a
// job of it to the two steps a worker runs for it. The import scan, the job
// files, the workers, the journals and the tools all read this table, so a new
// kind is one row here and its load and send steps.

#include <string>
#include <string_view>
#include <vector>

#include "common/service_protocol.h"
#include "service/jobs/job_context.h"

// A step of a job: the load step reads and checks the job's data file into
// job.Data (false: the file cannot be used, the job goes to "Bad"); the send
// step sends what the load step kept through job.Driver (false: the transfer
// failed and is retried, unless the step set job.Refused). Every attempt, the
// first and each retry, runs both steps.
using TJobStep = bool (*)(TJobContext& job);

struct TJobKind {
    int32_t CommandNo;                    // the job file's "CommandNo" (TCommandNo)
    std::vector<std::string> Extensions;  // lower-case import extensions, dot included
    const char* CommandName;              // the job file's "Command"
    const char* JournalName;              // the operation a journal line names
    TJobStep Load;
    TJobStep Send;
};

// Every kind, in the order of their command numbers.
const std::vector<TJobKind>& JobKinds();
// The kind of a command number; nullptr for a number no kind has.
const TJobKind* JobKindOf(int commandNo);
// The kind an import extension (lower case, dot included) makes; nullptr for
// any other text, the empty one included.
const TJobKind* JobKindOfExtension(std::string_view extension);
// The operation a journal line names for a command number; "Error" for a
// number no kind has.
std::string JournalOperationName(int commandNo);
// Every import extension the scan takes, in table order.
std::vector<std::string> ImportExtensions();

// The steps of the job's kind: LoadCommandData gives the job fresh data and
// runs the load step, SendCommandData the send step; both false for a command
// number no kind has.
bool LoadCommandData(TJobContext& job);
bool SendCommandData(TJobContext& job);
