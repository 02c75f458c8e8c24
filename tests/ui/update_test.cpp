// "Check for updates" against a real loopback HTTP server: key pairs and
// signatures made here with minisign, a real download, real verification, a
// real install into a scratch prefix, and the installed tallyframe-cli run
// before and after.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "../../ui/src/shell/update_banner.h"
#include "document/store_services.h"
#include "files/controllers.h"
#include "shell_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/update_client.h"

namespace {

using tf::ui::UpdateClient;
using Outcome = tf::ui::UpdateClient::Outcome;

// Gives an empty array for a file that can't be opened as well as for an empty one. Tests that
// care about presence ask QFile::exists, and the relaunch test waits until the result is no longer
// empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file but creates no folders, so callers run mkpath first. The ASSERT leaves
// only this helper: a failed open is recorded as a failure and the calling test carries on.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Runs a program to its end (at most 30 s); its standard output.
QString run(const QString& program, const QStringList& args, const QString& dir = {}) {
  // The function returns a value, so gtest allows EXPECT here but not ASSERT: a failing program
  // marks the test as failed and the caller still gets its output. That output is trimmed so
  // versions compare without the newline.
  QProcess p;
  if (!dir.isEmpty()) p.setWorkingDirectory(dir);
  p.start(program, args);
  p.waitForFinished(30000);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                             << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Releases are written with designated initializers that leave the other
// fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Release {
  // The defaults describe the good release, so publish({}) offers a valid update and each test
  // names only the fields it bends.
  QString version = "0.3.0";
  // publish puts it after base() and a slash. A case can prefix a folder, as in "tampered/" +
  // name, and the last part of the URL still equals the signed file name.
  QString path =
      "tallyframe-0.3.0-linux-x86_64.tar.gz";  // under the server's root, with its prefix
  // Left empty, publish fills in the signature of the good tarball. Changing only path therefore
  // offers other bytes under a signature that is genuine.
  QString signature;                           // Base64 of the signature file; default: a good one
};

// A scratch world: two key pairs, an installed copy of the real tallyframe-cli
// in its own prefix, a signed release tarball and the server's folder.
// Other programs' files in the scratch ~/.local, which no update may touch.
const std::pair<const char*, const char*> FOREIGN[] = {
    {"bin/pip", "#!/usr/bin/python3\n"},
    {"share/keyrings/login.keyring", "secret"},
    {"share/Trash/files/draft.txt", "deleted draft"},
    {"lib/python3.11/site-packages/pkg/__init__.py", "x = 1\n"},
};

// SetUp builds the world, then a test signs files, publishes a manifest and runs check() with a
// config(). The order matters: signatureOf reads what sign wrote, and both publish and config need
// the port that is known only once the server has started.
struct Updates : ::testing::Test {
  QTemporaryDir tmp;
  // All paths lie under tmp, so they go away with the fixture. www is what the server serves,
  // prefix is the installed copy, and keyA is the public key file in the form UpdateConfig takes.
  QString dir, www, prefix, keyA;
  QProcess server;
  int port = 0;

