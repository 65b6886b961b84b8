// The XML document: layout, files, readers, strings, numbers and failures.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "core/Config.h"
#include "core/XMLtree.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

// The leak check needs the address sanitizer's leak detector.
#if defined(__SANITIZE_ADDRESS__)
#define TESS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// A compiler that announces the sanitizer through __has_feature instead of __SANITIZE_ADDRESS__
// ends up with the same macro, so the leak test below has one condition to look at.
#define TESS_LEAK_CHECK 1
#endif
#endif
#if defined(TESS_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::datafile;
using testsupport::fileexists;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::makegzipfile;
using testsupport::readfile;
using testsupport::resultwithin;
using testsupport::run;
using testsupport::shellquote;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// The buffer from writeXMLstring belongs to the caller and is released with free, unlike the one
// from readcompressedfile, which needs delete[]. A tree without a document gives null, which
// becomes an empty string here, so a comparison fails instead of crashing.
std::string text(const XMLtree &xml) {
  char *t = xml.writeXMLstring();
  std::string s = t != nullptr ? t : "";
  std::free(t);
  return s;
}

// Saves at a given gzip level, which the writer takes from the configuration.
int save(const XMLtree &xml, const std::string &path, int level) {
  // The level is global state and stays set after the call, so a test that depends on it sets it
  // just before its own save.
  config.gzip_compression = level;
  return xml.writeXMLfile(path);
}

// A document of the layout every owner writes, large enough that gzip levels differ.
void fillbig(XMLtree &xml) {
  // The multiplier scatters the values (i = 1 gives 919, i = 2 gives 838) and the sevenths give
  // long fractions, so the text is not one repeated pattern that each gzip level would pack alike.
  // The largest product, 2999 * 7919, still fits an int.
  xml.beginbranch("MASTER");
  for (int i = 0; i < 3000; ++i) {
    xml.beginbranch("ITEM", i);
    xml.writepar("value", (i * 7919) % 1000);
    xml.writeparreal("real", static_cast<float>(i) / 7.0f);
    xml.endbranch();
  }
  xml.endbranch();
}

// Asks a second, independent parser whether the file is well formed. If xmllint is not installed
// the shell reports a non-zero status too, so the test fails rather than passing unchecked.
bool xmllintok(const std::string &path) {
  return run("xmllint --noout " + shellquote(path) + " 2>/dev/null").status == 0;
}

// The names in a directory, one per line, sorted.
std::string listing(const std::string &dir) {
  // The -A option also shows names that begin with a dot, so a hidden temporary left by a save
  // would appear. An empty directory gives an empty string.
  return run("ls -A " + shellquote(dir)).output;
}

// A document text as another writer would make it, to test the readers alone.
std::string document(const std::string &body) {
  // The version 2.4.1 equals that of a new tree, and the body lands directly under the root, where
  // a reader stands right after a load.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Tessarovine-data>\n"
         "<Tessarovine-data version-major=\"2\" version-minor=\"4\" version-revision=\"1\">\n" +
         body + "\n</Tessarovine-data>\n";
}

}  // namespace

// ---- layout ----

TEST(XMLtreeLayout, NewTreeIsTheSkeletonByteForByte) {
  XMLtree xml;
  EXPECT_TRUE(xml.compact);
  EXPECT_EQ(xml.versionmajor, 2);
  EXPECT_EQ(xml.versionminor, 4);
  EXPECT_EQ(xml.versionrevision, 1);
  // The saved text carries the version numbers checked above, so a change of version means
  // changing the reference file as well.
  EXPECT_EQ(text(xml), readfile(datafile("xml_skeleton.xml")));
}

// The values are picked for their special cases: a real that needs an exponent, a true flag that
// is not 1, markup characters with spaces at both ends, an empty string, and a control character
// next to a percent sign. The nested PART shows how a branch with an id and a negative number are
// laid out.
TEST(XMLtreeLayout, OwnerBranchFollowsTheWhitespaceRule) {
  XMLtree xml;
  xml.writePADsynthused(1);
  xml.beginbranch("MASTER");
  xml.writepar("volume", 80);
  xml.writeparreal("frequency", 440.0f);
  xml.writeparreal("small", 1e-05f);
  xml.writeparbool("enabled", 7);
  xml.writeparbool("muted", 0);
  xml.writeparstr("label", " a & <b> ");
  xml.writeparstr("empty", "");
  xml.writeparstr("control", "tab\t\x01 100%");
  xml.beginbranch("PART", 3);
  xml.writepar("shift", -5);
  xml.endbranch();
  xml.endbranch();
  EXPECT_EQ(text(xml), readfile(datafile("xml_branch.xml")));
}

TEST(XMLtreeLayout, AddparamsKeepsAttributeOrderAndCurrent) {
  XMLtree xml;
  xml.beginbranch("B");
  // The count is the number of name and value pairs, so 3 is followed by six strings. It has to
  // match the arguments, because a variadic function cannot check how many it was given.
  mxml_node_t *e = xml.addparams("thing", 3, "z", "1", "a", "2", "m", "3");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(xml.addparams("bare", 0), nullptr);
  xml.writepar("after", 1);
  xml.endbranch();
  std::string t = text(xml);
  // The par written afterwards is a sibling of thing and bare, which shows that addparams does not
  // make its new element the current branch as beginbranch does.
  EXPECT_NE(t.find("<B>\n<thing z=\"1\" a=\"2\" m=\"3\" />\n<bare />\n<par name=\"after\""),
            std::string::npos)
      << t;
}

TEST(XMLtreeLayout, EachPadsynthMarkAppendsOneElement) {
  XMLtree xml;
  // No branch is open here, yet both marks land inside INFORMATION: the mark goes to its own place
  // and not to the current branch. A second call adds an element and leaves the first as it was.
  xml.writePADsynthused(0);
  xml.writePADsynthused(1);
  std::string t = text(xml);
  EXPECT_NE(t.find("<INFORMATION>\n<par_bool name=\"PADsynth_used\" value=\"no\" />\n"
                   "<par_bool name=\"PADsynth_used\" value=\"yes\" />\n</INFORMATION>"),
            std::string::npos)
      << t;
  EXPECT_EQ(xml.readPADsynthused(), 0);  // the first one counts
}

// ---- files ----

TEST(XMLtreeFiles, LevelZeroWritesPlainTextThatXmllintAccepts) {
  TempDir dir;
  XMLtree xml;
  fillbig(xml);
  std::string path = dir.file("plain.xml");
  ASSERT_EQ(save(xml, path, 0), 0);
  // The file and string writers must give the same bytes, which lets the other tests use text() as
  // the expected file content.
  EXPECT_EQ(readfile(path), text(xml));
  EXPECT_TRUE(xmllintok(path));
}

