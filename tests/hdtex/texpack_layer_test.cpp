// The texture-pack layer: loading, reloading with tracking carried over, closing, the dump switch and the
// diagnostic record.
#include "texpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvpack::TexpackTest;
using cvhash::pair_name;

TEST_F(TexpackTest, LoadAndCloseCases) {
  TexturePackDiag d{};
  hd_diag(&d);
  EXPECT_STREQ(d.root, "");  // empty strings, not null pointers
  EXPECT_STREQ(d.diagnostic, "");
  hd_diag(nullptr);
  const fs::path hashpack = dir_ / "hash";
  cvhash::write_png(hashpack / pair_name(1, 2), 1, 1);
  const uint64_t before = texpack_generation;
  ASSERT_TRUE(load(hashpack, 1, 0));
  EXPECT_EQ(texpack_generation, before + 1);
  EXPECT_TRUE(texpack_active());
  EXPECT_FALSE(texpack_dump_enabled());
  EXPECT_EQ(texpack_replacements_enabled(), 1);
  hd_diag(&d);
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.replacement_count, 1u);
  EXPECT_EQ(std::string(d.root), hashpack.string());
  // An empty directory with a switch on fails and keeps the pack.
  std::string error;
  EXPECT_FALSE(load("", 1, 0, &error));
  EXPECT_EQ(error, "Select an external texture-pack directory.");
  EXPECT_NE(pack(), nullptr);
  // A "Hashes.ini" whose scan fails reports the hash-list message: no keyed fallback, the old pack stays.
  const fs::path broken = dir_ / "broken";
  cvkeyed::write_text(broken / "Hashes.ini", "");
  EXPECT_FALSE(load(broken, 1, 0, &error));
  EXPECT_EQ(error, "pack root must contain exactly one *-texture-replacements directory");
  EXPECT_EQ(pack()->root, hashpack.string());
  // A keyed pack chosen by its "replacements" folder gets "dumps" beside it.
  const fs::path keyed = dir_ / "keyed";
  ASSERT_TRUE(load(keyed / "replacements", 0, 1, &error)) << error;
  EXPECT_TRUE(fs::is_directory(keyed / "dumps"));
  EXPECT_FALSE(fs::exists(keyed / "replacements" / "dumps"));
  hd_diag(&d);
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.dump, 1);
  EXPECT_TRUE(texpack_dump_enabled());
  // Null directory with both switches off closes.
  ASSERT_TRUE(texpack_load(nullptr, 0, 0, nullptr, 0));
  EXPECT_EQ(pack(), nullptr);
  EXPECT_FALSE(texpack_active());
  char message[64];
  EXPECT_FALSE(texpack_reload(message, sizeof message));
  EXPECT_STREQ(message, "No texture-pack session is active.");
  EXPECT_EQ(hd_set_dump(1), nullptr);
  EXPECT_EQ(texpack_count_applied(), nullptr);
  // A pack with both switches off is open but inactive.
  ASSERT_TRUE(load(hashpack, 0, 0));
  EXPECT_FALSE(texpack_active());
  EXPECT_EQ(texpack_count_applied()->applied_draws, 1u);
  EXPECT_EQ(texpack_count_gl_texture(1)->gl_evictions, 1u);
  EXPECT_EQ(texpack_count_gl_texture(0)->gl_uploads, 1u);
}

TEST_F(TexpackTest, ReloadCarriesTrackingOver) {
  const fs::path a = dir_ / "a", b = dir_ / "b";
  cvhash::write_png(a / pair_name(crc_of(16, 16, 1), 0), 2, 2);
  cvkeyed::write_text(a / "Hashes.ini", "");  // a hash-list pack for certain: a failed scan fails the load
  cvhash::write_png(b / pair_name(crc_of(16, 16, 1), 0), 2, 2);
  ASSERT_TRUE(load(a, 1, 0));
  upload(64, 0, 16, 16, 1);
  ASSERT_EQ(hashlist_upload_count(pack()->hashlist), 1u);
  ASSERT_EQ(pack()->remembered.size(), 1u);
  // The same root again: tracking and the remembered rectangles stay.
  char error[256];
  ASSERT_TRUE(texpack_reload(error, sizeof error)) << error;
  EXPECT_EQ(hashlist_upload_count(pack()->hashlist), 1u);
  EXPECT_EQ(pack()->remembered.size(), 1u);
  // A failed reload keeps the pack (its folder emptied of PNGs under it).
  fs::remove(a / pair_name(crc_of(16, 16, 1), 0));
  EXPECT_FALSE(texpack_reload(error, sizeof error));
  EXPECT_STREQ(error, "pack root must contain exactly one *-texture-replacements directory");
  EXPECT_EQ(hashlist_upload_count(pack()->hashlist), 1u);
  // Another root starts empty.
  ASSERT_TRUE(load(b, 1, 0));
  EXPECT_EQ(hashlist_upload_count(pack()->hashlist), 0u);
  EXPECT_TRUE(pack()->remembered.empty());
}

TEST_F(TexpackTest, DumpSwitch) {
  const fs::path a = dir_ / "a";
  cvhash::write_png(a / pair_name(crc_of(16, 16, 1), 0), 2, 2);
  // While replacing, switching dumping on keeps tracking.
  ASSERT_TRUE(load(a, 1, 0));
  upload(64, 0, 16, 16, 1);
  EXPECT_EQ(hd_set_dump(1), pack());
  EXPECT_TRUE(texpack_dump_enabled());
  EXPECT_EQ(hashlist_upload_count(pack()->hashlist), 1u);
  hd_set_dump(0);
  EXPECT_FALSE(texpack_dump_enabled());
  // While not replacing it drops tracking and starts again.
  ASSERT_TRUE(load(dir_ / "keyed", 0, 0));
  ASSERT_TRUE(load(a, 0, 0));
  EXPECT_FALSE(texpack_active());
  upload(64, 0, 16, 16, 1);
  ASSERT_EQ(hashlist_upload_count(pack()->hashlist), 1u);
  hd_set_dump(1);
  EXPECT_EQ(hashlist_upload_count(pack()->hashlist), 0u);
  EXPECT_TRUE(texpack_active());
  TexturePackDiag diag{};
  hd_diag(&diag);
  EXPECT_EQ(diag.active, 1);
  EXPECT_EQ(diag.dump, 1);
  const char* first = diag.diagnostic;
  hd_diag(&diag);
  EXPECT_EQ(diag.diagnostic, first);  // the same text is pooled once
}

TEST_F(TexpackTest, SummaryLineTakesIgnoredFromTheKeyedEngine) {
  const fs::path a = dir_ / "a";
  cvhash::write_png(a / pair_name(1, 0), 2, 2);
  cvhash::write_png(a / pair_name(2, 0), 2, 2);
  cvhash::write_png(a / "0002-0.png", 2, 2);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(load(a, 1, 0));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("corvaline: texture pack '" + a.string() + "': 1 replacements, 1 ambiguous, 0 ignored\n"),
            std::string::npos)
      << out;
}

}  // namespace
