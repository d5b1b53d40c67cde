# modpak_library(NAME [DEPS lib...] [TEST_DEPS lib...])
#
# Builds the folder's *.cpp (without *_test.cpp, *_fuzz.cpp, *_bench.cpp) into
# the static library NAME, and its *_test.cpp into NAME_tests, whose GoogleTest
# cases CTest runs one process each. *_fuzz.cpp become libFuzzer targets when
# MODPAK_FUZZ is on. Includes are written from the repository root.
function(modpak_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  set(test_sources ${all_sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")
  set(fuzz_sources ${all_sources})
  list(FILTER fuzz_sources INCLUDE REGEX "_fuzz\\.cpp$")

  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${ARG_DEPS})

  if(test_sources AND NOT MODPAK_FUZZ)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} lm_all
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      MODPAK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      MODPAK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # NO_PRETTY_VALUES: a parameterised case keeps the name it gives itself;
    # the printed value (bytes of a struct, pointers) would change per build.
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 300 LABELS ${name})
  endif()

  if(MODPAK_FUZZ)
    foreach(src ${fuzz_sources})
      get_filename_component(target ${src} NAME_WE)
      add_executable(${target} ${src})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS} lm_all)
    endforeach()
  endif()
endfunction()
