# Makes the Windows installer: `cmake -DSETTINGS=<installer-settings.cmake> -P make_installer.cmake`,
# as the build does. Values given with -D before the settings win over theirs (a test makes a
# signed installer of its own that way).
#
# The programs are copied into FILES_DIR, where the installer script takes them from, and signed
# there when a certificate is given (SIGN_PKCS12); makensis then signs the uninstaller before it
# packs it, and the installer once it is written. A customer's back-end goes in as given: whether
# and by whom it is signed is theirs to decide.

macro(inventory_default name)
  if(NOT DEFINED ${name})
    set(${name} ${ARGN})
  endif()
endmacro()
include("${SETTINGS}")
include("${CMAKE_CURRENT_LIST_DIR}/sign_file.cmake")

file(REMOVE_RECURSE "${FILES_DIR}")
file(MAKE_DIRECTORY "${FILES_DIR}")
file(REMOVE "${OUTPUT}")
get_filename_component(_output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_output_dir}")

set(_makensis_arguments -V2 -INPUTCHARSET UTF8 "-DCONFIG=${CONFIG}" "-DFILES=${FILES_DIR}" "-DOUTFILE=${OUTPUT}")
file(COPY_FILE "${SHELL_EXE}" "${FILES_DIR}/marbeck-inventory.exe")
file(COPY_FILE "${CHECK_EXE}" "${FILES_DIR}/webview2-check.exe")
file(COPY_FILE "${BACKEND_EXE}" "${FILES_DIR}/inventory-backend.exe")
if(SIGN_PKCS12)
  if(NOT OSSLSIGNCODE)
    # A build configured without a certificate has not looked for it.
    find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  endif()
  set(SIGN_WORK_DIR "${FILES_DIR}")
  set(_ours marbeck-inventory.exe webview2-check.exe)
  if(SIGN_BACKEND)
    list(APPEND _ours inventory-backend.exe)
  endif()
  foreach(_program IN LISTS _ours)
    inventory_sign("${FILES_DIR}/${_program}")
  endforeach()
  # What makensis's signing steps need; the password itself is never written here.
  set(_sign_settings "${FILES_DIR}/sign-settings.cmake")
  file(WRITE "${_sign_settings}" "")
  foreach(_name OSSLSIGNCODE SIGN_PKCS12 SIGN_PASSWORD_FILE SIGN_TIMESTAMP_URL SIGN_DESCRIPTION SIGN_URL SIGN_WORK_DIR)
    file(APPEND "${_sign_settings}" "set(${_name} [==[${${_name}}]==])\n")
  endforeach()
  list(APPEND _makensis_arguments "-DSIGN_COMMAND=\"${CMAKE_COMMAND}\" \"-DSIGN_SETTINGS=${_sign_settings}\""
       "-DSIGN_SCRIPT=${CMAKE_CURRENT_LIST_DIR}/sign_file.cmake")
endif()

execute_process(COMMAND "${MAKENSIS}" ${_makensis_arguments} "${SCRIPT}" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "makensis could not make ${OUTPUT}")
endif()
