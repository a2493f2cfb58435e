# orlavo_make_app_bundle(target): makes the executable `target` a macOS
# application bundle, Orlavo.app: the Info.plist of Info.plist.in (a menu-bar
# agent without a Dock icon, the microphone question, identifier, version, the
# deployment target as the minimum system version, and a PATH with Homebrew's
# folders, where ffmpeg is, for a start from Finder), and the regional
# dictionary in Contents/Resources, where the program looks for it (code
# signing expects nothing but code in Contents/MacOS). Takes effect only when
# CMake targets Apple.

function(orlavo_make_app_bundle target)
  if(NOT TARGET ${target})
    return()
  endif()

  set(ORLAVO_BUNDLE_EXECUTABLE Orlavo)
  set(ORLAVO_BUNDLE_IDENTIFIER app.orlavo.Orlavo)
  set(ORLAVO_BUNDLE_VERSION ${PROJECT_VERSION})
  set(ORLAVO_MINIMUM_SYSTEM_VERSION ${CMAKE_OSX_DEPLOYMENT_TARGET})
  if(NOT ORLAVO_MINIMUM_SYSTEM_VERSION)
    message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET is empty; Info.plist needs it as LSMinimumSystemVersion")
  endif()
  set(info_plist ${CMAKE_BINARY_DIR}/platform/macos/Info.plist)
  # Filled in here, so that CMake's own pass over the file finds nothing left.
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Info.plist.in ${info_plist} @ONLY)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ORLAVO_BUNDLE_EXECUTABLE}
    MACOSX_BUNDLE ON
    MACOSX_BUNDLE_INFO_PLIST ${info_plist})

  # Sources with a package location are copied into the bundle; the property
  # must be seen from the directory that defines the target.
  set(dictionary ${PROJECT_SOURCE_DIR}/data/tw_dictionary.json)
  if(EXISTS ${dictionary})
    get_target_property(target_dir ${target} SOURCE_DIR)
    target_sources(${target} PRIVATE ${dictionary})
    set_source_files_properties(${dictionary} DIRECTORY ${target_dir}
      PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  endif()
endfunction()