TEST(XMLtreeFiles, LevelThreeWritesTheGzipStreamOfLevelThree) {
  TempDir dir;
  XMLtree xml;
  fillbig(xml);
  std::string path = dir.file("packed.xmz");
  ASSERT_EQ(save(xml, path, 3), 0);
  std::string bytes = readfile(path);
  // A gzip header alone takes 10 bytes, so a longer file has something after it, and the two index
  // operations below stay in range.
  ASSERT_GT(bytes.size(), 10u);
  // Every gzip stream begins with the two bytes 0x1f 0x8b.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
  EXPECT_EQ(run("gzip -l " + shellquote(path) + " >/dev/null 2>&1").status, 0);
  EXPECT_EQ(run("zcat " + shellquote(path)).output, text(xml));
  EXPECT_EQ(run("zcat " + shellquote(path) + " | xmllint --noout - 2>/dev/null").status, 0);

  // Python's zlib at level 3 (gzip wrapper, mtime 0) must give the same
  // bytes, and levels 1 and 9 must not, so the level really is 3.
  std::string plain = dir.file("plain.xml");
  ASSERT_TRUE(writefile(plain, text(xml)));
  // The array is indexed by the level itself, so only entries 1, 3 and 9 are ever filled.
  std::string py[10];
  for (int level : {1, 3, 9}) {
    const std::string out = dir.file("py" + std::to_string(level) + ".gz");
    // The window argument 31 is 15, the largest window, plus 16, which asks zlib for a gzip header
    // and trailer instead of its own. The script makes one compress call and one flush, and reads
    // its file names from the command line.
    const std::string script =
        "import zlib,sys; d=open(sys.argv[1],'rb').read(); c=zlib.compressobj(" +
        std::to_string(level) +
        ", zlib.DEFLATED, 31); open(sys.argv[2],'wb').write(c.compress(d)+c.flush())";
    ASSERT_EQ(run("/usr/bin/python3 -c " + shellquote(script) + " " + shellquote(plain) + " " +
                  shellquote(out))
                  .status,
              0)
        << "Python's zlib did not run";
    py[level] = readfile(out);
  }
  // An exact match is possible because the deflate output depends only on the input, the settings
  // and the zlib implementation. A Python built on another implementation could give different
  // bytes at the same level.
  EXPECT_EQ(bytes, py[3]);
  EXPECT_NE(bytes, py[1]);
  EXPECT_NE(bytes, py[9]);
}

// Each out-of-range level is compared with the limit it should fall back to. 12 must give the
// bytes of level 9, and -4 those of level 1: a negative level still compresses and is not taken as
// 0, which would write plain text.
TEST(XMLtreeFiles, LevelsOutsideOneToNineAreClamped) {
  TempDir dir;
  XMLtree xml;
  fillbig(xml);
  ASSERT_EQ(XMLtree::writecompressedfile(dir.file("a"), 12, text(xml).c_str()), 0);
  ASSERT_EQ(XMLtree::writecompressedfile(dir.file("b"), 9, text(xml).c_str()), 0);
  ASSERT_EQ(XMLtree::writecompressedfile(dir.file("c"), -4, text(xml).c_str()), 0);
  ASSERT_EQ(XMLtree::writecompressedfile(dir.file("d"), 1, text(xml).c_str()), 0);
  EXPECT_EQ(readfile(dir.file("a")), readfile(dir.file("b")));
  EXPECT_EQ(readfile(dir.file("c")), readfile(dir.file("d")));
}

TEST(XMLtreeFiles, PlainAndSystemGzipFilesLoadAlike) {
  TempDir dir;
  XMLtree xml;
  xml.beginbranch("MASTER");
  xml.writepar("volume", 99);
  xml.writeparstr("name", "Piano");
  xml.endbranch();
  std::string plain = dir.file("setup.xml");
  ASSERT_EQ(save(xml, plain, 0), 0);
  // The gzip program also stores the original file name and time in the header, fields that the
  // reader has to step over.
  ASSERT_EQ(
      run("gzip -c -9 " + shellquote(plain) + " > " + shellquote(dir.file("setup.gz"))).status, 0);
  // The same checks run on both files, so the loader must tell plain from packed by the content
  // and not need to be told which it is.
  for (const std::string &path : {plain, dir.file("setup.gz")}) {
    XMLtree in;
    ASSERT_EQ(in.loadXMLfile(path), 0) << path;
    EXPECT_EQ(in.versionmajor, 2);
    EXPECT_EQ(in.versionminor, 4);
    EXPECT_EQ(in.versionrevision, 1);
    ASSERT_EQ(in.enterbranch("MASTER"), 1);
    EXPECT_EQ(in.readpar("volume", 0, 0, 127), 99);
    EXPECT_EQ(in.readparstr("name", std::string("?")), "Piano");
    in.exitbranch();
  }
}

// The file loader tells failures apart: -1 when the file cannot be read, -2 when its text does not
// parse, -3 when it parses but has no Tessarovine-data element, and 0 for success. The string
// loader has only 1 for success and 0 for every failure, so each case lists both results.
TEST(XMLtreeFiles, LoadResults) {
  TempDir dir;
  struct Case {
    const char *name;
    const char *content;  // null: no file
    int result;
    int stringresult;
  };
  const Case cases[] = {
      {"missing", nullptr, -1, 0},
      {"empty", "", -2, 0},
      {"words", "this is not XML\n", -2, 0},
      {"mismatched", "<Tessarovine-data><a></b></Tessarovine-data>", -2, 0},
      {"otherroot", "<?xml version=\"1.0\"?>\n<other><x/></other>\n", -3, 0},
      {"bareroot", "<Tessarovine-data version-major=\"7\"/>", 0, 1},
      {"nested", "<outer><Tessarovine-data version-major=\"3\" version-minor=\"x\"/></outer>", 0,
       1},
  };
  for (const Case &c : cases) {
    std::string path = dir.file(c.name);
    // For the missing case no file is made, and the null content then goes to loadXMLstring below,
    // which must answer 0 as well.
    if (c.content != nullptr) {
      ASSERT_TRUE(writefile(path, c.content));
    }
    XMLtree xml;
    EXPECT_EQ(xml.loadXMLfile(path), c.result) << c.name;
    XMLtree fromtext;
    EXPECT_EQ(fromtext.loadXMLstring(c.content), c.stringresult) << c.name;
  }
  // A directory exists but cannot be read as a file, so it counts as unreadable and not as an
  // empty document.
  XMLtree dirload;
  EXPECT_EQ(dirload.loadXMLfile(dir.path()), -1);

  // This uses the file the loop wrote for the nested case, in which the root sits inside another
  // element and is still found. The numbers come from that file and replace the 2.4.1 a new tree
  // begins with.
  XMLtree versions;
  ASSERT_EQ(versions.loadXMLfile(dir.file("nested")), 0);
  EXPECT_EQ(versions.versionmajor, 3);
  EXPECT_EQ(versions.versionminor, 0);     // not a number
  EXPECT_EQ(versions.versionrevision, 0);  // missing
}

