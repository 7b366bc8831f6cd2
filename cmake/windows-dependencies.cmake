# What the Windows cross build uses in place of the build host's Linux libraries. Included by the
# toolchain file right after project(), before the top level looks for its packages.
#
# - spdlog, fmt and nlohmann-json are used header-only: just their folders (never all of
#   /usr/include) are copied into <build>/staged-include, and the targets the top level expects
#   (spdlog::spdlog_header_only, nlohmann_json::nlohmann_json) point there. find_package() finds them through
#   CMake's package redirects folder, which it searches before anything else.
# - cpp-httplib: Debian ships it as a compiled Linux library whose header holds declarations only,
#   so nothing in the Windows build may use it (the health probe speaks HTTP itself, the demo
#   back-end has a Winsock server of its own). An empty pkg-config entry keeps the top level's
#   check satisfied without putting a Linux header or library on any command line.
# - Programs of the build (tests) run under Wine, in a prefix inside the build tree.

set(INVENTORY_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
foreach(_folder spdlog fmt nlohmann)
  file(COPY /usr/include/${_folder} DESTINATION ${INVENTORY_STAGED_INCLUDE})
endforeach()

add_library(inventory_staged_spdlog INTERFACE IMPORTED)
set_target_properties(inventory_staged_spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${INVENTORY_STAGED_INCLUDE}
  # Debian's spdlog is configured for an external fmt (tweakme.h); both are used header-only.
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
add_library(spdlog::spdlog_header_only ALIAS inventory_staged_spdlog)

add_library(inventory_staged_json INTERFACE IMPORTED)
set_target_properties(inventory_staged_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${INVENTORY_STAGED_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS inventory_staged_json)

foreach(_package spdlog nlohmann_json)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${_package}-config.cmake
       "# Staged header-only for the Windows build; the target is defined by windows-dependencies.cmake.\n")
endforeach()

set(_pkgconfig_dir ${CMAKE_BINARY_DIR}/staged-pkgconfig)
file(WRITE ${_pkgconfig_dir}/cpp-httplib.pc
     "Name: cpp-httplib\nDescription: not available to the Windows build (Linux-only library)\nVersion: 0.11.4\nCflags:\nLibs:\n")
set(ENV{PKG_CONFIG_LIBDIR} ${_pkgconfig_dir})
set(ENV{PKG_CONFIG_PATH} "")

# wine-run: wine64 with the build tree's own prefix, quiet; it becomes the program. Every program
# the build runs (test discovery) and every test ctest starts goes through wine-test-run, which
# calls it with the output buffered.
find_program(INVENTORY_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(INVENTORY_WINE64 NAMES wine64 REQUIRED)
get_filename_component(_wine_dir ${INVENTORY_WINE64} DIRECTORY)
find_program(INVENTORY_WINESERVER NAMES wineserver HINTS ${_wine_dir} /usr/lib/wine REQUIRED)
set(INVENTORY_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-test-run.in ${CMAKE_BINARY_DIR}/wine-test-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-test-run)
