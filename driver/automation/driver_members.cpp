/*
 * Builds the driver's member table once and supplies the helpers the member families use to fill
 * it. DriverMembers runs each family's registration function into one table on first use. The
 * Add*Field helpers turn a pointer to a record field into a getter and, unless the field is
 * read-only, a setter on the object's record. AddCommand wraps an engine operation so that an
 * exception becomes a stored failure code instead of a failed call. The text helpers convert
 * between the record's Windows-1251 and the client's UTF-16, and TextForScale refuses a text
 * holding a NUL before anything is stored.
 */
#include "driver/automation/driver_members.h"

#include <new>

#include "common/value_limits.h"
#include "driver/automation/driver_identity.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/transport_link.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"
#include "platform/text/text.h"

const DriverMemberTable& DriverMembers() {
    // A function-local static, so the table is built once (initialisation is thread-safe by the
    // language) and every later call returns that same table; the families register in the order
    // below.
    static const DriverMemberTable table = [] {
        DriverMemberTable t(kDriverSource);
        RegisterLinkMembers(t);
        RegisterDisplayMembers(t);
        RegisterMessageMembers(t);
        RegisterGoodsMembers(t);
        RegisterSettingsMembers(t);
        RegisterTableMembers(t);
        RegisterAccountMembers(t);
        RegisterDeviceMembers(t);
        RegisterFileMembers(t);
        return t;
    }();
    return table;
}

com::Variant TextValue(const std::string& cp1251) {
    return com::Variant(text::Cp1251ToUtf16(cp1251));
}

std::string RecordText(const com::Variant& value) {
    return text::Utf16ToCp1251(value.ToText());
}

std::string ScaleText(const com::Variant& value) {
    return Utf16ToCp1251Marked(value.ToText());
}

std::optional<std::string> TextForScale(MScaleData& data, const std::string& member,
                                        const com::Variant& value, bool recordText) {
    std::string text = recordText ? RecordText(value) : ScaleText(value);
    // Only the first NUL is reported, one-based: "AB\0C" names place 3 of 4.
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return text;
    RefuseValue(data, member,
                "a NUL character at place " + std::to_string(nul + 1) + " of " + std::to_string(text.size()) +
                    ", which the scale would keep as the end of the text and lose what follows",
                kResultValueRefused, "Nothing was stored.");
    // The refusal has already been recorded in the record, so the caller only stops here without
    // storing anything.
    return std::nullopt;
}

com::Variant BoolValue(bool value) {
    return com::Variant::FromRawBool(value ? 1 : 0);
}

namespace {

template <class Field, class ToVariant, class FromVariant>
void AddField(DriverMemberTable& table, std::u16string name, com::DISPID id, com::VarType type,
              Field MScaleData::*field, Access access, ToVariant toVariant, FromVariant fromVariant) {
    // The getter keeps the member pointer and reads the object's record at each call, so it shows
    // the field's current value rather than one copied at registration.
    auto get = [field, toVariant](TZemtaOLEDriverImpl& d) { return toVariant(d.Data().*field); };
    // A read-only field gets the getter alone; returning here keeps any setter off the table.
    if (access == Access::ReadOnly) {
        table.AddReadOnly(std::move(name), id, type, get);
        return;
    }
    table.AddProperty(std::move(name), id, type, get,
                      [field, fromVariant](TZemtaOLEDriverImpl& d, const com::Variant& v) {
                          d.Data().*field = fromVariant(v);
                      });
}

}  // namespace

void AddBoolField(DriverMemberTable& table, std::u16string name, com::DISPID id, bool MScaleData::*field,
                  Access access) {
    AddField(table, std::move(name), id, com::VarType::Bool, field, access, BoolValue,
             [](const com::Variant& v) { return v.ToBool(); });
}

void AddIntField(DriverMemberTable& table, std::u16string name, com::DISPID id, int MScaleData::*field,
                 Access access) {
    AddField(
        table, std::move(name), id, com::VarType::I4, field, access,
        [](int value) { return com::Variant(static_cast<int32_t>(value)); },
        [](const com::Variant& v) { return v.ToInt(); });
}

void AddTextField(DriverMemberTable& table, std::u16string name, com::DISPID id,
                  std::string MScaleData::*field, Access access) {
    AddField(table, std::move(name), id, com::VarType::BStr, field, access, TextValue, RecordText);
}

void AddDateField(DriverMemberTable& table, std::u16string name, com::DISPID id, double MScaleData::*field,
                  Access access) {
    AddField(
        table, std::move(name), id, com::VarType::Date, field, access,
        [](double value) { return com::Variant::FromDate(value); },
        [](const com::Variant& v) { return v.ToDate(); });
}

void AddCommand(DriverMemberTable& table, std::u16string name, com::DISPID id,
                std::vector<com::VarType> argTypes, Command command) {
    // The name is converted to UTF-8 once, at registration, for the failure messages.
    std::string member = text::Utf16ToUtf8(name);
    table.AddMethod(std::move(name), id, std::move(argTypes), com::VarType::Empty,
                    [member, command = std::move(command)](TZemtaOLEDriverImpl& d,
                                                           const std::vector<com::Variant>& args) {
                        // Sampled before the command runs, so OperationFailed learns the engine's
                        // busy state as the call began, whatever the failed operation left behind.
                        const bool wasBusy = d.Data().Engine && d.Data().Engine->IsBusy();
                        try {
                            command(d, args);
                        } catch (const LinkError& e) {
                            d.OperationFailed(member, e.what(), 405, wasBusy);
                        } catch (const std::exception& e) {
                            d.OperationFailed(member, e.what(), 442, wasBusy);
                        } catch (...) {
                            d.OperationFailed(member, "unknown exception", 442, wasBusy);
                        }
                        // The call always answers an empty value; the outcome is read from the
                        // record afterwards.
                        return com::Variant();
                    });
}