// A failed load leaves the tree without any document, and every method must cope with that:
// readers give their defaults, writers and branch calls do nothing, and saving reports an error.
TEST(XMLtreeFiles, AfterAFailedLoadEverythingReadsDefaults) {
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLstring("<not-closed"), 0);
  EXPECT_EQ(xml.enterbranch("MASTER"), 0);
  // The default 42 comes back although the range is 0 to 10, since readpar limits only values it
  // has found.
  EXPECT_EQ(xml.readpar("x", 42, 0, 10), 42);
  EXPECT_EQ(xml.readparbool("x", 1), 1);
  EXPECT_FLOAT_EQ(xml.readparreal("x", 2.5f), 2.5f);
  EXPECT_EQ(xml.readPADsynthused(), 0);
  EXPECT_EQ(xml.readbranchid(0, 0), 0);
  EXPECT_EQ(xml.writeXMLstring(), nullptr);
  // The code is -2, not the -1 of a failed write, so the absent document is noticed before the
  // unusable path matters.
  EXPECT_EQ(xml.writeXMLfile("/nonexistent-dir/x.xml"), -2);
  xml.beginbranch("IGNORED");
  xml.writepar("ignored", 1);
  xml.endbranch();
  xml.exitbranch();
  EXPECT_EQ(xml.loadXMLstring(nullptr), 0);
}

