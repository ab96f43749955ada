#pragma once
// The client side of creation: a ProgID names a class in HKEY_CLASSES_ROOT, the
// class names the library that serves it, and the library's DllGetClassObject hands
// out the factory that makes the object. Libraries are opened once per path
// (RTLD_NOW | RTLD_LOCAL) and never closed, so objects and their code stay valid for
// the life of the process.

#include <string>
#include <string_view>

#include "platform/com/interfaces.h"

namespace com {

// HKCR\<progId>\CLSID. CO_E_CLASSSTRING when the ProgID is not registered or
// malformed (empty or holding a key separator).
HRESULT CLSIDFromProgID(std::string_view progId, GUID& clsid);

// Creates an object of the class and asks it for iid. On failure error (when given)
// receives a sentence that says what went wrong: the class is not registered
// (REGDB_E_CLASSNOTREG), the library cannot be loaded (CO_E_DLLNOTFOUND, with the
// path and the loader's message), it lacks the entry point (CO_E_ERRORINDLL), or the
// code its factory returned.
HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, const GUID& iid, void** object,
                         std::string* error = nullptr);

}  // namespace com
