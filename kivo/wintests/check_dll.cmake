# Asserts what a 32-bit Windows host sees of kivo.dll in `objdump -p`: exactly the exports of kivo.h,
# by their plain (undecorated) names, nothing exported by ordinal only, and an import table that
# names only DLLs every Windows system has (no libgcc_s_*, libstdc++-6, libwinpthread-1).
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=kivo.dll -P check_dll.cmake
cmake_minimum_required(VERSION 3.20)
set(expected_exports ClearStatistics DLLVersion GetRXData GetSPYData GetStatistics GetTXPacket
    KivoClearStatistics KivoDefaultInstance KivoGetRXData KivoGetSPYData
    KivoGetStatistics KivoGetTXPacket KivoInit KivoInstanceSize KivoMyAddress
    KivoRXByteIn KivoRXLineQuiet KivoSendData KivoSetMyAddress MyAddress RXByteIn
    RXLineQuiet SendData SetDebugMode SetMyAddress)
set(system_dlls KERNEL32.DLL MSVCRT.DLL) # compared in upper case

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exports "")
set(imports "")
set(address_entries "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
  if(line MATCHES "^[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)$" AND address_entries STREQUAL "")
    set(address_entries "${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(problems "")
set(sorted_exports ${exports})
list(SORT sorted_exports)
if(NOT sorted_exports STREQUAL expected_exports)
  string(APPEND problems "exports are [${sorted_exports}], expected [${expected_exports}]\n")
endif()
math(EXPR address_count "0x0${address_entries}" OUTPUT_FORMAT DECIMAL)
list(LENGTH expected_exports expected_count)
if(NOT address_count EQUAL expected_count)
  string(APPEND problems "the export address table has ${address_count} entries, "
                         "expected ${expected_count} (exports by ordinal only?)\n")
endif()
if(imports STREQUAL "")
  string(APPEND problems "no import table found\n")
endif()
foreach(dll IN LISTS imports)
  string(TOUPPER "${dll}" upper)
  if(NOT upper IN_LIST system_dlls)
    string(APPEND problems "imports ${dll}, which is not a system DLL\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${DLL}:\n${problems}")
endif()
message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
