# Installs the project into WORK/prefix, then builds and runs a consumer with find_package and
# compiles it once more with the flags pkg-config gives.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/lib -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_DEMO=OFF -DKIVO_BUILD_TOOLS=OFF -DKIVO_BUILD_EXAMPLES=OFF
    -DCMAKE_INSTALL_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/lib)
run(${CMAKE_COMMAND} --install ${WORK}/lib)
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_RPATH=${prefix}/lib)
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${WORK}/consumer/consumer)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs kivo)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc ${CONSUMER}/main.c ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK}/consumer-pc)
run(${WORK}/consumer-pc)
message(STATUS "package works through find_package and pkg-config")