TEST(XMLtreeFiles, WrittenFileReplacesTheOldOneAndLeavesNoTemporary) {
  TempDir dir;
  std::string path = dir.file("inst.xiz");
  ASSERT_TRUE(writefile(path, "old contents"));
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so the mode check
  // at the end can tell a kept mode from a fresh one.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  XMLtree xml;
  ASSERT_EQ(save(xml, path, 0), 0);
  EXPECT_EQ(readfile(path), text(xml));
  EXPECT_EQ(listing(dir.path()), "inst.xiz\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type from st_mode and leaves the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(XMLtreeFiles, WritingThroughASymbolicLinkKeepsTheLink) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("real/target.xml"), "old"));
  // The destination is relative, so it counts from the directory that holds the link, not from the
  // working directory of the test.
  ASSERT_EQ(symlink("real/target.xml", dir.file("link.xml").c_str()), 0);
  XMLtree xml;
  ASSERT_EQ(save(xml, dir.file("link.xml"), 0), 0);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(dir.file("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readfile(dir.file("real/target.xml")), text(xml));
  // Any temporary made beside the target must be gone as well, so the target directory is listed
  // and not only the one with the link.
  EXPECT_EQ(listing(dir.file("real")), "target.xml\n");
}

// ---- saving as a user without privileges ----

namespace {

// Exit status of a child that could not become the unprivileged user.
const int NOUSER = 77;

// The unprivileged user the saves below run as: "nobody" when the tests run
// as root (whom no file mode stops), else the user running them.
struct SaveUser {
  // Leaves ok false when the system has no "nobody" account. The ids are copied out because
  // getpwnam returns storage that a later lookup may overwrite.
  SaveUser() {
    if (geteuid() != 0) {
      uid = geteuid();
      gid = getegid();
      ok = true;
      return;
    }
    const struct passwd *pw = getpwnam("nobody");
    if (pw == nullptr) return;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    ok = true;
  }
  // Gives a file (or a link itself) to the user.
  bool handover(const std::string &path) const {
    // Without root the files already belong to the user running the tests, so there is nothing to
    // hand over. lchown changes a link itself where chown would change the file it points to.
    return geteuid() != 0 || lchown(path.c_str(), uid, gid) == 0;
  }
  // writecompressedfile at level 0 as the user: 0, -1, or NOUSER when the
  // user cannot be taken on here.
  int save(const std::string &path, const std::string &text) const {
    if (geteuid() != 0) return XMLtree::writecompressedfile(path, 0, text.c_str());
    // The child inherits a copy of any buffered output, so flushing first leaves nothing that
    // could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return NOUSER;
    if (pid == 0) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups, so groups and gid go first. Clearing the supplementary groups keeps root's group
      // rights from opening files to the child.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(NOUSER);
      // An exit status holds only 0 to 255, so a failed save travels as 1 and is turned back into
      // -1 by the parent. _exit leaves without running the exit handlers and destructors that
      // belong to the parent's test program.
      _exit(XMLtree::writecompressedfile(path, 0, text.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return NOUSER;
    if (WEXITSTATUS(status) == NOUSER) return NOUSER;
    return WEXITSTATUS(status) == 0 ? 0 : -1;
  }
  // Set only once uid and gid hold the ids to use; the zeros below would otherwise mean root.
  bool ok = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A scratch directory the save user may enter, with a subdirectory of its own.
struct SaveDir {
  // Makes the scratch directory passable for other users, then creates the subdirectory and gives
  // it away. The steps stop at the first failure, and ready stays false, which each test asserts
  // on before going further.
  explicit SaveDir(const SaveUser &user) : own(dir.file("own")) {
    ready =
        chmod(dir.path().c_str(), 0755) == 0 && mkdir(own.c_str(), 0755) == 0 && user.handover(own);
  }
  // Must stay declared before own: members are initialised in declaration order, and own is built
  // from dir.
  TempDir dir;
  std::string own;  // the user's: it may create and rename files here
  bool ready = false;
};

// Follows links, and gives 0 when the file is missing, a mode that none of the tests expects.
mode_t modeof(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body.
#define SKIP_WITHOUT_SAVE_USER(user) \
  if (!(user).ok) GTEST_SKIP() << "no unprivileged user \"nobody\" to save as";

// Checked after the save, since only the child finds out whether it may change its user, for
// instance inside a restricted container.
#define SKIP_IF_NOUSER(result) \
  if ((result) == NOUSER) GTEST_SKIP() << "cannot change to an unprivileged user here";

// A file the user may not write (mode 0444) used to be replaced, and the save
// reported success.
TEST(XMLtreeRegression, FileTheUserMayNotWriteIsLeftAlone) {
  SaveUser user;
  SKIP_WITHOUT_SAVE_USER(user);
  SaveDir d(user);
  ASSERT_TRUE(d.ready);
  const std::string path = d.own + "/ro.xml";
  ASSERT_TRUE(writefile(path, "read only"));
  ASSERT_TRUE(user.handover(path));
  // The mode comes last: a file that is already 0444 could not be filled by a test running without
  // root.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const int result = user.save(path, "new text");
  SKIP_IF_NOUSER(result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(readfile(path), "read only");
  EXPECT_EQ(modeof(path), 0444u);
  // The user owns the directory and could therefore rename a new file over this one, so the file's
  // own mode has to be respected by the save itself. The listing shows that no temporary remains
  // after the refusal.
  EXPECT_EQ(listing(d.own), "ro.xml\n");
}

// A file the user may write in a directory the user may not write could no
// longer be saved at all (no temporary beside it): it is written in place.
TEST(XMLtreeRegression, FileInADirectoryTheUserMayNotWriteIsWrittenInPlace) {
  SaveUser user;
  SKIP_WITHOUT_SAVE_USER(user);
  SaveDir d(user);
  ASSERT_TRUE(d.ready);
  const std::string locked = d.own + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  ASSERT_TRUE(user.handover(locked));
  const std::string path = locked + "/inst.xiz";
  // The old text is longer than the new one on purpose. Writing in place has to cut the file, or
  // the tail of the old contents would follow "new text".
  ASSERT_TRUE(writefile(path, "the old and longer contents of the file"));
  ASSERT_TRUE(user.handover(path));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The directory is closed only after the file is in it. With 0555 its owner can still reach the
  // file but cannot create, rename or remove names.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  const int result = user.save(path, "new text");
  // The write permission returns before any check can end the test, so that the scratch directory
  // can be emptied again.
  chmod(locked.c_str(), 0755);
  SKIP_IF_NOUSER(result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readfile(path), "new text");
  EXPECT_EQ(modeof(path), 0640u);
  EXPECT_EQ(listing(locked), "inst.xiz\n");
  // A new file there still cannot be made.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  // In-place writing needs an existing file; a new name requires write permission on the
  // directory, so this save has to fail and leave nothing.
  const int created = user.save(locked + "/new.xiz", "x");
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(created, -1);
  EXPECT_EQ(listing(locked), "inst.xiz\n");
}

// A symbolic link whose file did not exist yet was replaced by a regular file.
TEST(XMLtreeRegression, DanglingLinkGetsItsDestinationWritten) {
  // Saving through a link must create the file the link names, whether the destination is
  // relative, absolute or another link, and the link itself must remain.
  SaveUser user;
  SKIP_WITHOUT_SAVE_USER(user);
  SaveDir d(user);
  ASSERT_TRUE(d.ready);
  const std::string real = d.own + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_TRUE(user.handover(real));
  struct Case {
    const char *link;
    std::string destination;  // as the link holds it
    std::string file;         // what the save must write
  };
  const Case cases[] = {
      {"relative.xml", "real/a.xml", real + "/a.xml"},
      {"absolute.xml", real + "/b.xml", real + "/b.xml"},
      {"chain.xml", "relative2.xml", real + "/c.xml"},
  };
  // The middle link of the chain case: chain.xml leads to relative2.xml, which leads to
  // real/c.xml. It must exist before the loop saves through the chain.
  ASSERT_EQ(symlink("real/c.xml", (d.own + "/relative2.xml").c_str()), 0);
  ASSERT_TRUE(user.handover(d.own + "/relative2.xml"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.link);
    const std::string link = d.own + "/" + c.link;
    ASSERT_EQ(symlink(c.destination.c_str(), link.c_str()), 0);
    ASSERT_TRUE(user.handover(link));
    const int result = user.save(link, "through the link");
    SKIP_IF_NOUSER(result);
    EXPECT_EQ(result, 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readfile(c.file), "through the link");
  }
  // Exactly the three destinations exist: no temporaries, and no file made under a wrong name.
  EXPECT_EQ(listing(real), "a.xml\nb.xml\nc.xml\n");

  // A loop of links is written nowhere.
  ASSERT_EQ(symlink("loop2.xml", (d.own + "/loop1.xml").c_str()), 0);
  // Each link names the other, so following them never reaches a file, whoever tries. The save is
  // therefore called directly in the test process and must give up with -1.
  ASSERT_EQ(symlink("loop1.xml", (d.own + "/loop2.xml").c_str()), 0);
  EXPECT_EQ(XMLtree::writecompressedfile(d.own + "/loop1.xml", 0, "x"), -1);
  struct stat st;
  ASSERT_EQ(lstat((d.own + "/loop1.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A replaced file keeps the old file's mode; a new one gets 0666 less the umask.
TEST(XMLtreeFiles, SavedFileKeepsItsMode) {
  SaveUser user;
  SKIP_WITHOUT_SAVE_USER(user);
  SaveDir d(user);
  ASSERT_TRUE(d.ready);
  for (mode_t mode : {0600, 0640, 0604, 0666}) {
    const std::string path = d.own + "/m.xml";
    ASSERT_TRUE(writefile(path, "old"));
    ASSERT_TRUE(user.handover(path));
    // The mode is set explicitly after writing because the umask would otherwise have taken bits
    // from 0666.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const int result = user.save(path, "new");
    SKIP_IF_NOUSER(result);
    EXPECT_EQ(result, 0) << std::oct << mode;
    EXPECT_EQ(readfile(path), "new");
    EXPECT_EQ(modeof(path), mode) << std::oct << mode;
    // Removed so that each round begins with a newly made file and nothing carries over from the
    // mode before.
    unlink(path.c_str());
  }
  // umask can be read only by setting it, so a value is put in and the old one restored at once.
  // The child that saves inherits it.
  const mode_t mask = umask(022);
  umask(mask);
  const std::string fresh = d.own + "/fresh.xml";
  const int result = user.save(fresh, "new");
  SKIP_IF_NOUSER(result);
  EXPECT_EQ(result, 0);
  // With a umask of 022, for example, this expects 0644.
  EXPECT_EQ(modeof(fresh), 0666u & ~mask);
}

// ---- mended faults ----

// A full disk used to report success and leave a truncated file behind.
TEST(XMLtreeRegression, FailedWritesReturnMinusOneAndKeepTheOldFile) {
  TempDir dir;
  XMLtree xml;
  fillbig(xml);
  std::string t = text(xml);

  // Level 0 and level 3 cover both plain and compressed output, and each must notice the error.
  for (int level : {0, 3}) {
    EXPECT_EQ(XMLtree::writecompressedfile(dir.file("missing/dir/x.xml"), level, t.c_str()), -1);
    // Every write to /dev/full fails for lack of space. With buffered output such an error may
    // appear only when the buffer is flushed or the file is closed, so those results count too.
    EXPECT_EQ(XMLtree::writecompressedfile("/dev/full", level, t.c_str()), -1) << level;
    config.gzip_compression = level;
    EXPECT_EQ(xml.writeXMLfile("/dev/full"), -1) << level;
  }
  struct stat st;
  // As root, a save that renamed a temporary into place could have turned the device into a
  // regular file.
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));  // written into, never replaced
  EXPECT_EQ(listing(dir.path()), "");

  // A regular file that cannot grow: the save fails part-way.
  const std::string old = "the old file, which must survive\n";
  std::string path = dir.file("keep.xml");
  for (int level : {0, 3}) {
    ASSERT_TRUE(writefile(path, old));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Passing the size limit normally kills the process with SIGXFSZ. Ignoring the signal makes
      // the write fail with an error instead, which is what the save has to handle.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {200, 200};
      // The limit of 200 bytes is far below the size of the document, packed or not. It is set in
      // the child, so the test process can go on writing files.
      setrlimit(RLIMIT_FSIZE, &limit);
      // The child turns the result round: it exits with 0 when the save failed as expected.
      _exit(XMLtree::writecompressedfile(path, level, t.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "level " << level;
    EXPECT_EQ(readfile(path), old) << "level " << level;
    EXPECT_EQ(listing(dir.path()), "keep.xml\n") << "level " << level;
  }
}

// A damaged gzip stream used to load as the text read so far.
TEST(XMLtreeRegression, TruncatedOrCorruptGzipFailsWithMinusOne) {
  TempDir dir;
  XMLtree xml;
  fillbig(xml);
  std::string path = dir.file("whole.gz");
  ASSERT_EQ(save(xml, path, 3), 0);
  std::string bytes = readfile(path);
  // With more than 1000 bytes the middle of the file lies well inside the deflate data, away from
  // the header and the trailer.
  ASSERT_GT(bytes.size(), 1000u);

  XMLtree whole;
  EXPECT_EQ(whole.loadXMLfile(path), 0);

  // A gzip file ends with 8 bytes, a checksum of 4 and a length of 4. The cuts fall in the packed
  // data, just after the checksum, and one byte before the end. In the last two all the text can
  // be unpacked, and the load must still fail.
  for (size_t cut : {bytes.size() / 2, bytes.size() - 4, bytes.size() - 1}) {
    std::string cutpath = dir.file("cut.gz");
    ASSERT_TRUE(writefile(cutpath, bytes.substr(0, cut)));
    XMLtree in;
    EXPECT_EQ(in.loadXMLfile(cutpath), -1) << cut;
    EXPECT_EQ(XMLtree::readcompressedfile(cutpath), nullptr) << cut;
  }
  std::string corrupt = bytes;
  // The checksum takes the bytes from size - 8 to size - 5, so size - 6 is its third byte. An
  // exclusive or with a non-zero value is sure to change it.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC
  ASSERT_TRUE(writefile(dir.file("crc.gz"), corrupt));
  XMLtree crc;
  EXPECT_EQ(crc.loadXMLfile(dir.file("crc.gz")), -1);
  corrupt = bytes;
  corrupt[bytes.size() / 2] ^= 0xff;  // inside the deflate data
  ASSERT_TRUE(writefile(dir.file("data.gz"), corrupt));
  XMLtree data;
  EXPECT_EQ(data.loadXMLfile(dir.file("data.gz")), -1);
}

// Regression: a FIFO without a writer hung the load, and /dev/zero or a
// long text grew the read until memory ran out. Each begins with a document
// that would load.
TEST(XMLtreeRegression, WhatIsNotARegularFileOrTooLongGivesMinusOne) {
  TempDir dir;
  const std::string document = text(XMLtree());
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".xml", document)) {
    const std::string path = f.path;
    // The load runs under a time limit, so one that hangs fails this case instead of stopping the
    // whole run. The lambda holds its own copy of the path.
    const int result = resultwithin(LOAD_TIMEOUT, [path] {
      XMLtree xml;
      return xml.loadXMLfile(path);
    });
    EXPECT_EQ(result, asbyte(-1)) << f.what;
  }
}

// The limit is the longest text, plain or unpacked from gzip; a packed file
// far below it may still unpack past it.
TEST(XMLtreeFiles, ReadLimitIsTheLongestText) {
  TempDir dir;
  // A small limit passed to the reader keeps the files small; what is tested is the boundary, not
  // the size used by default.
  const size_t limit = 4000;
  const std::string head = text(XMLtree());
  // The padding below is length minus head.size() in unsigned arithmetic, which would wrap to a
  // huge number if the head were longer than the limit.
  ASSERT_LT(head.size(), limit);
  struct Case {
    const char *name;
    size_t length;
    bool packed;
    bool read;
  };
  // The pairs stand on either side of the boundary: 4000 bytes are read, 4001 are not, and the
  // same holds after unpacking. The last case unpacks to 400000 bytes.
  const Case cases[] = {
      {"atlimit.xml", limit, false, true},      {"pastlimit.xml", limit + 1, false, false},
      {"atlimit.gz", limit, true, true},        {"pastlimit.gz", limit + 1, true, false},
      {"farpast.gz", 100 * limit, true, false},
  };
  for (const Case &c : cases) {
    const std::string path = dir.file(c.name);
    if (c.packed) {
      ASSERT_TRUE(makegzipfile(path, head, c.length));
      // The packed file is itself shorter than the limit, so a refusal can only come from the
      // length of the unpacked text.
      ASSERT_LT(readfile(path).size(), limit) << c.name;
    } else {
      // Spaces after the document, so that the text is all read.
      ASSERT_TRUE(writefile(path, head + std::string(c.length - head.size(), ' ')));
    }
    char *got = XMLtree::readcompressedfile(path, limit);
    EXPECT_EQ(got != nullptr, c.read) << c.name;
    if (got != nullptr && !c.packed) {
      EXPECT_EQ(std::strlen(got), c.length) << c.name;
      EXPECT_EQ(std::string(got), readfile(path)) << c.name;
    }
    // The buffer is the caller's to release, and delete[] accepts the null pointer of a refused
    // file.
    delete[] got;
  }
}

// The element made by the constructor used to stay referenced after a load
// had deleted it.
TEST(XMLtreeRegression, PadsynthMarkAfterALoadGoesIntoTheLoadedDocument) {
  // A mark needs an INFORMATION element in the document now loaded. Without one nothing may be
  // added, neither to this document nor to the one the load replaced.
  XMLtree none;
  ASSERT_EQ(none.loadXMLstring(document("<MASTER/>").c_str()), 1);
  none.writePADsynthused(1);  // no INFORMATION: nothing happens
  EXPECT_EQ(none.readPADsynthused(), 0);
  EXPECT_EQ(text(none).find("PADsynth_used"), std::string::npos);

  XMLtree with;
  ASSERT_EQ(with.loadXMLstring(document("<INFORMATION/>\n<MASTER/>").c_str()), 1);
  EXPECT_EQ(with.readPADsynthused(), 0);
  with.writePADsynthused(1);
  EXPECT_EQ(with.readPADsynthused(), 1);

  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("f.xml"), document("<INFORMATION/>")));
  XMLtree fromfile;
  // This mark goes into the constructor's document, which the next load throws away; the 1 read
  // back below comes from the mark made after the load.
  fromfile.writePADsynthused(0);
  ASSERT_EQ(fromfile.loadXMLfile(dir.file("f.xml")), 0);
  fromfile.writePADsynthused(1);
  EXPECT_EQ(fromfile.readPADsynthused(), 1);
  ASSERT_EQ(fromfile.loadXMLfile(dir.file("absent.xml")), -1);
  // The failed load has removed the document, so the mark has nowhere to go and the reader gives
  // 0.
  fromfile.writePADsynthused(1);
  EXPECT_EQ(fromfile.readPADsynthused(), 0);
}

// Every text that failed to parse used to leak the element Mini-XML had
// begun (4 bytes are enough), for each failed load of a configuration,
// instrument or setup.
TEST(XMLtreeRegression, FailedParsesLeaveNothingBehind) {
#if defined(TESS_LEAK_CHECK)
  struct Case {
    const char *text;
    int string, file;  // what loadXMLstring and loadXMLfile give
  };
  // All but the last are refused as text, -2 from a file. That includes a second root, spaces
  // before the root and a comment after it. The last parses but lacks the expected element, hence
  // -3.
  const Case cases[] = {
      {"<a b", 0, -2},
      {"<a><b></a>", 0, -2},
      {"<Tessarovine-data><INFORMATION", 0, -2},  // cut off in a tag: it used to half-load
      {"<?xml version=\"1.0\"?>\n<Tessarovine-data>\n<par name=\"x\" value=\"", 0, -2},
      {"<a/><b/>", 0, -2},
      {"  <Tessarovine-data/>", 0, -2},
      {"<Tessarovine-data/><!-- after -->", 0, -2},
      {"<!-- open", 0, -2},
      {"<a/>", 0, -3},
  };
  TempDir dir;
  const std::string path = dir.file("bad.xml");
  // A check before the first case, so that leaks made elsewhere are not blamed on this test. The
  // recoverable variant reports and returns instead of ending the process, which allows a check
  // per case.
  ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks before the test";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(writefile(path, c.text));
    for (int round = 0; round < 3; ++round) {
      // The tree lives inside the round, so it is destroyed before the leak check. One object
      // takes both loads, which also covers loading again after a failure.
      XMLtree xml;
      EXPECT_EQ(xml.loadXMLstring(c.text), c.string);
      EXPECT_EQ(xml.loadXMLfile(path), c.file);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  }
  // Documents that load still load, under a declaration or without one.
  XMLtree xml;
  // Blank lines after the root are accepted, unlike the trailing comment among the cases above.
  EXPECT_EQ(xml.loadXMLstring("<Tessarovine-data><MASTER/></Tessarovine-data>\n\n"), 1);
  EXPECT_EQ(xml.enterbranch("MASTER"), 1);
  XMLtree made;
  made.beginbranch("MASTER");
  made.writepar("v", 7);
  made.writeparstr("s", " text ");
  made.endbranch();
  const std::string saved = text(made);
  XMLtree full;
  ASSERT_EQ(full.loadXMLstring(saved.c_str()), 1);
  full.writePADsynthused(1);  // its INFORMATION was found
  EXPECT_EQ(full.readPADsynthused(), 1);
  ASSERT_EQ(full.enterbranch("MASTER"), 1);
  EXPECT_EQ(full.readpar("v", 0, 0, 127), 7);
#else
  GTEST_SKIP() << "no leak detector in this build";
#endif
}

// Mini-XML's default error callback used to print parse errors.
TEST(XMLtreeRegression, BadInputPrintsNothing) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("bad.xml"), "<a><b></a>"));
  ASSERT_TRUE(writefile(dir.file("ctl.xml"), "<Tessarovine-data>\x01</Tessarovine-data>"));
  std::string errpath = dir.file("stderr.txt");
  // Text already buffered must go to the real stderr before the switch, or it would end up in the
  // captured file.
  std::fflush(stderr);
  // The redirection works on descriptor 2, so it catches what a library prints through any route.
  // The copy made here is the way back.
  int saved = dup(2);
  int fd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  {
    // The trees are destroyed at the end of this block, while the capture is still on, so output
    // from their destructors would be noticed as well.
    XMLtree xml;
    xml.loadXMLstring("<a><b></a>");
    xml.loadXMLstring("words, not XML");
    xml.loadXMLstring("<a/><b/>");
    xml.loadXMLfile(dir.file("bad.xml"));
    xml.loadXMLfile(dir.file("ctl.xml"));
    xml.loadXMLfile(dir.file("absent.xml"));
    XMLtree::writecompressedfile("/dev/full", 0, "x");
  }
  // The buffer is flushed while descriptor 2 still leads to the file; after the switch back, late
  // text would escape the check.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(readfile(errpath), "");
}

namespace {

// A decimal comma and grouping of thousands, as many process locales have.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 means groups of three digits, which repeat to the left.
  std::string do_grouping() const override { return "\3"; }
};

// Sets a comma locale for the process and restores the old one.
class CommaLocale {
 public:
  // The locale object takes over the facet and deletes it, so the new has no matching delete here.
  // std::locale::global returns the locale it replaces, which is kept for the destructor.
  CommaLocale() : old(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {
    const char *c = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // pointer.
    oldc = c != nullptr ? c : "C";
    // The C functions have a locale of their own, which a C++ locale without a name need not
    // change. The first of these that is installed is used; if none is, the C side stays as it was
    // and only the C++ side has a comma.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
      if (std::setlocale(LC_ALL, name) != nullptr) break;
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, oldc.c_str());
    std::locale::global(old);
  }
  // A copy would restore the old locale a second time, perhaps after another one had been set.
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

 private:
  std::locale old;
  std::string oldc;
};

}  // namespace

// Numbers used to follow the process locale and come out as "0,5".
TEST(XMLtreeRegression, NumbersIgnoreTheProcessLocale) {
  CommaLocale comma;
  {
    // A stream takes the global locale when it is constructed, so the probe has to be made after
    // CommaLocale. It proves the C++ side only.
    std::ostringstream probe;  // the locale really is in force
    probe << 1234.5;
    ASSERT_EQ(probe.str(), "1.234,5");
  }
  EXPECT_EQ(XMLtree::realtostring(0.5f), "0.5");
  EXPECT_EQ(XMLtree::realtostring(1234.5f), "1234.5");
  EXPECT_EQ(XMLtree::inttostring(1234567), "1234567");
  EXPECT_FLOAT_EQ(XMLtree::stringtoreal("0.25"), 0.25f);
  // The point is neither a thousands separator nor skipped: parsing stops there and gives 1, not
  // 1234.
  EXPECT_EQ(XMLtree::stringtoint("1.234"), 1);

  XMLtree xml;
  xml.writeparreal("half", 0.5f);
  xml.writepar("big", 1000000);
  std::string t = text(xml);
  EXPECT_NE(t.find("<par_real name=\"half\" value=\"0.5\" />"), std::string::npos);
  EXPECT_NE(t.find("<par name=\"big\" value=\"1000000\" />"), std::string::npos);
  XMLtree in;
  ASSERT_EQ(in.loadXMLstring(t.c_str()), 1);
  EXPECT_FLOAT_EQ(in.readparreal("half", 0.0f), 0.5f);
  EXPECT_EQ(in.readpar("big", 0, 0, INT_MAX), 1000000);
}

// Text beyond the int range used to read as 0 or an arbitrary value.
TEST(XMLtreeRegression, StringtointSaturates) {
  EXPECT_EQ(XMLtree::stringtoint("99999999999"), INT_MAX);
  EXPECT_EQ(XMLtree::stringtoint("-99999999999"), INT_MIN);
  // The first value past each limit, followed by the limits themselves, which must come through
  // unchanged.
  EXPECT_EQ(XMLtree::stringtoint("2147483648"), INT_MAX);
  EXPECT_EQ(XMLtree::stringtoint("-2147483649"), INT_MIN);
  EXPECT_EQ(XMLtree::stringtoint("2147483647"), INT_MAX);
  EXPECT_EQ(XMLtree::stringtoint("-2147483648"), INT_MIN);
  XMLtree xml;
  ASSERT_EQ(xml.loadXMLstring(document("<par name=\"n\" value=\"123456789012\" />").c_str()), 1);
  // The value saturates to INT_MAX and is then limited to 127. Had it wrapped to 32 bits it would
  // be -1097262572, and the result would be 0.
  EXPECT_EQ(xml.readpar("n", 0, 0, 127), 127);
}

// Control characters and bytes that are not UTF-8 used to be written raw,
// and the file then failed to load.
TEST(XMLtreeRegression, AnyStringSurvivesWriteAndRead) {
  std::string allbytes;
  for (int b = 1; b < 256; ++b) allbytes += static_cast<char>(b);
  // The list mixes plain text, valid UTF-8 of two to four bytes, percent signs that could be
  // mistaken for an escape, control characters, and byte sequences that are broken or stand for
  // code points XML does not allow. The length given for the NUL case is needed because the
  // constructor would otherwise stop at the NUL.
  const std::string values[] = {
      "plain",
      "  leading, inner  and trailing  ",
      "   ",
      "",
      "a & <b> \"c\" 'd' ]]>",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9",
      "%41 stays %",
      "line\nbreak\ttab",
      "\x01\x02\x1f",
      "cr\r\nlf",
      "\x80\xff\xfe",
      "half \xc3",
      "%41\x01",
      "bom \xef\xbb\xbf",
      "nonchar \xef\xbf\xbe \xef\xbf\xbf",
      "surrogate \xed\xa0\x80",
      "overlong \xc0\xaf \xe0\x80\xaf",
      "beyond \xf4\x90\x80\x80",
      std::string("nul\0inside", 10),
      allbytes,
  };
  TempDir dir;
  for (const std::string &v : values) {
    XMLtree xml;
    xml.beginbranch("S");
    xml.writeparstr("v", v);
    xml.endbranch();
    std::string path = dir.file("s.xml");
    ASSERT_EQ(save(xml, path, 0), 0);
    // Reading back alone would not prove the file valid, since writer and reader could share a
    // mistake; xmllint judges it separately.
    EXPECT_TRUE(xmllintok(path)) << v;
    XMLtree in;
    ASSERT_EQ(in.loadXMLfile(path), 0) << v;
    ASSERT_EQ(in.enterbranch("S"), 1);
    EXPECT_EQ(in.readparstr("v", std::string()), v);  // an empty text reads as the default
    // Larger than the longest value, the 255 bytes of allbytes, so nothing is cut off here.
    char buf[300];
    in.readparstr("v", buf, sizeof(buf));
    // A C string ends at the first NUL, so "nul\0inside" comes back as "nul". Without a NUL, find
    // gives npos and substr the whole value.
    EXPECT_EQ(std::string(buf), v.substr(0, v.find('\0')));
  }

  // Text that XML carries as it is stays byte for byte in the file.
  XMLtree xml;
  // Nothing in this text needs escaping, so even "%41" is written unchanged; only the values above
  // with forbidden bytes may look different in the file.
  xml.writeparstr("v", "caf\xc3\xa9 %41 \x7f");
  EXPECT_NE(text(xml).find("<string name=\"v\">caf\xc3\xa9 %41 \x7f</string>"), std::string::npos);
}

// Carriage returns were escaped, though the loader keeps them as they are.
TEST(XMLtreeRegression, CarriageReturnsAreStoredPlain) {
  XMLtree xml;
  xml.beginbranch("S");
  xml.writeparstr("v", "one\rtwo\r\nthree\r");
  xml.endbranch();
  const std::string saved = text(xml);
  // XML parsers are required to turn CR LF and a lone CR into LF on input, so the plain form
  // survives only with a loader that does not, which the second half checks.
  EXPECT_NE(saved.find("<string name=\"v\">one\rtwo\r\nthree\r</string>"), std::string::npos);
  XMLtree in;
  ASSERT_EQ(in.loadXMLstring(saved.c_str()), 1);
  ASSERT_EQ(in.enterbranch("S"), 1);
  EXPECT_EQ(in.readparstr("v", std::string()), "one\rtwo\r\nthree\r");
}

// ---- readers ----

TEST(XMLtreeReaders, TableOfCases) {
  XMLtree xml;
  // Some names occur under several element types, such as twelve and letters, and others under one
  // only. That way the cases show that a reader matches the type of the element as well as its
  // name.
  ASSERT_EQ(xml.loadXMLstring(document(R"(<R>
<par name="big" value="200" />
<par name="neg" value="-5" />
<par name="letters" value="abc" />
<par name="twelve" value="12abc" />
<par name="space" value="  7" />
<par name="novalue" />
<par_real name="twelve" value="12.5abc" />
<par_real name="quarter" value="0.25" />
<par_real name="huge" value="50000" />
<par_real name="letters" value="x1" />
<par_real name="novalue" />
<par_bool name="yes" value="yes" />
<par_bool name="Y" value="Y" />
<par_bool name="yellow" value="yellow" />
<par_bool name="no" value="no" />
<par_bool name="empty" value="" />
<par_bool name="true" value="true" />
<par_bool name="novalue" />
<string name="ten">abcdefghij</string>
<string name="notext"></string>
<string name="first">one</string>
<string name="first">two</string>
<DEGREE id="05"><par name="which" value="1" /></DEGREE>
<DEGREE id="5"><par name="which" value="2" /></DEGREE>
<OUTER><DEEP id="1"><par name="which" value="3" /></DEEP></OUTER>
</R>)")
                                  .c_str()),
            1);
  ASSERT_EQ(xml.enterbranch("R"), 1);

  struct IntCase {
    const char *name;
    int def, min, max, expected;
  };
  // A value that is found is limited to the range, and text without a number counts as 0. When the
  // element or its value is missing the default returns unlimited, as 300 and -9 do. quarter
  // exists only as a par_real, so readpar does not see it.
  const IntCase ints[] = {
      {"big", 0, 0, 127, 127},     {"neg", 50, 0, 127, 0},  {"letters", 50, 0, 127, 0},
      {"twelve", 0, 0, 127, 12},   {"space", 0, 0, 127, 7}, {"missing", 300, 0, 127, 300},
      {"novalue", -9, 0, 127, -9}, {"neg", 0, -10, 10, -5}, {"quarter", 4, 0, 1, 4},
  };
  for (const IntCase &c : ints)
    EXPECT_EQ(xml.readpar(c.name, c.def, c.min, c.max), c.expected) << c.name;
  EXPECT_EQ(xml.readpar127("big", 0), 127);
  EXPECT_EQ(xml.readpar127("missing", 300), 300);

  struct BoolCase {
    const char *name;
    int def, expected;
  };
  // Only the first letter counts, y or Y meaning true: "yellow" is 1 and "true" is 0, as is an
  // empty value. A missing value gives the default as it is, even 5 or 3.
  const BoolCase bools[] = {{"yes", 0, 1},     {"Y", 0, 1},    {"yellow", 0, 1},  {"no", 1, 0},
                            {"empty", 1, 0},   {"true", 1, 0}, {"missing", 1, 1}, {"missing", 0, 0},
                            {"novalue", 5, 5}, {"big", 3, 3}};
  for (const BoolCase &c : bools) EXPECT_EQ(xml.readparbool(c.name, c.def), c.expected) << c.name;

  EXPECT_FLOAT_EQ(xml.readparreal("twelve", 0.0f), 12.5f);
  EXPECT_FLOAT_EQ(xml.readparreal("quarter", 0.0f), 0.25f);
  EXPECT_FLOAT_EQ(xml.readparreal("letters", 3.0f), 0.0f);
  EXPECT_FLOAT_EQ(xml.readparreal("missing", -2.0f), -2.0f);  // no clamping
  EXPECT_FLOAT_EQ(xml.readparreal("novalue", 7.0f), 7.0f);
  EXPECT_FLOAT_EQ(xml.readparreal("missing", 0.5f, 1.0f, 10000.0f), 1.0f);  // default clamped
  EXPECT_FLOAT_EQ(xml.readparreal("missing", 20000.0f, 1.0f, 10000.0f), 10000.0f);
  EXPECT_FLOAT_EQ(xml.readparreal("huge", 0.0f, 1.0f, 10000.0f), 10000.0f);
  // Text without a number reads as 0, which the range lifts to 1; the default 5 is not used
  // because the value is present.
  EXPECT_FLOAT_EQ(xml.readparreal("letters", 5.0f, 1.0f, 10000.0f), 1.0f);
  EXPECT_FLOAT_EQ(xml.readparreal("quarter", 5.0f, 0.0f, 1.0f), 0.25f);

  char buf[8];
  // Filling the buffer with x shows which bytes the reader writes, including those after the
  // terminator.
  std::memset(buf, 'x', sizeof(buf));
  xml.readparstr("ten", buf, 8);
  // A size of 8 leaves room for seven characters and the terminator, so "abcdefghij" is cut after
  // g.
  EXPECT_EQ(std::string(buf, 8), std::string("abcdefg\0", 8));
  std::memset(buf, 'x', sizeof(buf));
  xml.readparstr("missing", buf, 8);
  // The buffer form has no default: a missing string sets all eight bytes to zero, not just the
  // first.
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  std::memset(buf, 'x', sizeof(buf));
  xml.readparstr("notext", buf, 8);
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  xml.readparstr("first", buf, 8);
  EXPECT_STREQ(buf, "one");
  EXPECT_EQ(xml.readparstr("ten", std::string("d")), "abcdefghij");
  // An element without text cannot be told from a missing one, so the default is returned.
  EXPECT_EQ(xml.readparstr("notext", std::string("d")), "d");
  EXPECT_EQ(xml.readparstr("missing", std::string("d")), "d");

  // Ids compare as text; only direct children are searched.
  EXPECT_EQ(xml.enterbranch("DEEP", 1), 0);
  // A failed enterbranch leaves the position alone, so it needs no exitbranch and the next call
  // still searches in R.
  EXPECT_EQ(xml.enterbranch("DEGREE", 7), 0);
  // The id 5 matches "5" and passes over the earlier "05", though both are the same number. The
  // value 2 read next belongs to that second element.
  ASSERT_EQ(xml.enterbranch("DEGREE", 5), 1);
  EXPECT_EQ(xml.readpar("which", 0, 0, 9), 2);
  // With equal limits the id comes back as it is. With a real range it is limited: 5 becomes 3 for
  // 0 to 3, and 6 for 6 to 9.
  EXPECT_EQ(xml.readbranchid(0, 0), 5);
  EXPECT_EQ(xml.readbranchid(0, 3), 3);
  EXPECT_EQ(xml.readbranchid(6, 9), 6);
  xml.exitbranch();
  ASSERT_EQ(xml.enterbranch("DEGREE"), 1);  // the first, whatever its id
  EXPECT_EQ(xml.readpar("which", 0, 0, 9), 1);
  xml.exitbranch();
  EXPECT_EQ(xml.readpar("which", 0, 0, 9), 0);  // not a grandchild either
  xml.exitbranch();
  // The last exitbranch left R, so the search is now among the children of the root, where there
  // is no DEGREE.
  EXPECT_EQ(xml.enterbranch("DEGREE", 5), 0);
}

TEST(XMLtreeReaders, WrittenValuesReadBack) {
  XMLtree xml;
  xml.beginbranch("MASTER");
  xml.writepar("i", -123456);
  xml.writeparreal("r", 0.1f);
  xml.writeparbool("b", 1);
  xml.beginbranch("PART", 12);
  xml.writepar("i", 7);
  xml.endbranch();
  xml.endbranch();
  // The mark is made after the branches are closed and must still be found in INFORMATION after
  // the reload.
  xml.writePADsynthused(1);
  XMLtree in;
  ASSERT_EQ(in.loadXMLstring(text(xml).c_str()), 1);
  EXPECT_EQ(in.readPADsynthused(), 1);
  ASSERT_EQ(in.enterbranch("MASTER"), 1);
  EXPECT_EQ(in.readpar("i", 0, INT_MIN, INT_MAX), -123456);
  EXPECT_FLOAT_EQ(in.readparreal("r", 0.0f), 0.1f);
  EXPECT_EQ(in.readparbool("b", 0), 1);
  ASSERT_EQ(in.enterbranch("PART", 12), 1);
  EXPECT_EQ(in.readpar("i", 0, 0, 127), 7);
  in.exitbranch();
  in.exitbranch();
  // The two exits return to the root. BASE_PARAMETERS was not written by this test: it comes from
  // the skeleton every new tree has, and so does the value 8.
  EXPECT_EQ(in.enterbranch("BASE_PARAMETERS"), 1);
  EXPECT_EQ(in.readpar("max_addsynth_voices", 0, 0, 100), 8);
}

// ---- numbers ----

TEST(XMLtreeNumbers, RealtostringFormat) {
  struct Case {
    float value;
    const char *text;
  };
  // Six significant digits without trailing zeros, as %g prints them. 100000 still fits, while 1e6
  // needs an exponent, and small numbers change over below 0.0001. 0.1f comes out as "0.1" and not
  // as the longer decimal it really holds.
  const Case cases[] = {
      {440.0f, "440"},       {0.5f, "0.5"},
      {1e-05f, "1e-05"},     {1234567.0f, "1.23457e+06"},
      {0.0001f, "0.0001"},   {100000.0f, "100000"},
      {1e6f, "1e+06"},       {-2.5f, "-2.5"},
      {0.0f, "0"},           {0.1f, "0.1"},
      {123456.7f, "123457"}, {3.0e-7f, "3e-07"},
  };
  for (const Case &c : cases) EXPECT_EQ(XMLtree::realtostring(c.value), c.text) << c.text;
}

// Leading spaces and a sign are accepted and anything after the number is ignored. Text without a
// number, empty text and a null pointer all give 0, so a caller cannot tell them from a real zero.
TEST(XMLtreeNumbers, ParsingTakesTheLeadingNumber) {
  EXPECT_EQ(XMLtree::inttostring(-7), "-7");
  EXPECT_EQ(XMLtree::inttostring(0), "0");
  EXPECT_EQ(XMLtree::stringtoint("  42"), 42);
  EXPECT_EQ(XMLtree::stringtoint("+5"), 5);
  EXPECT_EQ(XMLtree::stringtoint("12abc"), 12);
  EXPECT_EQ(XMLtree::stringtoint("abc"), 0);
  EXPECT_EQ(XMLtree::stringtoint(""), 0);
  EXPECT_EQ(XMLtree::stringtoint(nullptr), 0);
  EXPECT_FLOAT_EQ(XMLtree::stringtoreal("  -2.5x"), -2.5f);
  EXPECT_FLOAT_EQ(XMLtree::stringtoreal("1e-05"), 1e-05f);
  EXPECT_FLOAT_EQ(XMLtree::stringtoreal("x"), 0.0f);
  EXPECT_FLOAT_EQ(XMLtree::stringtoreal(nullptr), 0.0f);
}
