# tavik_modul(<name> DEPS <targets...> [TEST_DEPS <targets...>] [NEBENLAEUFIG <test files...>]
#             [RAEUME <subfolders...>])
#
# Declares the library tavik_<name> from the module folder's sources (everything but *_test.cpp
# and *_fuzz.cpp, including internal/ and the subfolders named in RAEUME), a test program
# <name>_test from its *_test.cpp files, and, for every *_fuzz.cpp, a fuzz target: a libFuzzer
# binary when TAVIK_FUZZ is on, otherwise a replay program that runs the corpus in fuzz/<stem>/
# beside the target's source as a test.
#
# With TAVIK_TSAN the test program holds only the NEBENLAEUFIG files, the tests that run threads
# against each other: ThreadSanitizer has nothing to say about the rest, and compiling it would
# only lengthen the build.
function(tavik_modul name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS;NEBENLAEUFIG;RAEUME" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(ordner ${dir} ${dir}/internal)
  foreach(raum ${A_RAEUME})
    list(APPEND ordner ${dir}/${raum})
  endforeach()
  set(muster ${ordner})
  list(TRANSFORM muster APPEND /*.cpp)
  file(GLOB quellen CONFIGURE_DEPENDS ${muster})
  list(FILTER quellen EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  add_library(tavik_${name} STATIC ${quellen})
  target_include_directories(tavik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tavik_${name} PUBLIC ${A_DEPS})

  set(muster ${ordner})
  list(TRANSFORM muster APPEND /*_test.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${muster})
  if(TAVIK_TSAN)
    list(TRANSFORM A_NEBENLAEUFIG PREPEND ${dir}/)
    set(tests ${A_NEBENLAEUFIG})
    # tavik-lokal is not among what the concurrency tests run against.
    list(FILTER A_TEST_DEPS EXCLUDE REGEX "^tavik_lokal$")
  endif()
  if(TAVIK_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE tavik_${name} ${A_TEST_DEPS} GTest::gtest_main
                          GTest::gmock)
    target_compile_definitions(${name}_test PRIVATE
                               TAVIK_QUELLEN="${PROJECT_SOURCE_DIR}"
                               TAVIK_TESTDATEN="${dir}/testdata")
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 120 PROPERTIES LABELS unit)
  endif()

  # A fuzz target reads bytes into the module's own code: tavik-lokal, a test dependency, is not
  # among what it runs, and building it with the fuzzer's instrumentation cost minutes in CI.
  set(fuzz_deps ${A_TEST_DEPS})
  list(FILTER fuzz_deps EXCLUDE REGEX "^tavik_lokal$")
  set(muster ${ordner})
  list(TRANSFORM muster APPEND /*_fuzz.cpp)
  file(GLOB fuzzer CONFIGURE_DEPENDS ${muster})
  foreach(f ${fuzzer})
    get_filename_component(stamm ${f} NAME_WE)
    get_filename_component(fdir ${f} DIRECTORY)
    if(TAVIK_FUZZ)
      add_executable(${stamm} ${f})
      target_compile_options(${stamm} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${stamm} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${stamm} PRIVATE tavik_${name} ${fuzz_deps})
    elseif(TAVIK_TESTS AND NOT TAVIK_TSAN)
      add_executable(${stamm}_replay ${f} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
      target_link_libraries(${stamm}_replay PRIVATE tavik_${name} ${fuzz_deps})
      add_test(NAME ${stamm}_replay COMMAND ${stamm}_replay ${fdir}/fuzz/${stamm})
      set_tests_properties(${stamm}_replay PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()

# tavik_soname(<var> <library file>)
#
# Sets <var> to the soname of a shared library, read from the file the build would link, so that
# a library opened at run time is the same ABI as the headers compiled against.
function(tavik_soname var datei)
  execute_process(COMMAND objdump -p ${datei} OUTPUT_VARIABLE kopf RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT kopf MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "No soname found in ${datei}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
