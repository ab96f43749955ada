/*
 * Declares the class, type library and interface ids and the ProgID of the test component,
 * together with the Registration() record that the server registers and unregisters.
 */
#pragma once
// Identifiers of the small component library the creation tests load.

#include "platform/com/server.h"

namespace comtest {

inline constexpr com::GUID kClsid = com::GuidLiteral("{6A0D4C1E-2B7F-4E51-9C3A-1D2E3F405162}");
inline constexpr com::GUID kLibId = com::GuidLiteral("{6A0D4C1E-2B7F-4E51-9C3A-1D2E3F405163}");
inline constexpr com::GUID kIid = com::GuidLiteral("{6A0D4C1E-2B7F-4E51-9C3A-1D2E3F405164}");
inline constexpr const char* kProgId = "ZemtaTest.Counter";

inline com::ServerRegistration Registration() {
    return {kClsid, kProgId, "Counter for tests", "Free", kLibId, "1.0", "Counter Library",
            "409",  kIid,    "ICounter"};
}

}  // namespace comtest
