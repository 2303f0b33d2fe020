# Libraries found once for the whole tree, so every package links the same targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt 9 REQUIRED CONFIG)
find_package(nlohmann_json 3.11 REQUIRED CONFIG)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL 7.88 REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(glfw3 3.3 REQUIRED CONFIG)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)
find_package(X11 REQUIRED)
# md4c's CMake config names a libmd4c-html that Debian ships separately.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)

if(QUORLEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Loopback peers only; the library's build flags come with its pkg-config.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(QUORLEX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

set(QUORLEX_SHERPA_DIR "${QUORLEX_DEPS_DIR}/sherpa-onnx-1.13.8" CACHE PATH "Unpacked npm sherpa-onnx-linux-x64 1.13.8")