  // A fatal failure or a skip in here keeps the test body from running, but gtest still calls
  // TearDown, which must therefore cope with a server that never started.
  void SetUp() override {
    tf::uitest::shellApp();
    if (QStandardPaths::findExecutable("minisign").isEmpty() ||
        QStandardPaths::findExecutable("python3").isEmpty())
      GTEST_SKIP() << "minisign or python3 missing";
    dir = tmp.path();
    www = dir + "/www";
    // A ~/.local shared with other programs, as a tarball unpacked there is.
    prefix = dir + "/home/.local";
    ASSERT_TRUE(QDir().mkpath(www + "/updates"));
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
    // -W makes keys without a password, so signing never stops at a prompt. The names are
    // relative, hence the working directory. Key b is a perfectly good key that the client isn't
    // told about, which sets "wrong key" apart from "broken signature".
    for (const char* k : {"a", "b"})
      run("minisign", {"-G", "-W", "-p", QString(k) + ".pub", "-s", QString(k) + ".key"}, dir);
    // The whole .pub file is encoded, its comment line included, not just the key line.
    keyA = QString::fromLatin1(readAll(dir + "/a.pub").toBase64());

    const QString cli = QStringLiteral(TF_BINARY_DIR "/bin/tallyframe-cli");
    ASSERT_TRUE(QFile::copy(cli, prefix + "/bin/tallyframe-cli")) << "build tallyframe-cli first";
    // Must agree with runningVersion in config(). After a version bump of the program the tests
    // stop here, until this string, the config and the releases that count as older or same are
    // changed together.
    ASSERT_EQ(installedVersion(), "tallyframe-cli 0.2.13");
    ASSERT_TRUE(QDir().mkpath(prefix + "/share/tallyframe"));
    // One path per line, relative to the prefix, with the list naming itself. The files in FOREIGN
    // are left out of it, which is what marks them as belonging to other programs.
    writeAll(prefix + "/share/tallyframe/installed-files",
             "bin/tallyframe-cli\nshare/tallyframe/installed-files\n");
    for (const auto& [rel, text] : FOREIGN) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(prefix + "/" + rel).path()));
      writeAll(prefix + "/" + rel, text);
    }

    // The new release: a prefix whose tallyframe-cli reports 0.3.0.
    ASSERT_TRUE(QDir().mkpath(dir + "/release/bin"));
    ASSERT_TRUE(QDir().mkpath(dir + "/release/share/applications"));
    // It reports its version, and otherwise notes how it was started.
    writeAll(dir + "/release/bin/tallyframe-cli",
             "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'tallyframe-cli 0.3.0'; else echo "
             "\"$@\" > '" +
                 dir.toUtf8() + "/relaunched'; fi\n");
    // writeAll leaves a file without execute permission. The mode set here is carried along by tar
    // and by QFile::copy, so both the unpacked program and the single-file copy can be started.
    QFile::setPermissions(dir + "/release/bin/tallyframe-cli",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                              QFile::ReadOther | QFile::ExeOther);
    writeAll(dir + "/release/share/applications/com.quillhaven.tallyframe.desktop",
             "[Desktop Entry]\n");
    ASSERT_TRUE(QDir().mkpath(dir + "/release/share/tallyframe"));
    // Compared with the installed list this one adds the desktop file, so an update has to create
    // a file as well as replace one.
    writeAll(dir + "/release/share/tallyframe/installed-files",
             "bin/tallyframe-cli\nshare/applications/com.quillhaven.tallyframe.desktop\n"
             "share/tallyframe/installed-files\n");
    // With -C and "." the entries start at the release root, as in ./bin/tallyframe-cli, with no
    // top folder named after the version.
    run("tar",
        {"-czf", www + "/tallyframe-0.3.0-linux-x86_64.tar.gz", "-C", dir + "/release", "."});
    // Comes after the tarball is finished, because both the signature and the size in the trusted
    // comment depend on its final bytes.
    sign(www + "/tallyframe-0.3.0-linux-x86_64.tar.gz", "a");

    server.setProgram("python3");
    server.setArguments({QStringLiteral(TF_SOURCE_DIR "/tests/ui/update_server.py"), www, "120"});
    server.start();
    // The first line the server prints is its port. toInt gives 0 for anything that isn't a
    // number, and the assertion below rejects that.
    ASSERT_TRUE(server.waitForReadyRead(10000));
    port = server.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
  }

  void TearDown() override {
    // Still NotRunning if SetUp stopped early. Otherwise the process is killed and waited for, so
    // that QProcess isn't destroyed while its child runs.
    if (server.state() != QProcess::NotRunning) {
      server.kill();
      server.waitForFinished(5000);
    }
  }

  // Runs the installed file, which shows that it is complete and executable. installedBytes below
  // is the stricter check that nothing in it changed.
  QString installedVersion() { return run(prefix + "/bin/tallyframe-cli", {"--version"}); }
  QByteArray installedBytes() { return readAll(prefix + "/bin/tallyframe-cli"); }
  // The literal loopback address matters: UpdateClient::urlAllowed accepts plain HTTP only for the
  // loopback.
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

  // Writes file.minisig with a key, its trusted comment vouching for a
  // version, a file name (the file's own by default) and the file's size.
  void sign(const QString& file, const QString& key, const QString& version = "0.3.0",
            QString name = {}) {
    // Only the last path component is taken, so www/other/tallyframe-0.3.0-linux-x86_64.tar.gz is
    // signed under the same name as the real release.
    if (name.isEmpty()) name = QFileInfo(file).fileName();
    // The two strings fill %1 and %2 in one pass and the numeric size then fills %3. minisign
    // writes the result beside the file as file.minisig, replacing an earlier one, which the
    // Debian test uses to change keys.
    run("minisign", {"-S", "-s", dir + "/" + key + ".key", "-t",
                     QStringLiteral("tallyframe version:%1 file:%2 size:%3")
                         .arg(version, name)
                         .arg(QFileInfo(file).size()),
                     "-m", file});
  }
  // Call sign on the file first. Without a .minisig this returns an empty string, and publish
  // would then quietly use the good tarball's signature instead.
  QString signatureOf(const QString& file) {
    return QString::fromLatin1(readAll(file + ".minisig").toBase64());
  }

  void publish(const Release& r) {
    // Both platform entries carry this one signature, so a test offers either a valid tarball or a
    // valid package, not both. Only the tarball's URL follows r.path; the package's is built from
    // the version, for example tallyframe_0.3.0_amd64.deb.
    const QString sig = r.signature.isEmpty()
                            ? signatureOf(www + "/tallyframe-0.3.0-linux-x86_64.tar.gz")
                            : r.signature;
    writeAll(
        www + "/updates/latest.json",
        QStringLiteral(R"({"version": "%1", "notes": "Faster.", "pub_date": "2027-01-20T10:00:00Z",
               "platforms": {"linux-x86_64": {"url": "%2/%3", "signature": "%4"},
                             "linux-x86_64-deb": {"url": "%2/tallyframe_%1_amd64.deb", "signature": "%4"}}})")
            .arg(r.version, base(), r.path, sig)
            .toUtf8());
  }

  // A fresh value each time, so a test can alter its copy freely. An empty singleFile describes a
  // copy installed in a prefix; the single-file test sets that field and its mount itself.
  tf::ui::UpdateConfig config() const {
    return {.host = base(),
            .publicKey = keyA,
            .runningVersion = "0.2.13",
            .executablePath = prefix + "/bin/tallyframe-cli",
            .singleFile = {},
            .downloadFolder = dir + "/cache"};
  }

  // What detail holds depends on the outcome: the program to start after Installed, the package's
  // path after HandedToInstaller, and the cause after Failed. downloading lists the versions
  // announced, in order.
  struct Result {
    Outcome outcome;
    QString version, detail;
    QStringList downloading;
  };
  Result check(const tf::ui::UpdateConfig& c) {
    UpdateClient client(c);
    // Both spies are attached before check() starts, since the client may answer before that call
    // returns.
    QSignalSpy done(&client, &UpdateClient::finished);
    QSignalSpy downloading(&client, &UpdateClient::downloading);
    client.check();
    // Waiting is only right while no answer has come. wait() looks for a further signal, so after
    // an immediate answer it would sit out the full 30 seconds and fail.
    if (done.isEmpty()) {
      EXPECT_TRUE(done.wait(30000));
    }
    EXPECT_EQ(done.size(), 1);
    // Turns a timeout into an ordinary failed Result, because reading done[0] from an empty spy
    // would crash the whole test program.
    if (done.isEmpty()) return {Outcome::Failed, {}, "no answer", {}};
    Result r{done[0][0].value<Outcome>(), done[0][1].toString(), done[0][2].toString(), {}};
    for (const auto& d : downloading) r.downloading << d[0].toString();
    return r;
  }
};

