# Cross build for 64-bit Windows with MinGW-w64 (Debian's gcc-mingw-w64-x86-64-posix: the POSIX
# thread model, which std::thread and std::mutex need).
#
# The program must start on a Windows machine that has no MinGW installed, so the C and C++
# runtimes and winpthread are linked in statically: marbeck-inventory.exe needs only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The Linux libraries of the build host cannot be linked into a Windows program. Right after the
# project() call of this project (and not of CMake's own try_compile projects), this stages the
# header-only ones and runs the programs under Wine; see the file itself.
set(CMAKE_PROJECT_marbeck_inventory_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-dependencies.cmake)
