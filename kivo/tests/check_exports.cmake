# Fails unless the shared library LIB exports exactly the functions of its interface.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" rows "${out}")
set(names)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${row}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected ClearStatistics DLLVersion GetRXData GetSPYData GetStatistics GetTXPacket
             KivoClearStatistics KivoDefaultInstance KivoGetRXData KivoGetSPYData
             KivoGetStatistics KivoGetTXPacket KivoInit KivoInstanceSize KivoMyAddress
             KivoRXByteIn KivoRXLineQuiet KivoSendData KivoSetMyAddress MyAddress RXByteIn
             RXLineQuiet SendData SetDebugMode SetMyAddress)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports differ.\n  expected: ${expected}\n  found:    ${names}")
endif()
message(STATUS "exports: ${names}")