TEST_F(Updates, InstallsASignedNewerReleaseAndTheInstalledProgramIsTheNewOne) {
  publish({});
  const Result r = check(config());
  ASSERT_EQ(r.outcome, Outcome::Installed) << r.detail.toStdString();
  // Exactly one announcement, and with the version from the manifest.
  EXPECT_EQ(r.downloading, QStringList{"0.3.0"});
  EXPECT_EQ(r.version, "0.3.0");
  EXPECT_EQ(r.detail, prefix + "/bin/tallyframe-cli");
  // The relaunch target is the new program.
  EXPECT_EQ(run(r.detail, {"--version"}), "tallyframe-cli 0.3.0");
  // The old copy had no such file, so this shows that new files arrive too, beyond the program
  // being replaced.
  EXPECT_TRUE(QFile::exists(prefix + "/share/applications/com.quillhaven.tallyframe.desktop"));
  // Every file of the other programs is kept.
  for (const auto& [rel, text] : FOREIGN)
    EXPECT_EQ(readAll(prefix + "/" + rel), QByteArray(text)) << rel;
  // Nothing is left in or beside the prefix or in the download folder.
  EXPECT_EQ(QDir(dir + "/home").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{".local"});
  // bin and share come with the release, lib only from the other programs' files. Hidden entries
  // are listed as well, so a forgotten dot-folder would show up.
  EXPECT_EQ(QDir(prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"bin", "lib", "share"}));
  EXPECT_TRUE(QDir(dir + "/cache").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(Updates, AnythingNotSignedByTheKeyOrNotNewerLeavesTheInstalledCopyUntouched) {
  const QString name = "tallyframe-0.3.0-linux-x86_64.tar.gz";
  const QString tarball = www + "/" + name;
  // Other signed files the cases reuse; a file stands under the release's
  // name in a folder of its own.
  auto put = [&](const QString& folder, const QByteArray& bytes) {
    QDir().mkpath(www + "/" + folder);
    writeAll(www + "/" + folder + "/" + name, bytes);
    return www + "/" + folder + "/" + name;
  };
  // Other bytes of the same size, signed under the release's name.
  const QString other = put("other", QByteArray(readAll(tarball).size(), 'o'));
  sign(other, "a");
  const QString byB = put("by-b", readAll(tarball));
  sign(byB, "b");
  QByteArray tampered = readAll(tarball);
  // Flips the lowest bit of the middle byte. The size stays as signed, so only verifying the
  // signature over the content can notice it.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 1);
  put("tampered", tampered);
  // The good tarball with 4096 bytes added, served under the good signature: the download runs
  // past the size stated in the trusted comment.
  put("bigger", readAll(tarball) + QByteArray(4096, 'x'));
  // The release signed as an older build, and as another file.
  const QString old = put("old", readAll(tarball));
  // The signature itself is valid for these bytes and made with the right key; only the version it
  // vouches for differs from the 0.3.0 in the manifest.
  sign(old, "a", "0.2.12");
  const QString renamed = put("renamed", readAll(tarball));
  sign(renamed, "a", "0.3.0", "tallyframe-0.3.0-linux-aarch64.tar.gz");

  struct Case {
    const char* name;
    Release release;
    Outcome outcome;
    // A fragment of the expected detail. Checking it proves that a case failed for its own reason
    // and not through an unrelated error that also ends in Failed.
    const char* cause;  // in the error-log detail
  };
  // Each row states only how it departs from the good release. "tampered download", for one,
  // changes the path and keeps the default signature, so altered bytes meet a genuine signature.
  const Case cases[] = {
      {"bad signature", {.signature = signatureOf(other)}, Outcome::Failed, "does not match"},
      {"tampered download", {.path = "tampered/" + name}, Outcome::Failed, "does not match"},
      {"other key",
       {.path = "by-b/" + name, .signature = signatureOf(byB)},
       Outcome::Failed,
       "made with key"},
      {"older version", {.version = "0.2.12"}, Outcome::UpToDate, ""},
      {"same version", {.version = "0.2.13"}, Outcome::UpToDate, ""},
      // An older signed build offered as a newer version (a rollback).
      {"older signed build", {.signature = signatureOf(old)}, Outcome::Failed, "version 0.2.12"},
      {"signed for another file", {.signature = signatureOf(renamed)}, Outcome::Failed, "aarch64"},
      {"more bytes than signed",
       {.path = "bigger/" + name},
       Outcome::Failed,
       "larger than its signed size"},
      {"closed mid-download", {.path = "cut/" + name}, Outcome::Failed, "download"},
      {"missing download", {.path = "gone/" + name}, Outcome::Failed, "download"},
      {"signature not Base64", {.signature = "@@@"}, Outcome::Failed, "Base64"},
  };
  // Taken once, ahead of the loop. Comparing with it after every row pins a stray write on the row
  // that caused it.
  const QByteArray before = installedBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.release);
    const Result r = check(config());
    EXPECT_EQ(r.outcome, c.outcome) << r.detail.toStdString();
    EXPECT_TRUE(r.detail.contains(QLatin1String(c.cause))) << r.detail.toStdString();
    EXPECT_EQ(installedBytes(), before);
    // Refused before any download: nothing was announced.
    if (c.outcome == Outcome::Failed && QByteArray(c.cause).startsWith("version")) {
      // Only the row whose cause starts with "version" gets here. Its signed version sits in the
      // trusted comment, so the mismatch is known without fetching the tarball.
      EXPECT_TRUE(r.downloading.isEmpty());
    }
    EXPECT_EQ(installedVersion(), "tallyframe-cli 0.2.13");
    EXPECT_TRUE(
        QDir(dir + "/cache").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  }

  // A signed size over the cap is refused before anything is downloaded.
  publish({});
  tf::ui::UpdateConfig small = config();
  // The tarball is larger than 100 bytes, and its size is already stated in the signature, so the
  // cap can be applied before the transfer.
  small.maxDownloadBytes = 100;
  const Result r = check(small);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_TRUE(r.detail.contains("larger than the 100 bytes allowed")) << r.detail.toStdString();
  EXPECT_TRUE(r.downloading.isEmpty());
  EXPECT_EQ(installedBytes(), before);
}

