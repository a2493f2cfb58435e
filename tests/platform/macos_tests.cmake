# The macOS adapters, checked on any machine: their plain C++ parts as unit
# tests, the Objective-C++ files compiled for syntax against GNUstep's AppKit
# (skipped without clang or GNUstep), and the app bundle's CMake and Info.plist.
set(ORLAVO_MACOS_DIR ${PROJECT_SOURCE_DIR}/platform/macos)
orlavo_add_test(platform_macos_logic_tests
  SOURCES macos_keys_test.cpp macos_pbcopy_test.cpp macos_pasteboard_snapshot_test.cpp macos_vocabulary_test.cpp
          macos_main_thread_queue_test.cpp ${ORLAVO_MACOS_DIR}/main_thread_queue.cpp
          ${ORLAVO_MACOS_DIR}/mac_keys.cpp ${ORLAVO_MACOS_DIR}/pbcopy_command.cpp
          ${ORLAVO_MACOS_DIR}/mac_pasteboard_snapshot.cpp ${ORLAVO_MACOS_DIR}/native_vocabulary.cpp
  LIBS orlavo_platform orlavo_settings orlavo_base)

if(NOT APPLE)
  add_test(NAME platform_macos_syntax_check
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/macos_syntax_check.sh ${PROJECT_SOURCE_DIR})
  # A compiler run: it keeps out of the end-to-end tests' way (see tests/e2e).
  set_tests_properties(platform_macos_syntax_check PROPERTIES SKIP_RETURN_CODE 77 RESOURCE_LOCK desktop_e2e)
endif()

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME platform_macos_bundle_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/macos_bundle_check.py
      --source ${PROJECT_SOURCE_DIR} --version ${PROJECT_VERSION} --cmake ${CMAKE_COMMAND}
      --work ${CMAKE_CURRENT_BINARY_DIR}/macos_bundle_check)
  set_tests_properties(platform_macos_bundle_check PROPERTIES RESOURCE_LOCK desktop_e2e)
endif()
