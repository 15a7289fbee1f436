// The "pfx 1" parser and the preset and shader file readers. A preset is line-oriented text: a directive word,
// then its arguments, each cut to its own length; every error names its line, and a failed parse leaves an empty
// preset behind, never a partial one.
#include "render_gl/present/post_preset.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_read.h"

namespace {

// 1 MiB, for preset files and shader files alike: both are read through read_post_effect_file.
constexpr uint64_t kPresetFileCap = uint64_t{1} << 20;
constexpr size_t kPathMax = 1023;

// The terminator counts as a delimiter, so a token scan cannot run past the text. '#' cuts even
// inside a word: "bloom#x" reads as "bloom".
bool is_delimiter(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#'; }

// Reads the tokens of one line. Once a token ended at the line's end or a comment, later arguments are empty:
// an argument is never sought on the next line.
struct LineCursor {
  const char* p;
  bool ended = false;

  // The next token, at most `keep` characters kept (the rest dropped).
  void token(char* out, size_t keep) {
    // Written before the ended check, so a call past the end of the line still hands back an empty
    // string. That is how callers detect a missing argument.
    out[0] = '\0';
    if (ended) return;
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    while (!is_delimiter(*p)) {
      // `out` must hold keep + 1 characters. Characters over the limit are still consumed,
      // otherwise the tail of a long word would come back as the next argument.
      if (n < keep) out[n++] = *p;
      ++p;
    }
    out[n] = '\0';
    // A space or tab leaves the cursor open for another token; the other delimiters close it for
    // good.
    if (*p == '\n' || *p == '\r' || *p == '#' || *p == '\0') ended = true;
  }
};

void copy_cut(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// For errors that belong to no single line. `format` must hold exactly one %s, which takes
// `value`.
void bare_error(char* error, int32_t error_size, const char* format, const char* value) {
  if (error != nullptr && error_size > 0) std::snprintf(error, static_cast<size_t>(error_size), format, value);
}

// The leading number of a token; false when it has none.
bool leading_number(const char* token, double* value) {
  char* end = nullptr;
  *value = std::strtod(token, &end);
  // Trailing characters are tolerated: "0.5x" gives 0.5, while "x" converts nothing and fails.
  // whole_number is the strict counterpart.
  return end != token;
}

// The whole token as one number; false when any of it is left over.
bool whole_number(const char* token, float* value) {
  if (token[0] == '\0') return false;
  char* end = nullptr;
  const float v = std::strtof(token, &end);
  // On failure *value keeps what it had, since it is assigned only after this check.
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// One keyword value against its two words: 0 for the first, 1 for the second, -1 for neither.
int32_t keyword(const char* value, const char* first, const char* second) {
  if (std::strcmp(value, first) == 0) return 0;
  if (std::strcmp(value, second) == 0) return 1;
  return -1;
}

}  // namespace

// Formats the message first and then puts the line number before it; each step cuts to its buffer,
// so a long argument shortens the text instead of overflowing.
void post_effect_error(char* error, int32_t error_size, int32_t line, const char* format, ...) {
  char message[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (error != nullptr && error_size > 0)
    std::snprintf(error, static_cast<size_t>(error_size), "line %d: %s", line, message);
}

// Walks the whole pass array, not just pass_count entries, so the preset must have been zeroed or
// parsed before; stray pointers would be freed. Nulling each pointer makes a second call harmless.
// Fields such as the name are left as they are.
void clear_post_effect_preset(PostEffectPreset* preset) {
  if (preset == nullptr) return;
  for (PostEffectPass& pass : preset->passes) {
    std::free(pass.shader);
    pass.shader = nullptr;
  }
  preset->pass_count = 0;
}

// Resolves "builtin:<name>" by looking up what follows the 8-character prefix. Like every loader,
// it returns a malloc-family string that the caller owns, or null with the error filled in.
char* builtin_shader_loader(const char* reference, const char* /*base_dir*/, char* error, int32_t error_size) {
  const char* ref = reference != nullptr ? reference : "";
  if (std::strncmp(ref, "builtin:", 8) != 0) {
    bare_error(error, error_size, "built-in presets take built-in shaders only: '%s'", ref);
    return nullptr;
  }
  const char* text = builtin_shader_text(ref + 8);
  if (text == nullptr) {
    bare_error(error, error_size, "unknown built-in shader '%s'", ref + 8);
    return nullptr;
  }
  // The preset frees its shaders with std::free, so it needs its own copy rather than the
  // looked-up text.
  char* copy = strdup(text);
  if (copy == nullptr) bare_error(error, error_size, "%s", "out of memory");
  return copy;
}

char* read_post_effect_file(const char* path, char* error, int32_t error_size) {
  const char* p = path != nullptr ? path : "";
  // A path past the limit names no file here: cutting it would open another one.
  if (p[0] == '\0' || std::strlen(p) > kPathMax) {
    bare_error(error, error_size, "cannot open '%s'", p);
    return nullptr;
  }
  // Only a regular file is read, so a pipe or a device never holds start-up.
  std::string content;
  const FileReadResult r = file_read_capped(p, kPresetFileCap, content);
  if (!r.ok) {
    bare_error(error, error_size, r.failure == FileReadFailure::TooLarge ? "'%s' too large" : "cannot open '%s'", p);
    return nullptr;
  }
  // Copied out of the std::string because callers release the text with std::free; the extra byte
  // holds the terminator the parser stops at.
  char* text = static_cast<char*>(std::malloc(content.size() + 1));
  if (text == nullptr) {
    bare_error(error, error_size, "%s", "out of memory");
    return nullptr;
  }
  std::memcpy(text, content.data(), content.size());
  text[content.size()] = '\0';
  return text;
}

// A built-in reference works from a preset file too. Anything else is a path: with base_dir
// "presets", "blur.frag" opens "presets/blur.frag", while a reference starting with '/' or an
// empty base_dir is used unchanged.
char* file_shader_loader(const char* reference, const char* base_dir, char* error, int32_t error_size) {
  const char* ref = reference != nullptr ? reference : "";
  if (std::strncmp(ref, "builtin:", 8) == 0) return builtin_shader_loader(ref, base_dir, error, error_size);
  std::string path = ref;
  if (base_dir != nullptr && base_dir[0] != '\0' && ref[0] != '/') path = std::string(base_dir) + "/" + ref;
  return read_post_effect_file(path.c_str(), error, error_size);
}

// Reads the text line by line, applying each directive to the pass opened last, then checks the
// rules that need the complete list. Returns 1 on success and 0 on failure.
int32_t parse_post_effect_preset(const char* text, const char* name, PostShaderLoader loader, const char* base_dir,
                                 PostEffectPreset* preset, char* error, int32_t error_size) {
  if (preset == nullptr) return 0;
  // Overwrites without freeing, so a preset that already holds shaders must go through
  // clear_post_effect_preset first. Zero is also the default for every choice field.
  std::memset(preset, 0, sizeof *preset);
  copy_cut(preset->name, sizeof preset->name, name);
  if (loader == nullptr) loader = builtin_shader_loader;
  const char* p = text != nullptr ? text : "";
  int32_t line = 0;
  bool header = false;
  PostEffectPass* pass = nullptr;
  auto fail = [&]() {
    clear_post_effect_preset(preset);
    return 0;
  };
  while (*p != '\0') {
    ++line;
    // The cursor works on its own copy of the position, so `p` can move to the next line before
    // the arguments are read.
    LineCursor c{p};
    char word[32];
    c.token(word, 31);
    // The next line starts after this line's LF, wherever the tokens stopped.
    const char* next = std::strchr(p, '\n');
    p = next != nullptr ? next + 1 : p + std::strlen(p);
    // Blank and comment lines are skipped here but were already counted, which keeps the reported
    // line numbers right.
    if (word[0] == '\0') continue;
    // The first line with any content must be the header; comments may stand above it.
    if (!header) {
      char version[16];
      c.token(version, 15);
      if (std::strcmp(word, "pfx") != 0 || std::strcmp(version, "1") != 0) {
        post_effect_error(error, error_size, line, "expected 'pfx 1' first");
        return fail();
      }
      header = true;
      continue;
    }
    if (std::strcmp(word, "pass") == 0) {
      if (preset->pass_count >= kPostMaxPasses) {
        post_effect_error(error, error_size, line, "more than %d passes", kPostMaxPasses);
        return fail();
      }
      char pass_name[32];
      c.token(pass_name, 31);
      if (pass_name[0] == '\0') {
        post_effect_error(error, error_size, line, "pass needs a name");
        return fail();
      }
      // Inputs refer to passes by name, so names must be unique. The comparison sees names already
      // cut to 31 characters, so two that differ only later count as duplicates.
      for (int i = 0; i < preset->pass_count; ++i) {
        if (std::strcmp(preset->passes[i].name, pass_name) == 0) {
          post_effect_error(error, error_size, line, "duplicate pass '%s'", pass_name);
          return fail();
        }
      }
      pass = &preset->passes[preset->pass_count++];
      std::memcpy(pass->name, pass_name, sizeof pass_name);
      // The one default that is not zero: a pass without a scale line runs at full size.
      pass->scale = 1.0f;
      continue;
    }
    if (pass == nullptr) {
      post_effect_error(error, error_size, line, "'%s' outside a pass", word);
      return fail();
    }
    if (std::strcmp(word, "shader") == 0) {
      char reference[512];
      c.token(reference, 511);
      if (reference[0] == '\0') {
        post_effect_error(error, error_size, line, "shader needs an argument");
        return fail();
      }
      // A repeated shader line replaces the earlier one, whose text must be freed first.
      std::free(pass->shader);
      pass->shader = nullptr;
      char loader_error[160] = {};
      pass->shader = loader(reference, base_dir, loader_error, static_cast<int32_t>(sizeof loader_error));
      if (pass->shader == nullptr) {
        // The loader knows nothing of the preset's lines, so its message is passed on with the
        // line number added.
        post_effect_error(error, error_size, line, "%s", loader_error);
        return fail();
      }
    } else if (std::strcmp(word, "input") == 0) {
      char sampler[32], source[32];
      c.token(sampler, 31);
      c.token(source, 31);
      if (sampler[0] == '\0' || source[0] == '\0') {
        post_effect_error(error, error_size, line, "input <sampler> <source>");
        return fail();
      }
      if (pass->input_count >= kPostMaxInputs) {
        post_effect_error(error, error_size, line, "more than %d inputs", kPostMaxInputs);
        return fail();
      }
      const int32_t index = static_cast<int32_t>(pass - preset->passes);
      // Marks "no match yet"; it must differ from the special source constants and from any pass
      // index.
      int32_t from = -100;
      // The reserved words are tested before pass names, so a pass called "mask" cannot be reached
      // by that name as an input.
      if (std::strcmp(source, "source") == 0) {
        from = kPostSource;
      } else if (std::strcmp(source, "source_down") == 0) {
        from = kPostSourceDown;
      } else if (std::strcmp(source, "mask") == 0) {
        from = kPostMask;
        preset->uses_mask = 1;
      } else if (std::strcmp(source, "previous") == 0) {
        if (index == 0) {
          post_effect_error(error, error_size, line, "the first pass has no previous");
          return fail();
        }
        // Stored as a plain index: in the third pass (index 2), "previous" becomes 1, the same as
        // naming the second pass.
        from = index - 1;
      } else {
        // Only earlier passes are searched, so a pass can never take itself or a later one as
        // input.
        for (int i = 0; i < index; ++i) {
          if (std::strcmp(preset->passes[i].name, source) == 0) from = i;
        }
      }
      if (from == -100) {
        post_effect_error(error, error_size, line, "unknown input '%s' (source, mask, previous or an earlier pass)",
                          source);
        return fail();
      }
      PostEffectInput& in = pass->inputs[pass->input_count++];
      std::memcpy(in.sampler, sampler, sizeof sampler);
      in.source = from;
    } else if (std::strcmp(word, "scale") == 0) {
      char value[32];
      c.token(value, 31);
      double s = 0.0;
      // Written as a negated range so that NaN, which fails every comparison, is refused as well.
      // 4 is accepted, 0 is not.
      if (!leading_number(value, &s) || !(s > 0.0 && s <= 4.0)) {
        post_effect_error(error, error_size, line, "scale must be in (0, 4]");
        return fail();
      }
      pass->scale = static_cast<float>(s);
    } else if (std::strcmp(word, "format") == 0 || std::strcmp(word, "filter") == 0 ||
               std::strcmp(word, "blend") == 0 || std::strcmp(word, "generated") == 0) {
      char value[16];
      c.token(value, 15);
      struct Choice {
        const char* word;
        const char* first;
        const char* second;
        const char* message;
        int32_t PostEffectPass::*field;
      };
      // The first word stores 0 and the second 1, so the first is also the default from the zeroed
      // preset. The order matters: the final checks rely on blend 1 being "screen" and generated 0
      // being "run".
      static constexpr Choice kChoices[] = {
          {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &PostEffectPass::format},
          {"filter", "linear", "nearest", "filter must be linear or nearest", &PostEffectPass::filter},
          {"blend", "replace", "screen", "blend must be replace or screen", &PostEffectPass::blend},
          {"generated", "run", "reuse", "generated must be reuse or run", &PostEffectPass::generated},
      };
      for (const Choice& ch : kChoices) {
        if (std::strcmp(word, ch.word) != 0) continue;
        const int32_t v = keyword(value, ch.first, ch.second);
        if (v < 0) {
          post_effect_error(error, error_size, line, "%s", ch.message);
          return fail();
        }
        pass->*ch.field = v;
      }
    } else if (std::strcmp(word, "uniform") == 0) {
      if (pass->uniform_count >= kPostMaxUniforms) {
        post_effect_error(error, error_size, line, "more than %d uniforms", kPostMaxUniforms);
        return fail();
      }
      char uniform_name[32];
      c.token(uniform_name, 31);
      if (uniform_name[0] == '\0') {
        post_effect_error(error, error_size, line, "uniform needs a name");
        return fail();
      }
      // Filled in a local and added to the pass only once its values have parsed.
      PostEffectUniform u{};
      std::memcpy(u.name, uniform_name, sizeof uniform_name);
      // "uniform tint 1 0.5" gives count 2 with the other two values left at 0. Reading stops
      // after the fourth value.
      while (u.count < 4) {
        char value[32];
        c.token(value, 31);
        if (value[0] == '\0') break;
        if (!whole_number(value, &u.value[u.count])) {
          post_effect_error(error, error_size, line, "bad number '%s'", value);
          return fail();
        }
        ++u.count;
      }
      if (u.count == 0) {
        post_effect_error(error, error_size, line, "uniform '%s' needs 1..4 values", uniform_name);
        return fail();
      }
      pass->uniforms[pass->uniform_count++] = u;
    } else {
      post_effect_error(error, error_size, line, "unknown directive '%s'", word);
      return fail();
    }
  }
  // Reached when the text held nothing but blank or comment lines; for empty text the reported
  // line is 0.
  if (!header) {
    post_effect_error(error, error_size, line, "empty preset");
    return fail();
  }
  if (preset->pass_count == 0) {
    post_effect_error(error, error_size, line, "no passes");
    return fail();
  }
  // Checked at the end because a shader line may come anywhere within its pass.
  for (int i = 0; i < preset->pass_count; ++i) {
    if (preset->passes[i].shader == nullptr) {
      bare_error(error, error_size, "pass '%s' has no shader", preset->passes[i].name);
      return fail();
    }
  }
  // The last pass draws into the window: always at full size and on every frame.
  PostEffectPass& last = preset->passes[preset->pass_count - 1];
  // Overrides whatever scale and generated lines the last pass had, without an error.
  last.scale = 1.0f;
  last.generated = 0;
  // Which pass is last is known only after the whole text is read, so "screen" cannot be refused
  // on its own line.
  for (int i = 0; i + 1 < preset->pass_count; ++i) {
    if (preset->passes[i].blend == 1) {
      bare_error(error, error_size, "pass '%s': only the last pass may blend", preset->passes[i].name);
      return fail();
    }
  }
  return 1;
}

int32_t load_post_effect_file(const char* path, PostEffectPreset* preset, char* error, int32_t error_size) {
  if (preset == nullptr) return 0;
  // Zeroed before the read, so a file that cannot be opened also leaves an empty preset.
  std::memset(preset, 0, sizeof *preset);
  char* text = read_post_effect_file(path, error, error_size);
  if (text == nullptr) return 0;
  // `path` cannot be null here: the read above fails for a null path.
  const std::string whole = path;
  // Shader references resolve next to the preset: "fx/glow.pfx" gives the base "fx". A bare file
  // name gives an empty base, leaving references relative to the working directory.
  const size_t cut = whole.find_last_of("/\\");
  std::string base = cut == std::string::npos ? std::string() : whole.substr(0, cut);
  if (base.size() > kPathMax) base.resize(kPathMax);
  const int32_t ok = parse_post_effect_preset(text, path, file_shader_loader, base.c_str(), preset, error, error_size);
  // The preset keeps copies of names and its own shader strings, so nothing points into this text
  // any more.
  std::free(text);
  return ok;
}

// An unknown name returns before the parser runs, so the preset is left untouched in that case.
int32_t parse_builtin_preset(const char* name, PostEffectPreset* preset, char* error, int32_t error_size) {
  const char* text = builtin_preset_text(name);
  if (text == nullptr) {
    bare_error(error, error_size, "unknown preset '%s'", name != nullptr ? name : "");
    return 0;
  }
  return parse_post_effect_preset(text, name, builtin_shader_loader, nullptr, preset, error, error_size);
}

// Sets every uniform of that name across all passes, since several passes may share one. Returns
// how many were set, so 0 means no pass declares it.
int32_t post_effect_set_uniform(PostEffectPreset* preset, const char* name, int32_t count, const float* values) {
  if (preset == nullptr || name == nullptr || values == nullptr) return 0;
  const int32_t n = count > 4 ? 4 : count;
  int32_t changed = 0;
  for (int i = 0; i < preset->pass_count; ++i) {
    PostEffectPass& pass = preset->passes[i];
    for (int j = 0; j < pass.uniform_count; ++j) {
      PostEffectUniform& u = pass.uniforms[j];
      if (std::strcmp(u.name, name) != 0) continue;
      // The count follows the new call: two values given to a four-value uniform make it a
      // two-value one, with the old third and fourth numbers left in the array.
      u.count = n;
      for (int k = 0; k < n; ++k) u.value[k] = values[k];
      ++changed;
    }
  }
  return changed;
}