TEST_F(Updates, ASingleFileCopyIsReplacedByTheNewFile) {
  // The running copy is one executable file, as an AppImage is.
  ASSERT_TRUE(QDir().mkpath(dir + "/apps"));
  const QString image = dir + "/apps/Tallyframe.AppImage";
  // The old program plays the running image. The new release's script, copied next, is the
  // replacement, so the version printed at the end tells which one is in place.
  QFile::copy(prefix + "/bin/tallyframe-cli", image);
  QFile::copy(dir + "/release/bin/tallyframe-cli", www + "/Tallyframe-0.3.0-x86_64.AppImage");
  sign(www + "/Tallyframe-0.3.0-x86_64.AppImage", "a");
  // Written by hand because publish has no entry for linux-x86_64-appimage.
  writeAll(www + "/updates/latest.json",
           QStringLiteral(R"({"version": "0.3.0", "platforms": {"linux-x86_64-appimage":
               {"url": "%1/Tallyframe-0.3.0-x86_64.AppImage", "signature": "%2"}}})")
               .arg(base(), signatureOf(www + "/Tallyframe-0.3.0-x86_64.AppImage"))
               .toUtf8());
  // The program runs from the image's mount (a tmpfs stands in for it).
  const QString mount = dir + "/mount_Tallyframe";
  ASSERT_TRUE(QDir().mkpath(mount));
  if (::mount("tf-update-test", mount.toUtf8().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Unmounts on every way out, a failed ASSERT included, and before the fixture removes the
  // scratch folder. It is created only after the mount succeeded, so the skip above has nothing to
  // undo.
  struct Unmount {
    QString at;
    ~Unmount() { ::umount2(at.toUtf8().constData(), MNT_DETACH); }
  } unmount{mount};
  ASSERT_TRUE(QDir().mkpath(mount + "/usr/bin"));
  tf::ui::UpdateConfig c = config();
  // Only the folder exists, not this file. The client has to work from singleFile, the image
  // outside the mount, and the expected detail is that image's path.
  c.executablePath = mount + "/usr/bin/tallyframe";
  c.singleFile = image;
  c.singleFileMount = mount;
  const Result r = check(c);
  ASSERT_EQ(r.outcome, Outcome::Installed) << r.detail.toStdString();
  EXPECT_EQ(r.detail, image);
  EXPECT_EQ(run(image, {"--version"}), "tallyframe-cli 0.3.0");
}

TEST_F(Updates, ASystemWideCopyGetsTheVerifiedDebianPackageForTheInstaller) {
  // Not a real package: the test compares the bytes as delivered and never installs them.
  const QByteArray deb = "!<arch>\ndebian-binary   stand-in for a package";
  writeAll(www + "/tallyframe_0.3.0_amd64.deb", deb);
  sign(www + "/tallyframe_0.3.0_amd64.deb", "a");
  publish({.signature = signatureOf(www + "/tallyframe_0.3.0_amd64.deb")});
  tf::ui::UpdateConfig c = config();
  c.executablePath = "/usr/bin/tallyframe";  // not a prefix of its own
  const Result r = check(c);
  ASSERT_EQ(r.outcome, Outcome::HandedToInstaller) << r.detail.toStdString();
  EXPECT_EQ(r.version, "0.3.0");
  EXPECT_EQ(r.detail, dir + "/cache/tallyframe_0.3.0_amd64.deb");
  EXPECT_EQ(readAll(r.detail), deb);
  EXPECT_EQ(installedVersion(), "tallyframe-cli 0.2.13");

  // The same package under another key is not kept.
  sign(www + "/tallyframe_0.3.0_amd64.deb", "b");
  publish({.signature = signatureOf(www + "/tallyframe_0.3.0_amd64.deb")});
  // Clears the package kept by the first check, so that the final exists test speaks about the
  // second check alone.
  QFile::remove(r.detail);
  const Result other = check(c);
  EXPECT_EQ(other.outcome, Outcome::Failed);
  EXPECT_FALSE(QFile::exists(r.detail));
}

TEST_F(Updates, ManifestFailuresAndConfigurationAreReportedWithoutInstalling) {
  // 404: no manifest published yet.
  Result r = check(config());
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_TRUE(r.detail.contains("latest.json")) << r.detail.toStdString();
  writeAll(www + "/updates/latest.json", "<html>not json</html>");
  r = check(config());
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_TRUE(r.detail.contains("not JSON")) << r.detail.toStdString();

  // No service or no key: nothing is contacted.
  tf::ui::UpdateConfig c = config();
  c.host.clear();
  EXPECT_EQ(check(c).outcome, Outcome::NotConfigured);
  c = config();
  c.publicKey.clear();
  EXPECT_EQ(check(c).outcome, Outcome::NotConfigured);
  // A key that is not a minisign key.
  c = config();
  // An unusable key is a failure, unlike the empty key above, which counts as not configured.
  c.publicKey = "aGVsbG8=";
  EXPECT_EQ(check(c).outcome, Outcome::Failed);
  // Plain HTTP off the loopback is refused before any connection.
  c = config();
  c.host = "http://updates.example.com";
  r = check(c);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_TRUE(r.detail.contains("only HTTPS")) << r.detail.toStdString();
  EXPECT_EQ(installedVersion(), "tallyframe-cli 0.2.13");
}

TEST(UpdateUrls, HttpsEverywhereAndPlainHttpOnlyToTheLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } const cases[] = {
      {"https://updates.example.com/updates/latest.json", true},
      {"http://127.0.0.1:8080/updates/latest.json", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://updates.example.com/updates/latest.json", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///tmp/x.tar.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateClient::urlAllowed(QUrl(c.url)), c.allowed) << c.url;
}

// The shell: the overlay's button, the banners, the messages and the log.
struct ShellUpdates : Updates {
  // Declared before window because the window is given a pointer to it: members are destroyed in
  // reverse order, so the settings outlive the window.
  tf::MemorySettingsStore settings;
  std::unique_ptr<tf::ui::MainWindow> window;

  // Call it after SetUp, since the data folder lies in the scratch folder. With nullopt the window
  // gets no configuration from the test and falls back to its setting.
  void open(std::optional<tf::ui::UpdateConfig> updates) {
    tf::ui::ShellOptions options;
    options.settings = &settings;
    options.hostConfig.dataDir = (dir + "/data").toStdString();
    options.updates = std::move(updates);
    window = std::make_unique<tf::ui::MainWindow>(options);
    window->resize(1320, 860);
    window->show();
  }
  // The window goes first, while the server and the scratch folder it uses still exist.
  void TearDown() override {
    window.reset();
    Updates::TearDown();
  }
  // Opens the overlay before the lookup, and may be called again once the overlay has closed. The
  // result is null if no such button is found.
  QPushButton* checkButton() {
    window->openLayer(tf::ui::Layer::Shortcuts);
    return window->findChild<QPushButton*>("checkForUpdates");
  }
  // Saves a picture of the window when TF_UPDATE_SCREENSHOTS names a folder.
  void picture(const char* name) {
    const QByteArray folder = qgetenv("TF_UPDATE_SCREENSHOTS");
    if (!folder.isEmpty()) window->grab().save(QString::fromUtf8(folder) + "/" + name);
  }
};

TEST_F(ShellUpdates, DownloadingThenReadyBannerAndLaterHidesIt) {
  open(config());
  publish({.path = "slow/tallyframe-0.3.0-linux-x86_64.tar.gz"});
  QPushButton* button = checkButton();
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), "Check for updates");
  picture("update-check-button.png");
  button->click();
  // Checked with no event loop turn in between, so the click itself must change the label and
  // disable the button. A second click then can't start another check.
  EXPECT_EQ(button->text(), QString::fromUtf8("Checking\u2026"));
  EXPECT_FALSE(button->isEnabled());
  tf::ui::UpdateBanner* banner = window->updateBanner();
  // qWaitFor keeps the event loop running, which the download needs. Waiting for the first phase
  // other than Hidden, and then reading the text, shows that Downloading comes before Ready.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return banner->phase() != tf::ui::UpdateBanner::Phase::Hidden; }, 20000));
  EXPECT_EQ(banner->text(), QString::fromUtf8("Downloading version 0.3.0\u2026"));
  EXPECT_TRUE(banner->isVisible());
  EXPECT_FALSE(window->isLayerOpen(tf::ui::Layer::Shortcuts));  // the overlay closes
  picture("update-downloading.png");
  ASSERT_TRUE(QTest::qWaitFor([&] { return banner->phase() == tf::ui::UpdateBanner::Phase::Ready; },
                              20000));
  EXPECT_EQ(banner->text(), "Version 0.3.0 is installed and ready.");
  auto* later = banner->findChild<QPushButton*>("updateLater");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->toolTip(), "The new version takes over the next time you open the app");
  EXPECT_TRUE(banner->findChild<QPushButton*>("restartTallyframe")->isVisible());
  picture("update-ready.png");
  // Already true before any restart: the files are replaced by the time the banner says Ready, and
  // Later merely hides the banner.
  EXPECT_EQ(installedVersion(), "tallyframe-cli 0.3.0");
  later->click();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(checkButton()->text(), "Check for updates");
}

