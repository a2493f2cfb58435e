# The oldest macOS that Orlavo.app is built for, unless the build names
# another with -DCMAKE_OSX_DEPLOYMENT_TARGET or MACOSX_DEPLOYMENT_TARGET:
# macOS 11, the first on Apple silicon; newer interfaces are used only where
# the running system has them. Included before project(), which hands it to
# the compiler; the bundle's LSMinimumSystemVersion is taken from it. Ignored
# where CMake doesn't target Apple.
if(DEFINED ENV{MACOSX_DEPLOYMENT_TARGET})
  set(ORLAVO_DEFAULT_DEPLOYMENT_TARGET $ENV{MACOSX_DEPLOYMENT_TARGET})
else()
  set(ORLAVO_DEFAULT_DEPLOYMENT_TARGET 11.0)
endif()
set(CMAKE_OSX_DEPLOYMENT_TARGET ${ORLAVO_DEFAULT_DEPLOYMENT_TARGET}
  CACHE STRING "The oldest macOS version that Orlavo.app runs on")
