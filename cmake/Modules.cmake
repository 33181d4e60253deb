# Each service lives in src/services/<name>/ and becomes the library svc_<name>.
# A module declares what it needs with tolvane_service(<name> DEPS ...) in its own CMakeLists.txt.
function(tolvane_service name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(svc_${name} ${TOLVANE_LIBRARY_KIND} ${srcs})
  target_include_directories(svc_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(svc_${name} PUBLIC tolvane_core ${ARG_LIBS} PRIVATE tolvane_warnings)
  # Boost.JSON and the standard headers are precompiled once, in the core library.
  target_precompile_headers(svc_${name} REUSE_FROM tolvane_core)
  # A shared library's <target>_EXPORTS definition would differ from the core's and void the
  # shared precompiled header; nothing here uses it.
  set_target_properties(svc_${name} PROPERTIES DEFINE_SYMBOL "")
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(svc_${name} PUBLIC svc_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TOLVANE_SERVICES svc_${name})
endfunction()

# tests/unit/<name>/ holds the unit tests of one module; they link svc_<name> when it exists.
# FIXTURES names CTest fixtures the program's tests need (see tests/CMakeLists.txt); COST as
# for tolvane_register_tests.
function(tolvane_unit_test name)
  cmake_parse_arguments(ARG "" "COST" "LIBS;FIXTURES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(unit_${name} ${srcs})
  target_link_libraries(unit_${name} PRIVATE tolvane_core tolvane_testing tolvane_warnings GTest::gtest_main ${ARG_LIBS})
  if(TARGET svc_${name})
    target_link_libraries(unit_${name} PRIVATE svc_${name})
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  set(cost "")
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  tolvane_register_tests(unit_${name} unit ${srcs} ${headers} FIXTURES ${ARG_FIXTURES} ${cost})
endfunction()

# Sets out to "shared" when any of the files reads the shared fixtures or engines beside the
# checkout (such programs also run with that folder hidden, to show that they skip), else "".
function(tolvane_shared_label out)
  set(${out} "" PARENT_SCOPE)
  foreach(file IN LISTS ARGN)
    file(READ ${file} text)
    if(text MATCHES "fixtures_dir\\(|shared_dir\\(|TOLVANE_REQUIRE_FIXTURES|use_model\\(|raven-models|engines/")
      set(${out} shared PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Registers a GoogleTest program with CTest: case by case, or in TOLVANE_TEST_SHARDS shards.
# The files after the label are the program's sources, looked at for tolvane_shared_label;
# FIXTURES names the CTest fixtures every test of the program requires. COST marks a program
# whose cases include long ones (in seconds, roughly): CTest starts costlier tests first, so
# that a long case does not start last and run alone at the end.
function(tolvane_register_tests target label)
  cmake_parse_arguments(ARG "" "COST" "FIXTURES" ${ARGN})
  set(properties "")
  if(ARG_FIXTURES)
    set(properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  # One label each, since the discovered cases take a single value: "unit" or "unit:shared".
  tolvane_shared_label(shared ${ARG_UNPARSED_ARGUMENTS})
  if(shared)
    set(label "${label}:shared")
  endif()
  if(TOLVANE_TEST_SHARDS GREATER 0)
    math(EXPR last "${TOLVANE_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}.shard${shard} COMMAND ${target})
      set_tests_properties(${target}.shard${shard} PROPERTIES LABELS ${label}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${TOLVANE_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}" ${properties})
    endforeach()
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 180 PROPERTIES LABELS ${label} ${properties})
  endif()
endfunction()
