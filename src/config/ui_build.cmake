# Builds the web interface into ui/dist (the page folder that gets embedded).
# Installs the locked npm packages first when a fresh checkout has none.
#   cmake -DUI_DIR=... -DSTAMP=... -P ui_build.cmake
find_program(NPM npm REQUIRED)
if(NOT EXISTS ${UI_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run --silent build WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the interface build failed")
endif()
file(TOUCH ${STAMP})
