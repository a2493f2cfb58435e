#!/usr/bin/env python3
"""Configures platform/macos/CMakeLists.txt the way the top-level project does
(a small stand-in project around it, on any platform) and checks what it makes
of the app bundle: the orlavo target's bundle properties, the regional
dictionary placed in Contents/Resources, and the Info.plist it would ship,
whose minimum system version follows the deployment target.

Usage: macos_bundle_check.py --source ROOT --version X.Y.Z --cmake CMAKE --work DIR
"""
import argparse
import json
import os
import plistlib
import shutil
import subprocess
import sys

STAND_IN_TOP = """\
cmake_minimum_required(VERSION 3.25)
include({source}/platform/macos/deployment_target.cmake)
project(orlavo VERSION {version} LANGUAGES C CXX)
find_package(Threads REQUIRED)
# What the real platform/ folder provides before it adds macos/.
add_library(orlavo_platform INTERFACE)
add_library(orlavo_settings INTERFACE)
add_subdirectory({source}/platform/macos platform/macos)
add_subdirectory(app)
# Runs after the call that platform/macos deferred to the end of this folder.
cmake_language(DEFER CALL report)
function(report)
  get_target_property(bundle orlavo MACOSX_BUNDLE)
  get_target_property(output_name orlavo OUTPUT_NAME)
  get_target_property(info_plist orlavo MACOSX_BUNDLE_INFO_PLIST)
  get_target_property(sources orlavo SOURCES)
  set(dictionary ${{PROJECT_SOURCE_DIR}}/data/tw_dictionary.json)
  get_source_file_property(location ${{dictionary}} DIRECTORY app MACOSX_PACKAGE_LOCATION)
  list(FIND sources ${{dictionary}} dictionary_index)
  file(WRITE ${{CMAKE_BINARY_DIR}}/report.json "{{
  \\"bundle\\": \\"${{bundle}}\\",
  \\"output_name\\": \\"${{output_name}}\\",
  \\"info_plist\\": \\"${{info_plist}}\\",
  \\"dictionary_is_a_source\\": ${{dictionary_index}},
  \\"dictionary_location\\": \\"${{location}}\\",
  \\"deployment_target\\": \\"${{CMAKE_OSX_DEPLOYMENT_TARGET}}\\"
}}")
endfunction()
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    project = os.path.join(args.work, "project")
    build = os.path.join(args.work, "build")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(project, "app"))
    os.makedirs(os.path.join(project, "data"))
    with open(os.path.join(project, "CMakeLists.txt"), "w") as top:
        top.write(STAND_IN_TOP.format(version=args.version, source=os.path.abspath(args.source)))
    with open(os.path.join(project, "app", "CMakeLists.txt"), "w") as app:
        app.write("add_executable(orlavo main.c)\n")
    with open(os.path.join(project, "app", "main.c"), "w") as main_c:
        main_c.write("int main(void) { return 0; }\n")
    shutil.copy(os.path.join(args.source, "data", "tw_dictionary.json"), os.path.join(project, "data"))

    problems = []

    def expect(what, actual, expected):
        if actual != expected:
            problems.append(f"{what}: {actual!r}, expected {expected!r}")

    # The deployment target comes from the command line or the project's
    # default, never from the environment of whoever runs this check.
    environment = {k: v for k, v in os.environ.items() if k != "MACOSX_DEPLOYMENT_TARGET"}

    def configure(*options):
        shutil.rmtree(build, ignore_errors=True)
        run = subprocess.run([args.cmake, "-S", project, "-B", build, *options],
                             capture_output=True, text=True, env=environment)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return None, None
        with open(os.path.join(build, "report.json")) as report_file:
            report = json.load(report_file)
        with open(report["info_plist"], "rb") as plist_file:
            return report, plist_file.read()

    # A deployment target given to the build becomes the minimum system version.
    report, text = configure("-DCMAKE_OSX_DEPLOYMENT_TARGET=13.5")
    if report is None:
        return fail("the stand-in project did not configure with a deployment target")
    expect("LSMinimumSystemVersion for a target of 13.5",
           plistlib.loads(text).get("LSMinimumSystemVersion"), "13.5")

    report, text = configure()
    if report is None:
        return fail("the stand-in project did not configure")
    if not report["deployment_target"]:
        problems.append("the project sets no CMAKE_OSX_DEPLOYMENT_TARGET of its own")

    expect("MACOSX_BUNDLE", report["bundle"], "ON")
    expect("dictionary packaged into", report["dictionary_location"], "Resources")
    if report["dictionary_is_a_source"] < 0:
        problems.append("tw_dictionary.json is not among the sources that go into the bundle")

    for leftover in (b"@", b"${"):
        if leftover in text:
            problems.append(f"Info.plist still holds {leftover.decode()!r} for CMake to fill in")
    info = plistlib.loads(text)
    expect("CFBundleExecutable", info.get("CFBundleExecutable"), report["output_name"])
    expect("CFBundlePackageType", info.get("CFBundlePackageType"), "APPL")
    expect("CFBundleIdentifier", info.get("CFBundleIdentifier"), "app.orlavo.Orlavo")
    expect("CFBundleShortVersionString", info.get("CFBundleShortVersionString"), args.version)
    expect("CFBundleVersion", info.get("CFBundleVersion"), args.version)
    expect("LSUIElement", info.get("LSUIElement"), True)
    expect("LSMinimumSystemVersion", info.get("LSMinimumSystemVersion"), report["deployment_target"])
    # Started from Finder the program gets a PATH without Homebrew's folders,
    # where ffmpeg is.
    path = info.get("LSEnvironment", {}).get("PATH", "").split(":")
    for folder in ("/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"):
        if folder not in path:
            problems.append(f"LSEnvironment PATH lacks {folder}: {path}")
    usage = info.get("NSMicrophoneUsageDescription", "")
    if not any("\u4e00" <= ch <= "\u9fff" for ch in usage) or "麥克風" not in usage:
        problems.append(f"NSMicrophoneUsageDescription is not a Traditional-Chinese text about the microphone: {usage!r}")

    if problems:
        return fail("\n".join(problems))
    print("ok: Orlavo.app properties and Info.plist")
    return 0


def fail(message):
    print("FAILED:", message)
    return 1


if __name__ == "__main__":
    sys.exit(main())
