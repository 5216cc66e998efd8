# The portable platform: our own stand-in for the media framework and imaging
# component, built on FFmpeg's libraries and our own GIF encoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

add_library(halvix_platform_headers INTERFACE)
target_include_directories(halvix_platform_headers INTERFACE
  ${PROJECT_SOURCE_DIR}/src/platform/portable
  ${PROJECT_SOURCE_DIR}/src/platform)

file(GLOB HALVIX_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/platform/portable/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/portable/imaging/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/portable/gif/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/portable/media/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/portable/mp4/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/kernels/*.cpp)
add_library(halvix_platform OBJECT ${HALVIX_PLATFORM_SOURCES})
target_link_libraries(halvix_platform PUBLIC halvix_platform_headers PkgConfig::FFMPEG Threads::Threads)
# The failure reports of the recorders (src/reporting/failure_log.h) are the
# platform's too, and it defines what they need of it.
target_include_directories(halvix_platform PRIVATE ${PROJECT_SOURCE_DIR}/src)

# Only the HX functions leave the library. Once loaded it stays: a worker
# that has called a host back still returns through the library's code, and
# a host may dlclose it right after its last callback.
set(HALVIX_SHARED_LINK_OPTIONS
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/halvix.map -Wl,--no-undefined)
if(NOT APPLE)
  list(APPEND HALVIX_SHARED_LINK_OPTIONS -Wl,-z,nodelete)
endif()
set(HALVIX_SHARED_LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/halvix.map)
