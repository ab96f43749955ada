#pragma once
// The members of IZemtaOLEDriver: one table for all driver objects, filled by one
// registration function per member family, each in its own source file
// (members_<family>.cpp). A new family adds its function here and a call in
// DriverMembers().
//
// Conventions every family keeps: texts cross as UTF-16 and live in the record as
// Windows-1251; a boolean reads back as 1 (not -1) and any non-zero value sets it;
// a property accessor that meets an exception answers DISP_E_EXCEPTION with the
// source "ZemtaDriver.ZemtaOLEDriver" and the exception's text (the table does
// that); a command method never fails the call: its outcome is in LastError.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/automation/driver_member_table.h"
#include "driver/engine/scale_data.h"
#include "platform/com/member_table.h"

// Families.
void RegisterLinkMembers(DriverMemberTable& table);      // link, identity, features, status, driver
void RegisterDisplayMembers(DriverMemberTable& table);   // display read-out and error states
void RegisterMessageMembers(DriverMemberTable& table);   // messages and label texts
void RegisterGoodsMembers(DriverMemberTable& table);     // goods, goods transfers, erasing goods and messages
void RegisterSettingsMembers(DriverMemberTable& table);  // the settings block and the unit switches
void RegisterTableMembers(DriverMemberTable& table);     // hot keys and rebate schedules
void RegisterAccountMembers(DriverMemberTable& table);   // sales accounts
void RegisterDeviceMembers(DriverMemberTable& table);    // device, debug, firmware and full reset
void RegisterFileMembers(DriverMemberTable& table);      // text pages, weight units, files, new address

// ---- Helpers for the families ---------------------------------------------------

com::Variant TextValue(const std::string& cp1251);  // record text -> BSTR
std::string RecordText(const com::Variant& value);  // BSTR -> record text
// BSTR -> record text of a value the writes check against the value limits: a character
// with no Windows-1251 form becomes kNoCp1251Form, which the write refuses, not "?".
std::string ScaleText(const com::Variant& value);
com::Variant BoolValue(bool value);  // 1 or 0, as the driver answers
// A text a setter stores for a write to the scale, as ScaleText (recordText: as RecordText,
// for the settings texts, which the write checks against their own forms). A NUL inside
// it would go to the scale as the text's end, and the rest would be lost: such a text is
// refused at once (LastCmdOk 0, code 416, a level-5 line naming member and place), nothing
// is stored and nothing is given.
std::optional<std::string> TextForScale(MScaleData& data, const std::string& member,
                                        const com::Variant& value, bool recordText = false);

enum class Access { ReadOnly, ReadWrite };

// Properties that read (and write) one field of the record as it is.
void AddBoolField(DriverMemberTable& table, std::u16string name, com::DISPID id, bool MScaleData::*field,
                  Access access);
void AddIntField(DriverMemberTable& table, std::u16string name, com::DISPID id, int MScaleData::*field,
                 Access access);
void AddTextField(DriverMemberTable& table, std::u16string name, com::DISPID id,
                  std::string MScaleData::*field, Access access);
void AddDateField(DriverMemberTable& table, std::u16string name, com::DISPID id, double MScaleData::*field,
                  Access access);

// A command method: runs an engine operation under the method guard. An exception
// that leaves it is logged at level 5, the engine's busy flag is cleared and a
// failure code is stored (405 for a transport failure, else 442); the call itself
// still succeeds, as every command does.
using Command = std::function<void(TZemtaOLEDriverImpl& driver, const std::vector<com::Variant>& args)>;
void AddCommand(DriverMemberTable& table, std::u16string name, com::DISPID id,
                std::vector<com::VarType> argTypes, Command command);
