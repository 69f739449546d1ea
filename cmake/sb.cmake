# Helpers shared by every component.

if(CMAKE_CROSSCOMPILING)
  set(SB_CROSS ON)
else()
  set(SB_CROSS OFF)
endif()

option(SB_TEST_PCH "Test programs share one precompiled GoogleTest header" OFF)
# Extra compile flags for the test programs' own files, not the code they
# test.  The sanitized `make test` tree compiles them unoptimised: optimising
# test bodies full of GoogleTest macros is slow and buys the tests nothing.
set(SB_TEST_FLAGS "" CACHE STRING "Extra compile flags of the test programs' own files")
separate_arguments(SB_TEST_FLAG_LIST UNIX_COMMAND "${SB_TEST_FLAGS}")
# Each test program compiles as one source (a unity build): its files share
# one copy of the GoogleTest templates they use, and a program compiles in a
# third of the time it takes file by file.  So names at file scope, static or in
# an anonymous namespace, must differ between the files of one program; a
# file that cannot comply opts out with
#   set_source_files_properties(tests/x.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and a program whose files clash, until they are renamed, with NO_UNITY.
option(SB_TEST_UNITY "Compile each test program as one source" ON)

find_program(SB_CCACHE ccache)
if(SB_CCACHE)
  set(launcher ${SB_CCACHE})
  if(SB_TEST_PCH)
    # ccache caches the users of a precompiled header only when told to.
    set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${SB_CCACHE})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# lld links the sanitizer-built test programs in half the time of the
# default linker (gold: three quarters).  The cross compiler finds no lld;
# gold links its programs in half the time too.
include(CheckLinkerFlag)
if(SB_CROSS)
  set(SB_LINKER gold)
else()
  set(SB_LINKER lld)
endif()
check_linker_flag(CXX -fuse-ld=${SB_LINKER} SB_HAVE_FAST_LINKER)
if(SB_HAVE_FAST_LINKER)
  add_link_options(-fuse-ld=${SB_LINKER})
endif()

# sb_library(<target> SHARED|STATIC [LIBS ...]): every .cpp beside the
# calling CMakeLists.txt.  Shared libraries are linked without -z defs.
function(sb_library target kind)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} ${kind} ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${target} PUBLIC ${A_LIBS})
  endif()
endfunction()

