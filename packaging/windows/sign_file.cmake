# Code signing of the Windows programs we ship, with osslsigncode: included by make_installer.cmake,
# which signs the programs before they are packed, and run as a script by makensis for the
# uninstaller it makes and the installer it wrote (`cmake -DSIGN_SETTINGS=<file> -DFILE=<exe> -P
# sign_file.cmake`).
#
# The settings (written by make_installer.cmake): OSSLSIGNCODE, SIGN_PKCS12, SIGN_PASSWORD_FILE,
# SIGN_TIMESTAMP_URL, SIGN_DESCRIPTION, SIGN_URL, SIGN_WORK_DIR. The certificate's password comes
# from SIGN_PASSWORD_FILE or else the environment variable INVENTORY_SIGN_PASSWORD, and reaches
# osslsigncode only through a file: never on a command line, where the build's output and every
# user's process list would show it.

function(inventory_sign file)
  set(_arguments sign -pkcs12 "${SIGN_PKCS12}" -h sha256 -n "${SIGN_DESCRIPTION}")
  if(SIGN_URL)
    list(APPEND _arguments -i "${SIGN_URL}")
  endif()
  if(SIGN_TIMESTAMP_URL)
    list(APPEND _arguments -ts "${SIGN_TIMESTAMP_URL}")
  endif()
  set(_password_copy "")
  if(SIGN_PASSWORD_FILE)
    list(APPEND _arguments -readpass "${SIGN_PASSWORD_FILE}")
  elseif(DEFINED ENV{INVENTORY_SIGN_PASSWORD})
    # Written into a folder only we may enter, and removed right after use.
    string(RANDOM LENGTH 16 _name)
    set(_private "${SIGN_WORK_DIR}/private")
    file(MAKE_DIRECTORY "${_private}")
    file(CHMOD "${_private}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(_password_copy "${_private}/${_name}")
    file(WRITE "${_password_copy}" "$ENV{INVENTORY_SIGN_PASSWORD}")
    list(APPEND _arguments -readpass "${_password_copy}")
  endif()
  set(_signed "${file}.signed")
  file(REMOVE "${_signed}")
  execute_process(COMMAND "${OSSLSIGNCODE}" ${_arguments} -in "${file}" -out "${_signed}"
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(_password_copy)
    file(REMOVE "${_password_copy}")
  endif()
  if(NOT _status EQUAL 0)
    file(REMOVE "${_signed}")
    if(_output MATCHES "Wrong password|mac verify failure")
      set(_why "the certificate's password is wrong (it comes from INVENTORY_SIGN_PASSWORD_FILE or the environment variable INVENTORY_SIGN_PASSWORD)")
    elseif(SIGN_TIMESTAMP_URL AND _output MATCHES "[Tt]imestamp|TSA|curl|HTTP|connect")
      set(_why "the time-stamp server ${SIGN_TIMESTAMP_URL} did not answer as it should")
    else()
      set(_why "osslsigncode failed")
    endif()
    message(FATAL_ERROR "Could not sign ${file} with ${SIGN_PKCS12}: ${_why}.\nosslsigncode said:\n${_output}")
  endif()
  file(RENAME "${_signed}" "${file}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SIGN_SETTINGS OR NOT FILE)
    message(FATAL_ERROR "usage: cmake -DSIGN_SETTINGS=<settings> -DFILE=<program> -P sign_file.cmake")
  endif()
  include("${SIGN_SETTINGS}")
  inventory_sign("${FILE}")
  message(STATUS "Signed ${FILE}")
endif()
