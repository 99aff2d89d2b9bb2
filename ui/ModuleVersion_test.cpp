/*
 * Checks CModuleVersion against the test program's own record, a probe program's record that has a
 * translation table, and files with no record at all. The tests cover the translation chosen,
 * string lookups, the formatted versions, and a failed load dropping the previous record.
 */
#include "ui/ModuleVersion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// This test program carries a record without a translation table:
// version 2.10.0.7, language 0409, code page 1252.
TEST(ModuleVersionTest, OwnRecordWithoutTranslationUsesCodePage1252) {
  CModuleVersion version;
  // A null module names the running test program itself.
  ASSERT_TRUE(version.LoadVersionInfo(nullptr));
  EXPECT_EQ(version.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(version.GetTranslation().codePage, 1252);
  EXPECT_EQ(version.GetTranslation().language, 0x0409);
  ASSERT_NE(version.QueryString("CompanyName"), nullptr);
  EXPECT_STREQ(version.QueryString("CompanyName"), "Test Company");
  EXPECT_STREQ(version.QueryString("PrivateBuild"), "https://example.org/tests");
  EXPECT_EQ(version.QueryString("LegalTrademarks"), nullptr) << "a key the record lacks";

  CStrA text;
  version.FormatFileVersion(text);
  EXPECT_STREQ(text.GetText(), "File Version 2.10.0.7");
  // The second Format call replaces the text from the first rather than appending to it.
  version.FormatProductVersion(text);
  EXPECT_STREQ(text.GetText(), "Product Version 2.10.0.7");
  EXPECT_NE(std::string(version.GetModuleFileName()).find("ui_ModuleVersion_test"),
            std::string::npos);
}

// The probe program's record has a translation table: German, code page
// 1252; the lookups use its string table.
TEST(ModuleVersionTest, TranslationTableNamesTheStringTable) {
  CModuleVersion version;
  // KV_ARGV_PROBE gives the probe program's path.
  ASSERT_TRUE(version.LoadVersionInfoFromFile(KV_ARGV_PROBE));
  EXPECT_EQ(version.GetTranslation().language, 0x0407);
  EXPECT_EQ(version.GetTranslation().codePage, 1252);
  EXPECT_STREQ(version.QueryString("CompanyName"), "Probe Company \"Q\"");
  // A lowercase key still finds the entry, so the string lookup ignores case.
  EXPECT_STREQ(version.QueryString("companyname"), "Probe Company \"Q\"") << "keys ignore case";
  CStrA text;
  version.FormatFileVersion(text);
  EXPECT_STREQ(text.GetText(), "File Version 2.10.0.7");
}

TEST(ModuleVersionTest, NoRecordLoadsNothingAndDropsThePreviousOne) {
  const std::string plain = testing::TempDir() + "/not-a-program";
  std::FILE* f = std::fopen(plain.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Plain text and not an executable, so no version record is found in it.
  std::fputs("KVVERSN1 and nothing else", f);
  std::fclose(f);

  CModuleVersion version;
  CStrA text("untouched");
  EXPECT_EQ(version.QueryString("CompanyName"), nullptr) << "nothing loaded yet";
  version.FormatFileVersion(text);
  EXPECT_STREQ(text.GetText(), "untouched");

  // A successful load comes first, so the failure that follows must free the record and zero the
  // fixed part.
  ASSERT_TRUE(version.LoadVersionInfo(nullptr));
  EXPECT_FALSE(version.LoadVersionInfoFromFile(plain.c_str()));
  EXPECT_FALSE(version.IsLoaded());
  EXPECT_EQ(version.dwSignature, 0u);
  EXPECT_EQ(version.QueryString("CompanyName"), nullptr);
  version.FormatFileVersion(text);
  EXPECT_STREQ(text.GetText(), "untouched");
  // A file that does not exist and a null path both fail too, and the object stays empty.
  EXPECT_FALSE(version.LoadVersionInfoFromFile((plain + ".missing").c_str()));
  EXPECT_FALSE(version.LoadVersionInfoFromFile(nullptr));
  std::remove(plain.c_str());
}

}  // namespace
