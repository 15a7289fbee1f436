// The "pfx 1" parser's rules and messages as rows, the built-in presets, and the file readers on files made here
// (sizes at the 1 MiB limit, a FIFO, a folder, a path past the limit, shaders beside the preset).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "render_gl/present/post_preset.h"

namespace fs = std::filesystem;

namespace {

// RowsParseOrFailWithTheirLine compares the error with strcmp rules, so a changed word, quote or
// line number in a parser message fails its row.
struct ParseRow {
  const char* text;
  const char* error;  // empty: parses
};

// A text of shader lines that the built-in loader accepts.
const ParseRow kRows[] = {
    {"", "line 0: empty preset"},
    {"pfx 1\n", "line 1: no passes"},
    {"\n# note\n\npfx 1\npass a\nshader builtin:blur\n", ""},
    {"pfx 2\n", "line 1: expected 'pfx 1' first"},
    {"pfx 1.0\n", "line 1: expected 'pfx 1' first"},
    {"pass a\n", "line 1: expected 'pfx 1' first"},
    {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
    {"pfx 1\npfx 1\n", "line 2: 'pfx' outside a pass"},
    {"pfx 1\npass a\nshader builtin:blur\nscale 4\n", ""},
    {"pfx 1\npass a\nshader builtin:blur\nscale 0\n", "line 4: scale must be in (0, 4]"},
    {"pfx 1\npass a\nshader builtin:blur\nscale 4.01\n", "line 4: scale must be in (0, 4]"},
    {"pfx 1\npass a\nshader builtin:blur\nscale x\n", "line 4: scale must be in (0, 4]"},
    {"pfx 1\npass a\nshader builtin:blur\nscale\n", "line 4: scale must be in (0, 4]"},
    {"pfx 1\npass a\nshader builtin:blur\ninput u previous\n", "line 4: the first pass has no previous"},
    {"pfx 1\npass a\nshader builtin:blur\ninput u a\n",
     "line 4: unknown input 'a' (source, mask, previous or an earlier pass)"},
    {"pfx 1\npass a\nshader builtin:blur\ninput u\n", "line 4: input <sampler> <source>"},
    {"pfx 1\npass a\nshader builtin:blur\nuniform u 1.0f\n", "line 4: bad number '1.0f'"},
    {"pfx 1\npass a\nshader builtin:blur\nuniform u # 1 2\n", "line 4: uniform 'u' needs 1..4 values"},
    {"pfx 1\npass a\nshader builtin:blur\nuniform\n", "line 4: uniform needs a name"},
    {"pfx 1\npass a\nshader builtin:blur\nformat rgb8\n", "line 4: format must be rgba8 or rgba16f"},
    {"pfx 1\npass a\nshader builtin:blur\nfilter cubic\n", "line 4: filter must be linear or nearest"},
    {"pfx 1\npass a\nshader builtin:blur\nblend add\n", "line 4: blend must be replace or screen"},
    {"pfx 1\npass a\nshader builtin:blur\ngenerated never\n", "line 4: generated must be reuse or run"},
    {"pfx 1\npass a\nshader builtin:blur\nwobble 1\n", "line 4: unknown directive 'wobble'"},
    {"pfx 1\npass\n", "line 2: pass needs a name"},
    {"pfx 1\npass a\nshader builtin:blur\npass a\n", "line 4: duplicate pass 'a'"},
    {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
    {"pfx 1\npass a\nshader blur.glsl\n", "line 3: built-in presets take built-in shaders only: 'blur.glsl'"},
    {"pfx 1\npass a\nshader builtin:sharpen\n", "line 3: unknown built-in shader 'sharpen'"},
    {"pfx 1\npass a\n", "pass 'a' has no shader"},
    {"pfx 1\npass a\nshader builtin:blur\nblend screen\npass b\nshader builtin:blur\n",
     "pass 'a': only the last pass may blend"},
    {"pfx 1\r\npass a\r\nshader builtin:blur\r\ninput u_tex source\r\nuniform u 1 2\r\n", ""},
    {"pfx 1 # the header\npass a # first\nshader builtin:blur\n", ""},
};

TEST(PostPreset, RowsParseOrFailWithTheirLine) {
  for (const ParseRow& row : kRows) {
    PostEffectPreset p;
    // The buffer starts as "unset" so that a parse that returns 0 without writing a message still
    // fails the comparison below.
    char error[256] = "unset";
    // With null for both arguments after the name, a shader line can only name a built-in; the
    // 'blur.glsl' row pins that refusal.
    const int32_t ok = parse_post_effect_preset(row.text, "t", nullptr, nullptr, &p, error, sizeof error);
    if (row.error[0] == '\0') {
      EXPECT_EQ(ok, 1) << row.text << " -> " << error;
    } else {
      EXPECT_EQ(ok, 0) << row.text;
      EXPECT_STREQ(error, row.error) << row.text;
      // Callers may look at the preset after a failure, so passes read before the bad line must
      // not remain. In the duplicate pass row, one complete pass precedes the error.
      EXPECT_EQ(p.pass_count, 0) << "a failed parse leaves no pass";
    }
    // Clearing runs after failed parses too, so it has to accept a preset without passes.
    clear_post_effect_preset(&p);
  }
}

std::string passes(int n, const char* extra = "") {
  std::string t = "pfx 1\n";
  for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\nshader builtin:blur\n" + extra;
  return t;
}

// Each limit is reported on the line that goes past it, not at the end of the text.
TEST(PostPreset, LimitsOfPassesInputsAndUniforms) {
  PostEffectPreset p;
  char error[256];
  EXPECT_EQ(parse_post_effect_preset(passes(16).c_str(), "t", nullptr, nullptr, &p, error, sizeof error), 1);
  EXPECT_EQ(p.pass_count, 16);
  clear_post_effect_preset(&p);
  EXPECT_EQ(parse_post_effect_preset(passes(17).c_str(), "t", nullptr, nullptr, &p, error, sizeof error), 0);
  EXPECT_STREQ(error, "line 34: more than 16 passes");
  std::string five = "pfx 1\npass a\nshader builtin:blur\n";
  for (int i = 0; i < 5; ++i) five += "input s" + std::to_string(i) + " source\n";
  EXPECT_EQ(parse_post_effect_preset(five.c_str(), "t", nullptr, nullptr, &p, error, sizeof error), 0);
  EXPECT_STREQ(error, "line 8: more than 4 inputs");
  std::string nine = "pfx 1\npass a\nshader builtin:blur\n";
  for (int i = 0; i < 9; ++i) nine += "uniform u" + std::to_string(i) + " 1\n";
  EXPECT_EQ(parse_post_effect_preset(nine.c_str(), "t", nullptr, nullptr, &p, error, sizeof error), 0);
  EXPECT_STREQ(error, "line 12: more than 8 uniforms");
}

TEST(PostPreset, ValuesSourcesAndTheLastPassRule) {
  // The first pass gives each setting once, with two loose values: "0.5x" as a scale and five
  // numbers for one uniform. The last pass asks for a half scale and for reuse, which the parser
  // accepts as text and then overrides.
  const char* text =
      "pfx 1\npass first\nshader builtin:blur\ninput a source\ninput b mask\ninput c source_down\nscale 0.5x\n"
      "format rgba16f\nfilter nearest\ngenerated reuse\nuniform u 1 2 3 4 5\n"
      "pass last\nshader builtin:blur\ninput p previous\ninput q first\nscale 0.5\ngenerated reuse\nblend screen\n";
  PostEffectPreset p;
  char error[256] = "";
  ASSERT_EQ(parse_post_effect_preset(text, "a name longer than thirty-one characters", nullptr, nullptr, &p, error,
                                     sizeof error),
            1)
      << error;
  // The name is cut to 31 characters and no error is raised for the rest.
  EXPECT_STREQ(p.name, "a name longer than thirty-one c");
  // One input reading the mask, here b of the first pass, is enough to set this for the whole
  // preset.
  EXPECT_EQ(p.uses_mask, 1);
  const PostEffectPass& a = p.passes[0];
  EXPECT_EQ(a.input_count, 3);
  EXPECT_EQ(a.inputs[0].source, kPostSource);
  EXPECT_EQ(a.inputs[1].source, kPostMask);
  EXPECT_EQ(a.inputs[2].source, kPostSourceDown);
  // Trailing letters after a scale are ignored, while a uniform value such as "1.0f" is refused in
  // the rows above.
  EXPECT_FLOAT_EQ(a.scale, 0.5f);
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.filter, 1);
  EXPECT_EQ(a.generated, 1);
  ASSERT_EQ(a.uniform_count, 1);
  // The fifth value is dropped silently, so u keeps 1 2 3 4.
  EXPECT_EQ(a.uniforms[0].count, 4);
  EXPECT_FLOAT_EQ(a.uniforms[0].value[3], 4.0f);
  const PostEffectPass& b = p.passes[1];
  // An input that reads another pass stores that pass's index. For the second pass, "previous" and
  // the name "first" both come to 0.
  EXPECT_EQ(b.inputs[0].source, 0);
  EXPECT_EQ(b.inputs[1].source, 0);
  EXPECT_FLOAT_EQ(b.scale, 1.0f) << "the last pass runs at full size";
  EXPECT_EQ(b.generated, 0) << "and on every frame";
  EXPECT_EQ(b.blend, 1);
  const float v[2] = {7, 8};
  // Setting by name replaces the count along with the values, so u shrinks from four components to
  // two.
  EXPECT_EQ(post_effect_set_uniform(&p, "u", 2, v), 1);
  EXPECT_EQ(p.passes[0].uniforms[0].count, 2);
  clear_post_effect_preset(&p);
  // Clearing also nulls the shader pointers, so nothing stale is left to read through.
  EXPECT_EQ(p.passes[0].shader, nullptr);
}

TEST(PostPreset, BuiltInPresets) {
  struct Row {
    const char* name;
    int passes;
    int mask;
  };
  // A built-in preset that no longer parses fails here, with its name in the message. Changing the
  // number of passes in one means changing its row.
  for (const Row& r : {Row{"bloom", 8, 1}, Row{"fxaa", 1, 0}, Row{"fxaa_hq", 1, 0}}) {
    PostEffectPreset p;
    char error[256] = "";
    ASSERT_EQ(parse_builtin_preset(r.name, &p, error, sizeof error), 1) << r.name << ": " << error;
    EXPECT_EQ(p.pass_count, r.passes) << r.name;
    EXPECT_EQ(p.uses_mask, r.mask) << r.name;
    clear_post_effect_preset(&p);
  }
  PostEffectPreset p;
  char error[256] = "";
  ASSERT_EQ(parse_builtin_preset("bloom", &p, error, sizeof error), 1);
  // Bloom starts from the reduced source at a quarter of the size. Its eighth pass, the last, is
  // the one allowed to blend.
  EXPECT_EQ(p.passes[0].inputs[0].source, kPostSourceDown);
  EXPECT_FLOAT_EQ(p.passes[0].scale, 0.25f);
  EXPECT_EQ(p.passes[7].blend, 1);
  EXPECT_STREQ(p.passes[7].uniforms[0].name, "u_strength");
  clear_post_effect_preset(&p);
  // An unknown name fails before there is any preset text, so the message has no line number.
  EXPECT_EQ(parse_builtin_preset("sepia", &p, error, sizeof error), 0);
  EXPECT_STREQ(error, "unknown preset 'sepia'");
  // The lookup takes the bare shader name. The "builtin:" prefix belongs to the preset syntax and
  // is not accepted here.
  EXPECT_NE(builtin_shader_text("bloom_composite"), nullptr);
  EXPECT_EQ(builtin_shader_text("builtin:blur"), nullptr);
}

// Gives each test its own temporary folder, removed with all its contents afterwards, so tests can
// run side by side and reuse file names.
class PostPresetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/cv_pfx_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Binary mode puts the bytes on disk unchanged. The stream is a temporary that closes at the end
  // of its statement, so the file is complete before the path is returned. Any subfolder in the
  // name must exist already.
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir_;
};

TEST_F(PostPresetFiles, SizesAtTheLimit) {
  char error[256];
  const std::string head = "pfx 1\npass a\nshader builtin:blur\n";
  // The head is 33 bytes and newlines pad it to exactly 1048576. Blank lines are skipped by the
  // parser, so size is all that is tested.
  const fs::path exact = write("exact.pfx", head + std::string((1u << 20) - head.size(), '\n'));
  PostEffectPreset p;
  EXPECT_EQ(load_post_effect_file(exact.c_str(), &p, error, sizeof error), 1) << error;
  clear_post_effect_preset(&p);
  const fs::path over = write("over.pfx", head + std::string((1u << 20) - head.size() + 1, '\n'));
  EXPECT_EQ(load_post_effect_file(over.c_str(), &p, error, sizeof error), 0);
  EXPECT_EQ(std::string(error), "'" + over.string() + "' too large");
}

TEST_F(PostPresetFiles, UnreadablePathsFailAtOnce) {
  char error[256];
  // A plain blocking open of a FIFO for reading waits until a writer appears, and there is none
  // here. A reader that opened it that way would hang this test instead of failing it.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string long_path = "/" + std::string(1023, 'a');  // 1024 characters
  for (const std::string& path : {fifo.string(), dir_.string(), (dir_ / "missing.pfx").string(), long_path}) {
    char* text = read_post_effect_file(path.c_str(), error, sizeof error);
    EXPECT_EQ(text, nullptr) << path;
    // The reader's text is released with free. On the expected null this does nothing.
    std::free(text);
    // Only the 13 characters of the prefix are compared, because the longest path cannot fit in
    // the 256-byte buffer.
    EXPECT_EQ(std::string(error).substr(0, 13), "cannot open '") << path;
  }
}

TEST_F(PostPresetFiles, ShadersBesideThePresetAndBinaryText) {
  fs::create_directories(dir_ / "sub");
  write("sub/invert.glsl", "void main() { o = vec4(1.0) - texture(u_tex, v_uv); }\n");
  // The shader is named without a folder and is found in sub, beside the preset, not in the
  // working directory.
  const fs::path preset = write("sub/invert.pfx", "pfx 1\npass inv\nshader invert.glsl\ninput u_tex source\n");
  PostEffectPreset p;
  char error[256] = "";
  ASSERT_EQ(load_post_effect_file(preset.c_str(), &p, error, sizeof error), 1) << error;
  EXPECT_NE(std::string(p.passes[0].shader).find("1.0) - texture"), std::string::npos);
  clear_post_effect_preset(&p);
  const fs::path missing = write("sub/missing.pfx", "pfx 1\npass inv\nshader nothing.glsl\n");
  EXPECT_EQ(load_post_effect_file(missing.c_str(), &p, error, sizeof error), 0);
  // The message gives the path that was tried, joined with the preset's folder, under the line of
  // the shader directive.
  EXPECT_EQ(std::string(error), "line 3: cannot open '" + (dir_ / "sub" / "nothing.glsl").string() + "'");
  // Text ends at its first NUL byte.
  const fs::path binary =
      write("bin.pfx", std::string("pfx 1\npass a\nshader builtin:blur\n\0garbage\x01\x02", 42));
  // The file is 42 bytes long, with the NUL right after the 33 bytes of preset text. If parsing
  // went on past it, "garbage" would be an unknown directive.
  EXPECT_EQ(load_post_effect_file(binary.c_str(), &p, error, sizeof error), 1) << error;
  clear_post_effect_preset(&p);
}

}  // namespace
