# Compiles one HLSL entry point to SPIR-V with the register shifts of the Vulkan backend (b 0, t 100,
# u 200, s 300), validates the result and fails when the module declares no entry point (the
# compiler only warns about a wrong entry name). Called with GLSLANG, SPIRV_VAL, SPIRV_DIS, SOURCE,
# STAGE, ENTRY and OUTPUT.
execute_process(
  COMMAND ${GLSLANG} -D -V -S ${STAGE} -e ${ENTRY} --target-env vulkan1.1 --hlsl-iomap --sub 0 --stb 100
          --suavb 200 --sbb 200 --sib 200 --ssb 300 -o ${OUTPUT} ${SOURCE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${SOURCE} (${ENTRY}) does not compile:\n${out}")
endif()
execute_process(COMMAND ${SPIRV_VAL} ${OUTPUT} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${OUTPUT} is not valid SPIR-V:\n${out}")
endif()
execute_process(COMMAND ${SPIRV_DIS} ${OUTPUT} RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT listing MATCHES "OpEntryPoint")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${OUTPUT} declares no entry point (is \"${ENTRY}\" in ${SOURCE}?)")
endif()
