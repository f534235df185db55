# kivo_firmware_library(<target> [DATA_BYTES n] [RX_SLOTS n] [TX_SLOTS n] [SPY_SLOTS n]
#                       [CHECKS edm...] [TABLES] [CLOCK_HOOK])
#
# A static library of the KIVO engine for a node firmware: no trace file, no system clock (with
# CLOCK_HOOK the application supplies DateTime KivoClock(void)), the given record capacity and
# queue depths, only the check methods of the listed EDMs (2 sum, 3 CRC-8, 4 CRC-16, 5 CRC-32;
# an EDM without check bytes is always handled), computed with one 256-entry table each (TABLES)
# or without any (CRC-16 by shifts and exclusive ors, CRC-8 and CRC-32 from 16-entry tables).
# It generates the configuration
# header kivo_config.h; linking <target> gives the application that header and KIVO_CONFIG.
# Defaults: 64 data bytes, Rx 4, TX 4 and no monitor queue, all four checks, without tables.
set(KIVO_FIRMWARE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../kivo)

function(kivo_firmware_library target)
  cmake_parse_arguments(PARSE_ARGV 1 FW "TABLES;CLOCK_HOOK" "DATA_BYTES;RX_SLOTS;TX_SLOTS;SPY_SLOTS"
                        "CHECKS")
  foreach(pair DATA_BYTES=64 RX_SLOTS=4 TX_SLOTS=4 SPY_SLOTS=0)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 key)
    list(GET pair 1 default)
    if(NOT DEFINED FW_${key})
      set(FW_${key} ${default})
    endif()
  endforeach()
  if(NOT DEFINED FW_CHECKS)
    set(FW_CHECKS 0 1 2 3 4 5 6 7) # every method
  endif()
  set(mask 0)
  foreach(edm ${FW_CHECKS})
    if(NOT edm MATCHES "^[0-7]$")
      message(FATAL_ERROR "kivo_firmware_library: CHECKS takes EDMs 0..7, not '${edm}'")
    endif()
    math(EXPR mask "${mask} | (1 << ${edm})")
  endforeach()
  math(EXPR mask_hex "${mask}" OUTPUT_FORMAT HEXADECIMAL)

  set(KIVO_FW_NAME ${target})
  set(KIVO_FW_DATA_BYTES ${FW_DATA_BYTES})
  # 3 header, 3 + 3 address, 3 flag and 4 check bytes besides the data.
  math(EXPR KIVO_FW_PACKET_BYTES "${FW_DATA_BYTES} + 16")
  set(KIVO_FW_RX_SLOTS ${FW_RX_SLOTS})
  set(KIVO_FW_TX_SLOTS ${FW_TX_SLOTS})
  set(KIVO_FW_SPY_SLOTS ${FW_SPY_SLOTS})
  set(KIVO_FW_CHECKS ${mask_hex})
  if(FW_TABLES)
    set(KIVO_FW_TABLES 1)
    set(form t)
  else()
    set(KIVO_FW_TABLES 0)
    set(form f)
  endif()
  if(FW_CLOCK_HOOK)
    set(KIVO_FW_CLOCK_LINE "#define KIVO_CLOCK_HOOK 1 /* the application supplies KivoClock() */")
    set(form ${form}h)
  else()
    set(KIVO_FW_CLOCK_LINE "/* no clock: every time stamp is 0 */")
  endif()
  string(SUBSTRING ${mask_hex} 2 -1 mask_digits)
  set(KIVO_FW_SYMBOL
      "_kivo_d${FW_DATA_BYTES}r${FW_RX_SLOTS}t${FW_TX_SLOTS}s${FW_SPY_SLOTS}c${mask_digits}${form}")

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-config)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kivo_config.h.in ${dir}/kivo_config.h @ONLY)

  # The sources from the list that a build without CMake uses too.
  set(list ${KIVO_FIRMWARE_SOURCE_DIR}/firmware-sources.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} sources REGEX "^[^#]")
  list(TRANSFORM sources PREPEND ${KIVO_FIRMWARE_SOURCE_DIR}/../)
  set(src ${KIVO_FIRMWARE_SOURCE_DIR}/src)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${KIVO_FIRMWARE_SOURCE_DIR}/include ${dir})
  target_include_directories(${target} PRIVATE ${src} ${KIVO_FIRMWARE_SOURCE_DIR}/wire/include)
  target_compile_definitions(${target} PUBLIC KIVO_CONFIG PRIVATE KIVO_BUILDING)
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE
    "$<$<CXX_COMPILER_ID:GNU,Clang>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>")
endfunction()
