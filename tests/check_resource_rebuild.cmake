# The manifest is compiled into the .exe through the resource script, which only
# names it: a changed manifest must still rebuild the resource and the .exe.
file(TOUCH ${MANIFEST})
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -n gugudan
                OUTPUT_VARIABLE plan RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ninja -n failed:\n${plan}")
endif()
if(NOT plan MATCHES "gugudan\\.rc")
  message(FATAL_ERROR "a changed manifest leaves the .exe as it was:\n${plan}")
endif()
