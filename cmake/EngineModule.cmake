# engine_module(<Name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...] [TEST_DEPS <deps>...]
#               [TEST_ENVIRONMENT <VAR=value>...])
#
# A module is a folder with Include/ (public headers), Source/ (private sources and headers),
# Tests/ (GoogleTest sources, one test executable per module) and optionally Benchmarks/
# (its own CMakeLists.txt, built only with ENGINE_BUILD_BENCHMARKS).
function(engine_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/Source/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/Source/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/Include/*.h)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Source)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # Engine code reports failures through Result, never through exceptions.
  target_compile_options(${name} PRIVATE -fno-exceptions)

  if(ENGINE_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
    if(test_sources)
      add_executable(${name}Tests ${test_sources})
      target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(${name}Tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Tests ${CMAKE_CURRENT_SOURCE_DIR}/Source)
      target_compile_definitions(${name}Tests PRIVATE ENGINE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Tests/Data")
      # Each test runs in its own process so that process-wide singletons stay isolated.
      engine_discover_tests(${name}Tests ENVIRONMENT ${ARG_TEST_ENVIRONMENT})
    endif()
  endif()

  # Fuzz/<Target>Fuzz.cpp: one libFuzzer executable each; Fuzz/SeedWriter.cpp (optional): a program
  # that writes seed corpora made by our own writers into <dir>/<Target>/.
  if(ENGINE_CONFIG STREQUAL "Fuzz" AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Fuzz)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Fuzz/*.cpp)
    foreach(fuzz_source ${fuzz_sources})
      get_filename_component(target ${fuzz_source} NAME_WE)
      if(target STREQUAL "SeedWriter")
        set(target ${name}SeedWriter)
        add_executable(${target} ${fuzz_source})
      else()
        add_executable(${target} ${fuzz_source})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      endif()
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS})
      # Shared harness helpers and the serializers' test record.
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Code/Foundation/Core/Fuzz
                                 ${PROJECT_SOURCE_DIR}/Code/Foundation/Serialization/Fuzz)
    endforeach()
  endif()

  if(ENGINE_BUILD_BENCHMARKS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Benchmarks/CMakeLists.txt)
    add_subdirectory(Benchmarks)
  endif()
endfunction()

# engine_benchmark(<Name> SOURCES <files>... [LIBS <libraries>...])
# A Google Benchmark executable (release configuration only); run with tools/bench.
function(engine_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# engine_discover_tests(<target> [ENVIRONMENT <VAR=value>...] [FAIL_REGULAR_EXPRESSION <regex>])
# Discovers a GoogleTest program's tests at test time, each a CTest test of its own, each with the
# whole environment given. gtest_discover_tests' PROPERTIES flattens a list value, so that only the
# first of several variables would reach the tests: the environment is set instead by a script that
# CTest runs after the discovered tests are added, over the names in the list it generated.
# A parameterised case's CTest name is gtest's own name of it, without the parameter gtest prints
# after it: a struct prints as its bytes, pointers and padding included, which change every build.
function(engine_discover_tests target)
  cmake_parse_arguments(ARG "" "FAIL_REGULAR_EXPRESSION" "ENVIRONMENT" ${ARGN})
  set(options DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  if(ARG_FAIL_REGULAR_EXPRESSION)
    gtest_discover_tests(${target} ${options} PROPERTIES FAIL_REGULAR_EXPRESSION "${ARG_FAIL_REGULAR_EXPRESSION}")
  else()
    gtest_discover_tests(${target} ${options})
  endif()
  if(NOT ARG_ENVIRONMENT)
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${script}"
       "set(environment [==[${ARG_ENVIRONMENT}]==])\n"
       "set(tests [==[${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_tests.cmake]==])\n"
       "if(NOT EXISTS \"\${tests}\")\n"
       "  return()\n"
       "endif()\n"
       "file(STRINGS \"\${tests}\" tests REGEX \"^add_test\\\\(\")\n"
       "foreach(test IN LISTS tests)\n"
       "  if(test MATCHES \"^add_test\\\\(\\\\[=\\\\[(.*)\\\\]=\\\\]  \")\n"
       "    set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES ENVIRONMENT \"\${environment}\")\n"
       "  elseif(test MATCHES \"^add_test\\\\(\\\\[==\\\\[(.*)\\\\]==\\\\]  \")\n"
       "    set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES ENVIRONMENT \"\${environment}\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
