#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/update_error.h"
#include "updater/version.h"

namespace tf::updater {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ versions

TEST(UpdateVersion, OrdersReleasesAndPrereleases) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  } const cases[] = {
      {"0.2.13", "0.2.13", 0},
      {"0.2.14", "0.2.13", 1},
      {"0.10.0", "0.9.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.3.0", "0.3.0", 0},
      {"0.3.0-rc.1", "0.3.0", -1},
      {"0.3.0-rc.2", "0.3.0-rc.10", -1},
      {"0.3.0-beta", "0.3.0-alpha", 1},
      {"0.3.0-1", "0.3.0-alpha", -1},
      {"0.3.0-rc", "0.3.0-rc.1", -1},
      {"0.3.0-rc.1", "0.2.13", 1},
  };
  for (const Case& c : cases) {
    const auto a = parseVersion(c.a);
    const auto b = parseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compareVersions(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ((compareVersions(*b, *a) > 0) - (compareVersions(*b, *a) < 0), -c.order);
  }
}

TEST(UpdateVersion, RejectsTextsThatAreNotVersions) {
  for (const char* bad : {"", "0.2", "0.2.13.1", "0.2.x", "01.2.3", "0.2.3-", "0.2.3-rc..1",
                          "0.2.3 ", "-1.2.3", "0.2.99999999999", "0.2.3-rc/1"})
    EXPECT_FALSE(parseVersion(bad)) << bad;
  EXPECT_FALSE(isNewer("garbage", "0.2.13"));
  EXPECT_FALSE(isNewer("0.2.13", "0.2.13"));
  EXPECT_FALSE(isNewer("0.2.12", "0.2.13"));
  EXPECT_TRUE(isNewer("0.2.14", "0.2.13"));
}

// ------------------------------------------------------------ manifest

const char* const GOOD_MANIFEST = R"({
  "version": "0.3.0", "notes": "Faster solving.", "pub_date": "2027-01-20T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.org/tallyframe-0.3.0.tar.gz", "signature": "c2ln"},
    "linux-x86_64-deb": {"url": "https://example.org/tallyframe_0.3.0_amd64.deb", "signature": "ZGVi"}
  }
})";

TEST(UpdateManifest, ReadsEveryMemberAndOffersOnlyANewerVersion) {
  const Manifest m = parseManifest(GOOD_MANIFEST);
  EXPECT_EQ(m.version, "0.3.0");
  EXPECT_EQ(m.notes, "Faster solving.");
  EXPECT_EQ(m.pubDate, "2027-01-20T10:00:00Z");
  ASSERT_EQ(m.platforms.size(), 2u);
  EXPECT_EQ(m.platforms.at(PLATFORM_DEB).signature, "ZGVi");

  const auto offer = chooseOffer(m, "0.2.13", PLATFORM_TARBALL);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "0.3.0");
  EXPECT_EQ(offer->download.url, "https://example.org/tallyframe-0.3.0.tar.gz");
  EXPECT_FALSE(chooseOffer(m, "0.3.0", PLATFORM_TARBALL));
  EXPECT_FALSE(chooseOffer(m, "0.4.0", PLATFORM_TARBALL));
  EXPECT_THROW(chooseOffer(m, "0.2.13", "windows-x86_64"), UpdateError);
  // An old manifest never needs a download for this platform.
  EXPECT_FALSE(chooseOffer(m, "0.4.0", "windows-x86_64"));
}

