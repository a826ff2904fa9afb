# Shared settings for Kerravine's own targets.

add_library(kerravine_options INTERFACE)
target_compile_options(kerravine_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  # GCC 12 reports std::optional members moved through lambdas as maybe-uninitialized.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
if(KERRAVINE_WERROR)
  target_compile_options(kerravine_options INTERFACE -Werror)
endif()
target_compile_definitions(kerravine_options INTERFACE QT_NO_KEYWORDS)

# A module's headers are seen only by the module and by what links it: each module gets an
# include root of its own, holding links to the headers of its folder alone, and hands it on
# to its dependents. An include of a module one does not depend on does not compile.
function(kerravine_expose_headers target scope)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root}/${_rel})
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_h IN LISTS _hdrs)
    get_filename_component(_name ${_h} NAME)
    file(CREATE_LINK ${_h} ${_root}/${_rel}/${_name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${_root})
endfunction()

# kerravine_module(NAME target SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# PRIVATE_DEPS are linked but hand no include paths on: a third-party library's headers stop
# at the module that adapts it.
function(kerravine_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${M_NAME} STATIC ${M_SOURCES})
  target_link_libraries(${M_NAME} PUBLIC kerravine_options ${M_DEPS})
  if(M_PRIVATE_DEPS)
    target_link_libraries(${M_NAME} PRIVATE ${M_PRIVATE_DEPS})
  endif()
  kerravine_expose_headers(${M_NAME} PUBLIC)
endfunction()

# kerravine_forbid_includes(target header...): an #include of any of these headers in the
# target's own sources fails to compile. Libraries in the system include folders are found
# whether linked or not; stand-ins with #error found first make the rule hold.
function(kerravine_forbid_includes target)
  set(_root ${CMAKE_BINARY_DIR}/forbidden/${target})
  foreach(_h IN LISTS ARGN)
    get_filename_component(_dir ${_root}/${_h} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CONFIGURE OUTPUT ${_root}/${_h}
         CONTENT "#error \"${_h} belongs to its adapter in platform/image; ${target} uses the adapter\"\n")
  endforeach()
  target_include_directories(${target} BEFORE PRIVATE ${_root})
endfunction()

# kerravine_test(NAME target SOURCES ... DEPS ... [QT_GUI])
# Every test binary runs under ctest; widget tests get the offscreen platform.
function(kerravine_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kerravine_options ${T_DEPS} GTest::gtest GTest::gmock Qt6::Test)
  if(T_GUI)
    target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Widgets)
  else()
    target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin;LC_ALL=C.UTF-8;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
endfunction()

# The image libraries' headers: only their adapters (platform/image, marked ADAPTER) include them.
set(KERRAVINE_IMAGE_LIBRARY_HEADERS tiffio.h tiff.h lcms2.h exiv2/exiv2.hpp turbojpeg.h jpeglib.h png.h
    libheif/heif.h libraw/libraw.h)

# kerravine_glob_module(NAME target [ADAPTER] DEPS ... [PRIVATE_DEPS ...]): a library of every
# .cpp in this folder. Modules other than the ADAPTER cannot include the image libraries.
function(kerravine_glob_module)
  cmake_parse_arguments(M "ADAPTER" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _srcs)
    # A folder without sources is an interface target that passes its dependencies on.
    add_library(${M_NAME} INTERFACE)
    target_link_libraries(${M_NAME} INTERFACE kerravine_options ${M_DEPS})
    kerravine_expose_headers(${M_NAME} INTERFACE)
    return()
  endif()
  kerravine_module(NAME ${M_NAME} SOURCES ${_srcs} ${_hdrs} DEPS ${M_DEPS} PRIVATE_DEPS ${M_PRIVATE_DEPS})
  if(NOT M_ADAPTER)
    kerravine_forbid_includes(${M_NAME} ${KERRAVINE_IMAGE_LIBRARY_HEADERS})
  endif()
endfunction()

# kerravine_glob_test(NAME target DEPS ... [GUI]): one test binary of every .cpp in this folder.
function(kerravine_glob_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_gui "")
  if(T_GUI)
    set(_gui GUI)
  endif()
  set(_timeout "")
  if(T_TIMEOUT)
    set(_timeout TIMEOUT ${T_TIMEOUT})
  endif()
  kerravine_test(NAME ${T_NAME} SOURCES ${_srcs} DEPS ${T_DEPS} ${_gui} ${_timeout})
endfunction()
