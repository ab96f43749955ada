#pragma once
// The machine-wide switches of the driver, read once when an object is created from
// HKEY_LOCAL_MACHINE\Software\ZEMTA\ZemtaDriver\Settings\ (the control centre's
// settings dialog writes them; the driver never does).

#include "common/driver_state_folder.h"  // the key, as the control centre writes it

struct MScaleData;

// Reads EnableShowProgress, EnableLogFile, ReWriteLog, EnableDebug, LogMaxEvent,
// EnableLongText and DefaulValues\BarCodeType into the record, creating the keys when
// missing. The first value that cannot be read (of the wrong type) ends the reading
// quietly: the fields after it keep what they had. Then, on its own, the value
// SessionCode, so that a site whose scales use another access code can say so, and
// FunctionPassword, the password the settings block gives the scale's protected functions
// by default and in place of a password text that is no whole number, and
// FirmwareSessionCode, the access code of the firmware-transfer session, ScaleLockWait,
// the longest wait in seconds for another operation's hold of a scale (a negative value
// keeps the ten minutes), and the state folder (StateFolder, or the default beside the hive).
void LoadDriverSettings(MScaleData& data);
