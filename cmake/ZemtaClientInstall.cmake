# The driver as a library for other programs. `cmake --install` lays out, beside the
# programs, what a client program builds against: the platform/com headers, the
# static libraries behind them and a package file, so that
#
#   find_package(ZemtaClient REQUIRED)                  # CMAKE_PREFIX_PATH=/opt/zemta
#   target_link_libraries(my-program PRIVATE Zemta::Client)
#
# builds a program that creates "ZemtaDriver.ZemtaOLEDriver" by name. The installed
# driver itself is stripped: clients and scales need no debug information.
include(CMakePackageConfigHelpers)

add_library(zemta_client INTERFACE)
set_target_properties(zemta_client PROPERTIES EXPORT_NAME Client)
target_link_libraries(zemta_client INTERFACE zemta_com)
target_compile_features(zemta_client INTERFACE cxx_std_20)

install(TARGETS zemta_client zemta_com zemta_registry zemta_io zemta_text
  EXPORT ZemtaClientTargets
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)
# Every header of the client's view, and nothing of the programs.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/com/ DESTINATION include/platform/com
  FILES_MATCHING PATTERN "*.h")
install(EXPORT ZemtaClientTargets NAMESPACE Zemta:: DESTINATION lib/cmake/ZemtaClient)

set(zemta_client_config ${CMAKE_BINARY_DIR}/generated/ZemtaClientConfig.cmake)
file(WRITE ${zemta_client_config} [=[
# Zemta client API: link Zemta::Client to create the scale driver by name.
include("${CMAKE_CURRENT_LIST_DIR}/ZemtaClientTargets.cmake")
]=])
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/ZemtaClientConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${zemta_client_config} ${CMAKE_BINARY_DIR}/generated/ZemtaClientConfigVersion.cmake
  DESTINATION lib/cmake/ZemtaClient)

# Runs after the driver's own install rule (this file is included after every folder).
if(CMAKE_STRIP)
  install(CODE "
    set(zemta_driver \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/ZemtaDriver.so\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${zemta_driver}\" RESULT_VARIABLE zemta_strip)
    if(NOT zemta_strip EQUAL 0)
      message(FATAL_ERROR \"Cannot strip \${zemta_driver}\")
    endif()
    message(STATUS \"Stripped: \${zemta_driver}\")")
endif()
