# Each service lives in src/services/<name>/ and becomes the library svc_<name>.
# A module declares what it needs with tolvane_service(<name> DEPS ...) in its own CMakeLists.txt.
function(tolvane_service name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(svc_${name} ${TOLVANE_LIBRARY_KIND} ${srcs})
  tolvane_batch_sources(svc_${name})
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
  tolvane_batch_sources(unit_${name})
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

# Batched compiles: each batch of a target's files is one translation unit that includes
# them, so that the Boost, GoogleTest and standard headers they share are parsed once per
# batch instead of once per file, which halves the CPU of a build from scratch. A file's
# anonymous namespace then meets its batch-mates': names there must not repeat within a
# target. The batch files name their sources relative to the checkout (CMake's own unity
# build names them by absolute path), so that the compiler cache still finds a clone's
# objects from a clone in another folder. Off by default, as packagers build; the scripts'
# plain, sanitized and fuzzing builds turn it on, and the Release check keeps the file-by-
# file compiles (a file that misses an include it needs fails there).
option(TOLVANE_BATCHED_BUILD "Compile each layer's and test program's files in batches" OFF)
set(TOLVANE_BATCH_SIZE 8 CACHE STRING "Files per batched translation unit")
function(tolvane_batch_sources target)
  if(TOLVANE_BATCHED_BUILD)
    # At the end of the folder's file, once its sources' own properties are set.
    # (A deferred call reads its arguments when it runs: the name goes in as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tolvane_batch_sources_now [[${target}]])")
  endif()
endfunction()

function(tolvane_batch_sources_now target)
  get_target_property(sources ${target} SOURCES)
  set(batched "")
  set(kept "")
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(generated ${path} GENERATED)
    # Files of the checkout only, not ones the build writes (those may name its folders).
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
    if(in_build)
      set(inside FALSE)
    endif()
    # A file compiled with definitions or options of its own stays a compile of its own.
    set(own "")
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${path} ${property})
      if(value)
        set(own ${value})
      endif()
    endforeach()
    if(path MATCHES "\\.cpp$" AND inside AND NOT generated AND NOT own)
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${src})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batched)
  set(batch_files "")
  set(content "")
  set(in_batch 0)
  set(index 0)
  foreach(path IN LISTS batched)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL TOLVANE_BATCH_SIZE)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
      file(GENERATE OUTPUT ${file} CONTENT "${content}")
      list(APPEND batch_files ${file})
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
    file(GENERATE OUTPUT ${file} CONTENT "${content}")
    list(APPEND batch_files ${file})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # GCC takes an included file for a header, and warns of a type there (a test fixture, a
  # coroutine's frame) built on one of internal linkage, which a header shared by two
  # files would make two of. Each file here is compiled once; the file-by-file Release
  # build still checks it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
