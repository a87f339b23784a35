# Builds one probe target and passes only when the compiler refuses it with
# the expected words. -DBUILD_DIR, -DTARGET, -DEXPECT, -DSTALE (a reason the
# probe cannot run, or empty).
if(STALE)
  message(FATAL_ERROR "${STALE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled; the compiler should have refused it with \"${EXPECT}\"")
endif()
string(FIND "${output}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} was refused, but not with \"${EXPECT}\":\n${output}")
endif()
message(STATUS "${TARGET} refused as it should be: ${EXPECT}")
