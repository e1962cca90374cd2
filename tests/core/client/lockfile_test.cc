#include "core/client/lockfile.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// ---- Lockfile text ----

TEST(ParseLockfileTest, TakesPortAndPasswordOfFiveFields) {
  struct Case {
    std::string contents;
    std::string port, password;
  } cases[] = {
      {"LeagueClient:1234:50123:s3cr3t:https", "50123", "s3cr3t"},
      {"LeagueClient:1234:50123:s3cr3t:https\n", "50123", "s3cr3t"},
      {"\t LeagueClient:1234:50123:s3cr3t:https\r\n\r\n", "50123", "s3cr3t"},
      {"::7:p:", "7", "p"},  // the other fields are not looked at
      {"a:b:1:" + std::string(kMaxLockfilePassword, 'p') + ":e", "1",
       std::string(kMaxLockfilePassword, 'p')},  // the longest password
      {" a:b: 99 : pw :e ", " 99 ", " pw "},     // inner white space stays
      // Unicode white space at the ends: NBSP, U+3000, U+2028, NEL.
      {"\xC2\xA0"
       "a:b:1:p:e\xE3\x80\x80\xE2\x80\xA8\xC2\x85",
       "1", "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    credentials creds;
    std::string err;
    ASSERT_TRUE(ParseLockfile(c.contents, &creds, &err)) << err;
    EXPECT_EQ(creds.port, c.port);
    EXPECT_EQ(creds.password, c.password);
  }
}

TEST(ParseLockfileTest, RejectsOtherShapes) {
  const std::string cases[] = {
      "",
      "\r\n",
      "LeagueClient:1234:50123:s3cr3t",           // four parts
      "LeagueClient:1234:50123:s3:cr3t:https",    // a ":" inside the password
      "LeagueClient:1234::s3cr3t:https",          // empty port
      "LeagueClient:1234:50123::https",           // empty password
      "LeagueClient:1234:50123:s3cr3t:https:\n",  // six parts
      "LeagueClient 1234 50123 s3cr3t https",
      // A password too long to be one (its header would be 64 KiB and more).
      "a:b:1:" + std::string(kMaxLockfilePassword + 1, 'p') + ":e",
      "a:b:1:" + std::string(49200, 'p') + ":e",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.substr(0, 60)));
    credentials creds{"old", "old"};
    std::string err;
    EXPECT_FALSE(ParseLockfile(c, &creds, &err));
    EXPECT_EQ(err, "unexpected League Client lockfile format");
    EXPECT_EQ(creds.port, "old");
  }
}

TEST(InstallMetadataTest, ReadsTheTopLevelInstallPath) {
  struct Case {
    std::string yaml;
    std::optional<std::string> want;
  } cases[] = {
      {"product_install_full_path: \"C:/Riot Games/League of Legends\"\n",
       "C:/Riot Games/League of Legends"},
      {"a: 1\r\nproduct_install_full_path: \"D:/Games/LoL\"\r\nb: 2\r\n", "D:/Games/LoL"},
      {"\xEF\xBB\xBFproduct_install_full_path: \"E:/LoL\"", "E:/LoL"},
      {"product_install_full_path: 'F:/It''s here'\n", "F:/It's here"},
      {"product_install_full_path: G:/Plain Folder  # a comment\n", "G:/Plain Folder"},
      {"product_install_full_path:\t\"C:\\\\Riot Games\\\\LoL\"\n", "C:\\Riot Games\\LoL"},
      {"product_install_full_path: \"C:/Spiele/\\u00dcbung \\x41\\/x\"\n",
       "C:/Spiele/\xC3\x9C"
       "bung A/x"},
      {"product_install_full_path: \"C:/\xE6\xB8\xB8\xE6\x88\x8F\"\n",
       "C:/\xE6\xB8\xB8\xE6\x88\x8F"},
      // Nested settings and longer keys with the same beginning are not it.
      {"settings:\n  product_install_full_path: \"C:/nested\"\n", std::nullopt},
      {"product_install_full_path_old: \"C:/old\"\nproduct_install_full_path: \"C:/new\"\n",
       "C:/new"},
      {"product_install_root: \"C:/Riot Games\"\n", std::nullopt},
      {"", std::nullopt},
      {"product_install_full_path:\n", std::nullopt},
      {"product_install_full_path: \"\"\n", std::nullopt},
      {"product_install_full_path: \"C:/unterminated\n", std::nullopt},
      {"product_install_full_path: \"C:/bad \\q escape\"\n", std::nullopt},
      {"product_install_full_path: \"C:/\\ud800\"\n", std::nullopt},
      {"product_install_full_path: \"C:/\\u00\"\n", std::nullopt},
      {"product_install_full_path: \"C:/nul\\x00\"\n", std::nullopt},
      {"product_install_full_path: |\n  C:/block\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(installPathFromMetadata(c.yaml), c.want);
  }
}

// ---- Authorization ----

TEST(BasicAuthTest, EncodesStandardBase64) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // RFC 4648 section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Every 6-bit value, the two last letters of the alphabet included.
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
      {"\xff\xfe", "//4="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(base64Encode(c.in), c.out);
  }
  EXPECT_EQ(basicAuth(credentials{"1", "secret"}), "Basic cmlvdDpzZWNyZXQ=");
  EXPECT_EQ(basicAuth(credentials{"1", "pw:with:colons"}),
            "Basic " + base64Encode("riot:pw:with:colons"));
}

}  // namespace
}  // namespace corvane
