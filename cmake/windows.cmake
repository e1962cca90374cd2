# The Windows build (cross-compiled with mingw-w64, cmake/toolchain-mingw.cmake):
# Boost's headers alone and the icon, version resource and manifest of the .exe
# (src/CMakeLists.txt chooses the platform layer's windows/ files). A no-op in
# other builds.
include_guard(GLOBAL)
if(NOT WIN32)
  return()
endif()

enable_language(RC)

# Only what the program uses: CMake's default list adds gdi32, shell32 and
# more; each library names its own (the platform layer: winhttp, bcrypt and
# user32). A console program that loads user32 no longer receives the logoff
# and shutdown events: the platform's session window hears them instead
# (src/platform/windows/session_windows.cc).
set(CMAKE_C_STANDARD_LIBRARIES "-lkernel32")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lkernel32")
# Release builds ship without symbols.
add_link_options($<$<CONFIG:Release>:-s>)

# Boost for the cross compiler: a folder holding only a link to the host's
# Boost headers, so the host's /usr/include (glibc) never reaches mingw.
# The compiled parts of Boost.JSON and Boost.URL are built in
# (src/core/json/boost_json.cc, src/core/boost_url.cc).
set(_boost_root ${CMAKE_BINARY_DIR}/mingw-boost)
file(MAKE_DIRECTORY ${_boost_root})
if(NOT EXISTS ${_boost_root}/boost)
  file(CREATE_LINK /usr/include/boost ${_boost_root}/boost SYMBOLIC)
endif()
if(NOT EXISTS ${_boost_root}/boost/version.hpp)
  message(FATAL_ERROR "Boost headers not found at /usr/include/boost (scripts/setup.sh installs them)")
endif()
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_boost_root})
endif()

# The program version for the version resource, from the one place it is kept.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../src/core/version.h _version_line
     REGEX "kVersion = \"[0-9]+\\.[0-9]+\"")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)" CORVANE_VERSION "${_version_line}")
if(NOT CORVANE_VERSION)
  message(FATAL_ERROR "cannot find kVersion in src/core/version.h")
endif()
set(CORVANE_VERSION_MAJOR ${CMAKE_MATCH_1})
set(CORVANE_VERSION_MINOR ${CMAKE_MATCH_2})

# The .exe: icon, version resource and application manifest (embedded by the .rc),
# with the version numbers in a generated header the .rc includes.
function(corvane_windows_program target)
  set(_dir ${CMAKE_BINARY_DIR}/generated/app/windows)
  file(CONFIGURE OUTPUT ${_dir}/version_resource.h CONTENT
"#define CORVANE_VERSION_MAJOR ${CORVANE_VERSION_MAJOR}
#define CORVANE_VERSION_MINOR ${CORVANE_VERSION_MINOR}
#define CORVANE_VERSION_TEXT \"${CORVANE_VERSION}\"
")
  set(_rc ${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/corvane-recorder.rc)
  target_sources(${target} PRIVATE ${_rc})
  set_source_files_properties(${_rc} PROPERTIES
    INCLUDE_DIRECTORIES "${_dir};${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows"
    OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/corvane-recorder.manifest;${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/corvane-recorder.ico;${_dir}/version_resource.h")
endfunction()
