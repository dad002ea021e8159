# The layering as a fact of the build. Each library sees only the layers it
# links: its folder is exposed under its own name ("core/...", "platform/...",
# "framework/...") through an include directory that holds nothing else, so a
# source cannot include a header of a layer it does not link.

get_filename_component(VANTREL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Exposes the source folder FOLDER (e.g. "core", "platform/posix") to TARGET
# and to whatever links it, as "FOLDER/...".
function(vantrel_expose_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${VANTREL_SOURCE_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A GoogleTest executable NAME from SOURCES, linked with LIBRARIES and run as
# a test labelled "unit" (through COMMAND when given: a script that takes the
# executable's path); in the Windows build it runs under wine in the shared
# test prefix, labelled "wine" as well.
#
# The labels, which the Makefile selects by: unit, end-to-end (a front end
# run on real files), wine (under wine), tsan (the threaded tests of a
# ThreadSanitizer build), boot (the sample booted in the emulator), package,
# fuzz.
function(vantrel_add_unit_test name)
  cmake_parse_arguments(TEST "" "COMMAND" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} ${VANTREL_GTEST_MAIN})
  if(TEST_COMMAND)
    add_test(NAME ${name} COMMAND ${TEST_COMMAND} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS unit)
  if(WIN32)
    vantrel_run_under_wine(${name})
  endif()
endfunction()