TEST_F(ShellUpdates, RestartClosesTheWindowAndStartsTheNewProgramOnTheOpenProject) {
  const QString project = dir + "/chase.tallyframe";
  // Has to happen before the update. The real program writes the example project, whereas the new
  // release's script would only note its arguments.
  run(prefix + "/bin/tallyframe-cli", {"example", project});
  open(config());
  window->projects().openProjectPath(project.toStdString());
  publish({});
  checkButton()->click();
  tf::ui::UpdateBanner* banner = window->updateBanner();
  ASSERT_TRUE(QTest::qWaitFor([&] { return banner->phase() == tf::ui::UpdateBanner::Phase::Ready; },
                              20000));
  banner->findChild<QPushButton*>("restartTallyframe")->click();
  EXPECT_FALSE(window->isVisible());
  // The new program is a separate process, so its note is polled for. The wait is for content
  // rather than existence, as the shell creates the file before echo fills it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !readAll(dir + "/relaunched").isEmpty(); }, 10000));
  // The note holds all the arguments, so equality also shows that the project path was the only
  // one passed.
  EXPECT_EQ(QString::fromUtf8(readAll(dir + "/relaunched")).trimmed(), project);
}

TEST_F(ShellUpdates, FailureHidesTheBannerFlashesAndLogsTheCause) {
  open(config());
  QFile::copy(www + "/tallyframe-0.3.0-linux-x86_64.tar.gz", www + "/by-b.tar.gz");
  // Signed under its own name, by-b.tar.gz, which matches the URL. That leaves the key as the one
  // thing wrong.
  sign(www + "/by-b.tar.gz", "b");
  publish({.path = "by-b.tar.gz", .signature = signatureOf(www + "/by-b.tar.gz")});
  checkButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->store().notice().has_value(); }, 20000));
  EXPECT_EQ(window->store().notice(), "Couldn't check for updates right now. Try again later.");
  EXPECT_FALSE(window->updateBanner()->isVisible());
  // The user sees only the general sentence; the precise cause must be found in the log.
  const tf::host::Answer log = window->commands().call("read_error_log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log.value().get<std::string>().find("made with key"), std::string::npos);
  EXPECT_EQ(installedVersion(), "tallyframe-cli 0.2.13");
}

TEST_F(ShellUpdates, UpToDateAndNotConfiguredAreSaidPlainly) {
  open(config());
  publish({.version = "0.2.13"});
  checkButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->store().notice().has_value(); }, 20000));
  EXPECT_EQ(window->store().notice(), "You're up to date.");
  // Drops the window along with its notice, so the message checked below can only come from the
  // new one.
  window.reset();

  open(std::nullopt);  // the default: the "tf:updateHost" setting, unset here
  checkButton()->click();
  // Read straight after the click without waiting: with nothing configured there is no network
  // answer to wait for.
  EXPECT_EQ(window->store().notice(), "Updates are not configured for this copy of Tallyframe.");
}

}  // namespace
