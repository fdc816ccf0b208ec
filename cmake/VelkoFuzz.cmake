# Fuzz targets: -DVELKO_FUZZ=ON with clang builds every target of the build
# with libFuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer,
# and one fuzz program per parser of outside input (velko_add_fuzzer, called
# beside the code it tests, in <module>/fuzz/). The target `velko_fuzz`
# builds them all; <build>/fuzz_targets.txt lists them for scripts/fuzz.sh.
option(VELKO_FUZZ "Build the fuzz targets (needs clang: libFuzzer, ASan, UBSan)" OFF)

if(VELKO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKO_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT VELKO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VELKO_FUZZ brings its own sanitizers: leave VELKO_SANITIZE empty")
  endif()
  # Every undefined behaviour is a finding (no recovery). Wrap-around of
  # unsigned numbers is defined and not checked: sequence numbers and time
  # stamps use it on purpose. VELKO_FUZZ_OPT is the optimisation level of the
  # whole fuzz build (line tables only: findings name their lines).
  set(VELKO_FUZZ_OPT "-O1" CACHE STRING "Optimisation level of the fuzz build")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer ${VELKO_FUZZ_OPT} -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  # The usual mark of a fuzz build: code may shrink what would make each
  # fuzz input slow (large preallocated rings), never what it checks.
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  add_custom_target(velko_fuzz)
  set_property(GLOBAL PROPERTY VELKO_FUZZERS "")
endif()

# velko_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [INCLUDES <dirs...>] [DEFINES <defs...>] [DICT <file>])
# One libFuzzer program. Its seeds come from the program itself
# (VELKO_FUZZ_SEEDS in platform/testing/fuzzing/fuzz_support.h); DICT is a libFuzzer
# dictionary for text protocols; fuzz/regress/<name>/, when there, holds
# inputs that once found a fault.
function(velko_add_fuzzer name)
  if(NOT VELKO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "DICT" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  # Its entry point and the files it feeds keep helpers under the same
  # names: they compile one by one, as a test's sources do.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${F_DEFINES})
  velko_warnings(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE velko_fuzzing ${F_LIBS} Threads::Threads)
  add_dependencies(velko_fuzz ${name})
  set(_dict "")
  if(F_DICT)
    get_filename_component(_dict ${F_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # Inputs that once found a fault (kept small, in the repository) run
  # before any fuzzing: fuzz/regress/<name>/ beside the target.
  set(_regress "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regress/${name})
    set(_regress ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regress/${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELKO_FUZZERS "${name}|$<TARGET_FILE:${name}>|${_dict}|${_regress}")
endfunction()

# Writes <build>/fuzz_targets.txt: one "name|program|dictionary|regression folder" a line.
function(velko_fuzz_finish)
  if(NOT VELKO_FUZZ)
    return()
  endif()
  get_property(_list GLOBAL PROPERTY VELKO_FUZZERS)
  list(SORT _list)
  string(REPLACE ";" "\n" _text "${_list}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${_text}\n")
endfunction()
