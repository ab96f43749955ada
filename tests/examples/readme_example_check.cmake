# cmake -DREADME=... -DEXAMPLE=... -P readme_example_check.cmake
# The client guide (docs/clients.md) shows the client example from its first #include on; it must be the
# example's source as it is, so that what a reader copies is what the tests build.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${example}" "#include <cstdio>" start)
if(start LESS 0)
  message(FATAL_ERROR "${EXAMPLE} no longer starts its code with #include <cstdio>")
endif()
string(SUBSTRING "${example}" ${start} -1 code)
string(STRIP "${code}" code)
string(FIND "${readme}" "${code}" found)
if(found LESS 0)
  message(FATAL_ERROR "The client guide's example differs from ${EXAMPLE}")
endif()
