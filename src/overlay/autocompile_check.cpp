// The compile runner's set-up side: backend choice, the compiler search on PATH, the command check and the
// JSON escape of the status object.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "overlay/autocompile.h"

namespace {

// Chooses the backend that overlay code is compiled with, looks for compilers on a colon-separated
// folder list, checks the configured compile command for paths that do not exist, and escapes text
// for JSON. A selection leaves its result and a one-line note in the two statics below, so before
// the first selection their getters give 0 and an empty string. The command check does not alter
// or stop the command: it records problems through overlay_autocompile_record_degraded and prints
// them. The compiler search and the interpreter lookup share search_path.
int g_effective = 0;
char g_note[256] = "";

// A folder's execute bit means permission to enter it and would satisfy access, so the
// regular-file test is needed too. stat follows symbolic links, so a link to an executable counts.
bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The first `PATH` folder holding an executable file of that name; empty when none.
std::string search_path(const char* path_list, const std::string& name) {
  // getenv gives null when PATH is unset, and a std::string must not be built from null.
  if (path_list == nullptr) return {};
  const std::string list = path_list;
  size_t start = 0;
  // The last entry sets start to size + 1, which ends the loop. For "/usr/bin:/bin", 13 characters
  // long, the passes start at 0 and 9, and 14 stops it.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    // An empty entry, as between two colons, is skipped here rather than taken as the current
    // folder.
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// A token at `p`: between double quotes when it begins with one, else up to the first blank.
std::string take_token(const char* p) {
  std::string out;
  // There is no escape inside the quotes, and without a closing quote the token runs to the end of
  // the string.
  if (*p == '"') {
    for (++p; *p != '\0' && *p != '"'; ++p) out += *p;
  } else {
    for (; *p != '\0' && *p != ' ' && *p != '\t'; ++p) out += *p;
  }
  return out;
}

// Takes the value as written in the command and the path that was tested, so the user can see what
// the working folder added.
void warn_missing(const char* flag, const std::string& value, const std::string& resolved) {
  overlay_autocompile_record_degraded(
      std::string("overlay autocompile cannot start: ") + flag + " \"" + value + "\" does not exist (resolved to \"" +
      resolved +
      "\"). Every compile will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
      "overlay_autocompile_cmd, or build the recompiler where it points.");
  std::printf("corvaline: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
              "  Every overlay compile will fail and execution will stay in the interpreter.\n"
              "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
              flag, value.c_str(), resolved.c_str());
}

}  // namespace

int overlay_backend_select(const char* request, bool gcc_available) {
  int want = 0;
  if (request != nullptr) {
    if (std::strcmp(request, "gcc") == 0) want = OVERLAY_BACKEND_GCC;
    else if (std::strcmp(request, "tcc") == 0) want = OVERLAY_BACKEND_TCC;
    else if (std::strcmp(request, "auto-no-gcc") == 0) want = OVERLAY_BACKEND_AUTO_NO_GCC;
  }
  // 0 means the environment has not decided. An unset, empty or unknown value leaves it so and the
  // caller's request counts; a known value overrides the request. Request "gcc" with the variable
  // at "tcc" gives tcc, and the note then shows want=gcc effective=tcc.
  int effective = 0;
  const char* env = std::getenv("PSX_OVERLAY_BACKEND");
  if (env != nullptr && env[0] != '\0') {
    if (std::strcmp(env, "gcc") == 0) effective = OVERLAY_BACKEND_GCC;
    else if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0) effective = OVERLAY_BACKEND_TCC;
    else if (std::strcmp(env, "auto") == 0) effective = gcc_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
  }
  if (effective == 0) {
    // An explicit gcc or tcc is taken without looking at gcc_available; that flag decides just the
    // automatic case.
    if (want == OVERLAY_BACKEND_AUTO_NO_GCC) effective = OVERLAY_BACKEND_TCC;
    else if (want == OVERLAY_BACKEND_GCC || want == OVERLAY_BACKEND_TCC) effective = want;
    else effective = gcc_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
  }
  g_effective = effective;
  std::snprintf(g_note, sizeof g_note, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                want == 0 ? "auto" : overlay_backend_name(want), overlay_backend_name(effective),
                gcc_available ? 1 : 0);
  return effective;
}

