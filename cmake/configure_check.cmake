# Configures the source tree SRC into the scratch folder OUT with the cache
# settings in SETTINGS (a ;-list of -D options) and fails when the configure
# step fails; OUT is removed afterwards. The test
# BuildOptions.ConfiguresWithoutTests runs it (cmake -P).
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${OUT} -G ${GENERATOR} ${SETTINGS}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(REMOVE_RECURSE ${OUT})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with ${SETTINGS} failed:\n${err}")
endif()
