#pragma once
// The job kinds: the facts every peer knows of a kind (command number, import
// extensions, names: common/service_protocol.h) with the two steps a worker runs
// for it. The import scan, the job files, the workers and the journals read this
// table, so a new kind is one row of facts and one row here with its load and
// send steps.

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

struct TJobKind : TJobKindFacts {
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

// The steps of the job's kind: LoadCommandData gives the job fresh data and
// runs the load step, SendCommandData the send step; both false for a command
// number no kind has.
bool LoadCommandData(TJobContext& job);
bool SendCommandData(TJobContext& job);
