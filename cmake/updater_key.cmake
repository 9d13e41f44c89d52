# The updater's minisign public key is a build setting. A build without one
# gets a throwaway key pair made here (its secret key stays in the build
# folder), so updates of such a build verify against a key nobody else holds.
if(TALVORO_UPDATER_PUBKEY)
  set(TALVORO_UPDATER_PUBKEY_VALUE "${TALVORO_UPDATER_PUBKEY}")
else()
  set(_key_dir ${CMAKE_BINARY_DIR}/updater-key)
  # Base64 of the whole two-line public-key file. minisign names the key id
  # without its leading zeros, so one key in 256 makes a shorter file than the
  # setting's 152 characters: such a key is made again.
  execute_process(COMMAND base64 -w0 ${_key_dir}/talvoro.pub
    OUTPUT_VARIABLE TALVORO_UPDATER_PUBKEY_VALUE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(LENGTH "${TALVORO_UPDATER_PUBKEY_VALUE}" _len)
  foreach(_try RANGE 20)
    if(_len EQUAL 152)
      break()
    endif()
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${_key_dir})
    execute_process(
      COMMAND ${MINISIGN} -G -W -f -p ${_key_dir}/talvoro.pub -s ${_key_dir}/talvoro.key
      OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the throwaway updater key")
    endif()
    message(STATUS "Updater: throwaway key made in ${_key_dir}")
    execute_process(COMMAND base64 -w0 ${_key_dir}/talvoro.pub
      OUTPUT_VARIABLE TALVORO_UPDATER_PUBKEY_VALUE OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(LENGTH "${TALVORO_UPDATER_PUBKEY_VALUE}" _len)
  endforeach()
  set(TALVORO_UPDATER_SECRET_KEY_FILE ${_key_dir}/talvoro.key CACHE INTERNAL "")
endif()
