/*
 * Finds the speech library on disk, opens it at run time and fills a table of function pointers.
 * findSherpaOnnxLibrary only chooses a path; loadSherpaOnnx opens it, binds the entry points by
 * name and checks the version before handing the table over. A failure after opening closes the
 * library again and leaves an explanation in err.
 */
#include "speech_sidecar/sherpa_onnx_api.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace quorlex::speak {
namespace {

constexpr const char* kLibraryName = "libsherpa-onnx-c-api.so";

bool isFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string programDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so the length comes from its return value.
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

template <typename F>
bool bind(void* lib, const char* name, F& fn, std::string& err) {
  void* sym = ::dlsym(lib, name);
  if (!sym) {
    err = std::string("sherpa-onnx: missing function ") + name;
    return false;
  }
  // dlsym matches the name alone, so the pointer type in SherpaOnnx has to agree with the real C
  // signature.
  fn = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

std::string findSherpaOnnxLibrary() {
  std::string dir = programDir();
  if (!dir.empty() && isFile(dir + "/" + kLibraryName)) return dir + "/" + kLibraryName;
#ifdef QUORLEX_SHERPA_BUILD_DIR
  std::string built = std::string(QUORLEX_SHERPA_BUILD_DIR) + "/" + kLibraryName;
  if (isFile(built)) return built;
#endif
  // Neither candidate was found, but a path is still returned so that loadSherpaOnnx can try it
  // and report the failure.
  return dir.empty() ? std::string(kLibraryName) : dir + "/" + kLibraryName;
}

bool loadSherpaOnnx(const std::string& path, SherpaOnnx& api, std::string& err) {
  // RTLD_NOW resolves the library's undefined functions here rather than at a first call during
  // synthesis.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    err = std::string("sherpa-onnx: cannot load ") + path + ": " + (why ? why : "unknown error");
    return false;
  }
  // Bound into a local copy so that the caller's table stays untouched on failure.
  SherpaOnnx a;
  if (!bind(lib, "SherpaOnnxGetVersionStr", a.versionStr, err) ||
      !bind(lib, "SherpaOnnxCreateOfflineTts", a.createOfflineTts, err) ||
      !bind(lib, "SherpaOnnxOfflineTtsSampleRate", a.sampleRate, err) ||
      !bind(lib, "SherpaOnnxOfflineTtsNumSpeakers", a.numSpeakers, err) ||
      !bind(lib, "SherpaOnnxOfflineTtsGenerateWithConfig", a.generateWithConfig, err) ||
      !bind(lib, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", a.destroyGeneratedAudio, err) ||
      !bind(lib, "SherpaOnnxDestroyOfflineTts", a.destroyOfflineTts, err)) {
    ::dlclose(lib);
    return false;
  }
  // Another series lays its records out differently and would crash inside create.
  const char* version = a.versionStr();
  // The series string ends in a dot, so a version starting with 1.130 does not match.
  if (!version || std::strncmp(version, kSherpaOnnxSeries, std::strlen(kSherpaOnnxSeries)) != 0) {
    err = std::string("sherpa-onnx: unsupported version ") + (version ? version : "(none)") + ", need " +
          kSherpaOnnxSeries + "x";
    ::dlclose(lib);
    return false;
  }
  api = a;
  return true;
}

}  // namespace quorlex::speak
