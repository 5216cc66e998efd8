# The Windows platform: the recorders compile against the system's own COM,
# Windows Imaging Component and Media Foundation headers and link against
# their import libraries; this folder adds the entry point, and what the
# failure reports need of a platform.

# Built with mingw-w64 (cmake/toolchains/mingw-w64-x86_64.cmake when cross
# building); the warning options of the top level are GCC's.
if(NOT MINGW)
  message(FATAL_ERROR "The Windows build needs the mingw-w64 toolchain")
endif()

# The unit tests and benchmarks drive the portable platform and run on the
# build machine; the Windows build is the library alone.
set(HALVIX_TESTS OFF)
set(HALVIX_BENCH OFF)

# halvix.dll, not libhalvix.dll: the name Windows hosts load.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

add_library(halvix_platform_headers INTERFACE)
target_include_directories(halvix_platform_headers INTERFACE
  ${PROJECT_SOURCE_DIR}/src/platform/windows
  ${PROJECT_SOURCE_DIR}/src/platform)
# Declarations as of Windows 8, the oldest system the DLL runs on: every
# recorder creates the second imaging factory (CLSID_WICImagingFactory2),
# which Windows 8 introduced, and there is no fallback to the first. What
# later systems add (the HEVC encoder, Windows 10 with its extension) is
# looked up at run time, and a recording without it reports a NULL path.
# NOMINMAX keeps windows.h from defining min and max over std::min/std::max.
target_compile_definitions(halvix_platform_headers INTERFACE
  _WIN32_WINNT=0x0602 WINVER=0x0602 NTDDI_VERSION=0x06020000
  WIN32_LEAN_AND_MEAN NOMINMAX)

file(GLOB HALVIX_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
add_library(halvix_platform OBJECT ${HALVIX_PLATFORM_SOURCES})
target_link_libraries(halvix_platform PUBLIC halvix_platform_headers
  mfplat mfreadwrite mfuuid wmcodecdspuuid shlwapi ole32 uuid)
# What the failure reports need of the platform (src/reporting) is defined
# here.
target_include_directories(halvix_platform PRIVATE ${PROJECT_SOURCE_DIR}/src)

# Exactly the HX functions leave the DLL, by the module-definition file.
# The compiler's C and C++ runtimes are linked in, and -static takes the
# winpthread library that the posix thread model pulls in as a static one
# too, so the DLL needs only system DLLs beside it.
set(HALVIX_SHARED_LINK_OPTIONS
  ${PROJECT_SOURCE_DIR}/cmake/halvix.def
  -static-libgcc -static-libstdc++ -static
  -Wl,--no-undefined)
set(HALVIX_SHARED_LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/halvix.def)
