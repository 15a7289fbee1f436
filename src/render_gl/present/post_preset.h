// Post-effect presets in the "pfx 1" text format: the records a parsed preset fills, the parser with its
// messages, the shader loaders (built-in texts, or files beside the preset), and the three built-in presets. The
// parser and readers keep no state of their own, so they run on any thread; the GL side lives in post_effects.cpp.
#pragma once

#include <cstdint>

constexpr int kPostMaxPasses = 16, kPostMaxInputs = 4, kPostMaxUniforms = 8;
// Input sources other than an earlier pass's index.
constexpr int32_t kPostSource = -1, kPostMask = -2, kPostSourceDown = -3;

struct PostEffectInput {
  char sampler[32];
  int32_t source;  // kPostSource, kPostMask, kPostSourceDown, or 0..15: an earlier pass of the same preset
};

struct PostEffectUniform {
  char name[32];
  int32_t count;  // 1..4
  float value[4];
};

struct PostEffectPass {
  char name[32];
  char* shader;  // owned (malloc), null until a shader line succeeded
  float scale;
  int32_t format;     // 0 rgba8, 1 rgba16f
  int32_t filter;     // 0 linear, 1 nearest
  int32_t generated;  // 0 run, 1 reuse
  int32_t blend;      // 0 replace, 1 screen
  int32_t input_count, uniform_count;
  PostEffectInput inputs[kPostMaxInputs];
  PostEffectUniform uniforms[kPostMaxUniforms];
};

struct PostEffectPreset {
  char name[32];
  int32_t pass_count;
  int32_t uses_mask;
  PostEffectPass passes[kPostMaxPasses];
};

// An owned (malloc) shader text for `reference`, or null with a message in `error`.
using PostShaderLoader = char* (*)(const char* reference, const char* base_dir, char* error, int32_t error_size);

// 1 on success; 0 with the message in `error` and the preset cleared. A null loader is builtin_shader_loader.
int32_t parse_post_effect_preset(const char* text, const char* name, PostShaderLoader loader, const char* base_dir,
                                 PostEffectPreset* preset, char* error, int32_t error_size);
char* builtin_shader_loader(const char* reference, const char* base_dir, char* error, int32_t error_size);
char* file_shader_loader(const char* reference, const char* base_dir, char* error, int32_t error_size);
// The whole regular file at `path` (at most 1 MiB) with a terminating NUL, owned (malloc); null with a message.
char* read_post_effect_file(const char* path, char* error, int32_t error_size);
int32_t load_post_effect_file(const char* path, PostEffectPreset* preset, char* error, int32_t error_size);
// "bloom", "fxaa" or "fxaa_hq"; else "unknown preset '%s'".
int32_t parse_builtin_preset(const char* name, PostEffectPreset* preset, char* error, int32_t error_size);
// The preset text of a built-in preset by name, or null.
const char* builtin_preset_text(const char* name);
// The static text of a built-in shader by its plain name, or null.
const char* builtin_shader_text(const char* name);
// Every uniform `name` of every pass gets `count` (at most 4) and the first values; the number changed.
int32_t post_effect_set_uniform(PostEffectPreset* preset, const char* name, int32_t count, const float* values);
// "line %d: <message>" into `error`, the message cut to 199 characters.
void post_effect_error(char* error, int32_t error_size, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Frees every pass's shader text; pass_count 0, the rest stays.
void clear_post_effect_preset(PostEffectPreset* preset);
