# Installing programs that link the kivo library.
#
# CMake gives an installed program's build-tree RUNPATH a trailing ':' as room for the edit it
# makes at install time. The dynamic loader reads that empty entry as the current directory, so
# the build tree's program would load a libgcc_s.so.1 or libkivo.so.1 planted wherever it is run.
# kivo_install_program() avoids that: the target gets no CMake install rule, so its build-tree
# RUNPATH holds only absolute directories, and the installed copy's RUNPATH is set by
# KivoInstallRunpath.cmake when it is installed:
#   - no RUNPATH when the library directory is one the loader searches anyway (/usr/lib/<triplet>
#     for a package built for /usr): distributions want none there;
#   - $ORIGIN/<path from the program's directory to the library directory> otherwise, e.g.
#     $ORIGIN/../lib, so that a prefix can be moved as a whole.
# The decision is made at install time, so `cmake --install BUILD --prefix P` gets it right for P.
#
# Every program that links kivo::kivo and is installed uses this instead of install(TARGETS).
# The planted-library tests find a program that does not: its RUNPATH ends in an empty entry.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(KIVO_INSTALL_RUNPATH_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KivoInstallRunpath.cmake)

# Directories the loader and linker search without being told, as seen at configure time.
set(KIVO_IMPLICIT_LIBRARY_DIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES}
    ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(REMOVE_DUPLICATES KIVO_IMPLICIT_LIBRARY_DIRS)

# kivo_install_program(TARGET [DESTINATION DIR] [COMPONENT NAME])
# DESTINATION defaults to CMAKE_INSTALL_BINDIR; relative to the install prefix.
function(kivo_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION;COMPONENT" "")
  if(NOT arg_DESTINATION)
    set(arg_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(component)
  if(arg_COMPONENT)
    set(component COMPONENT ${arg_COMPONENT})
  endif()
  if(NOT UNIX OR APPLE)
    install(TARGETS ${target} RUNTIME DESTINATION ${arg_DESTINATION} ${component})
    return()
  endif()
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${arg_DESTINATION} ${component})
  install(CODE "
    set(KIVO_RUNPATH_FILE \"${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>\")
    set(KIVO_RUNPATH_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(KIVO_RUNPATH_IMPLICIT \"${KIVO_IMPLICIT_LIBRARY_DIRS}\")
    include(\"${KIVO_INSTALL_RUNPATH_SCRIPT}\")" ${component})
endfunction()
