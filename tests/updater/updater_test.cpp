/*
 * Checks the updater's chain from an offered version to files on disk: comparing versions, reading
 * the manifest, verifying minisign signatures, matching the signed release details against the
 * offer, and installing a tarball or single file. The signature and install tests work on real
 * files in a scratch folder, with minisign and tar run through the shell; they are skipped where
 * minisign is missing. Several install tests take a snapshot of the folder tree before the call
 * and compare it afterwards, which shows that a failed install changed nothing. Cases that mount a
 * tmpfs need root and are skipped without it.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
  // Numeric parts must compare as numbers: rc.2 comes before rc.10, although the text "2" sorts
  // after "10". A purely numeric prerelease part sorts before a word, and a shorter prerelease
  // before the same one with more parts.
  for (const Case& c : cases) {
    const auto a = parseVersion(c.a);
    const auto b = parseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compareVersions(*a, *b);
    // Only the sign of the result matters, so it is reduced to -1, 0 or 1: a result of 5 gives 1 -
    // 0 = 1. The swapped call must give the opposite sign, which catches a rule that is applied to
    // one side only.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ((compareVersions(*b, *a) > 0) - (compareVersions(*b, *a) < 0), -c.order);
  }
}

TEST(UpdateVersion, RejectsTextsThatAreNotVersions) {
  // Each text breaks the form in its own way: too few or too many parts, a letter, a leading zero,
  // an empty prerelease or prerelease part, a trailing space, a sign, a number too large to hold,
  // and a character not allowed in a prerelease.
  for (const char* bad : {"", "0.2", "0.2.13.1", "0.2.x", "01.2.3", "0.2.3-", "0.2.3-rc..1",
                          "0.2.3 ", "-1.2.3", "0.2.99999999999", "0.2.3-rc/1"})
    EXPECT_FALSE(parseVersion(bad)) << bad;
  // A text that cannot be parsed counts as not newer, so it leads to no update and no exception.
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
  // A newer version with no download for this platform is an error, not an empty offer. The same
  // platform with an older manifest gives an empty offer below, so the version has to be compared
  // before the platform is looked up.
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
  // Each text must throw, and the message must contain the given cause. Checking the cause matters
  // because a text refused for another reason would otherwise pass unnoticed.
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
  // Binary mode keeps the bytes exact, which signatures and archives depend on. A file that cannot
  // be opened yields an empty string, not an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the contents are on file before
  // the next line reads them or runs a command on them. An existing file is overwritten; the
  // parent folder must already exist.
  std::ofstream(p, std::ios::binary) << text;
}

std::string base64(const std::string& bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make a 24-bit number that is cut into four 6-bit indexes, highest first. The
    // casts keep a byte of 0x80 or above from being sign-extended over its neighbours.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += A[(n >> s) & 63];
  }
  // One or two bytes are left over, and the missing ones count as zero bits. "hi" is 0x6869, which
  // gives the indexes 26, 6 and 36 and so "aGk="; "h" alone gives 26 and 0 and so "aA==".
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
  // Stays empty until the folder really exists; TearDown relies on that, because it also runs
  // after a skipped or failed SetUp.
  fs::path dir;
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign missing";
    std::string t = (fs::temp_directory_path() / "tf-updater-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so t holds the real path only
    // after this call.
    ASSERT_TRUE(::mkdtemp(t.data()));
    dir = t;
    // Both pairs are made without a password (-W), since a prompt would stall the test. The second
    // pair plays the wrong key.
    for (const char* name : {"a", "b"})
      ASSERT_EQ(
          sh(std::string("minisign -G -W -p ") + name + ".pub -s " + name + ".key >/dev/null"), 0);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  // Commands run inside the scratch folder, which is why callers pass bare file names. The result
  // is the raw status of std::system, where 0 means success.
  int sh(const std::string& command) const {
    return std::system(("cd '" + dir.string() + "' && " + command).c_str());
  }
  PublicKey key(const char* name) const {
    return parsePublicKey(base64(slurp(dir / (std::string(name) + ".pub"))));
  }
  // Signs file with a key; extra flags go to minisign (-l for the legacy format).
  std::string signatureFile(const std::string& file, const char* keyName,
                            const std::string& flags = "",
                            const std::string& comment = "tallyframe") {
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed signing is
    // recorded here and the function carries on to read the signature file.
    EXPECT_EQ(sh("minisign -S -s " + std::string(keyName) + ".key " + flags + " -t '" + comment +
                 "' -m " + file + " >/dev/null"),
              0);
    return slurp(dir / (file + ".minisig"));
  }
  Signature sign(const std::string& file, const char* keyName,
                 const std::string& comment = "tallyframe") {
    return parseSignature(signatureFile(file, keyName, "", comment));
  }
};

TEST_F(Keys, TheConfiguredKeyIs152CharactersOfBase64OfTheKeyFile) {
  const std::string configured = base64(slurp(dir / "a.pub"));
  // Base64 writes four characters for every three bytes begun, so 152 characters are 38 groups and
  // stand for a key file of 112 to 114 bytes.
  EXPECT_EQ(configured.size(), 152u);
  const PublicKey k = parsePublicKey(configured);
  // minisign names the key in the file's comment line, without leading zeros.
  std::string id = keyIdText(k.keyId);
  // The min keeps one digit when the id is all zeros: find_first_not_of then returns npos, which
  // would erase the whole text. An id starting "00A" loses its first two characters.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(slurp(dir / "a.pub").find("public key " + id + "\n"), std::string::npos) << id;
  EXPECT_THROW(parsePublicKey("not base64!"), UpdateError);
  // In this case and the next the outer base64 is well formed, so the refusal has to come from the
  // decoded file: first a key line that is too short, then a text with no key line at all.
  EXPECT_THROW(parsePublicKey(base64("untrusted comment: x\nRWQ=\n")), UpdateError);
  EXPECT_THROW(parsePublicKey(base64("hello")), UpdateError);
}

TEST_F(Keys, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
  spit(dir / "payload.tar.gz", std::string(200000, 'x') + "tail");
  const Signature sig = sign("payload.tar.gz", "a");
  EXPECT_EQ(sig.trustedComment, "tallyframe");
  EXPECT_NO_THROW(verifyTrustedComment(key("a"), sig));
  EXPECT_NO_THROW(verifyFile(key("a"), sig, (dir / "payload.tar.gz").string()));

  // another key
  try {
    verifyFile(key("b"), sig, (dir / "payload.tar.gz").string());
    ADD_FAILURE() << "accepted another key";
  } catch (const UpdateError& e) {
    // The message has to name the id of the key that was expected, so that a mismatch can be told
    // from a damaged file.
    EXPECT_NE(std::string(e.what()).find(keyIdText(key("b").keyId)), std::string::npos);
  }
  // the right key id but other key bytes: the signature itself must fail
  PublicKey forged = key("b");
  // With the ids made equal, the id comparison no longer catches the wrong key, and the test
  // reaches the cryptographic check itself.
  forged.keyId = key("a").keyId;
  EXPECT_THROW(verifyFile(forged, sig, (dir / "payload.tar.gz").string()), UpdateError);
  EXPECT_THROW(verifyTrustedComment(forged, sig), UpdateError);
  // a tampered trusted comment is caught without the file
  Signature edited = sig;
  // The trusted comment has a signature of its own in the minisign format, which is why editing it
  // is caught even though the file is unchanged.
  edited.trustedComment = "tallyframe version:9.9.9";
  EXPECT_THROW(verifyTrustedComment(key("a"), edited), UpdateError);
  EXPECT_THROW(verifyFile(key("a"), edited, (dir / "payload.tar.gz").string()), UpdateError);
  // a tampered download: one byte changed, and one byte cut off
  std::string bytes = slurp(dir / "payload.tar.gz");
  // Byte 1000 lies within the run of 'x', so writing 'y' is a real change while the length stays
  // the same.
  bytes[1000] = 'y';
  spit(dir / "tampered", bytes);
  EXPECT_THROW(verifyFile(key("a"), sig, (dir / "tampered").string()), UpdateError);
  // The original is read again so that the missing last byte is the only difference.
  bytes = slurp(dir / "payload.tar.gz");
  bytes.pop_back();
  spit(dir / "tampered", bytes);
  EXPECT_THROW(verifyFile(key("a"), sig, (dir / "tampered").string()), UpdateError);
  EXPECT_THROW(verifyFile(key("a"), sig, (dir / "missing").string()), UpdateError);
  EXPECT_THROW(parseSignature("untrusted comment: x\nAAAA\n"), UpdateError);
}

TEST_F(Keys, TheLegacyWholeFileFormatIsRefused) {
  // The legacy format signs the file itself, which has to be held whole in
  // memory to check; it is refused however good the signature.
  spit(dir / "payload.tar.gz", "payload");
  try {
    // The refusal comes from parsing, before any payload is read. Signing with -l produces a
    // genuine legacy signature, so the format is the sole reason to refuse it.
    parseSignature(signatureFile("payload.tar.gz", "a", "-l"));
    ADD_FAILURE() << "accepted the legacy format";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("legacy"), std::string::npos) << e.what();
  }
}

// ------------------------------------------------------------ signed release

TEST(UpdateSignedRelease, ReadsTheTrustedCommentAndRefusesWhatItDoesNotVouchFor) {
  // Fields may be separated by a tab or by several spaces, and an unknown field such as note is
  // ignored.
  const SignedRelease r = parseSignedRelease(
      "tallyframe version:0.3.0\tfile:tallyframe-0.3.0-linux-x86_64.tar.gz  size:48213760 "
      "note:hello");
  EXPECT_EQ(r, (SignedRelease{"0.3.0", "tallyframe-0.3.0-linux-x86_64.tar.gz", 48213760}));
  // These cover missing fields, a wrong leading word, a version with two numbers, sizes that are
  // not plain digits, an empty file name, a repeated field, and a 20-digit size that does not fit
  // in 64 bits.
  for (const char* bad :
       {"tallyframe", "timestamp:1 file:x", "other version:0.3.0 file:x size:1",
        "tallyframe version:0.3.0 file:x", "tallyframe version:0.3 file:x size:1",
        "tallyframe version:0.3.0 file:x size:-1", "tallyframe version:0.3.0 file:x size:1e9",
        "tallyframe version:0.3.0 file: size:1", "tallyframe version:0.3.0 file:x size:1 size:2",
        "tallyframe version:0.3.0 file:x size:99999999999999999999"})
    EXPECT_THROW(parseSignedRelease(bad), UpdateError) << bad;

  const Offer offer{
      .version = "0.3.0",
      .notes = "",
      .download = {.url = "https://u.example/d/tallyframe-0.3.0.tar.gz?t=1", .signature = "x"}};
  // The file name matches the offer's URL only once the "?t=1" query has been dropped from its
  // last path segment.
  const SignedRelease good{"0.3.0", "tallyframe-0.3.0.tar.gz", 1000};
  EXPECT_NO_THROW(checkSignedRelease(good, offer, "0.2.13"));
  struct Case {
    const char* name;
    SignedRelease release;
    const char* running;
    // The largest size the caller accepts. It can tighten the limit, as 1000 bytes against a cap
    // of 999 shows, but not lift it: the last case passes the largest 64-bit number and
    // MAX_DOWNLOAD_BYTES still refuses the release.
    std::uint64_t cap;
    const char* cause;
  } const cases[] = {
      // An old signed build offered under a new manifest version (a rollback).
      {"older build",
       {"0.2.12", "tallyframe-0.3.0.tar.gz", 1000},
       "0.2.13",
       MAX_DOWNLOAD_BYTES,
       "version 0.2.12"},
      // The manifest and signature agree, but the build is not newer (a freeze).
      {"same as running", good, "0.3.0", MAX_DOWNLOAD_BYTES, "not newer"},
      {"older than running", good, "0.4.0", MAX_DOWNLOAD_BYTES, "not newer"},
      {"other file",
       {"0.3.0", "tallyframe_0.3.0_amd64.deb", 1000},
       "0.2.13",
       MAX_DOWNLOAD_BYTES,
       "tallyframe_0.3.0_amd64.deb"},
      {"over the cap", good, "0.2.13", 999, "larger than the 999 bytes"},
      {"over the hard maximum",
       {"0.3.0", "tallyframe-0.3.0.tar.gz", MAX_DOWNLOAD_BYTES + 1},
       "0.2.13",
       ~std::uint64_t{0},
       "larger than"},
  };
  for (const Case& c : cases) {
    try {
      checkSignedRelease(c.release, offer, c.running, c.cap);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  EXPECT_EQ(downloadFileName("https://a/b/c.AppImage#x"), "c.AppImage");
}

// ------------------------------------------------------------ install

std::optional<std::vector<std::string>> readInstalledFilesFor(const fs::path& prefix) {
  // A missing list is kept apart from an empty one, since reading an absent file with slurp would
  // look the same as reading an empty file.
  if (!fs::exists(prefix / INSTALLED_FILES)) return std::nullopt;
  return parseInstalledFiles(slurp(prefix / INSTALLED_FILES));
}

// Every entry under root: a file's contents, "<dir>" or "-> target".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory follows them; a link to a folder would otherwise
    // be recorded as "<dir>" and a changed target would go unseen. The iterator does not descend
    // through links either.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else
      out[rel] = slurp(it->path());
  }
  return out;
}

// A mounted tmpfs, unmounted at the end; needs root.
struct Tmpfs {
  fs::path at;
  // Tells whether the mount succeeded. Tests must check it before relying on a separate file
  // system, because without root the folder is still created but stays an ordinary one.
  bool ok = false;
  explicit Tmpfs(const fs::path& p, const char* options = "size=4m") : at(p) {
    fs::create_directories(p);
    ok = ::mount("tf-updater-test", p.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  }
  ~Tmpfs() {
    // The detaching unmount works even while something still has the folder open. As a local of
    // the test body the object goes before TearDown runs, which could not delete a folder that is
    // still a mount point.
    if (ok) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// An installed copy with its list of files in a prefix of its own.
struct Prefix : Keys {
  fs::path prefix;
  void SetUp() override {
    Keys::SetUp();
    // A skip in Keys::SetUp only returns from that function. Without this check dir would be empty
    // and the old copy would be written to a path relative to the working directory.
    if (IsSkipped()) return;
    prefix = dir / "opt" / "tallyframe";
    installOld(prefix);
  }
  // The old copy: two programs and an engraver script, all listed.
  static void installOld(const fs::path& at) {
    // The target is a parameter so that tests can also place the old copy in a shared folder or on
    // a small disk. The list names itself, because the installer treats it as one more installed
    // file.
    fs::create_directories(at / "bin");
    fs::create_directories(at / "share" / "tallyframe" / "engraver");
    spit(at / "bin" / "tallyframe-cli", "old\n");
    spit(at / "bin" / "tallyframe", "old window\n");
    spit(at / "share" / "tallyframe" / "engraver" / "old.mjs", "old engraver\n");
    spit(at / INSTALLED_FILES,
         "bin/tallyframe\nbin/tallyframe-cli\nshare/tallyframe/engraver/old.mjs\n" +
             std::string(INSTALLED_FILES) + "\n");
  }
  // A tarball of a prefix whose tallyframe-cli holds cliText, with its list;
  // extra files are added unlisted.
  std::string tarball(const std::string& name, const std::string& cliText,
                      const std::vector<std::string>& unlisted = {}) {
    const fs::path src = dir / ("src-" + name);
    fs::create_directories(src / "bin");
    fs::create_directories(src / "share" / "applications");
    fs::create_directories(src / "share" / "tallyframe");
    spit(src / "bin" / "tallyframe-cli", cliText);
    spit(src / "share" / "applications" / "com.quillhaven.tallyframe.desktop", "[Desktop Entry]\n");
    spit(src / INSTALLED_FILES,
         "bin/tallyframe-cli\nshare/applications/"
         "com.quillhaven.tallyframe.desktop\n" +
             std::string(INSTALLED_FILES) + "\n");
    // Extras go in after the list is written, so the archive holds files that its own list does
    // not mention.
    for (const std::string& extra : unlisted) {
      fs::create_directories((src / extra).parent_path());
      spit(src / extra, "extra");
    }
    // Packing "." from inside the source folder makes the entries relative to the prefix, with no
    // src- folder name in front.
    EXPECT_EQ(sh("tar -czf " + name + " -C src-" + name + " ."), 0);
    return (dir / name).string();
  }
  std::string installedCli() const { return slurp(prefix / "bin" / "tallyframe-cli"); }
};

TEST_F(Prefix, ATarballReplacesTheListedFilesAndRemovesOnlyListedOnes) {
  installTarball(tarball("new.tar.gz", "new\n"), prefix.string());
  EXPECT_EQ(installedCli(), "new\n");
  EXPECT_FALSE(fs::exists(prefix / "bin" / "tallyframe"));  // listed, and gone from the new copy
  // Its only file was listed and has been removed, so the folder left empty goes too.
  EXPECT_FALSE(fs::exists(prefix / "share" / "tallyframe" / "engraver"));
  EXPECT_TRUE(fs::exists(prefix / "share" / "applications" / "com.quillhaven.tallyframe.desktop"));
  EXPECT_EQ(*readInstalledFilesFor(prefix),
            (std::vector<std::string>{"bin/tallyframe-cli",
                                      "share/applications/com.quillhaven.tallyframe.desktop",
                                      INSTALLED_FILES}));
  // Nothing of the unpacking is left in or beside the prefix.
  EXPECT_EQ(std::distance(fs::directory_iterator(prefix), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(prefix.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(Prefix, ALocalFolderSharedWithOtherProgramsKeepsEveryFileOfTheirs) {
  // ~/.local of a scratch home: a keyring, the Trash, Python packages, other
  // programs in bin/ and their desktop entries, beside Tallyframe's own files.
  const fs::path local = dir / "home" / ".local";
  installOld(local);
  const std::vector<std::pair<std::string, std::string>> foreign = {
      {"bin/pip", "#!/usr/bin/python3\n"},
      {"bin/tallyframe-helper-of-someone-else", "not ours"},
      {"share/keyrings/login.keyring", "secret"},
      {"share/Trash/files/draft.txt", "deleted draft"},
      {"share/applications/org.other.App.desktop", "[Desktop Entry]\n"},
      {"share/tallyframe/notes-the-user-wrote.txt", "mine"},
      {"lib/python3.11/site-packages/pkg/__init__.py", "x = 1\n"},
      {"state/lesshst", ".less-history-file:\n"},
  };
  for (const auto& [rel, text] : foreign) {
    fs::create_directories((local / rel).parent_path());
    spit(local / rel, text);
  }
  fs::create_symlink("../lib/python3.11", local / "bin" / "python-lib");
  const auto before = tree(local);

  // The prefix is worked out from the program's path, two levels up from bin/tallyframe, and is
  // then handed to the install exactly as planned.
  const InstallPlan plan = planInstall((local / "bin" / "tallyframe").string());
  ASSERT_EQ(plan.mode, InstallMode::ReplacePrefix);
  installTarball(tarball("new.tar.gz", "new\n"), plan.prefix);

  auto after = tree(local);
  for (const auto& [rel, text] : foreign) EXPECT_EQ(after[rel], text) << rel;
  EXPECT_EQ(after["bin/python-lib"], "-> ../lib/python3.11");
  EXPECT_EQ(after["bin/tallyframe-cli"], "new\n");
  // Exactly Tallyframe's own entries changed.
  std::set<std::string> changed;
  // The test for presence has to come first: operator[] on a missing key would insert an empty
  // entry into after and hide the removal from later checks.
  for (const auto& [rel, v] : before)
    if (!after.contains(rel) || after[rel] != v) changed.insert(rel);
  for (const auto& [rel, v] : after)
    if (!before.contains(rel)) changed.insert(rel);
  // The engraver folder appears because it became empty, while share/tallyframe does not, since
  // the user's notes keep it in place.
  EXPECT_EQ(changed, (std::set<std::string>{"bin/tallyframe", "bin/tallyframe-cli",
                                            "share/applications/com.quillhaven.tallyframe.desktop",
                                            INSTALLED_FILES, "share/tallyframe/engraver",
                                            "share/tallyframe/engraver/old.mjs"}));

  // Without the list nothing says which files are Tallyframe's: no in-place
  // update at all.
  fs::remove(local / INSTALLED_FILES);
  EXPECT_EQ(planInstall((local / "bin" / "tallyframe-cli").string()).mode,
            InstallMode::SystemInstaller);
  EXPECT_THROW(installTarball(tarball("newer.tar.gz", "newer\n"), local.string()), UpdateError);
  // The program still has the text of the first update, so the refused one wrote nothing.
  EXPECT_EQ(slurp(local / "bin" / "tallyframe-cli"), "new\n");
}

TEST_F(Prefix, AnUpdateThatWouldOverwriteAFileItDidNotInstallChangesNothing) {
  fs::create_directories(prefix / "share" / "applications");
  // The new copy brings a file of this name, but the old list does not mention it, so it belongs
  // to someone else.
  spit(prefix / "share" / "applications" / "com.quillhaven.tallyframe.desktop", "someone's own");
  const auto before = tree(prefix);
  try {
    installTarball(tarball("new.tar.gz", "new\n"), prefix.string());
    ADD_FAILURE() << "overwrote an unlisted file";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("did not install"), std::string::npos) << e.what();
  }
  // Comparing the whole tree also shows that tallyframe-cli, which could have been replaced, was
  // left alone. The conflict must not end in a half-done update.
  EXPECT_EQ(tree(prefix), before);
}

TEST_F(Prefix, ADownloadWhoseListDoesNotMatchItsContentsIsRefused) {
  const auto before = tree(prefix);
  EXPECT_THROW(installTarball(tarball("extra.tar.gz", "new\n", {"bin/sneaky"}), prefix.string()),
               UpdateError);
  // A link in the download, even a listed one, is refused.
  const fs::path src = dir / "src-link";
  fs::create_directories(src / "bin");
  spit(src / "bin" / "tallyframe-cli", "new\n");
  // The list does name this entry, so the refusal is for its being a link and not for a mismatch
  // with the list.
  fs::create_symlink("/etc/passwd", src / "bin" / "tallyframe");
  fs::create_directories((src / INSTALLED_FILES).parent_path());
  spit(src / INSTALLED_FILES,
       "bin/tallyframe\nbin/tallyframe-cli\n" + std::string(INSTALLED_FILES) + "\n");
  ASSERT_EQ(sh("tar -czf link.tar.gz -C src-link ."), 0);
  EXPECT_THROW(installTarball((dir / "link.tar.gz").string(), prefix.string()), UpdateError);
  EXPECT_EQ(tree(prefix), before);
  // An absolute path, a climb through "..", a leading "." and an empty segment. One bad line must
  // reject the list, even after a good one.
  for (const char* bad : {"/etc/passwd", "bin/../../x", "./bin/x", "bin//x"})
    EXPECT_THROW(parseInstalledFiles(std::string("bin/tallyframe\n") + bad + "\n"), UpdateError)
        << bad;
}

TEST_F(Prefix, AFailurePartWayPutsEveryReplacedFileBack) {
  // share/applications on a file system of its own: the programs move into
  // place, then the desktop entry cannot (EXDEV); the programs go back.
  const Tmpfs other(prefix / "share" / "applications");
  if (!other.ok) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Taken after mounting, so that the empty mounted folder is part of both snapshots.
  const auto before = tree(prefix);
  try {
    installTarball(tarball("new.tar.gz", "new\n"), prefix.string());
    ADD_FAILURE() << "installed across file systems";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot add"), std::string::npos) << e.what();
  }
  EXPECT_EQ(tree(prefix), before);
}

TEST_F(Prefix, AFailedUnpackLeavesTheInstalledCopyUntouched) {
  // A truncated tarball (a download cut short), a file that is no tarball,
  // and a tarball without the programs.
  std::string truncated = slurp(tarball("good.tar.gz", std::string(300000, 'n')));
  // Half of the compressed data still begins like a valid archive, so tar fails partway through,
  // not at the start.
  truncated.resize(truncated.size() / 2);
  spit(dir / "cut.tar.gz", truncated);
  spit(dir / "junk.tar.gz", "this is not gzip");
  const fs::path empty = dir / "src-empty";
  fs::create_directories(empty / "share");
  ASSERT_EQ(sh("tar -czf empty.tar.gz -C src-empty ."), 0);
  const auto before = tree(prefix);
  for (const char* bad : {"cut.tar.gz", "junk.tar.gz", "empty.tar.gz"}) {
    try {
      installTarball((dir / bad).string(), prefix.string());
      ADD_FAILURE() << "installed " << bad;
    } catch (const UpdateError& e) {
      // The name picks the expected cause: empty.tar.gz unpacks without error and fails on its
      // contents, while the other two already fail in tar.
      EXPECT_NE(
          std::string(e.what()).find(bad[0] == 'e' ? "no bin/tallyframe-cli" : "tar exit status"),
          std::string::npos)
          << e.what();
    }
    EXPECT_EQ(tree(prefix), before) << bad;
  }
}

TEST_F(Prefix, AFullDiskLeavesTheInstalledCopyUntouched) {
  // A 512 KiB tmpfs holding the prefix; the new copy is 2 MiB of noise.
  const Tmpfs small(dir / "small", "size=512k");
  if (!small.ok) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const fs::path own = small.at / "tallyframe";
  installOld(own);
  const auto before = tree(own);
  // 2 << 20 is 2,097,152 bytes, four times the 512 KiB of the tmpfs.
  std::string noise(2 << 20, '\0');
  std::uint32_t x = 12345;
  // The top byte of each step is used because the low bits of such a generator repeat quickly and
  // gzip would shrink them. The fixed seed gives the same bytes on each run.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // The archive is built in the scratch folder outside the tmpfs, so the space runs out during
  // unpacking and not earlier.
  const std::string big = tarball("big.tar.gz", noise);
  try {
    installTarball(big, own.string());
    ADD_FAILURE() << "installed onto a full disk";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("tar exit status"), std::string::npos) << e.what();
  }
  EXPECT_EQ(tree(own), before);
}

TEST_F(Prefix, UpdatesInPlaceOnlyAWritablePrefixWhoseListNamesTheProgram) {
  const InstallPlan own = planInstall((prefix / "bin" / "tallyframe").string());
  EXPECT_EQ(own.mode, InstallMode::ReplacePrefix);
  EXPECT_EQ(own.prefix, prefix.string());
  EXPECT_EQ(own.platform, PLATFORM_TARBALL);

  // A program the list does not name is not this copy.
  spit(prefix / "bin" / "other-tool", "");
  EXPECT_EQ(planInstall((prefix / "bin" / "other-tool").string()).mode,
            InstallMode::SystemInstaller);
  // A list that names paths outside the prefix is not trusted.
  const std::string list = slurp(prefix / INSTALLED_FILES);
  // One line that leaves the prefix makes the whole list unusable: the program planned here is the
  // same one that was accepted above. The good list is put back for the checks that follow.
  spit(prefix / INSTALLED_FILES, list + "../../etc/passwd\n");
  EXPECT_EQ(planInstall((prefix / "bin" / "tallyframe").string()).mode,
            InstallMode::SystemInstaller);
  spit(prefix / INSTALLED_FILES, list);

  EXPECT_EQ(planInstall("/usr/bin/tallyframe").mode, InstallMode::SystemInstaller);
  // Without write permission on the prefix no in-place update is planned. The permission is
  // restored afterwards because TearDown could not delete the entries of a read-only folder.
  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(prefix.c_str(), 0555);
    EXPECT_EQ(planInstall((prefix / "bin" / "tallyframe").string()).mode,
              InstallMode::SystemInstaller);
    ::chmod(prefix.c_str(), 0755);
  }
}

TEST_F(Prefix, ASingleFileCopyIsReplacedOnlyWhenTheProgramRunsFromItsMount) {
  const fs::path apps = dir / "apps";
  fs::create_directories(apps);
  const fs::path image = apps / "Tallyframe.AppImage";
  spit(image, "old image");
  // A real mount is needed because the plan checks that the folder is a mount point and not merely
  // that the path looks right.
  const Tmpfs mount(dir / "mount_Tallyframe");
  if (mount.ok) {
    fs::create_directories(mount.at / "usr" / "bin");
    spit(mount.at / "usr" / "bin" / "tallyframe", "");
    const InstallPlan plan = planInstall((mount.at / "usr" / "bin" / "tallyframe").string(),
                                         {.image = image.string(), .mountDir = mount.at.string()});
    EXPECT_EQ(plan.mode, InstallMode::ReplaceFile);
    // In this mode prefix holds the path of the image file to replace, not a folder.
    EXPECT_EQ(plan.prefix, image.string());
    EXPECT_EQ(plan.platform, PLATFORM_SINGLE_FILE);
    // Started from another AppImage's environment: the variables name that
    // image, and this program (in its own prefix) is not inside its mount.
    const InstallPlan other = planInstall((prefix / "bin" / "tallyframe").string(),
                                          {.image = image.string(), .mountDir = mount.at.string()});
    EXPECT_EQ(other.mode, InstallMode::ReplacePrefix);
    EXPECT_EQ(other.prefix, prefix.string());
    EXPECT_EQ(planInstall("/usr/bin/tallyframe", {image.string(), mount.at.string()}).mode,
              InstallMode::SystemInstaller);
  }
  // A folder that is no mount of its own, or the root, is not an AppImage's.
  fs::create_directories(dir / "fake" / "usr" / "bin");
  EXPECT_EQ(planInstall((dir / "fake" / "usr" / "bin" / "tallyframe").string(),
                        {image.string(), (dir / "fake").string()})
                .mode,
            InstallMode::SystemInstaller);
  EXPECT_EQ(
      planInstall((dir / "fake" / "usr" / "bin" / "tallyframe").string(), {image.string(), "/"})
          .mode,
      InstallMode::SystemInstaller);
  EXPECT_EQ(planInstall("/tmp/.mount_x/usr/bin/tallyframe", {image.string(), ""}).mode,
            InstallMode::SystemInstaller);

  // The new file is missing, so the call must fail before it touches the old image.
  EXPECT_THROW(installSingleFile((dir / "missing").string(), image.string()), UpdateError);
  EXPECT_EQ(slurp(image), "old image");
  spit(dir / "new.AppImage", std::string(100000, 'i'));
  installSingleFile((dir / "new.AppImage").string(), image.string());
  EXPECT_EQ(slurp(image), std::string(100000, 'i'));
  // spit creates files without the execute bit, so the install has to set it or the new image
  // could not be started.
  EXPECT_TRUE((fs::status(image).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The image is alone in its folder, so no temporary copy is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

TEST(UpdatePackage, KnowsItsKindByTheUrl) {
  EXPECT_EQ(packageKindOf("https://a/t-0.3.0.tar.gz"), PackageKind::Tarball);
  EXPECT_EQ(packageKindOf("https://a/t.tgz?token=1"), PackageKind::Tarball);
  EXPECT_EQ(packageKindOf("https://a/tallyframe_0.3.0_amd64.deb"), PackageKind::Deb);
  EXPECT_EQ(packageKindOf("https://a/Tallyframe-0.3.0-x86_64.AppImage"), PackageKind::SingleFile);
  EXPECT_THROW(packageKindOf("https://a/t.exe"), UpdateError);
  // The last extension decides, so ".deb" in the middle of a name does not make it a package.
  EXPECT_THROW(packageKindOf("https://a/t.deb.sh"), UpdateError);
}

}  // namespace
}  // namespace tf::updater