# The program that builds the test programs' precompiled header: GoogleTest
# and GoogleMock, which take most of the time of compiling a test file.
function(sb_test_pch_donor)
  if(TARGET sb_test_pch)
    return()
  endif()
  add_executable(sb_test_pch ${PROJECT_SOURCE_DIR}/testsupport/pch_anchor.cpp)
  target_link_libraries(sb_test_pch PRIVATE GTest::gmock)
  target_precompile_headers(sb_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(sb_test_pch PRIVATE ${SB_TEST_FLAG_LIST})
  # A macro defined here and not in its users would make the header unusable.
  set_target_properties(sb_test_pch PROPERTIES DEFINE_SYMBOL "")
endfunction()

# sb_tests(<target> [NATIVE_ONLY] [OWN_LOG_HOOK] [NO_PCH] [NO_UNITY] [DIR dir]
#          [SLOW] [LIBS ...]):
# one GoogleTest program from every .cpp in tests/.  NATIVE_ONLY skips it in
# the big-endian cross build (for tests that need a package the target lacks).
# OWN_LOG_HOOK leaves out the recording log hook: one of LIBS brings the
# program's own.  With SB_TEST_PCH (`make test` sets it) every file is
# compiled with the shared precompiled header in front; NO_PCH opts out a
# program whose files must see something else first.  NO_UNITY compiles the
# files one by one (see SB_TEST_UNITY).  SLOW marks a program of minutes-long
# suites (whole-system runs): ctest starts them first, so that on a fresh
# tree, which has no timings yet, the short ones fill the cores around them
# instead of leaving a long one to run alone at the end.
function(sb_tests target)
  cmake_parse_arguments(A "NATIVE_ONLY;OWN_LOG_HOOK;NO_PCH;NO_UNITY;SLOW" "DIR" "LIBS" ${ARGN})
  if(NOT SB_TESTS)
    return()
  endif()
  if(A_NATIVE_ONLY AND SB_CROSS)
    return()
  endif()
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  add_executable(${target} ${srcs})
  if(A_OWN_LOG_HOOK)
    target_link_libraries(${target} PRIVATE ${A_LIBS} sb_testmain GTest::gmock)
  else()
    target_link_libraries(${target} PRIVATE ${A_LIBS} sb_testsupport sb_testmain GTest::gmock)
  endif()
  target_include_directories(${target} PRIVATE ${A_DIR})
  target_compile_definitions(${target} PRIVATE SB_TEST_DATA_DIR="${A_DIR}/data")
  target_compile_options(${target} PRIVATE ${SB_TEST_FLAG_LIST})
  if(SB_TEST_UNITY AND NOT A_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  if(SB_TEST_PCH AND NOT A_NO_PCH)
    sb_test_pch_donor()
    target_precompile_headers(${target} REUSE_FROM sb_test_pch)
  endif()
  if(SB_CROSS)
    # Under qemu one process per program keeps the run short.
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900)
  else()
    # Suites that talk to the simulated chassis byte by byte are bound by
    # round trips and the bus's yield after every transfer: on two cores
    # shared by sixteen tests the longest took 1,480 s.
    if(A_SLOW)
      sb_discover_suites(${target} 3000 1000)
    else()
      sb_discover_suites(${target} 3000 0)
    endif()
  endif()
endfunction()

# sb_discover_suites(<target> <timeout> <cost>): a test per GoogleTest suite of
# <target>, found when ctest starts (cmake/sb_suites.cmake).  One process per
# suite rather than per case: the start-up of a sanitized program took more
# of the suite's time than many of its cases.
function(sb_discover_suites target timeout cost)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${base}.cmake\" OR
     NOT \"${base}.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR
     NOT \"${base}.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(SB_EXE \"$<TARGET_FILE:${target}>\")
    set(SB_EMULATOR \"\")
    set(SB_WORKDIR \"${CMAKE_CURRENT_BINARY_DIR}\")
    set(SB_TIMEOUT ${timeout})
    set(SB_COST ${cost})
    set(SB_OUT \"${base}.cmake\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/sb_suites.cmake\")
  endif()
  include(\"${base}.cmake\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# sb_bench(<target> [LIBS ...]): one benchmark program from every .cpp in
# bench/.  `make bench` builds them optimised without sanitizers and runs each
# (the `bench` target); the test suite runs each once with a tiny count, so
# that they keep building and working.  No test checks a figure.
function(sb_bench target)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${A_LIBS} ${CMAKE_DL_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY SB_BENCH_PROGRAMS ${target})
  if(SB_TESTS)
    add_test(NAME ${target} COMMAND ${target} 20)
    set_tests_properties(${target} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# The `bench` target: runs every benchmark program in turn.
function(sb_bench_target)
  get_property(programs GLOBAL PROPERTY SB_BENCH_PROGRAMS)
  set(runs)
  foreach(p ${programs})
    list(APPEND runs COMMAND $<TARGET_FILE:${p}>)
  endforeach()
  add_custom_target(bench ${runs} DEPENDS ${programs} USES_TERMINAL VERBATIM)
endfunction()

# ---- fuzz targets ----------------------------------------------------------
# A fuzz target is a harness (LLVMFuzzerTestOneInput) and the sources it
# covers.  Two trees build them:
# - the suite's tree links each harness with testsupport/fuzz_replay.cpp and
#   the objects the build already made of those sources: the suite replays
#   the seeds and a fixed number of mutants of them, the same inputs on every
#   machine, with no second compile of the code under test;
# - `make fuzz` (SB_LIBFUZZER, a tree of its own) builds them with clang's
#   coverage-guided engine.
option(SB_LIBFUZZER "Build the fuzz targets with clang's libFuzzer (make fuzz)" OFF)

# Compile flags of the libFuzzer targets' objects.
set(SB_FUZZ_FLAGS "-O1 -g1" CACHE STRING "Optimisation and debug flags of the libFuzzer targets")
separate_arguments(SB_FUZZ_FLAG_LIST UNIX_COMMAND "${SB_FUZZ_FLAGS}")

set(SB_FUZZ_COMPILE -std=c++20 ${SB_FUZZ_FLAG_LIST} -Wall -Wextra
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
set(SB_FUZZ_PCH ${CMAKE_BINARY_DIR}/fuzz-objects/fuzz_std.pch)

# sb_source_id(<source> <id-var> [<name-var>]): a source's name in the tree
# (generated ones under "generated/") and an identifier made of it.
function(sb_source_id src out)
  string(REPLACE "${CMAKE_BINARY_DIR}/" "generated/" rel ${src})
  string(REPLACE "${PROJECT_SOURCE_DIR}/" "" rel ${rel})
  string(MAKE_C_IDENTIFIER ${rel} id)
  set(${out} ${id} PARENT_SCOPE)
  if(ARGC GREATER 2)
    set(${ARGV2} ${rel} PARENT_SCOPE)
  endif()
endfunction()

# sb_fuzz_object(<source> <out-var>): the clang object of one fuzzed source.
# Each source is compiled once for the whole tree, however many fuzz targets
# name it, and is rebuilt from the compiler's own list of the headers it read.
function(sb_fuzz_object src out)
  sb_source_id(${src} id rel)
  set(obj ${CMAKE_BINARY_DIR}/fuzz-objects/${id}.o)
  get_property(have_pch GLOBAL PROPERTY SB_FUZZ_PCH_DONE SET)
  if(NOT have_pch)
    # The standard headers, parsed once for every object: a third of the
    # objects' compile time.
    set_property(GLOBAL PROPERTY SB_FUZZ_PCH_DONE 1)
    set(header ${PROJECT_SOURCE_DIR}/testsupport/fuzz_std.h)
    add_custom_command(OUTPUT ${SB_FUZZ_PCH}
      COMMAND ${SB_CLANGXX} ${SB_FUZZ_COMPILE} -x c++-header ${header} -o ${SB_FUZZ_PCH}
      DEPENDS ${header}
      COMMENT "Precompiling the standard headers for fuzzing with clang"
      VERBATIM)
  endif()
  get_property(known GLOBAL PROPERTY SB_FUZZ_OBJECT_${id} SET)
  if(NOT known)
    set_property(GLOBAL PROPERTY SB_FUZZ_OBJECT_${id} ${src})
    add_custom_command(OUTPUT ${obj}
      COMMAND ${SB_CLANGXX} ${SB_FUZZ_COMPILE} -include-pch ${SB_FUZZ_PCH}
              -I${PROJECT_SOURCE_DIR} -MD -MT ${obj} -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${SB_FUZZ_PCH}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for fuzzing with clang"
      VERBATIM)
  endif()
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

# sb_fuzz(<name> SOURCES src... [OWN_HOOKS] [REPLAY] [DEPENDS file...]
#         [LIBS flag...] [ARGS flag...] [SEEDS dir] [MAX_LEN n]): a fuzz
# target from its harness and sources, with the program hooks of
# testsupport/fuzz_hooks.cpp unless it brings its own.  Its test in the suite
# runs every file in SEEDS (default fuzz/seeds; the seeds and the inputs of
# the faults it found), cut to MAX_LEN, and mutants of them; with REPLAY a
# test of its own (<name>_regressions) also replays them whole.  ARGS (engine
# flags) go to every run.  DEPENDS: headers the clang objects' first build
# must wait for.
function(sb_fuzz name)
  cmake_parse_arguments(A "OWN_HOOKS;REPLAY" "SEEDS;MAX_LEN" "SOURCES;DEPENDS;LIBS;ARGS" ${ARGN})
  if(NOT SB_TESTS OR SB_CROSS)
    return()
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  if(NOT A_SEEDS)
    set(A_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds)
  endif()
  set(srcs ${A_SOURCES})
  if(NOT A_OWN_HOOKS)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/testsupport/fuzz_hooks.cpp)
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name})

  if(SB_LIBFUZZER)
    find_program(SB_CLANGXX NAMES clang++ clang++-14)
    if(NOT SB_CLANGXX)
      message(FATAL_ERROR "make fuzz needs clang++ (scripts/install-deps.sh fuzz installs it)")
    endif()
    set(objs)
    foreach(src ${srcs})
      sb_fuzz_object(${src} obj)
      list(APPEND objs ${obj})
    endforeach()
    add_custom_command(OUTPUT ${bin}
      COMMAND ${SB_CLANGXX} -fsanitize=fuzzer,address,undefined -no-pie ${objs} -o ${bin} -lpthread ${A_LIBS}
      DEPENDS ${objs} ${A_DEPENDS}
      COMMENT "Linking the fuzz target ${name}"
      VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${bin})
    # One line for `make fuzz`: name, program, seeds, max_len, arguments.
    list(JOIN A_ARGS " " args_text)
    set_property(GLOBAL APPEND PROPERTY SB_FUZZ_TARGETS "${name}\t${bin}\t${A_SEEDS}\t${A_MAX_LEN}\t${args_text}")
    set_property(GLOBAL APPEND PROPERTY SB_FUZZ_BUILDS ${name}_build)
    return()
  endif()

  # The replay program is made once every target of the tree is known
  # (sb_fuzz_list), from the objects of the targets that compile its sources.
  set_property(GLOBAL APPEND PROPERTY SB_REPLAY_TARGETS ${name})
  set_property(GLOBAL PROPERTY SB_REPLAY_${name}_SOURCES ${srcs})
  set_property(GLOBAL PROPERTY SB_REPLAY_${name}_LIBS ${A_LIBS})
  set_property(GLOBAL PROPERTY SB_REPLAY_${name}_DIR ${CMAKE_CURRENT_BINARY_DIR})
  add_test(NAME ${name}
           COMMAND ${bin} -runs=3000 -max_total_time=8 -seed=1 -max_len=${A_MAX_LEN} ${A_ARGS}
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${A_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(A_REPLAY)
    add_test(NAME ${name}_regressions COMMAND ${bin} ${A_ARGS}
             -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-regressions- ${A_SEEDS})
    set_tests_properties(${name}_regressions PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Every target of the tree below <dir>.
function(sb_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    sb_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The object CMake's generators make of <src> in <target>: named by the
# shorter of its paths from the target's source and binary folders, with
# "../" written "__/".
function(sb_object_path target src out)
  get_target_property(sdir ${target} SOURCE_DIR)
  get_target_property(bdir ${target} BINARY_DIR)
  file(RELATIVE_PATH from_src ${sdir} ${src})
  file(RELATIVE_PATH from_bin ${bdir} ${src})
  string(FIND "${from_src}" "../" src_up)
  string(FIND "${from_bin}" "../" bin_up)
  string(LENGTH "${from_src}" src_len)
  string(LENGTH "${from_bin}" bin_len)
  if(src_up EQUAL 0 AND NOT bin_up EQUAL 0)
    set(rel ${from_bin})
  elseif(bin_up EQUAL 0 AND NOT src_up EQUAL 0)
    set(rel ${from_src})
  elseif(bin_len LESS src_len)
    set(rel ${from_bin})
  else()
    set(rel ${from_src})
  endif()
  string(REPLACE "../" "__/" rel ${rel})
  set(${out} ${bdir}/CMakeFiles/${target}.dir/${rel}.o PARENT_SCOPE)
endfunction()

# The replay programs of the suite's tree.  A source that a library or
# program of the tree compiles is linked from that object; the rest (the
# harnesses and their stand-ins) are compiled here, each once.
function(sb_fuzz_replays)
  get_property(names GLOBAL PROPERTY SB_REPLAY_TARGETS)
  if(NOT names)
    return()
  endif()
  sb_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(unity ${t} UNITY_BUILD)
    if(unity OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sdir ${t} SOURCE_DIR)
    get_target_property(tsrcs ${t} SOURCES)
    foreach(s ${tsrcs})
      if(s MATCHES "\\$<" OR NOT s MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(s ${s} ABSOLUTE BASE_DIR ${sdir})
      sb_source_id(${s} id)
      set_property(GLOBAL PROPERTY SB_OWNER_${id} ${t})
    endforeach()
  endforeach()

  add_library(sb_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/testsupport/fuzz_replay.cpp)
  target_compile_options(sb_fuzz_replay PRIVATE ${SB_TEST_FLAG_LIST})
  if(SB_SANITIZE)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-replay-check/seed "ok")
    add_executable(fuzz_replay_check ${PROJECT_SOURCE_DIR}/testsupport/fuzz_replay_check.cpp
                   $<TARGET_OBJECTS:sb_fuzz_replay>)
    add_test(NAME fuzz_replay_check
             COMMAND fuzz_replay_check -runs=3000 -seed=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-replay-check/
                     ${CMAKE_BINARY_DIR}/fuzz-replay-check/seed)
    set_tests_properties(fuzz_replay_check PROPERTIES
      PASS_REGULAR_EXPRESSION "heap-buffer-overflow.*the run stopped on mutant [0-9]+ .*saved as")
  endif()
  foreach(name ${names})
    get_property(srcs GLOBAL PROPERTY SB_REPLAY_${name}_SOURCES)
    get_property(libs GLOBAL PROPERTY SB_REPLAY_${name}_LIBS)
    get_property(dir GLOBAL PROPERTY SB_REPLAY_${name}_DIR)
    set(objs $<TARGET_OBJECTS:sb_fuzz_replay>)
    set(owners)
    foreach(src ${srcs})
      sb_source_id(${src} id)
      get_property(owner GLOBAL PROPERTY SB_OWNER_${id})
      if(owner)
        sb_object_path(${owner} ${src} obj)
        set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
        list(APPEND objs ${obj})
        list(APPEND owners ${owner})
      else()
        if(NOT TARGET sb_fuzzsrc_${id})
          add_library(sb_fuzzsrc_${id} OBJECT ${src})
          target_include_directories(sb_fuzzsrc_${id} PRIVATE ${PROJECT_SOURCE_DIR})
          target_compile_options(sb_fuzzsrc_${id} PRIVATE ${SB_TEST_FLAG_LIST})
        endif()
        list(APPEND objs $<TARGET_OBJECTS:sb_fuzzsrc_${id}>)
      endif()
    endforeach()
    add_executable(${name} ${objs})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} LINKER_LANGUAGE CXX)
    target_link_libraries(${name} PRIVATE ${libs} Threads::Threads)
    if(owners)
      list(REMOVE_DUPLICATES owners)
      add_dependencies(${name} ${owners})
      foreach(owner ${owners})
        sb_link_outside_libs(${name} ${owner})
      endforeach()
    endif()
  endforeach()
endfunction()

# Links <target> with what <owner> takes from outside the tree (OpenSSL,
# zlib, ...): imported targets and plain library names.
function(sb_link_outside_libs target owner)
  get_target_property(deps ${owner} LINK_LIBRARIES)
  foreach(dep ${deps})
    # (::@ marks the items another folder added.)
    if(NOT dep OR dep MATCHES "\\$<" OR dep MATCHES "^::@")
      continue()
    endif()
    if(NOT TARGET ${dep})
      if(dep MATCHES "::")
        message(FATAL_ERROR "${target}: ${owner} links ${dep}, which must be found GLOBAL")
      endif()
      target_link_libraries(${target} PRIVATE ${dep})
      continue()
    endif()
    get_target_property(imported ${dep} IMPORTED)
    if(imported)
      target_link_libraries(${target} PRIVATE ${dep})
    endif()
  endforeach()
endfunction()

# After every component: the replay programs, or for `make fuzz` the list of
# libFuzzer targets that scripts/fuzz.sh runs (fuzz-targets.txt in the build
# tree) and `fuzz_programs`, which builds them all.
function(sb_fuzz_list)
  sb_fuzz_replays()
  get_property(lines GLOBAL PROPERTY SB_FUZZ_TARGETS)
  get_property(builds GLOBAL PROPERTY SB_FUZZ_BUILDS)
  if(builds)
    list(JOIN lines "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}\n")
    add_custom_target(fuzz_programs DEPENDS ${builds})
  endif()
endfunction()
