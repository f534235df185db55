# Turns the check, packet and bad records of docs/vectors.txt into a C header for the self-test:
#   cmake -DIN=docs/vectors.txt -DOUT=vectors.h -P vectors.cmake
file(STRINGS ${IN} lines)
set(packets "")
set(bads "")
set(count 0)
set(check_bytes 0 0 0 0 0 0 0 0) # per EDM: width / 8 of its check record, 0 without one

function(hex_list text out)
  string(STRIP "${text}" text)
  if(text STREQUAL "-")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" items "${text}")
  set(c "")
  foreach(item ${items})
    string(APPEND c "0x${item},")
  endforeach()
  set(${out} "${c}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line MATCHES "^check *\\| *([0-7]) *\\|[^|]*\\| *([0-9]+) *\\|")
    math(EXPR bytes "${CMAKE_MATCH_2} / 8")
    list(REMOVE_AT check_bytes ${CMAKE_MATCH_1})
    list(INSERT check_bytes ${CMAKE_MATCH_1} ${bytes})
    continue()
  endif()
  if(NOT line MATCHES "^(packet|bad) *\\|")
    continue()
  endif()
  string(REPLACE "|" ";" columns "${line}")
  set(fields "")
  foreach(c IN LISTS columns)
    string(STRIP "${c}" c)
    list(APPEND fields "${c}")
  endforeach()
  list(GET fields 0 kind)
  list(GET fields 1 name)
  list(GET fields 2 wire)
  hex_list("${wire}" wire_c)
  math(EXPR count "${count} + 1")
  set(decl "static const uint8_t v${count}_wire[] = {${wire_c}};\n")
  if(kind STREQUAL "packet")
    list(GET fields 3 dest)
    list(GET fields 4 src)
    list(GET fields 5 ack)
    list(GET fields 6 cmd)
    list(GET fields 7 edm)
    list(GET fields 8 data)
    hex_list("${data}" data_c)
    string(APPEND decl "static const uint8_t v${count}_data[] = {${data_c}0};\n")
    string(REGEX MATCHALL "0x" data_items "${data_c}")
    list(LENGTH data_items ndata)
    string(APPEND vectors_decl "${decl}")
    string(APPEND packets "    {\"${name}\", v${count}_wire, sizeof v${count}_wire, ${dest}, ${src}, ${ack}, ${cmd}, ${edm}, v${count}_data, ${ndata}},\n")
  else()
    string(APPEND vectors_decl "${decl}")
    string(APPEND bads "    {\"${name}\", v${count}_wire, sizeof v${count}_wire},\n")
  endif()
endforeach()

list(JOIN check_bytes ", " check_bytes_c)
file(WRITE ${OUT}.tmp "/* Generated from docs/vectors.txt by firmware/vectors.cmake. */
#include <stdint.h>

/* Check bytes of each EDM's method, from the check records; 0: no check. */
static const uint8_t CheckBytesOfEdm[8] = {${check_bytes_c}};

typedef struct PacketVector {
    const char* Name;
    const uint8_t* Wire;
    uint16_t WireBytes;
    int32_t Destination, Source;
    uint8_t Ack, Cmd, Edm;
    const uint8_t* Data; /* DB1 first */
    uint16_t DataBytes;
} PacketVector;

typedef struct BadVector {
    const char* Name;
    const uint8_t* Wire;
    uint16_t WireBytes;
} BadVector;

${vectors_decl}
static const PacketVector PacketVectors[] = {
${packets}};

static const BadVector BadVectors[] = {
${bads}};
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