int overlay_backend_effective() { return g_effective; }
const char* overlay_backend_note() { return g_note; }

const char* overlay_backend_name(int code) {
  switch (code) {
    case OVERLAY_BACKEND_GCC: return "gcc";
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
  }
}

// One hit under one of the three names is enough, so a machine with just clang also counts as
// having the gcc backend.
bool overlay_toolchain_search_gcc(const char* path_list) {
  for (const char* name : {"gcc", "cc", "clang"}) {
    if (!search_path(path_list, name).empty()) return true;
  }
  return false;
}

bool overlay_toolchain_find_gcc() {
  // The static is set on the first call and kept, so a later change to PATH is not noticed.
  static const bool found = overlay_toolchain_search_gcc(std::getenv("PATH"));
  return found;
}

// Steps 3 and 4 of the command check: the interpreter (the first token) and the --recompiler and
// --runtime-include paths.
void overlay_autocompile_check_paths(const std::string& command, const std::string& working_dir) {
  const std::string first = take_token(command.c_str());
  if (!first.empty()) {
    std::string found;
    if (first.find('/') != std::string::npos) {
      // A name with a slash is not looked up on PATH. With working folder "/opt/x", "bin/py" is
      // tested as "/opt/x/bin/py"; an absolute name, or an empty working folder, leaves it
      // unchanged.
      const std::string p = first[0] == '/' || working_dir.empty() ? first : working_dir + "/" + first;
      if (executable_file(p)) found = p;
    } else {
      found = search_path(std::getenv("PATH"), first);
    }
    if (!found.empty()) {
      std::printf("corvaline: overlay autocompile interpreter: %s\n", found.c_str());
    } else {
      overlay_autocompile_record_degraded("overlay autocompile interpreter \"" + first +
                                          "\" does not resolve on PATH; every compile run will fail and overlay "
                                          "execution will stay in the interpreter.");
      std::printf("corvaline: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run will "
                  "fail.\n",
                  first.c_str());
    }
  }
  for (const char* flag : {"--recompiler", "--runtime-include"}) {
    const size_t at = command.find(flag);
    if (at == std::string::npos) continue;
    // Skipping blanks and equals signs accepts both "--recompiler /x" and "--recompiler=/x".
    const char* p = command.c_str() + at + std::strlen(flag);
    while (*p == ' ' || *p == '\t' || *p == '=') ++p;
    const std::string value = take_token(p);
    if (value.empty()) continue;
    const std::string resolved = value[0] == '/' || working_dir.empty() ? value : working_dir + "/" + value;
    // Existence is enough here, so a folder passes as well as a file.
    if (!path_exists(resolved)) warn_missing(flag, value, resolved);
  }
  std::fflush(stdout);
}

size_t json_escape_into(char* out, size_t capacity, const char* text, size_t length) {
  size_t n = 0;
  if (capacity == 0) return 0;
  // An escape takes up to six characters and the terminator one. A character is begun at capacity
  // - 9 at the latest, so the text ends by capacity - 3 and the terminator fits. A capacity of 8
  // or less gives an empty string, and longer text is cut without notice.
  const size_t stop = capacity > 8 ? capacity - 8 : 0;
  for (size_t i = 0; i < length && n < stop; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') continue;
    if (c == '\t') {
      out[n++] = '\\';
      out[n++] = 't';
    } else if (c == '\n') {
      out[n++] = '\\';
      out[n++] = 'n';
    } else if (c == '"' || c == '\\') {
      out[n++] = '\\';
      out[n++] = static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {
      n += static_cast<size_t>(std::snprintf(out + n, capacity - n, "\\u%04x", c));
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = '\0';
  return n;
}
