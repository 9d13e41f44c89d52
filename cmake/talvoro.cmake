# Warnings and sanitizers shared by every target of the project.
add_library(talvoro_options INTERFACE)
target_compile_options(talvoro_options INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
  # Tests pass their locals to coroutine lambdas as parameters (a capture would
  # dangle), so the names shadow there on purpose.
  $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TALVORO_TEST>>>:-Wshadow>
  -Wcast-align -Wunused
  -Woverloaded-virtual -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough
  # Designated initializers name only the fields that matter; the rest keep
  # their defaults on purpose.
  -Wno-missing-field-initializers)
# GCC 12 at -O2 pairs Asio's coroutine-frame operator delete with the wrong
# operator new and warns, though the frame is allocated and freed by the same
# awaitable_frame_base;
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(talvoro_options INTERFACE -Wno-mismatched-new-delete)
  # and at -O2 takes a std::string append inlined into char_traits for an
  # overlapping copy of 2^63 bytes (GCC bug 105651).
  target_compile_options(talvoro_options INTERFACE -Wno-restrict)
endif()
target_compile_definitions(talvoro_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)
target_include_directories(talvoro_options INTERFACE
  ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# Debug information is stored compressed: the sanitized test build links some
# forty executables, each with the whole program in it, and uncompressed they
# fill a small CI disk.
target_compile_options(talvoro_options INTERFACE -gz)
target_link_options(talvoro_options INTERFACE -gz)
if(TALVORO_DEV_BUILD)
  target_compile_definitions(talvoro_options INTERFACE TALVORO_DEV_BUILD=1)
endif()
if(TALVORO_SANITIZE)
  # float-cast-overflow is not in GCC's "undefined" group: a double from outside
  # turned into an integer it does not fit is undefined behaviour too.
  target_compile_options(talvoro_options INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(talvoro_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  # The programs export every symbol (GLib's gmodule asks for it), so the
  # libraries' calls to an inline function of the standard library that they
  # carry a copy of as well land in ours, and its checks then judge the
  # libraries' objects: JavaScriptCore, built without type information,
  # releases its shared_ptr blocks through our copy and the dynamic-type check
  # ends the program. Inline functions kept to the program leave each library
  # its own copy; our code keeps every check.
  target_compile_options(talvoro_options INTERFACE -fvisibility-inlines-hidden)
endif()

# talvoro_sources(VAR DIR...): the .cpp files under DIR, without tests and benchmarks.
function(talvoro_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "(_test|_itest|_bench)\\.cpp$")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# talvoro_tests(VAR SUFFIX DIR...): the test files with SUFFIX (_test or _itest) under DIR.
function(talvoro_tests out suffix)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*${suffix}.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
