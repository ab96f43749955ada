#pragma once
// The names clients and the hive know the driver by. They never change: programs
// in the field create the driver by this ProgID and find its class by this CLSID.

#include "platform/com/guid.h"
#include "platform/com/server.h"

inline constexpr com::GUID CLSID_ZemtaOLEDriver = com::GuidLiteral("{0E1FB13F-004C-455F-8ECE-BBD687560BCF}");
inline constexpr com::GUID IID_IZemtaOLEDriver = com::GuidLiteral("{044EEE27-3C97-4822-BE9F-850F66AE3AC7}");
inline constexpr com::GUID LIBID_ZemtaDriver = com::GuidLiteral("{32BDB528-C100-458B-97F6-FC91CB44ADA7}");

inline constexpr char kDriverProgId[] = "ZemtaDriver.ZemtaOLEDriver";
// The source a client sees on an exception raised inside a member.
inline constexpr char16_t kDriverSource[] = u"ZemtaDriver.ZemtaOLEDriver";

// Everything self-registration writes besides the library's own path.
inline com::ServerRegistration DriverRegistration() {
    return {CLSID_ZemtaOLEDriver,
            kDriverProgId,
            "OLE-Driver for Zemta scale",
            "Free",
            LIBID_ZemtaDriver,
            "1.0",
            "Zemta OLE-Driver Library",
            "409",
            IID_IZemtaOLEDriver,
            "IZemtaOLEDriver"};
}
