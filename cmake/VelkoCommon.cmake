# Shared build helpers: warnings, sanitizers, test registration, module discovery.

# Sanitizer flags apply to every target of the build.
if(VELKO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VELKO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VELKO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELKO_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The sanitizers' suppressions for reports that are not ours (cmake/sanitizers),
# given to every test (and the programs it starts) through the environment
# (VELKO_SANITIZER_ENV, an ENVIRONMENT_MODIFICATION entry).
set(VELKO_SANITIZER_ENV)
if(VELKO_SANITIZE STREQUAL "address")
  set(VELKO_SANITIZER_ENV "LSAN_OPTIONS=set:suppressions=${CMAKE_CURRENT_LIST_DIR}/sanitizers/lsan.supp:print_suppressions=0")
elseif(VELKO_SANITIZE STREQUAL "thread")
  # ignore_noninstrumented_modules: memory accesses that Qt and the other
  # libraries not built with ThreadSanitizer make through its interceptors
  # (memcpy, memmove, memset inside Qt's containers and event queue, under
  # Qt's own locks, which it cannot see) are not reported.
  set(VELKO_SANITIZER_ENV
      "TSAN_OPTIONS=set:suppressions=${CMAKE_CURRENT_LIST_DIR}/sanitizers/tsan.supp:ignore_noninstrumented_modules=1")
endif()

set(VELKO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# velko_warnings(<target>): the project's warning set, kept clean.
function(velko_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # In a unity build a class of one file with a member of a file-local type
  # looks to GCC as if it were declared in a header: not a fault here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# velko_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [ENV <K=V...>] [LABELS <labels...>] [TIMEOUT <s>]
#                 [PROCESSORS <n>])
# Builds a GoogleTest program and registers each of its cases with CTest.
# PROCESSORS: the cores each case keeps busy (a camera and a viewer that play
# live in real time); ctest -jN then runs fewer of them beside each other, so
# that what they measure is the stream, not a machine starved of time.
function(velko_add_gtest name)
  if(NOT VELKO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Test files each keep their own helpers under the same names: one by one.
  # The program's symbols are exported (-rdynamic), so that a crash report
  # written in a test names its functions as VelkoPC's do.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF ENABLE_EXPORTS ON)
  velko_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Every test program sets TUNNIX_LOCAL_PORTS=0 before main (test_env.cpp):
  # the P2P library's platform socket, and that of every program a test
  # starts, takes any free port, not one of the 41 of its fixed range, which
  # several suites running on one machine would use up.
  target_sources(${name} PRIVATE ${VELKO_CMAKE_DIR}/test_env.cpp)
  set(_env "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  set(_props ENVIRONMENT "${_env}" TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_PROCESSORS)
    list(APPEND _props PROCESSORS ${T_PROCESSORS})
  endif()
  if(VELKO_SANITIZER_ENV)
    list(APPEND _props ENVIRONMENT_MODIFICATION "${VELKO_SANITIZER_ENV}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
endfunction()

# velko_add_modules(<folder>): add every direct sub-folder of <folder> that
# has its own CMakeLists.txt.
function(velko_add_modules folder)
  file(GLOB _entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${folder}/*)
  list(SORT _entries)
  foreach(_dir ${_entries})
    if(IS_DIRECTORY ${_dir} AND EXISTS ${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endfunction()

# velko_library(<name> SHARED|STATIC DIRS <dirs...> [LIBS <private libs...>] [PUBLIC_LIBS <libs...>])
# Builds <name>_obj, an object library of every .c/.cpp file in DIRS (relative
# to the calling folder), and <name> (shared or static) from those objects.
# Tests link <name>_obj to reach the internals; programs link <name>.
# The DIRS become public include folders. A module with no sources yet is skipped.
function(velko_library name kind)
  cmake_parse_arguments(L "" "" "DIRS;LIBS;PUBLIC_LIBS" ${ARGN})
  set(_globs)
  set(_incs)
  foreach(_d ${L_DIRS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.c)
    list(APPEND _incs ${CMAKE_CURRENT_SOURCE_DIR}/${_d})
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(NOT _srcs)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name}_obj OBJECT ${_srcs})
  velko_warnings(${name}_obj)
  target_include_directories(${name}_obj PUBLIC ${_incs})
  target_link_libraries(${name}_obj PUBLIC ${L_PUBLIC_LIBS} Threads::Threads PRIVATE ${L_LIBS})
  add_library(${name} ${kind} $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name} PUBLIC ${_incs})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} Threads::Threads PRIVATE ${L_LIBS})
endfunction()

# velko_module_tests(<name> [LIBS <libs...>] [ENV ...] [LABELS ...] [TIMEOUT s])
# One test program <name> from every tests/*.cpp and tests/*/*.cpp of the calling folder.
function(velko_module_tests name)
  if(NOT VELKO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;ENV;LABELS" ${ARGN})
  file(GLOB _tsrcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*/*.cpp)
  if(NOT _tsrcs)
    return()
  endif()
  set(_args SOURCES ${_tsrcs} LIBS ${T_LIBS})
  if(T_ENV)
    list(APPEND _args ENV ${T_ENV})
  endif()
  if(T_LABELS)
    list(APPEND _args LABELS ${T_LABELS})
  endif()
  if(T_TIMEOUT)
    list(APPEND _args TIMEOUT ${T_TIMEOUT})
  endif()
  velko_add_gtest(${name} ${_args})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()