TEST(UpdateManifest, NamesWhatIsWrong) {
  struct Case {
    const char* json;
    const char* cause;
  } const cases[] = {
      {"<html>404</html>", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"platforms": {}})", "\"version\" is missing"},
      {R"({"version": 3, "platforms": {}})", "\"version\" is not text"},
      {R"({"version": "latest", "platforms": {}})", "\"latest\" is not a version"},
      {R"({"version": "0.3.0"})", "\"platforms\" is missing"},
      {R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://a/b.tar.gz"}}})",
       "\"signature\" is missing"},
      {R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "", "signature": "x"}}})",
       "empty url"},
  };
  for (const Case& c : cases) {
    try {
      parseManifest(c.json);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

// ------------------------------------------------------------ signatures

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string base64(const std::string& bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += A[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += A[(n >> 18) & 63];
    out += A[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? A[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A scratch folder with two minisign key pairs made by Debian's minisign.
struct Keys : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign missing";
    std::string t = (fs::temp_directory_path() / "tf-updater-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(t.data()));
    dir = t;
    for (const char* name : {"a", "b"})
      ASSERT_EQ(
          sh(std::string("minisign -G -W -p ") + name + ".pub -s " + name + ".key >/dev/null"), 0);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  int sh(const std::string& command) const {
    return std::system(("cd '" + dir.string() + "' && " + command).c_str());
  }
  PublicKey key(const char* name) const {
    return parsePublicKey(base64(slurp(dir / (std::string(name) + ".pub"))));
  }
  // Signs file with a key; extra flags go to minisign (-l for the legacy format).
  Signature sign(const std::string& file, const char* keyName, const std::string& flags = "") {
    EXPECT_EQ(sh("minisign -S -s " + std::string(keyName) + ".key " + flags +
                 " -t 'tallyframe' -m " + file + " >/dev/null"),
              0);
    return parseSignature(slurp(dir / (file + ".minisig")));
  }
};

TEST_F(Keys, TheConfiguredKeyIs152CharactersOfBase64OfTheKeyFile) {
  const std::string configured = base64(slurp(dir / "a.pub"));
  EXPECT_EQ(configured.size(), 152u);
  const PublicKey k = parsePublicKey(configured);
  // minisign names the key in the file's comment line, without leading zeros.
  std::string id = keyIdText(k.keyId);
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(slurp(dir / "a.pub").find("public key " + id + "\n"), std::string::npos) << id;
  EXPECT_THROW(parsePublicKey("not base64!"), UpdateError);
  EXPECT_THROW(parsePublicKey(base64("untrusted comment: x\nRWQ=\n")), UpdateError);
  EXPECT_THROW(parsePublicKey(base64("hello")), UpdateError);
}

TEST_F(Keys, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
  spit(dir / "payload.tar.gz", std::string(200000, 'x') + "tail");
  for (const std::string flags : {"", "-l"}) {
    SCOPED_TRACE(flags.empty() ? "prehashed" : "legacy");
    const Signature sig = sign("payload.tar.gz", "a", flags);
    EXPECT_EQ(sig.prehashed, flags.empty());
    EXPECT_EQ(sig.trustedComment, "tallyframe");
    EXPECT_NO_THROW(verifyFile(key("a"), sig, (dir / "payload.tar.gz").string()));

    // another key
    try {
      verifyFile(key("b"), sig, (dir / "payload.tar.gz").string());
      ADD_FAILURE() << "accepted another key";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(keyIdText(key("b").keyId)), std::string::npos);
    }
    // the right key id but other key bytes: the signature itself must fail
    PublicKey forged = key("b");
    forged.keyId = key("a").keyId;
    EXPECT_THROW(verifyFile(forged, sig, (dir / "payload.tar.gz").string()), UpdateError);
    // a tampered trusted comment
    Signature edited = sig;
    edited.trustedComment = "tallyframe 9.9.9";
    EXPECT_THROW(verifyFile(key("a"), edited, (dir / "payload.tar.gz").string()), UpdateError);
    // a tampered download: one byte changed, and one byte cut off
    std::string bytes = slurp(dir / "payload.tar.gz");
    bytes[1000] = 'y';
    spit(dir / "tampered", bytes);
    EXPECT_THROW(verifyFile(key("a"), sig, (dir / "tampered").string()), UpdateError);
    bytes = slurp(dir / "payload.tar.gz");
    bytes.pop_back();
    spit(dir / "tampered", bytes);
    EXPECT_THROW(verifyFile(key("a"), sig, (dir / "tampered").string()), UpdateError);
    EXPECT_THROW(verifyFile(key("a"), sig, (dir / "missing").string()), UpdateError);
  }
  EXPECT_THROW(parseSignature("untrusted comment: x\nAAAA\n"), UpdateError);
}

// ------------------------------------------------------------ install

struct Prefix : Keys {
  fs::path prefix;
  void SetUp() override {
    Keys::SetUp();
    if (IsSkipped()) return;
    prefix = dir / "opt" / "tallyframe";
    fs::create_directories(prefix / "bin");
    spit(prefix / "bin" / "tallyframe-cli", "old\n");
    spit(prefix / "bin" / "tallyframe", "old window\n");
  }
  // A tarball of a prefix whose tallyframe-cli holds text.
  std::string tarball(const std::string& name, const std::string& cliText) {
    const fs::path src = dir / ("src-" + name);
    fs::create_directories(src / "bin");
    fs::create_directories(src / "share" / "applications");
    spit(src / "bin" / "tallyframe-cli", cliText);
    spit(src / "share" / "applications" / "com.quillhaven.tallyframe.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(sh("tar -czf " + name + " -C src-" + name + " ."), 0);
    return (dir / name).string();
  }
  std::string installedCli() const { return slurp(prefix / "bin" / "tallyframe-cli"); }
  std::size_t siblings() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(prefix.parent_path()), fs::directory_iterator()));
  }
};

TEST_F(Prefix, ATarballReplacesThePrefixWholeAndLeavesNothingBeside) {
  installTarball(tarball("new.tar.gz", "new\n"), prefix.string());
  EXPECT_EQ(installedCli(), "new\n");
  EXPECT_FALSE(fs::exists(prefix / "bin" / "tallyframe"));  // the old copy went whole
  EXPECT_TRUE(fs::exists(prefix / "share" / "applications" / "com.quillhaven.tallyframe.desktop"));
  EXPECT_EQ(siblings(), 1u);
}

TEST_F(Prefix, AFailedUnpackLeavesTheInstalledCopyUntouched) {
  // A truncated tarball (a download cut short), a file that is no tarball,
  // and a tarball without the programs.
  std::string truncated = slurp(tarball("good.tar.gz", std::string(300000, 'n')));
  truncated.resize(truncated.size() / 2);
  spit(dir / "cut.tar.gz", truncated);
  spit(dir / "junk.tar.gz", "this is not gzip");
  const fs::path empty = dir / "src-empty";
  fs::create_directories(empty / "share");
  ASSERT_EQ(sh("tar -czf empty.tar.gz -C src-empty ."), 0);
  for (const char* bad : {"cut.tar.gz", "junk.tar.gz", "empty.tar.gz"}) {
    try {
      installTarball((dir / bad).string(), prefix.string());
      ADD_FAILURE() << "installed " << bad;
    } catch (const UpdateError& e) {
      EXPECT_NE(
          std::string(e.what()).find(bad[0] == 'e' ? "no bin/tallyframe-cli" : "tar exit status"),
          std::string::npos)
          << e.what();
    }
    EXPECT_EQ(installedCli(), "old\n") << bad;
    EXPECT_TRUE(fs::exists(prefix / "bin" / "tallyframe")) << bad;
    EXPECT_EQ(siblings(), 1u) << bad;
  }
}

TEST_F(Prefix, AFullDiskLeavesTheInstalledCopyUntouched) {
  // A 512 KiB tmpfs holding the prefix; the new copy is 2 MiB of noise.
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tf-updater-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  const fs::path own = small / "tallyframe";
  fs::create_directories(own / "bin");
  spit(own / "bin" / "tallyframe-cli", "old\n");
  std::string noise(2 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string big = tarball("big.tar.gz", noise);
  try {
    installTarball(big, own.string());
    ADD_FAILURE() << "installed onto a full disk";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("tar exit status"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(own / "bin" / "tallyframe-cli"), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
}

TEST_F(Prefix, ReplacesOnlyAWritablePrefixOfItsOwn) {
  const InstallPlan own = planInstall((prefix / "bin" / "tallyframe").string());
  EXPECT_EQ(own.mode, InstallMode::ReplacePrefix);
  EXPECT_EQ(own.prefix, prefix.string());
  EXPECT_EQ(own.platform, PLATFORM_TARBALL);

  // A prefix shared with other programs (~/.local, /usr/local) is never swapped.
  spit(prefix / "bin" / "other-tool", "");
  const InstallPlan shared = planInstall((prefix / "bin" / "tallyframe").string());
  EXPECT_EQ(shared.mode, InstallMode::SystemInstaller);
  EXPECT_EQ(shared.platform, PLATFORM_DEB);
  fs::remove(prefix / "bin" / "other-tool");

  EXPECT_EQ(planInstall("/usr/bin/tallyframe").mode, InstallMode::SystemInstaller);
  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(prefix.parent_path().c_str(), 0555);
    EXPECT_EQ(planInstall((prefix / "bin" / "tallyframe").string()).mode,
              InstallMode::SystemInstaller);
    ::chmod(prefix.parent_path().c_str(), 0755);
  }
}

TEST_F(Prefix, ASingleFileCopyIsReplacedByRenameAndAFailureLeavesIt) {
  const fs::path apps = dir / "apps";
  fs::create_directories(apps);
  const fs::path image = apps / "Tallyframe.AppImage";
  spit(image, "old image");
  const InstallPlan plan = planInstall("/tmp/.mount_x/usr/bin/tallyframe", image.string());
  EXPECT_EQ(plan.mode, InstallMode::ReplaceFile);
  EXPECT_EQ(plan.prefix, image.string());
  EXPECT_EQ(plan.platform, PLATFORM_SINGLE_FILE);

  EXPECT_THROW(installSingleFile((dir / "missing").string(), image.string()), UpdateError);
  EXPECT_EQ(slurp(image), "old image");
  spit(dir / "new.AppImage", std::string(100000, 'i'));
  installSingleFile((dir / "new.AppImage").string(), image.string());
  EXPECT_EQ(slurp(image), std::string(100000, 'i'));
  EXPECT_TRUE((fs::status(image).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

TEST(UpdatePackage, KnowsItsKindByTheUrl) {
  EXPECT_EQ(packageKindOf("https://a/t-0.3.0.tar.gz"), PackageKind::Tarball);
  EXPECT_EQ(packageKindOf("https://a/t.tgz?token=1"), PackageKind::Tarball);
  EXPECT_EQ(packageKindOf("https://a/tallyframe_0.3.0_amd64.deb"), PackageKind::Deb);
  EXPECT_EQ(packageKindOf("https://a/Tallyframe-0.3.0-x86_64.AppImage"), PackageKind::SingleFile);
  EXPECT_THROW(packageKindOf("https://a/t.exe"), UpdateError);
  EXPECT_THROW(packageKindOf("https://a/t.deb.sh"), UpdateError);
}

}  // namespace
}  // namespace tf::updater
